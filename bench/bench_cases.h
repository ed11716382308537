// The cases that both benchmark programs time, and the registry data they
// work on. The cases use only Win32 calls and the store's own functions, so
// that the same calls are timed on the stand-in and against a real registry.
//
// Every store case has a "bare" partner: the registry calls the store makes
// for the same value, with the key path ready-made, so that the ratio of the
// two is the cost the store adds (path composition, argument checks, the
// layered lookup's bookkeeping).
#ifndef BENCH_BENCH_CASES_H
#define BENCH_BENCH_CASES_H

#include <stddef.h>

#include "exports/tolvane.h"
#include "session_store/session_info.h"

// One call of the operation timed. Returns what the call produced (a value
// read, or a writer's result) so that the callers can keep it alive.
struct BenchCase {
    const char* name;
    DWORD (*call)(void);
};

// A store case against the bare sequence it is measured by. A limit is the
// largest ratio allowed (1.25: the store may add 25%); 0 reports the ratio
// only.
struct BenchComparison {
    const char* caseName;
    const char* baselineName;
    double standinLimit;
    double windowsLimit;
};

extern const BenchCase kBenchCases[];
extern const size_t kBenchCaseCount;
extern const BenchComparison kBenchComparisons[];
extern const size_t kBenchComparisonCount;

// Scaling readers: reader thread i reads session kScalingSessionBase + i.
const DWORD kScalingSessionBase = 100;
const DWORD kMaxScalingThreads = 8;

// Writes the data the cases read below HKEY_LOCAL_MACHINE (64-bit view): the
// record of sessionId, which must be the session Tolvane_GetSerialNumber
// answers for on this thread, the records of the scaling sessions, and a few
// values at the defaults key. getSerialNumber is the module's export, however
// the program reached it. The registry's result.
DWORD SetUpBenchRegistry(DWORD sessionId, TOLVANE_GET_SERIAL_NUMBER getSerialNumber);

// Runs every case once and checks the value, the source and the result it
// gives. NULL when all agree, else a description of the first that does not.
const char* CheckBenchCases(void);

// SetUpBenchRegistry, then CheckBenchCases. FALSE when either fails, after
// saying why on stderr and cleaning up.
BOOL PrepareBenchRegistry(DWORD sessionId, TOLVANE_GET_SERIAL_NUMBER getSerialNumber);

// Removes what SetUpBenchRegistry wrote: the whole Software\Velmora tree when
// it did not exist before, else only the bench's session records and values.
void CleanUpBenchRegistry(void);

// NULL for an unknown name.
const BenchCase* FindBenchCase(const char* name);

// Readers of a scaling session (kScalingSessionBase + i, i below
// kMaxScalingThreads): the store's number lookup, and the bare sequence.
DWORD ReadHardwareIdOfSession(DWORD sessionId);
DWORD BareReadHardwareIdOfSession(DWORD sessionId);
// The value stored for a scaling session.
DWORD ScalingHardwareId(DWORD sessionId);

#endif  // BENCH_BENCH_CASES_H
