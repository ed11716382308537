/*
 * Turns one array of figures, indexed like kBenchCases, into the printed summary.
 * PrintBenchComparisons finds both cases of a comparison by name, divides their figures and counts
 * the ratios over the limit, while PrintBenchResultLines walks the same order without any lookup.
 */
#include "bench/bench_report.h"

#include <stdio.h>
#include <string.h>

namespace {

// -1 for a name that is not in kBenchCases.
long CaseIndex(const char* name)
{
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        if (strcmp(kBenchCases[i].name, name) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

}  // namespace

int PrintBenchComparisons(const double* figures, const char* unit, BOOL standin)
{
    int exceeded = 0;
    printf("\n%-28s %10s  %-25s %10s  %6s  %5s\n", "case", unit, "bare sequence", unit, "ratio",
           "limit");
    for (size_t i = 0; i < kBenchComparisonCount; ++i) {
        const BenchComparison& comparison = kBenchComparisons[i];
        const long caseIndex = CaseIndex(comparison.caseName);
        const long baselineIndex = CaseIndex(comparison.baselineName);
        // The index tests come first so that -1 never subscripts figures; the tests for positive
        // figures also keep the division below from a zero baseline.
        if (caseIndex < 0 || baselineIndex < 0 || figures[caseIndex] <= 0 ||
            figures[baselineIndex] <= 0) {
            continue;
        }
        const double ratio = figures[caseIndex] / figures[baselineIndex];
        const double limit = standin ? comparison.standinLimit : comparison.windowsLimit;
        const char* verdict = "";
        if (limit > 0) {
            verdict = ratio <= limit ? "ok" : "EXCEEDED";
            // A ratio equal to its limit passes: 125 against 100 gives 1.25, which is "ok" at a
            // limit of 1.25.
            if (ratio > limit) {
                ++exceeded;
            }
        }
        // The dash stays for a comparison without a limit, whose verdict is left blank.
        char limitText[16] = "-";
        if (limit > 0) {
            snprintf(limitText, sizeof(limitText), "%.2f", limit);
        }
        printf("%-28s %10.1f  %-25s %10.1f  %6.3f  %5s  %s\n", comparison.caseName,
               figures[caseIndex], comparison.baselineName, figures[baselineIndex], ratio,
               limitText, verdict);
    }
    return exceeded;
}

void PrintBenchResultLines(const char* platform, const double* nsPerCall)
{
    printf("\n");
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        if (nsPerCall[i] > 0) {
            printf("RESULT %s %s %.1f\n", platform, kBenchCases[i].name, nsPerCall[i]);
        }
    }
}
