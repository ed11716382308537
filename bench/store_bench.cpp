// The store on the stand-in registry, timed with Google Benchmark: every case
// of bench_cases.h with its heap allocations per call, and the reader scaling
// over several threads. A summary of the ratios follows the usual output.
//
// Unless asked otherwise on the command line, each benchmark is repeated 5
// times and its median is reported.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_cases.h"
#include "bench/bench_report.h"
#include "exports/tolvane.h"
#include "platform/test_controls.h"

namespace {

// The process's session, which Tolvane_GetSerialNumber answers for.
const DWORD kProcessSession = 3;
// The first write of a value allocates its storage; the timed calls must
// not, so every benchmark makes a few untimed calls first.
const int kWarmUpCalls = 64;
const double kScalingLimit = 0.75;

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

DWORD ReadSerialNumber(DWORD /*sessionId*/)
{
    return Tolvane_GetSerialNumber();
}

// Reader thread i works on session kScalingSessionBase + i; for the module's
// export it impersonates a client of that session.
void RunScalingReader(benchmark::State& state, DWORD (*read)(DWORD), bool impersonate)
{
    const DWORD sessionId = kScalingSessionBase + static_cast<DWORD>(state.thread_index());
    if (impersonate) {
        PlatformTest_ImpersonateSession(sessionId);
    }
    DWORD sink = 0;
    for (int i = 0; i < kWarmUpCalls; ++i) {
        sink += read(sessionId);
    }
    if (read(sessionId) != ScalingHardwareId(sessionId)) {
        state.SkipWithError("the reader did not find its session's value");
    }
    const AllocCounts before = ThreadAllocCounts();
    for (auto _ : state) {
        sink += read(sessionId);
    }
    const AllocCounts after = ThreadAllocCounts();
    g_sink = sink;
    if (impersonate) {
        PlatformTest_RevertToSelf();
    }
    state.SetItemsProcessed(state.iterations());
    SetAllocationCounters(state, before, after);
}

struct Figures {
    double nsPerCall;
    double news;
    double mallocs;
    double heapAllocs;
};

// Passes everything on to the console and keeps, per benchmark and thread
// count, the median of the repetitions (or the one run without them).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) {
                continue;
            }
            const std::string key = Key(run.run_name.function_name, run.threads);
            if (!median && medians_.count(key) != 0) {
                continue;
            }
            Figures figures = {run.GetAdjustedRealTime(), Counter(run, "new"),
                               Counter(run, "malloc"), Counter(run, "HeapAlloc")};
            figures_[key] = figures;
            if (median) {
                medians_[key] = true;
            }
        }
    }

    const Figures* Find(const std::string& name, int64_t threads) const
    {
        auto it = figures_.find(Key(name, threads));
        return it != figures_.end() ? &it->second : nullptr;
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

    std::map<std::string, Figures> figures_;
    std::map<std::string, bool> medians_;
};

std::string ScalingName(const char* reader)
{
    return std::string("scaling/") + reader;
}

void PrintAllocations(const SummaryReporter& reporter)
{
    printf("\n%-28s %8s %8s %10s\n", "case", "new/call", "malloc", "HeapAlloc");
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        const Figures* figures = reporter.Find(kBenchCases[i].name, 1);
        if (figures != nullptr) {
            printf("%-28s %8.3f %8.3f %10.3f\n", kBenchCases[i].name, figures->news,
                   figures->mallocs, figures->heapAllocs);
        }
    }
}

int PrintScaling(const SummaryReporter& reporter, int threads)
{
    const char* readers[] = {"bare_read_dword", "GetSettingDword", "Tolvane_GetSerialNumber"};
    int below = 0;
    printf("\n%-34s %12s %14s %8s %8s  (T = %d)\n", "reader", "1 thread ns", "T threads ns/op",
           "factor", "limit", threads);
    for (const char* reader : readers) {
        const Figures* one = reporter.Find(ScalingName(reader), 1);
        const Figures* many = reporter.Find(ScalingName(reader), threads);
        if (one == nullptr || many == nullptr) {
            continue;
        }
        // Throughput with T threads against T times one thread's.
        const double factor = one->nsPerCall / (many->nsPerCall * threads);
        const bool ok = factor >= kScalingLimit;
        below += ok ? 0 : 1;
        printf("%-34s %12.1f %14.2f %8.3f %8.2f  %s  (new/call %.3f)\n",
               ScalingName(reader).c_str(), one->nsPerCall, many->nsPerCall, factor, kScalingLimit,
               ok ? "ok" : "BELOW", many->news);
        printf("RESULT standin %s_T%d_factor %.3f\n", ScalingName(reader).c_str(), threads, factor);
    }
    return below;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    args.push_back(argv[0]);
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions);
    args.push_back(aggregatesOnly);
    // Later flags win: the caller's override the defaults above.
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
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
    DWORD error = SetUpBenchRegistry(sessionId, Tolvane_GetSerialNumber);
    const AllocCounts afterSetUp = ThreadAllocCounts();
    if (error != ERROR_SUCCESS) {
        fprintf(stderr, "setting up the registry failed: %lu\n", static_cast<unsigned long>(error));
        CleanUpBenchRegistry();
        return 1;
    }
    if (afterSetUp.news == beforeSetUp.news) {
        fprintf(stderr, "the allocation counters do not see the platform library's allocations\n");
        CleanUpBenchRegistry();
        return 1;
    }
    const char* mismatch = CheckBenchCases();
    if (mismatch != NULL) {
        fprintf(stderr, "case check failed: %s\n", mismatch);
        CleanUpBenchRegistry();
        return 1;
    }

    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        benchmark::RegisterBenchmark(kBenchCases[i].name, RunCase, &kBenchCases[i]);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int threads = static_cast<int>(std::min<unsigned>(kMaxScalingThreads, cores));
    struct ScalingReader {
        const char* name;
        DWORD (*read)(DWORD);
        bool impersonate;
    };
    const ScalingReader scalingReaders[] = {
        {"bare_read_dword", BareReadHardwareIdOfSession, false},
        {"GetSettingDword", ReadHardwareIdOfSession, false},
        {"Tolvane_GetSerialNumber", ReadSerialNumber, true},
    };
    for (const ScalingReader& reader : scalingReaders) {
        benchmark::internal::Benchmark* scaling = benchmark::RegisterBenchmark(
            ScalingName(reader.name).c_str(), RunScalingReader, reader.read, reader.impersonate);
        scaling->UseRealTime()->Threads(1);
        if (threads > 1) {
            scaling->Threads(threads);
        }
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    CleanUpBenchRegistry();

    std::vector<double> nsPerCall(kBenchCaseCount, 0);
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        const Figures* figures = reporter.Find(kBenchCases[i].name, 1);
        nsPerCall[i] = figures != nullptr ? figures->nsPerCall : 0;
    }
    printf("\nThe store on the stand-in registry (medians, ns per call):\n");
    int failures = PrintBenchComparisons(nsPerCall.data(), TRUE);
    PrintAllocations(reporter);
    failures += PrintScaling(reporter, threads);
    PrintBenchResultLines("standin", nsPerCall.data());
    if (PlatformTest_OpenKeyCount() != 0 || PlatformTest_LiveHeapBlocks() != 0) {
        printf("LEAK: %lu key handles open, %lu heap blocks live\n",
               static_cast<unsigned long>(PlatformTest_OpenKeyCount()),
               static_cast<unsigned long>(PlatformTest_LiveHeapBlocks()));
        ++failures;
    }
    printf("\n%d limit(s) not met\n", failures);
    return 0;
}
