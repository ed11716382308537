// The registry lock, with a record of its own for each thread, and key
// handles: slots with a generation count, drawn from each thread's free list.
//
// The lock: each thread that uses the registry holds a record on cache lines
// of its own, whose sequence number is odd while the thread is inside, and
// one flag says that a writer is in or on its way. A reader makes its number
// odd and then looks at the flag; a writer raises the flag and then waits
// until every record's number is even. Both sides order their store before
// their load (sequentially consistent), so that either the reader sees the
// flag or the writer sees the reader. A reader's way in is one exchange on
// its own line and its way out one plain store: it writes no memory that
// another thread writes. Writers take turns on a mutex, and neither side
// sleeps per record: readers are inside for a lookup's length, so a writer
// spins for them, and a reader that meets a writer spins, then yields, until
// it is gone. A record outlives its thread and goes to the next thread that
// starts, with the free slots on its list.
//
// Retired value data: a write that swaps a value's block out retires the old
// one, which readers that found it before the swap may still be copying.
// Every such reader was inside the lock when the block was swapped out, so
// the block may go once each thread then inside has been seen to leave: its
// sequence number has moved on. Retired blocks gather into a batch; every
// kRetireBatch retirements the gathered ones close into the one waiting
// batch (when none waits), which notes the records whose threads are inside
// at that moment and is freed when each of them has moved on. Looking at the
// records costs a cache miss for each busy one, hence the batches. Should
// blocks pile up anyway (a thread that never leaves the lock for long), the
// writer takes the lock for writing once, which sees every reader out, and
// frees them all.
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

struct alignas(128) ThreadRecord {
    // Written by the record's thread alone, but for taken.
    std::atomic<uint32_t> sequence{0};  // odd while its thread is inside the lock
    uint32_t depth = 0;                 // the lock's nesting on its thread
    Slot* freeHead = nullptr;           // closed slots, for its thread's opens
    // Handles opened minus closed by its thread, read by OpenKeyCountNow.
    std::atomic<int64_t> openCount{0};
    std::atomic<uint32_t> taken{0};     // a live thread owns the record

    // Guarded by the retirement's mutex: what the waiting batch noted.
    alignas(64) uint32_t noted = 0;     // the sequence number then
    bool awaited = false;               // its thread was inside then, and has not moved on

    void CountOpen(int64_t change)
    {
        openCount.store(openCount.load(std::memory_order_relaxed) + change,
                        std::memory_order_relaxed);
    }
};

namespace {

const uint32_t kChunkSlots = 256;
const uint32_t kMaxChunks = 4096;
const uint32_t kChunkRecords = 64;
const uint32_t kMaxRecordChunks = 1024;
const uint32_t kRetireBatch = 64;
const uint32_t kMaxRetired = 4096;

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins a while, then yields the processor on every try.
void Backoff(unsigned* spins)
{
    if (++*spins < 256) {
        Pause();
    } else {
        std::this_thread::yield();
    }
}

// ---------------------------------------------------------------------------
// Thread records

// The first chunk needs no allocation, so that a thread always finds a
// record in the end.
ThreadRecord g_firstRecords[kChunkRecords];
std::atomic<ThreadRecord*> g_recordChunks[kMaxRecordChunks] = {{g_firstRecords}};
// Records handed out so far; only grows.
std::atomic<uint32_t> g_recordCount{0};
std::mutex g_recordGrowth;

ThreadRecord* RecordAt(uint32_t index)
{
    return &g_recordChunks[index / kChunkRecords].load(std::memory_order_acquire)
                [index % kChunkRecords];
}

// A record no live thread owns, or a new one; NULL when there is neither
// and none can be made.
ThreadRecord* TryClaimRecord()
{
    const uint32_t count = g_recordCount.load(std::memory_order_seq_cst);
    for (uint32_t i = 0; i < count; ++i) {
        ThreadRecord* record = RecordAt(i);
        uint32_t free = 0;
        if (record->taken.load(std::memory_order_relaxed) == 0 &&
            record->taken.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            return record;
        }
    }
    std::lock_guard<std::mutex> lock(g_recordGrowth);
    const uint32_t index = g_recordCount.load(std::memory_order_relaxed);
    if (index / kChunkRecords >= kMaxRecordChunks) {
        return nullptr;
    }
    if (index % kChunkRecords == 0 && index != 0) {
        ThreadRecord* chunk = new (std::nothrow) ThreadRecord[kChunkRecords];
        if (chunk == nullptr) {
            return nullptr;
        }
        g_recordChunks[index / kChunkRecords].store(chunk, std::memory_order_release);
    }
    ThreadRecord* record = RecordAt(index);
    record->taken.store(1, std::memory_order_relaxed);
    // A writer that does not count this record yet is sure to be seen by
    // its thread's first read.
    g_recordCount.store(index + 1, std::memory_order_seq_cst);
    return record;
}

STANDIN_THREAD_LOCAL ThreadRecord* t_record = nullptr;

void ReleaseRecord(void* value)
{
    t_record = nullptr;
    static_cast<ThreadRecord*>(value)->taken.store(0, std::memory_order_release);
}

pthread_key_t CreateRecordKey()
{
    pthread_key_t key;
    pthread_key_create(&key, ReleaseRecord);
    return key;
}

const pthread_key_t g_recordKey = CreateRecordKey();

ThreadRecord* ClaimRecord()
{
    unsigned spins = 0;
    ThreadRecord* record;
    while ((record = TryClaimRecord()) == nullptr) {
        Backoff(&spins);
    }
    pthread_setspecific(g_recordKey, record);
    return record;
}

inline ThreadRecord* MyRecord()
{
    ThreadRecord* record = t_record;
    if (record == nullptr) {
        record = t_record = ClaimRecord();
    }
    return record;
}

// ---------------------------------------------------------------------------
// The writer's side

// Read by every reader, written only by writers.
struct alignas(128) WriterState {
    std::atomic<uint32_t> writing{0};
    std::mutex turn;
};

WriterState g_writer;

// ---------------------------------------------------------------------------
// Retired value data

struct Retirement {
    std::mutex lock;
    ValueData* gathering = nullptr;  // retired since the waiting batch closed
    uint32_t gatheringCount = 0;
    ValueData* waiting = nullptr;    // the batch waiting for its readers
    uint32_t notedRecords = 0;       // of the waiting batch: the records noted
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

// Caller holds the retirement's mutex. Notes which of the first count
// records have their threads inside now; true when any has.
bool NoteReaders(uint32_t count)
{
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        ThreadRecord* record = RecordAt(i);
        record->noted = record->sequence.load(std::memory_order_seq_cst);
        record->awaited = (record->noted & 1) != 0;
        any = any || record->awaited;
    }
    return any;
}

// Caller holds the retirement's mutex. True while a thread noted inside
// has not moved on since.
bool AwaitingReaders(uint32_t count)
{
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        ThreadRecord* record = RecordAt(i);
        if (record->awaited) {
            record->awaited =
                record->sequence.load(std::memory_order_seq_cst) == record->noted;
            any = any || record->awaited;
        }
    }
    return any;
}

// Caller holds the retirement's mutex. Frees (through *pFree) the waiting
// batch if its readers have all moved on, and then closes the gathered
// blocks into a new one.
void AdvanceRetirement(Retirement& retirement, ValueData** pFree)
{
    if (retirement.waiting != nullptr) {
        if (AwaitingReaders(retirement.notedRecords)) {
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
    // mutex, so a reader that found one of them is inside by now, on a
    // record counted here.
    const uint32_t count = g_recordCount.load(std::memory_order_seq_cst);
    if (NoteReaders(count)) {
        retirement.waiting = batch;
        retirement.notedRecords = count;
        return;
    }
    ValueData* last = batch;
    while (last->nextRetired != nullptr) {
        last = last->nextRetired;
    }
    last->nextRetired = *pFree;
    *pFree = batch;
}

// ---------------------------------------------------------------------------
// Handles

// A handle is (generation << 32) | (slot index << 3) | 4: never NULL, never
// one of the predefined keys, and checkable without touching freed memory.
static_assert(sizeof(uintptr_t) == 8, "handles carry a slot index and a generation");
const uintptr_t kHandleTag = 4;
const uint32_t kGenerationMask = 0x7FFFFFFFu;

std::atomic<Slot*> g_chunks[kMaxChunks];
std::atomic<uint32_t> g_chunkCount{0};

HKEY MakeHandle(const Slot* slot)
{
    const uint32_t generation = slot->generation.load(std::memory_order_relaxed) & kGenerationMask;
    return reinterpret_cast<HKEY>((static_cast<uintptr_t>(generation) << 32) |
                                  (static_cast<uintptr_t>(slot->index) << 3) | kHandleTag);
}

// A new chunk of slots: the first for the caller, the rest on its record's
// free list.
Slot* GrowSlots(ThreadRecord* record)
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
    for (uint32_t i = kChunkSlots - 1; i > 0; --i) {
        chunk[i].nextFree = record->freeHead;
        record->freeHead = &chunk[i];
    }
    return &chunk[0];
}

}  // namespace

ReadLock::ReadLock() : record_(MyRecord())
{
    if (record_->depth++ != 0) {
        return;
    }
    unsigned spins = 0;
    for (;;) {
        const uint32_t sequence = record_->sequence.load(std::memory_order_relaxed);
        record_->sequence.exchange(sequence + 1, std::memory_order_seq_cst);
        if (g_writer.writing.load(std::memory_order_seq_cst) == 0) {
            return;
        }
        record_->sequence.store(sequence + 2, std::memory_order_release);
        while (g_writer.writing.load(std::memory_order_seq_cst) != 0) {
            Backoff(&spins);
        }
    }
}

ReadLock::~ReadLock()
{
    if (--record_->depth != 0) {
        return;
    }
    record_->sequence.store(record_->sequence.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
}

WriteLock::WriteLock()
{
    g_writer.turn.lock();
    g_writer.writing.store(1, std::memory_order_seq_cst);
    const uint32_t count = g_recordCount.load(std::memory_order_seq_cst);
    unsigned spins = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ThreadRecord* record = RecordAt(i);
        while ((record->sequence.load(std::memory_order_seq_cst) & 1) != 0) {
            Backoff(&spins);
        }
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
        g_retirement.notedRecords = 0;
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
    ThreadRecord* record = MyRecord();
    Slot* slot = record->freeHead;
    if (slot != nullptr) {
        record->freeHead = slot->nextFree;
    } else {
        slot = GrowSlots(record);
        if (slot == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    record->CountOpen(1);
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
    ThreadRecord* record = MyRecord();
    slot->nextFree = record->freeHead;
    record->freeHead = slot;
    record->CountOpen(-1);
    return true;
}

DWORD OpenKeyCountNow()
{
    int64_t open = 0;
    const uint32_t count = g_recordCount.load(std::memory_order_seq_cst);
    for (uint32_t i = 0; i < count; ++i) {
        open += RecordAt(i)->openCount.load(std::memory_order_relaxed);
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
