#include "tests/support/live_heap.h"

#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {

// In front of every block: its size, padded so that the caller's part keeps
// malloc's alignment.
constexpr size_t kHeader = alignof(std::max_align_t);

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_blocks{0};

void* NewBlock(size_t size)
{
    unsigned char* const block = static_cast<unsigned char*>(malloc(kHeader + size));
    if (block == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<size_t*>(block) = size;
    g_blocks.fetch_add(1);
    const size_t live = g_live.fetch_add(size) + size;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

void* NewOrThrow(size_t size)
{
    void* const block = NewBlock(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void DeleteBlock(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    unsigned char* const block = static_cast<unsigned char*>(pointer) - kHeader;
    g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
    free(block);
}

}  // namespace

size_t LiveHeapBytes()
{
    return g_live.load();
}

size_t HeapBlocksMade()
{
    return g_blocks.load();
}

size_t PeakHeapBytes()
{
    return g_peak.load();
}

void ResetPeakHeapBytes()
{
    g_peak.store(g_live.load());
}

void* operator new(size_t size)
{
    return NewOrThrow(size);
}

void* operator new[](size_t size)
{
    return NewOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return NewBlock(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return NewBlock(size);
}

void operator delete(void* pointer) noexcept
{
    DeleteBlock(pointer);
}

void operator delete[](void* pointer) noexcept
{
    DeleteBlock(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    DeleteBlock(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    DeleteBlock(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    DeleteBlock(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    DeleteBlock(pointer);
}
