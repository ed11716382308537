// The process heap. Blocks come from malloc with a small header; the set of
// live blocks, under one mutex, lets HeapFree refuse a double free or a
// made-up pointer without touching memory that is not ours.
#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// 16 bytes keep the caller's block as aligned as malloc's.
struct BlockHeader {
    uint32_t resetEpoch;  // a block from before a reset is not counted as live
    uint32_t unused[3];
};
static_assert(sizeof(BlockHeader) == 16, "header keeps malloc's alignment");

struct Heap {
    std::mutex lock;
    std::unordered_set<const void*> live;
    DWORD resetEpoch = 1;
    DWORD failCountdown = 0;
    DWORD liveBlocks = 0;  // live blocks allocated since the last reset
    DWORD allocCount = 0;
};

// Never destroyed: blocks may still be freed while the process exits.
Heap& g_heap = *new Heap;
char g_processHeap;

using Guard = std::lock_guard<std::mutex>;

// Caller holds the lock. The nth allocation from the moment the control was
// set fails, once.
bool TakeInjectedFailure()
{
    return g_heap.failCountdown != 0 && --g_heap.failCountdown == 0;
}

// Caller holds the lock. A block for the caller, counted live; NULL when
// memory runs out or a failure is injected.
void* AllocateBlock(SIZE_T dwBytes)
{
    if (TakeInjectedFailure() || dwBytes > SIZE_MAX - sizeof(BlockHeader)) {
        return nullptr;
    }
    BlockHeader* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + dwBytes));
    if (header == nullptr) {
        return nullptr;
    }
    header->resetEpoch = g_heap.resetEpoch;
    void* block = header + 1;
    try {
        g_heap.live.insert(block);
    } catch (...) {
        free(header);
        return nullptr;
    }
    ++g_heap.liveBlocks;
    ++g_heap.allocCount;
    return block;
}

}  // namespace

namespace standin {

void ResetHeapState()
{
    Guard guard(g_heap.lock);
    ++g_heap.resetEpoch;
    g_heap.failCountdown = 0;
    g_heap.liveBlocks = 0;
    g_heap.allocCount = 0;
}

}  // namespace standin

extern "C" {

HANDLE GetProcessHeap(void)
{
    return &g_processHeap;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
    if (hHeap != &g_processHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* block;
    {
        Guard guard(g_heap.lock);
        block = AllocateBlock(dwBytes);
    }
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Without HEAP_ZERO_MEMORY a block is filled with a pattern, so that code
    // relying on zeroes it did not ask for shows up.
    memset(block, (dwFlags & HEAP_ZERO_MEMORY) ? 0 : 0xBE, dwBytes);
    return block;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem)
{
    (void)dwFlags;
    if (hHeap != &g_processHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpMem == nullptr) {
        return TRUE;
    }
    BlockHeader* header = static_cast<BlockHeader*>(lpMem) - 1;
    {
        Guard guard(g_heap.lock);
        if (g_heap.live.erase(lpMem) == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (header->resetEpoch == g_heap.resetEpoch) {
            --g_heap.liveBlocks;
        }
    }
    free(header);
    return TRUE;
}

void PlatformTest_FailAllocation(DWORD nth)
{
    Guard guard(g_heap.lock);
    g_heap.failCountdown = nth;
}

DWORD PlatformTest_LiveHeapBlocks(void)
{
    Guard guard(g_heap.lock);
    return g_heap.liveBlocks;
}

DWORD PlatformTest_HeapAllocCount(void)
{
    Guard guard(g_heap.lock);
    return g_heap.allocCount;
}

}  // extern "C"
