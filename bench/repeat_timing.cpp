/*
 * Times the cases round by round and judges each store case by its ratio to the bare sequence.
 * TimeBenchCasesInRepeats fills the samples by case, then by repeat; PrintRepeatRatios pairs
 * figures of the same repeat before it takes a median, so a slowdown that hits both largely
 * cancels out.
 */
#include "bench/repeat_timing.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>

namespace {

// The first write of a value may allocate or extend its storage; each
// repeat starts with a few untimed calls so that only re-writes are timed.
const long kWarmUpCalls = 16;

// Volatile, so the store of the summed results must happen and the compiler cannot drop them as
// unused.
volatile DWORD g_sink;

double TimeCase(const BenchCase& benchCase, long iterations)
{
    DWORD sink = 0;
    for (long i = 0; i < kWarmUpCalls; ++i) {
        sink += benchCase.call();
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        sink += benchCase.call();
    }
    const auto end = std::chrono::steady_clock::now();
    g_sink = sink;
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    return ns / static_cast<double>(iterations);
}

}  // namespace

RepeatSamples TimeBenchCasesInRepeats(long iterations, long repeats)
{
    RepeatSamples samples(kBenchCaseCount);
    for (long repeat = 0; repeat < repeats; ++repeat) {
        for (size_t i = 0; i < kBenchCaseCount; ++i) {
            samples[i].push_back(TimeCase(kBenchCases[i], iterations));
        }
    }
    return samples;
}

// Takes a copy because sorting reorders it. Needs at least one value. An even count averages the
// middle two: 4, 1, 3, 2 gives 2.5.
double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int PrintRepeatRatios(const RepeatSamples& samples, BOOL standin)
{
    int exceeded = 0;
    printf("\n%-28s %-25s %12s %10s %10s  %5s\n", "case", "bare sequence", "median ratio",
           "lowest", "highest", "limit");
    for (size_t i = 0; i < kBenchComparisonCount; ++i) {
        const BenchComparison& comparison = kBenchComparisons[i];
        // The pointer difference is the case's index in samples, so both names must be in
        // kBenchCases: FindBenchCase gives NULL for others.
        const std::vector<double>& store =
            samples[FindBenchCase(comparison.caseName) - kBenchCases];
        const std::vector<double>& bare =
            samples[FindBenchCase(comparison.baselineName) - kBenchCases];
        std::vector<double> ratios;
        for (size_t repeat = 0; repeat < store.size() && repeat < bare.size(); ++repeat) {
            ratios.push_back(store[repeat] / bare[repeat]);
        }
        if (ratios.empty()) {
            continue;
        }
        // The median of the ratios, not the ratio of the medians: 120, 240, 130 against 100, 200,
        // 100 gives 1.2, where the medians would give 1.3.
        const double ratio = MedianOf(ratios);
        const double limit = standin ? comparison.standinLimit : comparison.windowsLimit;
        char limitText[16] = "-";
        if (limit > 0) {
            snprintf(limitText, sizeof(limitText), "%.2f", limit);
            exceeded += ratio > limit ? 1 : 0;
        }
        printf("%-28s %-25s %12.3f %10.3f %10.3f  %5s  %s\n", comparison.caseName,
               comparison.baselineName, ratio, *std::min_element(ratios.begin(), ratios.end()),
               *std::max_element(ratios.begin(), ratios.end()), limitText,
               limit <= 0 ? "" : ratio <= limit ? "ok" : "EXCEEDED");
    }
    return exceeded;
}
