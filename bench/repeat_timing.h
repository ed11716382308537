// Timing in repeats, shared by both benchmark programs: every case of
// bench_cases.h for a fixed number of calls, the repeats of all cases
// interleaved, so that a case and its bare sequence run next to each other in
// every repeat and their ratio within one repeat is the least disturbed by
// the rest of the machine.
#ifndef BENCH_REPEAT_TIMING_H
#define BENCH_REPEAT_TIMING_H

#include <vector>

#include "bench/bench_cases.h"

// samples[case][repeat]: ns per call, cases in the order of kBenchCases.
typedef std::vector<std::vector<double>> RepeatSamples;

RepeatSamples TimeBenchCasesInRepeats(long iterations, long repeats);

double MedianOf(std::vector<double> values);

// Per comparison, the median of the ratios within the repeats, with the
// lowest and the highest, checked against the stand-in's limits (standin) or
// the Windows ones. Returns the number of limits exceeded.
int PrintRepeatRatios(const RepeatSamples& samples, BOOL standin);

#endif  // BENCH_REPEAT_TIMING_H
