// The bytes of operator new's blocks alive in the process, and their peak:
// for a test or a benchmark that shows what a piece of work holds, without
// timing it. Linking live_heap.cpp replaces the process's operator new and
// delete (every form but the aligned ones, which keep the library's own
// pair); each block carries its size in front of it.
#ifndef TESTS_SUPPORT_LIVE_HEAP_H
#define TESTS_SUPPORT_LIVE_HEAP_H

#include <stddef.h>

size_t LiveHeapBytes();
// The blocks operator new has handed out since the start.
size_t HeapBlocksMade();
// The most alive at once since the last ResetPeakHeapBytes (or the start).
size_t PeakHeapBytes();
// The peak starts over from what is alive now.
void ResetPeakHeapBytes();

#endif  // TESTS_SUPPORT_LIVE_HEAP_H
