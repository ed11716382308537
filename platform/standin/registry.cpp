// The registry: one tree below HKEY_LOCAL_MACHINE, in memory.
//
// Locking: one reader-writer lock split into shards of their own cache lines.
// A thread reads under its own shard and a writer takes every shard, so that
// readers on different threads write no memory they share. Lookups walk the
// caller's path in place and compare folded units against folded names, and
// handles are slots with a generation count drawn from per-shard free lists:
// once warmed up, opening, querying and closing allocate nothing.
//
// A deleted key stays allocated, flagged, until the next reset, because open
// handles may still point at it; a deleted value keeps its bytes' storage for
// the next write of that name.
#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using standin::FoldUnit;

const size_t kMaxKeyNameCch = 255;
const size_t kMaxValueNameCch = 16383;
const WCHAR kSeparator = u'\\';
const size_t kShardCount = 32;
const uint32_t kChunkSlots = 256;
const uint32_t kMaxChunks = 4096;
const uint32_t kHashSeed = 2166136261u;
const uint32_t kOperationCount = PLATFORM_REG_CLOSE + 1;

// ---------------------------------------------------------------------------
// Names

// Names are compared in full after a hash match, so the hash only has to
// spread siblings; a rotate and xor per unit keeps it off the lookup's
// critical path, and one multiply at the end mixes the bits.
uint32_t HashStep(uint32_t hash, WCHAR foldedUnit)
{
    return ((hash << 5) | (hash >> 27)) ^ foldedUnit;
}

uint32_t HashFinish(uint32_t hash)
{
    return hash * 0x9E3779B1u;
}

uint32_t FoldedHash(const WCHAR* text, size_t length)
{
    uint32_t hash = kHashSeed;
    for (size_t i = 0; i < length; ++i) {
        hash = HashStep(hash, FoldUnit(text[i]));
    }
    return HashFinish(hash);
}

std::u16string Folded(const WCHAR* text, size_t length)
{
    std::u16string folded(text, length);
    for (WCHAR& unit : folded) {
        unit = FoldUnit(unit);
    }
    return folded;
}

bool SameName(const std::u16string& folded, const WCHAR* text, size_t length)
{
    if (folded.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (FoldUnit(text[i]) != folded[i]) {
            return false;
        }
    }
    return true;
}

size_t TextLength(const WCHAR* text)
{
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != 0) {
            ++length;
        }
    }
    return length;
}

bool IsEmptyText(const WCHAR* text)
{
    return text == nullptr || text[0] == 0;
}

// A path's components are the runs between separators; the empty runs that a
// doubled or trailing separator makes name nothing.
struct Component {
    const WCHAR* text;
    size_t length;
};

bool NextComponent(const WCHAR*& cursor, Component* component)
{
    while (*cursor == kSeparator) {
        ++cursor;
    }
    if (*cursor == 0) {
        return false;
    }
    component->text = cursor;
    while (*cursor != 0 && *cursor != kSeparator) {
        ++cursor;
    }
    component->length = static_cast<size_t>(cursor - component->text);
    return true;
}

const WCHAR* PathOrEmpty(const WCHAR* path)
{
    return path != nullptr ? path : u"";
}

LSTATUS CheckPath(const WCHAR* path)
{
    const WCHAR* cursor = PathOrEmpty(path);
    if (*cursor == kSeparator) {
        return ERROR_BAD_PATHNAME;
    }
    Component component;
    while (NextComponent(cursor, &component)) {
        if (component.length > kMaxKeyNameCch) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// The tree

struct Value {
    std::u16string name;  // as first written
    std::u16string folded;
    uint32_t hash;
    DWORD type;
    DWORD size;
    DWORD capacity;
    BYTE* data;  // malloc'd
    bool present;
};

struct Key;

struct ValueRef {
    uint32_t hash;
    uint32_t index;  // into Key::values
};

struct ChildRef {
    uint32_t hash;
    Key* key;
};

struct Key {
    Key* parent = nullptr;
    std::u16string name;  // as created
    std::u16string folded;
    uint32_t hash = 0;
    bool deleted = false;
    std::vector<ChildRef> children;  // sorted by hash
    std::vector<Value> values;
    std::vector<ValueRef> valueIndex;  // sorted by hash, searched without touching the values

    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { ClearValues(); }

    void ClearValues()
    {
        for (Value& value : values) {
            free(value.data);
        }
        values.clear();
        valueIndex.clear();
    }
};

bool HashBelow(const ChildRef& child, uint32_t hash)
{
    return child.hash < hash;
}

// A path component folded once into a buffer on the stack, then compared
// unit for unit with the children's folded names.
struct FoldedComponent {
    WCHAR units[kMaxKeyNameCch];
    size_t length;
    uint32_t hash;
};

// NextComponent that folds and hashes the component on the way; the path
// has been checked, so no component is longer than kMaxKeyNameCch.
bool NextFoldedComponent(const WCHAR*& cursor, Component* component, FoldedComponent* folded)
{
    while (*cursor == kSeparator) {
        ++cursor;
    }
    if (*cursor == 0) {
        return false;
    }
    component->text = cursor;
    uint32_t hash = kHashSeed;
    size_t length = 0;
    for (; *cursor != 0 && *cursor != kSeparator; ++cursor) {
        const WCHAR unit = FoldUnit(*cursor);
        folded->units[length++] = unit;
        hash = HashStep(hash, unit);
    }
    component->length = length;
    folded->length = length;
    folded->hash = HashFinish(hash);
    return true;
}

Key* FindChild(const Key* parent, const FoldedComponent& name)
{
    auto it = std::lower_bound(parent->children.begin(), parent->children.end(), name.hash,
                               HashBelow);
    for (; it != parent->children.end() && it->hash == name.hash; ++it) {
        const std::u16string& folded = it->key->folded;
        if (folded.size() == name.length &&
            std::equal(name.units, name.units + name.length, folded.data())) {
            return it->key;
        }
    }
    return nullptr;
}

Key* Walk(Key* base, const WCHAR* path)
{
    const WCHAR* cursor = PathOrEmpty(path);
    Component component;
    FoldedComponent folded;
    Key* key = base;
    while (key != nullptr && NextFoldedComponent(cursor, &component, &folded)) {
        key = FindChild(key, folded);
    }
    return key;
}

bool RefHashBelow(const ValueRef& ref, uint32_t hash)
{
    return ref.hash < hash;
}

Value* FindValue(Key* key, const WCHAR* name, size_t length, uint32_t hash)
{
    auto it = std::lower_bound(key->valueIndex.begin(), key->valueIndex.end(), hash, RefHashBelow);
    for (; it != key->valueIndex.end() && it->hash == hash; ++it) {
        Value& value = key->values[it->index];
        if (SameName(value.folded, name, length)) {
            return &value;
        }
    }
    return nullptr;
}

void MarkDeleted(Key* key)
{
    key->deleted = true;
    for (const ChildRef& child : key->children) {
        MarkDeleted(child.key);
    }
}

void Unlink(Key* key)
{
    std::vector<ChildRef>& siblings = key->parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->key == key) {
            siblings.erase(it);
            return;
        }
    }
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// ---------------------------------------------------------------------------
// Locks, handles and controls

struct Slot {
    std::atomic<uint32_t> generation{0};  // odd while the handle is open
    uint32_t index = 0;
    Key* key = nullptr;
    REGSAM access = 0;
    WCHAR* recordedPath = nullptr;  // only while the call record is on
    Slot* nextFree = nullptr;
};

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

// Read-mostly: written only by the test controls, read by every call.
struct alignas(128) Controls {
    std::atomic<uint32_t> denials{0};
    std::atomic<uint32_t> scribble{0};
    std::atomic<uint32_t> recording{0};
    std::atomic<DWORD> failNext[kOperationCount] = {};
    std::atomic<DWORD> passBeforeFail[kOperationCount] = {};
};

struct Denial {
    std::u16string folded;  // components joined by single separators
    DWORD kinds;
};

struct CallEntry {
    DWORD operation;
    std::u16string path;
};

struct CallRecord {
    std::mutex mutex;
    std::vector<CallEntry> calls;
};

Shard g_shards[kShardCount];
thread_local uint32_t t_shard = UINT32_MAX;

std::atomic<Slot*> g_chunks[kMaxChunks];
std::atomic<uint32_t> g_chunkCount{0};

Controls g_controls;
CallRecord g_record;

// Guarded by the registry lock: shared for reading, every shard for writing.
// Never destroyed, so that keys stay reachable while the process exits.
struct Tree {
    Key root;
    std::vector<Key*> allKeys;  // every key but the root, deleted ones included
    std::vector<Denial> denials;
};

Tree& g_tree = *new Tree;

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

class ReadLock {
public:
    ReadLock() : shard_(MyShard()) { pthread_rwlock_rdlock(&shard_.rwlock); }
    ~ReadLock() { pthread_rwlock_unlock(&shard_.rwlock); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    Shard& shard_;
};

class WriteLock {
public:
    WriteLock()
    {
        for (Shard& shard : g_shards) {
            pthread_rwlock_wrlock(&shard.rwlock);
        }
    }
    ~WriteLock()
    {
        for (size_t i = kShardCount; i-- > 0;) {
            pthread_rwlock_unlock(&g_shards[i].rwlock);
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
};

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

// The slot of an open handle, or NULL for anything else.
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

// HKEY_LOCAL_MACHINE resolves to a NULL slot, which stands for the root.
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

DWORD TakeInjectedFailure(DWORD operation)
{
    std::atomic<DWORD>& pending = g_controls.failNext[operation];
    if (pending.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    std::atomic<DWORD>& passes = g_controls.passBeforeFail[operation];
    DWORD left = passes.load(std::memory_order_relaxed);
    while (left != 0) {
        if (passes.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return 0;
        }
    }
    return pending.exchange(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Denied keys

bool MatchComponent(const WCHAR* text, size_t length, bool folded, const std::u16string& path,
                    size_t* pPos)
{
    size_t pos = *pPos;
    if (pos != 0) {
        if (pos >= path.size() || path[pos] != kSeparator) {
            return false;
        }
        ++pos;
    }
    if (path.size() - pos < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if ((folded ? text[i] : FoldUnit(text[i])) != path[pos + i]) {
            return false;
        }
    }
    *pPos = pos + length;
    return true;
}

bool MatchKeyChain(const Key* key, const std::u16string& path, size_t* pPos)
{
    if (key->parent == nullptr) {
        return true;
    }
    return MatchKeyChain(key->parent, path, pPos) &&
           MatchComponent(key->folded.data(), key->folded.size(), true, path, pPos);
}

// Caller holds the registry lock.
bool IsDenied(const Key* base, const WCHAR* subKey, DWORD kind)
{
    if (g_controls.denials.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    for (const Denial& denial : g_tree.denials) {
        if ((denial.kinds & kind) == 0) {
            continue;
        }
        size_t pos = 0;
        bool match = MatchKeyChain(base, denial.folded, &pos);
        const WCHAR* cursor = PathOrEmpty(subKey);
        Component component;
        while (match && NextComponent(cursor, &component)) {
            match = MatchComponent(component.text, component.length, false, denial.folded, &pos);
        }
        if (match && pos == denial.folded.size()) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The call record

bool Recording()
{
    return g_controls.recording.load(std::memory_order_relaxed) != 0;
}

// Caller holds the registry lock.
void AppendKeyPath(const Key* key, std::u16string* text)
{
    if (key->parent == nullptr) {
        return;
    }
    AppendKeyPath(key->parent, text);
    if (!text->empty()) {
        text->push_back(kSeparator);
    }
    text->append(key->name);
}

// Records the call and returns the path it names: the path of hKey as it
// was opened, joined with subKey.
std::u16string RecordCall(DWORD operation, HKEY hKey, const WCHAR* subKey)
{
    std::u16string path;
    try {
        {
            ReadLock lock;
            Slot* slot = nullptr;
            if (hKey != HKEY_LOCAL_MACHINE && (slot = LiveSlot(hKey)) != nullptr) {
                if (slot->recordedPath != nullptr) {
                    path = slot->recordedPath;
                } else {
                    AppendKeyPath(slot->key, &path);
                }
            }
        }
        if (!IsEmptyText(subKey)) {
            if (!path.empty() && path.back() != kSeparator) {
                path.push_back(kSeparator);
            }
            path.append(subKey);
        }
        std::lock_guard<std::mutex> lock(g_record.mutex);
        g_record.calls.push_back(CallEntry{operation, path});
    } catch (...) {
        // A record that cannot grow loses the entry, not the call.
    }
    return path;
}

// ---------------------------------------------------------------------------
// Creation

// Caller holds the registry lock for writing. Builds the missing keys apart
// from the tree and links them in one step that cannot fail, so that a
// failed create leaves the tree as it was. NULL when memory runs out.
Key* CreatePath(Key* base, const WCHAR* path, bool* pCreated)
{
    *pCreated = false;
    const WCHAR* cursor = PathOrEmpty(path);
    Key* deepest = base;
    Component component;
    FoldedComponent folded;
    for (;;) {
        const WCHAR* before = cursor;
        if (!NextFoldedComponent(cursor, &component, &folded)) {
            return deepest;
        }
        Key* child = FindChild(deepest, folded);
        if (child == nullptr) {
            cursor = before;
            break;
        }
        deepest = child;
    }
    std::vector<std::unique_ptr<Key>> chain;
    try {
        while (NextFoldedComponent(cursor, &component, &folded)) {
            std::unique_ptr<Key> key(new Key);
            key->name.assign(component.text, component.length);
            key->folded.assign(folded.units, folded.length);
            key->hash = folded.hash;
            if (!chain.empty()) {
                chain.back()->children.reserve(1);
            }
            chain.push_back(std::move(key));
        }
        deepest->children.reserve(deepest->children.size() + 1);
        g_tree.allKeys.reserve(g_tree.allKeys.size() + chain.size());
    } catch (...) {
        return nullptr;
    }
    Key* top = chain.front().get();
    top->parent = deepest;
    auto at = std::lower_bound(deepest->children.begin(), deepest->children.end(), top->hash,
                               HashBelow);
    deepest->children.insert(at, ChildRef{top->hash, top});
    for (size_t i = 1; i < chain.size(); ++i) {
        chain[i]->parent = chain[i - 1].get();
        chain[i - 1]->children.push_back(ChildRef{chain[i]->hash, chain[i].get()});
    }
    for (std::unique_ptr<Key>& key : chain) {
        g_tree.allKeys.push_back(key.release());
    }
    *pCreated = true;
    return g_tree.allKeys.back();
}


// ---------------------------------------------------------------------------
// What every operation does first

// A call that names a key path (open, create): record it, take an injected
// failure, then check the output pointer, the parent handle and the path.
LSTATUS BeginKeyPathCall(DWORD operation, bool recording, HKEY hKey, LPCWSTR lpSubKey,
                         PHKEY phkResult, std::u16string* recordedPath, Slot** pParent)
{
    if (recording) {
        *recordedPath = RecordCall(operation, hKey, lpSubKey);
    }
    if (const DWORD injected = TakeInjectedFailure(operation)) {
        if (phkResult != nullptr) {
            *phkResult = nullptr;
        }
        return static_cast<LSTATUS>(injected);
    }
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    LSTATUS status = ResolveHandle(hKey, pParent);
    if (status == ERROR_SUCCESS) {
        status = CheckPath(lpSubKey);
    }
    return status;
}

// A call on an open handle: record it and take an injected failure.
LSTATUS BeginHandleCall(DWORD operation, HKEY hKey)
{
    if (Recording()) {
        RecordCall(operation, hKey, nullptr);
    }
    return static_cast<LSTATUS>(TakeInjectedFailure(operation));
}

// Caller holds the registry lock. The key a path is walked from, unless it
// was deleted meanwhile or the path is denied the kind of access.
LSTATUS PathBaseKey(Slot* parent, LPCWSTR lpSubKey, DWORD denyKind, Key** pBase)
{
    Key* base = BaseKey(parent);
    if (base->deleted) {
        return ERROR_KEY_DELETED;
    }
    if (IsDenied(base, lpSubKey, denyKind)) {
        return ERROR_ACCESS_DENIED;
    }
    *pBase = base;
    return ERROR_SUCCESS;
}

// Caller holds the registry lock. The key of a handle, unless it was deleted
// meanwhile or the handle was opened without the access the call needs.
LSTATUS HandleKey(Slot* slot, REGSAM access, Key** pKey)
{
    Key* key = BaseKey(slot);
    if (key->deleted) {
        return ERROR_KEY_DELETED;
    }
    if (slot != nullptr && (slot->access & access) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    *pKey = key;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult)
{
    (void)ulOptions;
    const bool recording = Recording();
    std::u16string recordedPath;
    Slot* parent = nullptr;
    LSTATUS status = BeginKeyPathCall(PLATFORM_REG_OPEN, recording, hKey, lpSubKey, phkResult,
                                      &recordedPath, &parent);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    ReadLock lock;
    Key* base = nullptr;
    status = PathBaseKey(parent, lpSubKey, PLATFORM_DENY_READ, &base);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (IsEmptyText(lpSubKey) && parent == nullptr) {
        *phkResult = HKEY_LOCAL_MACHINE;
        return ERROR_SUCCESS;
    }
    Key* key = Walk(base, lpSubKey);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    return OpenHandle(key, samDesired, recording ? &recordedPath : nullptr, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)lpSecurityAttributes;
    const bool recording = Recording();
    std::u16string recordedPath;
    Slot* parent = nullptr;
    LSTATUS status = BeginKeyPathCall(PLATFORM_REG_CREATE, recording, hKey, lpSubKey, phkResult,
                                      &recordedPath, &parent);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const std::u16string* pathToKeep = recording ? &recordedPath : nullptr;
    const bool empty = IsEmptyText(lpSubKey);
    {
        // An existing key needs no writer.
        ReadLock lock;
        Key* base = nullptr;
        status = PathBaseKey(parent, lpSubKey, PLATFORM_DENY_WRITE, &base);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (empty && parent == nullptr) {
            *phkResult = HKEY_LOCAL_MACHINE;
            if (lpdwDisposition != nullptr) {
                *lpdwDisposition = REG_OPENED_EXISTING_KEY;
            }
            return ERROR_SUCCESS;
        }
        Key* key = Walk(base, lpSubKey);
        if (key != nullptr) {
            status = OpenHandle(key, samDesired, pathToKeep, phkResult);
            if (status == ERROR_SUCCESS && lpdwDisposition != nullptr) {
                *lpdwDisposition = REG_OPENED_EXISTING_KEY;
            }
            return status;
        }
    }
    WriteLock lock;
    Key* base = nullptr;
    status = PathBaseKey(parent, lpSubKey, PLATFORM_DENY_WRITE, &base);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    bool created;
    Key* key = CreatePath(base, lpSubKey, &created);
    if (key == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    status = OpenHandle(key, samDesired, pathToKeep, phkResult);
    if (status == ERROR_SUCCESS && lpdwDisposition != nullptr) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return status;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData)
{
    if (const LSTATUS injected = BeginHandleCall(PLATFORM_REG_QUERY, hKey)) {
        return injected;
    }
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    const size_t nameLength = TextLength(lpValueName);
    const uint32_t hash = FoldedHash(PathOrEmpty(lpValueName), nameLength);
    ReadLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_QUERY_VALUE, &key)) {
        return status;
    }
    const Value* value = nullptr;
    if (nameLength <= kMaxValueNameCch) {
        value = FindValue(key, PathOrEmpty(lpValueName), nameLength, hash);
    }
    if (value == nullptr || !value->present) {
        if (lpData == nullptr && lpcbData != nullptr) {
            *lpcbData = 0;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    if (lpType != nullptr) {
        *lpType = value->type;
    }
    if (lpData == nullptr) {
        if (lpcbData != nullptr) {
            *lpcbData = value->size;
        }
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *lpcbData;
    *lpcbData = value->size;
    if (value->size > capacity) {
        if (g_controls.scribble.load(std::memory_order_relaxed) != 0) {
            memset(lpData, 0xA5, capacity);
        }
        return ERROR_MORE_DATA;
    }
    if (value->size != 0) {
        memcpy(lpData, value->data, value->size);
    }
    // A string read with room to spare comes back terminated, uncounted.
    const BYTE* stored = value->data;
    const DWORD size = value->size;
    if (IsStringType(value->type) && size != 0 && capacity - size >= 2 &&
        !(size >= 2 && stored[size - 1] == 0 && stored[size - 2] == 0)) {
        lpData[size] = 0;
        lpData[size + 1] = 0;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData)
{
    (void)Reserved;
    if (const LSTATUS injected = BeginHandleCall(PLATFORM_REG_SET, hKey)) {
        return injected;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    const WCHAR* name = PathOrEmpty(lpValueName);
    const size_t nameLength = TextLength(lpValueName);
    const uint32_t hash = FoldedHash(name, nameLength);
    WriteLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_SET_VALUE, &key)) {
        return status;
    }
    if (nameLength > kMaxValueNameCch) {
        return ERROR_INVALID_PARAMETER;
    }
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    Value* value = FindValue(key, name, nameLength, hash);
    if (value == nullptr) {
        try {
            key->valueIndex.reserve(key->valueIndex.size() + 1);
            key->values.push_back(Value{std::u16string(name, nameLength), Folded(name, nameLength),
                                        hash, REG_NONE, 0, 0, nullptr, false});
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        auto at = std::lower_bound(key->valueIndex.begin(), key->valueIndex.end(), hash,
                                   RefHashBelow);
        key->valueIndex.insert(at, ValueRef{hash, static_cast<uint32_t>(key->values.size() - 1)});
        value = &key->values.back();
    }
    if (cbData > value->capacity) {
        BYTE* data = static_cast<BYTE*>(malloc(cbData));
        if (data == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        free(value->data);
        value->data = data;
        value->capacity = cbData;
    }
    if (cbData != 0) {
        memcpy(value->data, lpData, cbData);
    }
    value->type = dwType;
    value->size = cbData;
    value->present = true;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    if (const LSTATUS injected = BeginHandleCall(PLATFORM_REG_DELETE, hKey)) {
        return injected;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    const WCHAR* name = PathOrEmpty(lpValueName);
    const size_t nameLength = TextLength(lpValueName);
    const uint32_t hash = FoldedHash(name, nameLength);
    WriteLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_SET_VALUE, &key)) {
        return status;
    }
    Value* value = nameLength <= kMaxValueNameCch ? FindValue(key, name, nameLength, hash) : nullptr;
    if (value == nullptr || !value->present) {
        return ERROR_FILE_NOT_FOUND;
    }
    value->present = false;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    Slot* slot;
    LSTATUS status = ResolveHandle(hKey, &slot);
    if (status == ERROR_SUCCESS) {
        status = CheckPath(lpSubKey);
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    WriteLock lock;
    Key* base = BaseKey(slot);
    if (base->deleted) {
        return ERROR_KEY_DELETED;
    }
    // Without a subkey the key's contents go and the key stays.
    if (IsEmptyText(lpSubKey)) {
        for (const ChildRef& child : base->children) {
            MarkDeleted(child.key);
        }
        base->children.clear();
        for (Value& value : base->values) {
            value.present = false;
        }
        return ERROR_SUCCESS;
    }
    Key* key = Walk(base, lpSubKey);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    Unlink(key);
    MarkDeleted(key);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (const LSTATUS injected = BeginHandleCall(PLATFORM_REG_CLOSE, hKey)) {
        return injected;
    }
    if (hKey == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    return CloseHandleSlot(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

BOOL PlatformTest_Reset(void)
{
    {
        WriteLock lock;
        // Opening happens under the lock, so no handle can appear meanwhile.
        if (OpenKeyCountNow() != 0) {
            return FALSE;
        }
        for (Key* key : g_tree.allKeys) {
            delete key;
        }
        g_tree.allKeys.clear();
        g_tree.root.children.clear();
        g_tree.root.ClearValues();
        g_tree.denials.clear();
        g_controls.denials.store(0, std::memory_order_relaxed);
        g_controls.scribble.store(0, std::memory_order_relaxed);
        g_controls.recording.store(0, std::memory_order_relaxed);
        for (std::atomic<DWORD>& pending : g_controls.failNext) {
            pending.store(0, std::memory_order_relaxed);
        }
        for (std::atomic<DWORD>& passes : g_controls.passBeforeFail) {
            passes.store(0, std::memory_order_relaxed);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_record.mutex);
        g_record.calls.clear();
    }
    standin::ResetTokenState();
    standin::ResetHeapState();
    return TRUE;
}

void PlatformTest_DenyKeyAccess(LPCWSTR keyPath, DWORD kinds)
{
    if (keyPath == nullptr) {
        return;
    }
    try {
        std::u16string folded;
        const WCHAR* cursor = keyPath;
        Component component;
        while (NextComponent(cursor, &component)) {
            if (!folded.empty()) {
                folded.push_back(kSeparator);
            }
            folded.append(Folded(component.text, component.length));
        }
        WriteLock lock;
        auto it = std::find_if(g_tree.denials.begin(), g_tree.denials.end(),
                               [&folded](const Denial& d) { return d.folded == folded; });
        if (it != g_tree.denials.end()) {
            if (kinds == 0) {
                g_tree.denials.erase(it);
            } else {
                it->kinds = kinds;
            }
        } else if (kinds != 0) {
            g_tree.denials.push_back(Denial{folded, kinds});
        }
        g_controls.denials.store(g_tree.denials.empty() ? 0 : 1, std::memory_order_relaxed);
    } catch (...) {
        // Out of memory: the denial is not added.
    }
}

void PlatformTest_FailNextRegCall(DWORD operation, DWORD errorCode)
{
    PlatformTest_FailRegCallAfter(operation, 0, errorCode);
}

void PlatformTest_FailRegCallAfter(DWORD operation, DWORD callsToPass, DWORD errorCode)
{
    if (operation >= PLATFORM_REG_OPEN && operation <= PLATFORM_REG_CLOSE) {
        g_controls.passBeforeFail[operation].store(callsToPass, std::memory_order_relaxed);
        g_controls.failNext[operation].store(errorCode, std::memory_order_relaxed);
    }
}

void PlatformTest_ScribbleOnMoreData(BOOL enable)
{
    g_controls.scribble.store(enable ? 1 : 0, std::memory_order_relaxed);
}

void PlatformTest_RecordCalls(BOOL enable)
{
    g_controls.recording.store(enable ? 1 : 0, std::memory_order_relaxed);
}

DWORD PlatformTest_CallCount(void)
{
    std::lock_guard<std::mutex> lock(g_record.mutex);
    return static_cast<DWORD>(g_record.calls.size());
}

BOOL PlatformTest_GetCall(DWORD index, DWORD* pOperation, WCHAR* keyPath, DWORD cchKeyPath)
{
    std::lock_guard<std::mutex> lock(g_record.mutex);
    if (index >= g_record.calls.size()) {
        return FALSE;
    }
    const CallEntry& entry = g_record.calls[index];
    if (pOperation != nullptr) {
        *pOperation = entry.operation;
    }
    if (keyPath != nullptr && cchKeyPath != 0) {
        StringCchCopyW(keyPath, cchKeyPath, entry.path.c_str());
    }
    return TRUE;
}

void PlatformTest_ClearCalls(void)
{
    std::lock_guard<std::mutex> lock(g_record.mutex);
    g_record.calls.clear();
}

DWORD PlatformTest_OpenKeyCount(void)
{
    return OpenKeyCountNow();
}

}  // extern "C"
