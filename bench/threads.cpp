// Readers on several threads at once: reader i reads the hardware id of
// session kScalingSessionBase + i, for T = 1 .. the cores (at most
// kMaxScalingThreads), and the same readers in T processes, which share
// nothing and so give what the machine itself offers this code at the time.
// The stand-in keeps its registry behind one lock, so its threads scale as a
// test double may; the figures are reported, not judged.
//
//   tolvane_bench_threads [SECONDS]   (per measurement, default 0.25)
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/repeat_timing.h"
#include "exports/tolvane.h"
#include "platform/test_controls.h"

namespace {

const DWORD kProcessSession = 3;
const int kRounds = 5;

volatile DWORD g_sink;

DWORD ReadSerialNumber(DWORD /*sessionId*/)
{
    return Tolvane_GetSerialNumber();
}

// One call for the given session; a reader that asks for the caller's
// session runs on a thread that impersonates it.
struct Reader {
    const char* name;
    DWORD (*read)(DWORD);
    bool impersonate;
};

const Reader kReaders[] = {
    {"bare_read_dword", BareReadHardwareIdOfSession, false},
    {"GetSettingDword", ReadHardwareIdOfSession, false},
    {"Tolvane_GetSerialNumber", ReadSerialNumber, true},
};

// Calls per second of the reader on session kScalingSessionBase + index for
// about seconds; 0 when it does not find its session's value.
double ReadsPerSecond(const Reader& reader, DWORD index, double seconds)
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

// Total calls per second on count threads; 0 when one of them failed.
double ThreadReadsPerSecond(const Reader& reader, int count, double seconds)
{
    std::vector<double> rates(static_cast<size_t>(count), 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < count; ++i) {
        pool.emplace_back([&reader, &rates, i, seconds] {
            rates[static_cast<size_t>(i)] = ReadsPerSecond(reader, static_cast<DWORD>(i), seconds);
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

// The same in this process and count - 1 forked copies of it.
double ProcessReadsPerSecond(const Reader& reader, int count, double seconds)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    std::vector<pid_t> children;
    for (int i = 1; i < count; ++i) {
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
    bool complete = children.size() + 1 == static_cast<size_t>(count) && total > 0;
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

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 0.25;
    if (seconds <= 0 || argc > 2) {
        fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    PlatformTest_SetProcessSessionId(kProcessSession);
    if (!PrepareBenchRegistry(kProcessSession, Tolvane_GetSerialNumber)) {
        return 1;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int most = static_cast<int>(std::min<unsigned>(kMaxScalingThreads, cores));
    printf("Readers on T threads and in T processes: total calls per second against T times\n"
           "one thread's (medians of %d rounds of %.2f s each, taken in turn).\n",
           kRounds, seconds);
    printf("%-26s %3s %14s %8s %10s\n", "reader", "T", "1 thread /s", "threads", "processes");
    int failed = 0;
    for (const Reader& reader : kReaders) {
        for (int count = 2; count <= most; count *= 2) {
            std::vector<double> threadFactors;
            std::vector<double> processFactors;
            double one = 0;
            for (int round = 0; round < kRounds; ++round) {
                one = ReadsPerSecond(reader, 0, seconds);
                const double threads = ThreadReadsPerSecond(reader, count, seconds);
                const double processes = ProcessReadsPerSecond(reader, count, seconds);
                if (one <= 0 || threads <= 0 || processes <= 0) {
                    ++failed;
                    break;
                }
                threadFactors.push_back(threads / (one * count));
                processFactors.push_back(processes / (one * count));
            }
            if (threadFactors.size() == static_cast<size_t>(kRounds)) {
                printf("%-26s %3d %14.0f %8.3f %10.3f\n", reader.name, count, one,
                       MedianOf(threadFactors), MedianOf(processFactors));
            }
        }
    }
    CleanUpBenchRegistry();
    if (failed != 0) {
        printf("%d measurement(s) failed: a reader did not find its session's value\n", failed);
        return 1;
    }
    return 0;
}
