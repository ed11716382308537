// The store against the bare registry calls it makes, on the stand-in
// registry, timed with Google Benchmark: every case of bench_cases.h with its
// heap allocations per call. A summary of the ratios follows the usual output.
// (store_vs_bare_windows.cpp asks the same question of a real registry.)
//
// Unless asked otherwise on the command line, each benchmark is repeated 7
// times, the repetitions of all benchmarks interleaved at random, and the
// median and the best repetition are reported; then every case is timed once
// more in repeats (repeat_timing.h), whose ratios decide the limits.
//
// Two more modes, for counting instructions instead of time, which a busy
// machine does not disturb:
//   --instructions=N  under callgrind (--collect-atstart=no): makes N calls of
//                     every case, collected and dumped under the case's name.
//   --compare=FILE    prints the comparisons for the instructions per call in
//                     FILE, one "case value" line each.
#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#  include <valgrind/callgrind.h>
#else
// Without valgrind's header the instruction count is not offered.
#  define RUNNING_ON_VALGRIND 0
#  define CALLGRIND_TOGGLE_COLLECT
#  define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_cases.h"
#include "bench/bench_report.h"
#include "bench/repeat_timing.h"
#include "exports/tolvane.h"
#include "platform/test_controls.h"

namespace {

// The process's session, which Tolvane_GetSerialNumber answers for.
const DWORD kProcessSession = 3;
// The first write of a value allocates its storage; the timed calls must
// not, so every benchmark makes a few untimed calls first.
const int kWarmUpCalls = 64;
// The timing in repeats after Google Benchmark's runs.
const long kRepeatCalls = 2000;
const long kRepeats = 31;

volatile DWORD g_sink;

void SetAllocationCounters(benchmark::State& state, const AllocCounts& before,
                           const AllocCounts& after)
{
    state.counters["new"] = benchmark::Counter(static_cast<double>(after.news - before.news),
                                               benchmark::Counter::kAvgIterations);
    state.counters["malloc"] = benchmark::Counter(
        static_cast<double>(after.mallocs - before.mallocs), benchmark::Counter::kAvgIterations);
}

void RunCase(benchmark::State& state, const BenchCase* benchCase)
{
    DWORD sink = 0;
    for (int i = 0; i < kWarmUpCalls; ++i) {
        sink += benchCase->call();
    }
    const AllocCounts before = ThreadAllocCounts();
    const DWORD heapBefore = PlatformTest_HeapAllocCount();
    for (auto _ : state) {
        sink += benchCase->call();
    }
    const DWORD heapAfter = PlatformTest_HeapAllocCount();
    const AllocCounts after = ThreadAllocCounts();
    g_sink = sink;
    SetAllocationCounters(state, before, after);
    state.counters["HeapAlloc"] = benchmark::Counter(static_cast<double>(heapAfter - heapBefore),
                                                     benchmark::Counter::kAvgIterations);
}

// The module's export on a thread that impersonates a client of the
// process's own session: the token answers, the process is not asked.
void RunSerialNumberWithToken(benchmark::State& state)
{
    const BenchCase serialNumber = *FindBenchCase("Tolvane_GetSerialNumber");
    PlatformTest_ImpersonateSession(kProcessSession);
    RunCase(state, &serialNumber);
    PlatformTest_RevertToSelf();
}

struct Figures {
    double nsPerCall;
    double news;
    double mallocs;
    double heapAllocs;
};

// The figures kept of each benchmark: the median of its repetitions, and the
// best one ("min"), the least disturbed by the rest of the machine.
enum Statistic { kMedian, kBest };

double Minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// Passes everything on to the console and keeps, per benchmark and thread
// count, the median and the best of the repetitions (without repetitions,
// the one run stands for both).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const Figures figures = {run.GetAdjustedRealTime(), Counter(run, "new"),
                                     Counter(run, "malloc"), Counter(run, "HeapAlloc")};
            const std::string key = Key(run.run_name.function_name, run.threads);
            if (run.run_type == Run::RT_Iteration) {
                if (figures_[kMedian].count(key) == 0) {
                    figures_[kMedian][key] = figures;
                    figures_[kBest][key] = figures;
                }
            } else if (run.aggregate_name == "median") {
                figures_[kMedian][key] = figures;
            } else if (run.aggregate_name == "min") {
                figures_[kBest][key] = figures;
            }
        }
    }

    const Figures* Find(const std::string& name, int64_t threads, Statistic statistic) const
    {
        const std::map<std::string, Figures>& figures = figures_[statistic];
        auto it = figures.find(Key(name, threads));
        return it != figures.end() ? &it->second : nullptr;
    }

private:
    static std::string Key(const std::string& name, int64_t threads)
    {
        return name + "#" + std::to_string(threads);
    }

    static double Counter(const Run& run, const char* name)
    {
        auto it = run.counters.find(name);
        return it != run.counters.end() ? it->second.value : -1;
    }

    std::map<std::string, Figures> figures_[2];
};

void PrintAllocations(const SummaryReporter& reporter)
{
    printf("\nHeap allocations per call (medians):\n%-30s %8s %8s %10s\n", "case", "new",
           "malloc", "HeapAlloc");
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        const Figures* figures = reporter.Find(kBenchCases[i].name, 1, kMedian);
        if (figures != nullptr) {
            printf("%-30s %8.3f %8.3f %10.3f\n", kBenchCases[i].name, figures->news,
                   figures->mallocs, figures->heapAllocs);
        }
    }
    const Figures* withToken = reporter.Find("Tolvane_GetSerialNumber_token", 1, kMedian);
    if (withToken != nullptr) {
        printf("%-30s %8.3f %8.3f %10.3f\n", "Tolvane_GetSerialNumber_token", withToken->news,
               withToken->mallocs, withToken->heapAllocs);
    }
}

std::vector<double> CaseFigures(const SummaryReporter& reporter, Statistic statistic)
{
    std::vector<double> nsPerCall(kBenchCaseCount, 0);
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        const Figures* figures = reporter.Find(kBenchCases[i].name, 1, statistic);
        nsPerCall[i] = figures != nullptr ? figures->nsPerCall : 0;
    }
    return nsPerCall;
}

void PrintTokenPath(const SummaryReporter& reporter, const std::vector<double>& nsPerCall,
                    Statistic statistic)
{
    const Figures* withToken = reporter.Find("Tolvane_GetSerialNumber_token", 1, statistic);
    const double bare = nsPerCall[FindBenchCase("bare_read_dword") - kBenchCases];
    if (withToken != nullptr && bare > 0) {
        printf("%-28s %10.1f  %-25s %10.1f  %6.3f  (session from the thread's token)\n",
               "Tolvane_GetSerialNumber_token", withToken->nsPerCall, "bare_read_dword", bare,
               withToken->nsPerCall / bare);
    }
}

// Collects each case's N calls on their own, under its name.
int CountInstructions(long calls)
{
    if (RUNNING_ON_VALGRIND == 0) {
        fprintf(stderr, "--instructions needs valgrind --tool=callgrind --collect-atstart=no\n");
        return 2;
    }
    DWORD sink = 0;
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        for (int warmUp = 0; warmUp < kWarmUpCalls; ++warmUp) {
            sink += kBenchCases[i].call();
        }
        CALLGRIND_TOGGLE_COLLECT;
        for (long call = 0; call < calls; ++call) {
            sink += kBenchCases[i].call();
        }
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(kBenchCases[i].name);
    }
    g_sink = sink;
    return 0;
}

int PrintComparisonsFromFile(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        fprintf(stderr, "%s cannot be read\n", path);
        return 2;
    }
    std::vector<double> figures(kBenchCaseCount, 0);
    char name[128];
    double value = 0;
    while (fscanf(file, "%127s %lf", name, &value) == 2) {
        const BenchCase* benchCase = FindBenchCase(name);
        if (benchCase != NULL) {
            figures[benchCase - kBenchCases] = value;
        }
    }
    fclose(file);
    PrintBenchComparisons(figures.data(), "Ir/call", TRUE);
    return 0;
}

// The value of --name=value among the arguments, or NULL.
const char* OptionValue(int argc, char** argv, const char* name)
{
    const size_t length = strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            return argv[i] + length + 1;
        }
    }
    return NULL;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* compareFile = OptionValue(argc, argv, "--compare");
    if (compareFile != NULL) {
        return PrintComparisonsFromFile(compareFile);
    }
    const char* instructionCalls = OptionValue(argc, argv, "--instructions");

    std::vector<char*> args;
    args.push_back(argv[0]);
    char repetitions[] = "--benchmark_repetitions=7";
    char minTime[] = "--benchmark_min_time=0.2";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions);
    args.push_back(minTime);
    args.push_back(aggregatesOnly);
    args.push_back(interleaving);
    // Later flags win: the caller's override the defaults above.
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--instructions=", 15) != 0) {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    PlatformTest_SetProcessSessionId(kProcessSession);
    DWORD sessionId = 0;
    if (GetCallerSessionId(&sessionId) != ERROR_SUCCESS) {
        fprintf(stderr, "the caller's session cannot be found\n");
        return 1;
    }

    // The platform's allocations must reach the counters, or a count of 0
    // proves nothing: the first write of a new value allocates its storage.
    const AllocCounts beforeSetUp = ThreadAllocCounts();
    if (!PrepareBenchRegistry(sessionId, Tolvane_GetSerialNumber)) {
        return 1;
    }
    const AllocCounts afterSetUp = ThreadAllocCounts();
    if (afterSetUp.news == beforeSetUp.news) {
        fprintf(stderr, "the allocation counters do not see the platform library's allocations\n");
        CleanUpBenchRegistry();
        return 1;
    }
    if (instructionCalls != NULL) {
        const long calls = atol(instructionCalls);
        const int result = calls > 0 ? CountInstructions(calls) : 2;
        CleanUpBenchRegistry();
        return result;
    }

    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        benchmark::RegisterBenchmark(kBenchCases[i].name, RunCase, &kBenchCases[i])
            ->ComputeStatistics("min", Minimum);
    }
    benchmark::RegisterBenchmark("Tolvane_GetSerialNumber_token", RunSerialNumberWithToken)
        ->ComputeStatistics("min", Minimum);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<double> medians = CaseFigures(reporter, kMedian);
    const std::vector<double> best = CaseFigures(reporter, kBest);
    printf("\nThe store on the stand-in registry, medians:\n");
    PrintBenchComparisons(medians.data(), "ns/call", TRUE);
    PrintTokenPath(reporter, medians, kMedian);
    printf("\nThe same, best repetitions:\n");
    PrintBenchComparisons(best.data(), "ns/call", TRUE);
    PrintTokenPath(reporter, best, kBest);
    printf("\nThe same, ratios within each of %ld repeats of %ld calls:\n", kRepeats,
           kRepeatCalls);
    const RepeatSamples samples = TimeBenchCasesInRepeats(kRepeatCalls, kRepeats);
    int failures = PrintRepeatRatios(samples, TRUE);
    std::vector<double> repeatMedians(kBenchCaseCount, 0);
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        repeatMedians[i] = MedianOf(samples[i]);
    }
    PrintAllocations(reporter);
    CleanUpBenchRegistry();
    PrintBenchResultLines("standin", repeatMedians.data());
    if (PlatformTest_OpenKeyCount() != 0 || PlatformTest_LiveHeapBlocks() != 0) {
        printf("LEAK: %lu key handles open, %lu heap blocks live\n",
               static_cast<unsigned long>(PlatformTest_OpenKeyCount()),
               static_cast<unsigned long>(PlatformTest_LiveHeapBlocks()));
        ++failures;
    }
    printf("\n%d limit(s) not met (ratios within the repeats)\n", failures);
    // A run that missed a limit fails, so that a script or a person reading
    // only the status sees it too.
    return failures == 0 ? 0 : 1;
}
