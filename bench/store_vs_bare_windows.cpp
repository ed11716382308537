// The store against a real registry (Windows, or Wine's), timed by a harness
// of its own: every case of bench_cases.h, a fixed number of calls per
// repeat, the repeats of all cases interleaved so that a slow spell of the
// machine spreads over all of them. Reported: the best and the median repeat
// of each case, and per comparison the median of the ratios of the repeats
// (a case and its bare sequence run next to each other in every repeat, so
// their ratio in one repeat is the least disturbed by the load of the time).
//
//   tolvane_bench_win [--iterations N] [--repeats R] [--label NAME]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_report.h"
#include "bench/module_export.h"
#include "bench/repeat_timing.h"

namespace {

long PositiveArgument(const char* text, const char* option)
{
    char* end = NULL;
    long value = strtol(text, &end, 10);
    if (end == text || *end != 0 || value <= 0) {
        fprintf(stderr, "%s needs a positive number, not '%s'\n", option, text);
        exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    long iterations = 250;
    long repeats = 41;
    const char* label = "windows";
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        const char* argument = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(option, "--iterations") == 0 && argument != NULL) {
            iterations = PositiveArgument(argument, option);
            ++i;
        } else if (strcmp(option, "--repeats") == 0 && argument != NULL) {
            repeats = PositiveArgument(argument, option);
            ++i;
        } else if (strcmp(option, "--label") == 0 && argument != NULL) {
            label = argument;
            ++i;
        } else {
            fprintf(stderr, "usage: %s [--iterations N] [--repeats R] [--label NAME]\n", argv[0]);
            return 2;
        }
    }

    TOLVANE_GET_SERIAL_NUMBER getSerialNumber = LoadSerialNumberExport();
    if (getSerialNumber == NULL) {
        fprintf(stderr, "tolvane.dll or its export cannot be loaded\n");
        return 1;
    }
    DWORD sessionId = 0;
    if (GetCallerSessionId(&sessionId) != ERROR_SUCCESS) {
        fprintf(stderr, "the caller's session cannot be found\n");
        return 1;
    }
    if (!PrepareBenchRegistry(sessionId, getSerialNumber)) {
        return 1;
    }

    printf("%s: session %lu, %ld calls per repeat, %ld repeats, %u-bit\n", label,
           static_cast<unsigned long>(sessionId), iterations, repeats,
           static_cast<unsigned>(sizeof(void*) * 8));
    const RepeatSamples samples = TimeBenchCasesInRepeats(iterations, repeats);
    CleanUpBenchRegistry();

    std::vector<double> best(kBenchCaseCount);
    std::vector<double> median(kBenchCaseCount);
    printf("\n%-28s %12s %12s %12s\n", "case", "best ns", "median ns", "worst ns");
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        best[i] = *std::min_element(samples[i].begin(), samples[i].end());
        median[i] = MedianOf(samples[i]);
        printf("%-28s %12.1f %12.1f %12.1f\n", kBenchCases[i].name, best[i], median[i],
               *std::max_element(samples[i].begin(), samples[i].end()));
    }
    printf("\nBest repeats:\n");
    PrintBenchComparisons(best.data(), "ns/call", FALSE);
    printf("\nMedian repeats:\n");
    PrintBenchComparisons(median.data(), "ns/call", FALSE);
    printf("\nRatios within each repeat:\n");
    int failures = PrintRepeatRatios(samples, FALSE);
    PrintBenchResultLines(label, median.data());
    printf("\n%d limit(s) not met (ratios within the repeats)\n", failures);
    // A run that missed a limit fails, so that a script or a person reading
    // only the status sees it too.
    return failures == 0 ? 0 : 1;
}
