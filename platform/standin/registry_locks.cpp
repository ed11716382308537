// The registry lock, sharded by thread, and key handles: slots with a
// generation count, drawn from per-shard free lists.
#include "platform/standin/registry_internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace standin {

namespace {

const size_t kShardCount = 32;
const uint32_t kChunkSlots = 256;
const uint32_t kMaxChunks = 4096;

struct alignas(128) Shard {
    pthread_rwlock_t rwlock;
    std::mutex freeMutex;
    Slot* freeHead = nullptr;
    std::atomic<int64_t> openCount{0};  // handles opened minus closed on this shard
    std::atomic<uint32_t> threads{0};   // live threads that use this shard

    Shard()
    {
        // Writers first, so that a writer is not starved by readers that
        // keep a shard busy.
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&rwlock, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
};

Shard g_shards[kShardCount];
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
    std::lock_guard<std::mutex> lock(shard.freeMutex);
    for (uint32_t i = kChunkSlots - 1; i > 0; --i) {
        chunk[i].nextFree = shard.freeHead;
        shard.freeHead = &chunk[i];
    }
    return &chunk[0];
}

}  // namespace

ReadLock::ReadLock() : rwlock_(&MyShard().rwlock)
{
    pthread_rwlock_rdlock(rwlock_);
}

ReadLock::~ReadLock()
{
    pthread_rwlock_unlock(rwlock_);
}

WriteLock::WriteLock()
{
    for (Shard& shard : g_shards) {
        pthread_rwlock_wrlock(&shard.rwlock);
    }
}

WriteLock::~WriteLock()
{
    for (size_t i = kShardCount; i-- > 0;) {
        pthread_rwlock_unlock(&g_shards[i].rwlock);
    }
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
        std::lock_guard<std::mutex> lock(shard.freeMutex);
        slot = shard.freeHead;
        if (slot != nullptr) {
            shard.freeHead = slot->nextFree;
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
    slot->generation.fetch_add(1, std::memory_order_release);
    shard.openCount.fetch_add(1, std::memory_order_relaxed);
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
        std::lock_guard<std::mutex> lock(shard.freeMutex);
        slot->nextFree = shard.freeHead;
        shard.freeHead = slot;
    }
    shard.openCount.fetch_sub(1, std::memory_order_relaxed);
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
