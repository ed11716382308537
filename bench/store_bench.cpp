// The store on the stand-in registry, timed with Google Benchmark: every case
// of bench_cases.h with its heap allocations per call, and the reader scaling
// over several threads. A summary of the ratios follows the usual output.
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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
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
const double kScalingLimit = 0.75;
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

DWORD ReadSerialNumber(DWORD /*sessionId*/)
{
    return Tolvane_GetSerialNumber();
}

// Work of about a lookup's length that touches no memory: how well the
// machine itself scales at the moment, the ceiling for every reader.
DWORD Calibrate(DWORD sessionId)
{
    DWORD x = sessionId;
    for (int i = 0; i < 400; ++i) {
        x = x * 1664525u + 1013904223u;
        x ^= x >> 13;
    }
    benchmark::DoNotOptimize(x);
    return ScalingHardwareId(sessionId);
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

std::string ScalingName(const char* reader)
{
    return std::string("scaling/") + reader;
}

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

// A reader of the scaling runs: one call for the given session; a reader that
// asks for the caller's session runs on a thread that impersonates it.
struct ScalingReader {
    const char* name;
    DWORD (*read)(DWORD);
    bool impersonate;
};

const ScalingReader kScalingReaders[] = {
    {"calibration", Calibrate, false},
    {"bare_read_dword", BareReadHardwareIdOfSession, false},
    {"GetSettingDword", ReadHardwareIdOfSession, false},
    {"Tolvane_GetSerialNumber", ReadSerialNumber, true},
};

// Calls per second of the reader on session kScalingSessionBase + index for
// about seconds; 0 when it does not find its session's value.
double ReadsPerSecond(const ScalingReader& reader, DWORD index, double seconds)
{
    const DWORD sessionId = kScalingSessionBase + index;
    if (reader.impersonate) {
        PlatformTest_ImpersonateSession(sessionId);
    }
    DWORD sink = 0;
    long calls = 0;
    const bool found = reader.read(sessionId) == ScalingHardwareId(sessionId);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed(0);
    while (found && elapsed.count() < seconds) {
        for (int i = 0; i < 1000; ++i) {
            sink += reader.read(sessionId);
        }
        calls += 1000;
        elapsed = std::chrono::steady_clock::now() - start;
    }
    g_sink = sink;
    if (reader.impersonate) {
        PlatformTest_RevertToSelf();
    }
    return found ? static_cast<double>(calls) / elapsed.count() : 0;
}

// The same reader in processes instead of threads: this one and
// processes - 1 forked copies, which share no memory that another writes.
// What the machine gives for this very code when nothing is shared, and so
// the ceiling for threads. Total calls per second, or 0 on any failure.
double ProcessReadsPerSecond(const ScalingReader& reader, int processes, double seconds)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    std::vector<pid_t> children;
    for (int i = 1; i < processes; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const double rate = ReadsPerSecond(reader, static_cast<DWORD>(i), seconds);
            // Below PIPE_BUF: the children's reports do not interleave.
            const ssize_t written = write(fds[1], &rate, sizeof(rate));
            _exit(written == static_cast<ssize_t>(sizeof(rate)) ? 0 : 1);
        }
        if (child > 0) {
            children.push_back(child);
        }
    }
    close(fds[1]);
    double total = ReadsPerSecond(reader, 0, seconds);
    bool complete = children.size() + 1 == static_cast<size_t>(processes) && total > 0;
    for (size_t i = 0; i < children.size(); ++i) {
        double rate = 0;
        complete = complete && read(fds[0], &rate, sizeof(rate)) == sizeof(rate) && rate > 0;
        total += rate;
    }
    close(fds[0]);
    for (pid_t child : children) {
        waitpid(child, NULL, 0);
    }
    return complete ? total : 0;
}

// Total calls per second of the reader on T threads of this process, thread i
// on session kScalingSessionBase + i; 0 when one of them failed.
double ThreadReadsPerSecond(const ScalingReader& reader, int threads, double seconds)
{
    std::vector<double> rates(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&reader, &rates, i, seconds] {
            rates[static_cast<size_t>(i)] =
                ReadsPerSecond(reader, static_cast<DWORD>(i), seconds);
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    double total = 0;
    for (double rate : rates) {
        if (rate <= 0) {
            return 0;
        }
        total += rate;
    }
    return total;
}

struct ScalingFactors {
    double threads;    // T threads against T times one thread
    double processes;  // T processes against T times one
};

// Rounds of one thread, T threads and T processes in turn, each a quarter of a
// second, so that the three meet the same spells of load; the medians of the
// factors over the rounds.
ScalingFactors MeasureScaling(const ScalingReader& reader, int count)
{
    const int kRounds = 7;
    const double kSeconds = 0.25;
    std::vector<double> threadFactors;
    std::vector<double> processFactors;
    for (int round = 0; round < kRounds; ++round) {
        const double one = ReadsPerSecond(reader, 0, kSeconds);
        const double threads = ThreadReadsPerSecond(reader, count, kSeconds);
        const double processes = ProcessReadsPerSecond(reader, count, kSeconds);
        if (one <= 0 || threads <= 0 || processes <= 0) {
            ScalingFactors failed = {-1, -1};
            return failed;
        }
        threadFactors.push_back(threads / (one * count));
        processFactors.push_back(processes / (one * count));
    }
    std::sort(threadFactors.begin(), threadFactors.end());
    std::sort(processFactors.begin(), processFactors.end());
    ScalingFactors factors = {threadFactors[kRounds / 2], processFactors[kRounds / 2]};
    return factors;
}

// Throughput with T threads against T times one thread's, from Google
// Benchmark's runs.
double ScalingFactor(const SummaryReporter& reporter, const char* reader, int threads,
                     Statistic statistic)
{
    const Figures* one = reporter.Find(ScalingName(reader), 1, statistic);
    const Figures* many = reporter.Find(ScalingName(reader), threads, statistic);
    if (one == nullptr || many == nullptr) {
        return -1;
    }
    return one->nsPerCall / (many->nsPerCall * threads);
}

// Two measurements: Google Benchmark's runs of one and of T threads (median
// and best repetition), and rounds that take turns between one thread, T
// threads and T processes (which share nothing, so that they show what the
// machine gives this very code at the time: the ceiling for the threads).
int PrintScaling(const SummaryReporter& reporter, int threads)
{
    int below = 0;
    printf("\nReader scaling, T = %d threads on different sessions: throughput against T\n"
           "times one thread's. \"gbench\": Google Benchmark's runs (median, best); \"rounds\":\n"
           "one thread, T threads and T processes in turn (medians); processes share\n"
           "nothing and give the machine's ceiling. The calibration reader touches no memory.\n",
           threads);
    printf("%-34s %9s %11s %8s %8s %8s %8s %9s %5s\n", "reader", "1 thr ns", "T thr ns/op",
           "new/call", "gbench", "best", "rounds", "processes", "limit");
    for (const ScalingReader& reader : kScalingReaders) {
        const std::string name = ScalingName(reader.name);
        const Figures* one = reporter.Find(name, 1, kMedian);
        const Figures* many = reporter.Find(name, threads, kMedian);
        if (one == nullptr || many == nullptr) {
            continue;
        }
        const double factor = ScalingFactor(reporter, reader.name, threads, kMedian);
        const double best = ScalingFactor(reporter, reader.name, threads, kBest);
        const ScalingFactors rounds = MeasureScaling(reader, threads);
        const bool calibration = strcmp(reader.name, "calibration") == 0;
        const bool ok = rounds.threads >= kScalingLimit;
        below += ok || calibration ? 0 : 1;
        printf("%-34s %9.1f %11.2f %8.3f %8.3f %8.3f %8.3f %9.3f %5s  %s\n", name.c_str(),
               one->nsPerCall, many->nsPerCall, many->news, factor, best, rounds.threads,
               rounds.processes, calibration ? "-" : "0.75",
               calibration ? "" : ok ? "ok" : "BELOW");
        printf("RESULT standin %s_T%d_factor %.3f\n", name.c_str(), threads, factor);
        printf("RESULT standin %s_T%d_best_factor %.3f\n", name.c_str(), threads, best);
        printf("RESULT standin %s_T%d_round_factor %.3f\n", name.c_str(), threads,
               rounds.threads);
        printf("RESULT standin %s_T%d_process_factor %.3f\n", name.c_str(), threads,
               rounds.processes);
    }
    return below;
}

// Readers against one writer: T reader threads on different sessions
// (bare_read_dword) and one thread that writes (bare_write_dword) at a set
// pace, or without pausing. A paced writer keeps time by spinning, as the
// pause between writes is shorter than a sleep.
struct WriterPace {
    const char* name;
    double writesPerSecond;  // 0: never pauses
    double readerLimit;
    double writerLimit;      // 0: none
};

const WriterPace kWriterPaces[] = {
    {"10000 writes/s", 10000, 0.90, 0},
    {"100000 writes/s", 100000, 0.75, 0},
    {"unpaused", 0, 0.50, 0.25},
};

// Writes per second of the writer for about seconds, at the pace given (0:
// as fast as it can).
double WritesPerSecond(const BenchCase& write, double pace, double seconds)
{
    DWORD sink = 0;
    long calls = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed(0);
    while (elapsed.count() < seconds) {
        sink += write.call();
        ++calls;
        if (pace > 0) {
            const double due = static_cast<double>(calls) / pace;
            do {
                elapsed = std::chrono::steady_clock::now() - start;
            } while (elapsed.count() < due && elapsed.count() < seconds);
        } else if (calls % 64 == 0) {
            elapsed = std::chrono::steady_clock::now() - start;
        }
    }
    elapsed = std::chrono::steady_clock::now() - start;
    g_sink = sink;
    return static_cast<double>(calls) / elapsed.count();
}

struct Interference {
    double readers;  // their total rate with the writer against alone
    double writer;   // its rate with the readers against alone
};

// Rounds of the readers alone, the writer alone and both together, a
// quarter of a second each; the factors of every round.
std::vector<Interference> MeasureInterference(const WriterPace& pace, int threads)
{
    const int kRounds = 7;
    const double kSeconds = 0.25;
    const ScalingReader& reader = kScalingReaders[1];
    const BenchCase& write = *FindBenchCase("bare_write_dword");
    std::vector<Interference> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const double readersAlone = ThreadReadsPerSecond(reader, threads, kSeconds);
        const double writerAlone = WritesPerSecond(write, pace.writesPerSecond, kSeconds);
        double writerTogether = 0;
        std::thread writer([&] {
            writerTogether = WritesPerSecond(write, pace.writesPerSecond, kSeconds);
        });
        const double readersTogether = ThreadReadsPerSecond(reader, threads, kSeconds);
        writer.join();
        if (readersAlone <= 0 || readersTogether <= 0) {
            return std::vector<Interference>();
        }
        rounds.push_back(Interference{readersTogether / readersAlone, writerTogether / writerAlone});
    }
    return rounds;
}

int PrintInterference(int threads)
{
    int below = 0;
    printf("\nReaders against one writer, T = %d reader threads on different sessions\n"
           "(bare_read_dword) and one writer (bare_write_dword): each side's rate together\n"
           "against alone, median [lowest, highest] of the rounds.\n",
           threads);
    printf("%-18s %-26s %6s %-26s %6s\n", "writer", "readers", "limit", "writer", "limit");
    for (const WriterPace& pace : kWriterPaces) {
        const std::vector<Interference> rounds = MeasureInterference(pace, threads);
        if (rounds.empty()) {
            printf("%-18s the readers failed\n", pace.name);
            ++below;
            continue;
        }
        std::vector<double> readers;
        std::vector<double> writer;
        for (const Interference& round : rounds) {
            readers.push_back(round.readers);
            writer.push_back(round.writer);
        }
        const double readerMedian = MedianOf(readers);
        const double writerMedian = MedianOf(writer);
        const bool readersOk = readerMedian >= pace.readerLimit;
        const bool writerOk = pace.writerLimit == 0 || writerMedian >= pace.writerLimit;
        below += (readersOk ? 0 : 1) + (writerOk ? 0 : 1);
        char readerText[64];
        char writerText[64];
        snprintf(readerText, sizeof(readerText), "%.3f [%.3f, %.3f]", readerMedian,
                 *std::min_element(readers.begin(), readers.end()),
                 *std::max_element(readers.begin(), readers.end()));
        snprintf(writerText, sizeof(writerText), "%.3f [%.3f, %.3f]", writerMedian,
                 *std::min_element(writer.begin(), writer.end()),
                 *std::max_element(writer.begin(), writer.end()));
        char writerLimit[16] = "-";
        if (pace.writerLimit > 0) {
            snprintf(writerLimit, sizeof(writerLimit), "%.2f", pace.writerLimit);
        }
        printf("%-18s %-26s %6.2f %-26s %6s  %s\n", pace.name, readerText, pace.readerLimit,
               writerText, writerLimit, readersOk && writerOk ? "ok" : "BELOW");
        const int pacePerSecond = static_cast<int>(pace.writesPerSecond);
        printf("RESULT standin interference_readers_%d_T%d %.3f\n", pacePerSecond, threads,
               readerMedian);
        printf("RESULT standin interference_writer_%d_T%d %.3f\n", pacePerSecond, threads,
               writerMedian);
    }
    return below;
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

// A write alone, against its limit: Google Benchmark's median and the
// repeats' median with their lowest and highest.
const double kWriteLimitNs = 300;

int PrintWriteCost(const SummaryReporter& reporter, const RepeatSamples& samples)
{
    const BenchCase* write = FindBenchCase("bare_write_dword");
    const Figures* figures = reporter.Find(write->name, 1, kMedian);
    const std::vector<double>& repeats = samples[write - kBenchCases];
    if (figures == nullptr || repeats.empty()) {
        printf("\nA write alone: no figures\n");
        return 1;
    }
    const double median = MedianOf(repeats);
    const bool ok = figures->nsPerCall <= kWriteLimitNs && median <= kWriteLimitNs;
    printf("\nA write alone (%s), ns per call: gbench median %.1f; repeats median %.1f "
           "[%.1f, %.1f]; limit %.0f  %s\n",
           write->name, figures->nsPerCall, median,
           *std::min_element(repeats.begin(), repeats.end()),
           *std::max_element(repeats.begin(), repeats.end()), kWriteLimitNs,
           ok ? "ok" : "EXCEEDED");
    return ok ? 0 : 1;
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
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int threads = static_cast<int>(std::min<unsigned>(kMaxScalingThreads, cores));
    for (const ScalingReader& reader : kScalingReaders) {
        benchmark::internal::Benchmark* scaling = benchmark::RegisterBenchmark(
            ScalingName(reader.name).c_str(), RunScalingReader, reader.read, reader.impersonate);
        scaling->UseRealTime()->ComputeStatistics("min", Minimum)->Threads(1);
        if (threads > 1) {
            scaling->Threads(threads);
        }
    }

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
    failures += PrintWriteCost(reporter, samples);
    failures += PrintScaling(reporter, threads);
    failures += PrintInterference(threads);
    CleanUpBenchRegistry();
    PrintBenchResultLines("standin", repeatMedians.data());
    if (PlatformTest_OpenKeyCount() != 0 || PlatformTest_LiveHeapBlocks() != 0) {
        printf("LEAK: %lu key handles open, %lu heap blocks live\n",
               static_cast<unsigned long>(PlatformTest_OpenKeyCount()),
               static_cast<unsigned long>(PlatformTest_LiveHeapBlocks()));
        ++failures;
    }
    printf("\n%d limit(s) not met (ratios within the repeats, scaling rounds, writer rounds)\n",
           failures);
    return 0;
}
