// The process heap. Blocks come from malloc with a small header; a set of the
// live blocks lets HeapFree refuse a double free or a made-up pointer without
// touching memory that is not ours. The set is sharded by address so that
// threads allocating at once seldom meet on one lock.
#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// 16 bytes keep the caller's block as aligned as malloc's.
struct BlockHeader {
    uint32_t resetEpoch;  // a block from before a reset is not counted as live
    uint32_t unused[3];
};
static_assert(sizeof(BlockHeader) == 16, "header keeps malloc's alignment");

const uintptr_t kEmptySlot = 0;
const size_t kSetShards = 16;

// Open addressing with linear probing over block addresses, and removal by
// shifting the probe run back, so that steady allocating and freeing never
// rehashes. Grown with calloc, so that heap calls never reach operator new.
struct alignas(128) LiveSet {
    std::mutex mutex;
    uintptr_t* slots = nullptr;
    size_t capacity = 0;
    size_t used = 0;
};

LiveSet g_liveSets[kSetShards];
char g_processHeap;
std::atomic<DWORD> g_resetEpoch{1};
std::atomic<DWORD> g_failCountdown{0};
std::atomic<DWORD> g_liveBlocks{0};
std::atomic<DWORD> g_allocCount{0};

size_t HashAddress(uintptr_t address)
{
    return static_cast<size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> 20);
}

LiveSet& SetFor(uintptr_t address)
{
    return g_liveSets[HashAddress(address) % kSetShards];
}

size_t HomeSlot(const LiveSet& set, uintptr_t address)
{
    return (HashAddress(address) / kSetShards) & (set.capacity - 1);
}

// Caller holds set.mutex; set.capacity is a power of two.
size_t FindSlot(const LiveSet& set, uintptr_t address)
{
    size_t i = HomeSlot(set, address);
    while (set.slots[i] != kEmptySlot && set.slots[i] != address) {
        i = (i + 1) & (set.capacity - 1);
    }
    return i;
}

bool Grow(LiveSet& set)
{
    const size_t capacity = set.capacity == 0 ? 64 : set.capacity * 2;
    uintptr_t* slots = static_cast<uintptr_t*>(calloc(capacity, sizeof(uintptr_t)));
    if (slots == nullptr) {
        return false;
    }
    uintptr_t* old = set.slots;
    const size_t oldCapacity = set.capacity;
    set.slots = slots;
    set.capacity = capacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i] != kEmptySlot) {
            set.slots[FindSlot(set, old[i])] = old[i];
        }
    }
    free(old);
    return true;
}

bool Insert(uintptr_t address)
{
    LiveSet& set = SetFor(address);
    std::lock_guard<std::mutex> lock(set.mutex);
    if ((set.used + 1) * 2 > set.capacity && !Grow(set)) {
        return false;
    }
    set.slots[FindSlot(set, address)] = address;
    ++set.used;
    return true;
}

bool Remove(uintptr_t address)
{
    LiveSet& set = SetFor(address);
    std::lock_guard<std::mutex> lock(set.mutex);
    if (set.capacity == 0) {
        return false;
    }
    const size_t mask = set.capacity - 1;
    size_t hole = FindSlot(set, address);
    if (set.slots[hole] != address) {
        return false;
    }
    // Close the hole: an entry further along the run moves into it unless its
    // home lies cyclically after the hole, where the probe would not pass it.
    for (size_t next = (hole + 1) & mask; set.slots[next] != kEmptySlot; next = (next + 1) & mask) {
        const size_t home = HomeSlot(set, set.slots[next]);
        const bool homeAfterHole = hole <= next ? (hole < home && home <= next)
                                                : (hole < home || home <= next);
        if (!homeAfterHole) {
            set.slots[hole] = set.slots[next];
            hole = next;
        }
    }
    set.slots[hole] = kEmptySlot;
    --set.used;
    return true;
}

// The nth allocation from the moment the control was set fails, once.
bool TakeInjectedFailure()
{
    DWORD left = g_failCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (g_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

}  // namespace

namespace standin {

void ResetHeapState()
{
    g_resetEpoch.fetch_add(1, std::memory_order_relaxed);
    g_failCountdown.store(0, std::memory_order_relaxed);
    g_liveBlocks.store(0, std::memory_order_relaxed);
    g_allocCount.store(0, std::memory_order_relaxed);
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
    if (TakeInjectedFailure() || dwBytes > SIZE_MAX - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BlockHeader* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + dwBytes));
    if (header == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->resetEpoch = g_resetEpoch.load(std::memory_order_relaxed);
    BYTE* block = reinterpret_cast<BYTE*>(header + 1);
    // Without HEAP_ZERO_MEMORY a block is filled with a pattern, so that code
    // relying on zeroes it did not ask for shows up.
    memset(block, (dwFlags & HEAP_ZERO_MEMORY) ? 0 : 0xBE, dwBytes);
    if (!Insert(reinterpret_cast<uintptr_t>(block))) {
        free(header);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    g_allocCount.fetch_add(1, std::memory_order_relaxed);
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
    if (!Remove(reinterpret_cast<uintptr_t>(lpMem))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BlockHeader* header = static_cast<BlockHeader*>(lpMem) - 1;
    if (header->resetEpoch == g_resetEpoch.load(std::memory_order_relaxed)) {
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
    free(header);
    return TRUE;
}

void PlatformTest_FailAllocation(DWORD nth)
{
    g_failCountdown.store(nth, std::memory_order_relaxed);
}

DWORD PlatformTest_LiveHeapBlocks(void)
{
    return g_liveBlocks.load(std::memory_order_relaxed);
}

DWORD PlatformTest_HeapAllocCount(void)
{
    return g_allocCount.load(std::memory_order_relaxed);
}

}  // extern "C"
