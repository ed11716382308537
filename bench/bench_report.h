// The summary both benchmark programs print after timing: every comparison
// of a store case with its bare sequence, the ratio and the limit it is held
// to, and one machine-readable line per case for scripts.
#ifndef BENCH_BENCH_REPORT_H
#define BENCH_BENCH_REPORT_H

#include "bench/bench_cases.h"

// figures holds one figure per entry of kBenchCases, in its order, in unit
// ("ns/call", say); a figure of 0 or less marks a case that was not measured.
// standin selects the stand-in's limits, else the Windows ones. Returns the
// number of comparisons that exceed their limit.
int PrintBenchComparisons(const double* figures, const char* unit, BOOL standin);

// "RESULT <platform> <case> <ns per call>" for every timed case.
void PrintBenchResultLines(const char* platform, const double* nsPerCall);

#endif  // BENCH_BENCH_REPORT_H
