// Counts of the heap allocations the calling thread makes, for the native
// benchmark. The counting replaces the process's operator new and new[] (and
// so sees the shared platform library's too) and wraps malloc, calloc and
// realloc around the C library's own allocator.
#ifndef BENCH_ALLOC_COUNT_H
#define BENCH_ALLOC_COUNT_H

#include <stdint.h>

struct AllocCounts {
    uint64_t news;     // operator new and new[], of every form
    uint64_t mallocs;  // malloc, calloc and realloc, those behind new included
};

AllocCounts ThreadAllocCounts(void);

#endif  // BENCH_ALLOC_COUNT_H
