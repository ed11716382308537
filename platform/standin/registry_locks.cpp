// The registry lock, sharded by thread, and key handles: slots with a
// generation count, drawn from per-shard free lists.
//
// The lock: each shard counts the readers inside, on a cache line of its
// own, and one flag says that a writer is in or on its way. A reader counts
// itself in and then looks at the flag; a writer raises the flag and then
// waits for every shard's count to drain. Both sides order their store before
// their load (sequentially consistent), so that either the reader sees the
// flag or the writer sees the reader. Writers take turns on a mutex, and
// neither side sleeps per shard: readers are inside for a lookup's length,
// so a writer spins for them, and a reader that meets a writer spins, then
// yields, until it is gone. A reader writes only its own shard's line.
//
// Retired value data: a write that swaps a value's block out retires the old
// one, which readers that found it before the swap may still be copying.
// Every such reader was inside the lock when the block was swapped out, so
// the block may go once each shard has been seen without readers since.
// Retired blocks gather into a batch; every kRetireBatch retirements the
// gathered ones close into the one waiting batch (when none waits), which
// notes the shards that have readers in at that moment and is freed when
// each of them has been seen empty. Looking at the shards costs a cache
// miss for each busy one, hence the batches. Should blocks pile up anyway
// (threads that share a shard and keep it busy), the writer takes the lock
// for writing once, which empties every shard, and frees them all.
#include "platform/standin/registry_internal.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#  include <immintrin.h>
#endif

namespace standin {

namespace {

const size_t kShardCount = 32;
const uint32_t kChunkSlots = 256;
const uint32_t kMaxChunks = 4096;
const uint32_t kRetireBatch = 64;
const uint32_t kMaxRetired = 4096;
static_assert(kShardCount <= 32, "a batch notes its busy shards in one word");

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Guards a shard's free list, which its own threads use almost alone: one
// exchange to take, one store to give back.
class FreeListLock {
public:
    void lock()
    {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) {
                Pause();
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

struct alignas(128) Shard {
    std::atomic<uint32_t> readers{0};   // threads of this shard inside the lock
    FreeListLock freeLock;
    Slot* freeHead = nullptr;           // guarded by freeLock
    // Handles opened minus closed on this shard: changed under freeLock,
    // read without it.
    std::atomic<int64_t> openCount{0};
    std::atomic<uint32_t> threads{0};   // live threads that use this shard

    // Caller holds freeLock.
    void CountOpen(int64_t change)
    {
        openCount.store(openCount.load(std::memory_order_relaxed) + change,
                        std::memory_order_relaxed);
    }
};

Shard g_shards[kShardCount];

// Read by every reader, written only by writers.
struct alignas(128) WriterState {
    std::atomic<uint32_t> writing{0};
    std::mutex turn;
};

WriterState g_writer;

struct Retirement {
    std::mutex lock;
    ValueData* gathering = nullptr;  // retired since the waiting batch closed
    uint32_t gatheringCount = 0;
    ValueData* waiting = nullptr;    // the batch waiting for its shards
    uint32_t busyShards = 0;         // of the waiting batch: not yet seen empty
};

Retirement g_retirement;

void FreeChain(ValueData* data)
{
    while (data != nullptr) {
        ValueData* next = data->nextRetired;
        free(data);
        data = next;
    }
}

// Of the shards among, those with readers inside now.
uint32_t BusyShards(uint32_t among)
{
    uint32_t busy = 0;
    for (uint32_t i = 0; i < kShardCount; ++i) {
        if ((among & (1u << i)) != 0 &&
            g_shards[i].readers.load(std::memory_order_seq_cst) != 0) {
            busy |= 1u << i;
        }
    }
    return busy;
}

// Caller holds g_retirement.lock. Frees (through *pFree) the waiting batch
// if its shards have all been seen empty, and then closes the gathered
// blocks into a new one.
void AdvanceRetirement(Retirement& retirement, ValueData** pFree)
{
    if (retirement.waiting != nullptr) {
        retirement.busyShards = BusyShards(retirement.busyShards);
        if (retirement.busyShards != 0) {
            return;
        }
        *pFree = retirement.waiting;
        retirement.waiting = nullptr;
    }
    if (retirement.gathering == nullptr) {
        return;
    }
    ValueData* batch = retirement.gathering;
    retirement.gathering = nullptr;
    retirement.gatheringCount = 0;
    // The writes that retired these blocks came before this thread took the
    // mutex, so a reader that found one of them counts in its shard by now.
    const uint32_t busy = BusyShards(~0u);
    if (busy == 0) {
        ValueData* last = batch;
        while (last->nextRetired != nullptr) {
            last = last->nextRetired;
        }
        last->nextRetired = *pFree;
        *pFree = batch;
        return;
    }
    retirement.waiting = batch;
    retirement.busyShards = busy;
}

// Spins a while, then yields the processor on every try.
void WaitFor(const std::atomic<uint32_t>& value, uint32_t until, unsigned* spins)
{
    while (value.load(std::memory_order_seq_cst) != until) {
        if (++*spins < 256) {
            Pause();
        } else {
            std::this_thread::yield();
        }
    }
}
thread_local uint32_t t_shard = UINT32_MAX;

std::atomic<Slot*> g_chunks[kMaxChunks];
std::atomic<uint32_t> g_chunkCount{0};

// Threads alive at the same time get shards of their own while there are
// enough: a thread takes the shard that the fewest live threads use and gives
// it back when it ends, so that threads coming and going (a pool, a harness
// starting new threads for every run) do not pile up on one shard.
void ReleaseShard(void* value)
{
    const uintptr_t shard = reinterpret_cast<uintptr_t>(value) - 1;
    g_shards[shard].threads.fetch_sub(1, std::memory_order_relaxed);
}

pthread_key_t CreateShardKey()
{
    pthread_key_t key;
    pthread_key_create(&key, ReleaseShard);
    return key;
}

const pthread_key_t g_shardKey = CreateShardKey();

uint32_t TakeShard()
{
    for (;;) {
        uint32_t best = 0;
        uint32_t fewest = UINT32_MAX;
        for (uint32_t i = 0; i < kShardCount; ++i) {
            const uint32_t threads = g_shards[i].threads.load(std::memory_order_relaxed);
            if (threads < fewest) {
                fewest = threads;
                best = i;
            }
        }
        if (g_shards[best].threads.compare_exchange_weak(fewest, fewest + 1,
                                                         std::memory_order_relaxed)) {
            pthread_setspecific(g_shardKey, reinterpret_cast<void*>(static_cast<uintptr_t>(best) + 1));
            return best;
        }
    }
}

Shard& MyShard()
{
    if (t_shard == UINT32_MAX) {
        t_shard = TakeShard();
    }
    return g_shards[t_shard];
}

// A handle is (generation << 32) | (slot index << 3) | 4: never NULL, never
// one of the predefined keys, and checkable without touching freed memory.
static_assert(sizeof(uintptr_t) == 8, "handles carry a slot index and a generation");
const uintptr_t kHandleTag = 4;
const uint32_t kGenerationMask = 0x7FFFFFFFu;

HKEY MakeHandle(const Slot* slot)
{
    const uint32_t generation = slot->generation.load(std::memory_order_relaxed) & kGenerationMask;
    return reinterpret_cast<HKEY>((static_cast<uintptr_t>(generation) << 32) |
                                  (static_cast<uintptr_t>(slot->index) << 3) | kHandleTag);
}

Slot* GrowSlots(Shard& shard)
{
    const uint32_t chunkIndex = g_chunkCount.fetch_add(1, std::memory_order_relaxed);
    if (chunkIndex >= kMaxChunks) {
        return nullptr;
    }
    Slot* chunk = new (std::nothrow) Slot[kChunkSlots];
    if (chunk == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < kChunkSlots; ++i) {
        chunk[i].index = chunkIndex * kChunkSlots + i;
    }
    g_chunks[chunkIndex].store(chunk, std::memory_order_release);
    std::lock_guard<FreeListLock> lock(shard.freeLock);
    for (uint32_t i = kChunkSlots - 1; i > 0; --i) {
        chunk[i].nextFree = shard.freeHead;
        shard.freeHead = &chunk[i];
    }
    shard.CountOpen(1);  // chunk[0], which the caller opens
    return &chunk[0];
}

}  // namespace

ReadLock::ReadLock() : readers_(&MyShard().readers)
{
    unsigned spins = 0;
    for (;;) {
        readers_->fetch_add(1, std::memory_order_seq_cst);
        if (g_writer.writing.load(std::memory_order_seq_cst) == 0) {
            return;
        }
        readers_->fetch_sub(1, std::memory_order_release);
        WaitFor(g_writer.writing, 0, &spins);
    }
}

ReadLock::~ReadLock()
{
    readers_->fetch_sub(1, std::memory_order_release);
}

WriteLock::WriteLock()
{
    g_writer.turn.lock();
    g_writer.writing.store(1, std::memory_order_seq_cst);
    unsigned spins = 0;
    for (const Shard& shard : g_shards) {
        WaitFor(shard.readers, 0, &spins);
    }
}

WriteLock::~WriteLock()
{
    g_writer.writing.store(0, std::memory_order_release);
    g_writer.turn.unlock();
}

void RetireValueData(ValueData* data)
{
    if (data == nullptr) {
        return;
    }
    ValueData* toFree = nullptr;
    bool tooMany = false;
    {
        std::lock_guard<std::mutex> lock(g_retirement.lock);
        data->nextRetired = g_retirement.gathering;
        g_retirement.gathering = data;
        ++g_retirement.gatheringCount;
        if (g_retirement.gatheringCount % kRetireBatch == 0) {
            AdvanceRetirement(g_retirement, &toFree);
            tooMany = g_retirement.gatheringCount >= kMaxRetired;
        }
    }
    FreeChain(toFree);
    if (tooMany) {
        WriteLock lock;
        FreeRetiredValueData();
    }
}

void FreeRetiredValueData()
{
    ValueData* gathering;
    ValueData* waiting;
    {
        std::lock_guard<std::mutex> lock(g_retirement.lock);
        gathering = g_retirement.gathering;
        waiting = g_retirement.waiting;
        g_retirement.gathering = nullptr;
        g_retirement.gatheringCount = 0;
        g_retirement.waiting = nullptr;
        g_retirement.busyShards = 0;
    }
    FreeChain(gathering);
    FreeChain(waiting);
}

Slot* LiveSlot(HKEY handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & 7) != kHandleTag || (value >> 63) != 0) {
        return nullptr;
    }
    const uint32_t index = static_cast<uint32_t>(value >> 3) & 0x1FFFFFFFu;
    const uint32_t generation = static_cast<uint32_t>(value >> 32);
    if ((generation & 1) == 0 || index / kChunkSlots >= kMaxChunks) {
        return nullptr;
    }
    Slot* chunk = g_chunks[index / kChunkSlots].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        return nullptr;
    }
    Slot* slot = &chunk[index % kChunkSlots];
    if ((slot->generation.load(std::memory_order_acquire) & kGenerationMask) != generation) {
        return nullptr;
    }
    return slot;
}

LSTATUS OpenHandle(Key* key, REGSAM access, const std::u16string* recordedPath, PHKEY phkResult)
{
    Shard& shard = MyShard();
    Slot* slot;
    {
        std::lock_guard<FreeListLock> lock(shard.freeLock);
        slot = shard.freeHead;
        if (slot != nullptr) {
            shard.freeHead = slot->nextFree;
            shard.CountOpen(1);
        }
    }
    if (slot == nullptr) {
        slot = GrowSlots(shard);
        if (slot == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    slot->key = key;
    slot->access = access;
    slot->nextFree = nullptr;
    slot->recordedPath = nullptr;
    if (recordedPath != nullptr) {
        const size_t bytes = (recordedPath->size() + 1) * sizeof(WCHAR);
        slot->recordedPath = static_cast<WCHAR*>(malloc(bytes));
        if (slot->recordedPath != nullptr) {
            memcpy(slot->recordedPath, recordedPath->c_str(), bytes);
        }
    }
    // The slot is this call's alone until the handle is out: no other thread
    // changes a closed slot's generation.
    slot->generation.store(slot->generation.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
    *phkResult = MakeHandle(slot);
    return ERROR_SUCCESS;
}

bool CloseHandleSlot(HKEY handle)
{
    Slot* slot = LiveSlot(handle);
    if (slot == nullptr) {
        return false;
    }
    // Of two closes of one handle racing each other, one wins.
    uint32_t generation = slot->generation.load(std::memory_order_relaxed);
    if ((generation & 1) == 0 ||
        !slot->generation.compare_exchange_strong(generation, generation + 1,
                                                  std::memory_order_acq_rel)) {
        return false;
    }
    free(slot->recordedPath);
    slot->recordedPath = nullptr;
    slot->key = nullptr;
    Shard& shard = MyShard();
    {
        std::lock_guard<FreeListLock> lock(shard.freeLock);
        slot->nextFree = shard.freeHead;
        shard.freeHead = slot;
        shard.CountOpen(-1);
    }
    return true;
}

DWORD OpenKeyCountNow()
{
    int64_t open = 0;
    for (const Shard& shard : g_shards) {
        open += shard.openCount.load(std::memory_order_relaxed);
    }
    return open > 0 ? static_cast<DWORD>(open) : 0;
}

LSTATUS ResolveHandle(HKEY handle, Slot** pSlot)
{
    if (handle == HKEY_LOCAL_MACHINE) {
        *pSlot = nullptr;
        return ERROR_SUCCESS;
    }
    *pSlot = LiveSlot(handle);
    return *pSlot != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

Key* BaseKey(const Slot* slot)
{
    return slot != nullptr ? slot->key : &g_tree.root;
}

}  // namespace standin
