// What the registry's files share; nothing here is exported.
//
// The registry is one tree below HKEY_LOCAL_MACHINE, in memory, spread over
// files of one job each:
//   registry_names.cpp     names, paths, their folding and hashes
//   case_fold_table.cpp,   the measured folding and enumeration order of
//   case_order_table.cpp   name units (generated)
//   registry_tree.cpp      keys and values, finding and creating them
//   registry_locks.cpp     the registry lock and its thread records, retired
//                          value data, and key handles
//   registry_controls.cpp  the test controls and the call record
//   registry.cpp           the Win32 operations on keys and values
//   registry_enum.cpp      enumeration, key information, key deletion
//
// Locking: one reader-writer lock whose readers each mark themselves in on
// a record of their thread's own, and a writer waits for every record, so
// that readers on different threads write no memory they share. Only a change
// of the tree's shape takes the lock for writing: a key created or deleted, a
// value name a key has never had. Writing or deleting a value of a name the
// key has is a swap of one pointer under the lock for reading (ValueData), so
// readers and writers of values go on side by side. Lookups walk the caller's
// path in place and compare folded units against folded names, and handles
// are slots with a generation count drawn from per-thread free lists: once
// warmed up, opening, querying and closing allocate nothing.
//
// A deleted key stays allocated, flagged, until the next reset, because open
// handles may still point at it; a deleted value keeps its name's place in
// its key until then.
#ifndef PLATFORM_STANDIN_REGISTRY_INTERNAL_H
#define PLATFORM_STANDIN_REGISTRY_INTERNAL_H

#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

const size_t kMaxKeyNameCch = 255;
const size_t kMaxValueNameCch = 16383;
const WCHAR kSeparator = u'\\';
const uint32_t kHashSeed = 2166136261u;
const uint32_t kOperationCount = PLATFORM_REG_CLOSE + 1;

// ---------------------------------------------------------------------------
// Names (registry_names.cpp)

// Names are compared in full after a hash match, so the hash only has to
// spread siblings; a rotate and xor per unit keeps it off the lookup's
// critical path, and one multiply at the end mixes the bits.
inline uint32_t HashStep(uint32_t hash, WCHAR foldedUnit)
{
    return ((hash << 5) | (hash >> 27)) ^ foldedUnit;
}

inline uint32_t HashFinish(uint32_t hash)
{
    return hash * 0x9E3779B1u;
}

std::u16string Folded(const WCHAR* text, size_t length);
bool SameName(const std::u16string& folded, const WCHAR* text, size_t length);
// The same for units already folded. Names are short: a loop, not a call.
inline bool SameFoldedUnits(const std::u16string& folded, const WCHAR* units, size_t length)
{
    if (folded.size() != length) {
        return false;
    }
    const WCHAR* stored = folded.data();
    size_t i = 0;
    while (i < length && stored[i] == units[i]) {
        ++i;
    }
    return i == length;
}
bool IsEmptyText(const WCHAR* text);
const WCHAR* PathOrEmpty(const WCHAR* path);

// ASCII units as names compare them, with 0 for the two that end a path
// component: the terminator and the separator.
struct AsciiNameUnits {
    WCHAR units[0x80];

    constexpr AsciiNameUnits() : units()
    {
        for (unsigned c = 0; c < 0x80; ++c) {
            units[c] = static_cast<WCHAR>(c >= u'a' && c <= u'z' ? c - 0x20 : c);
        }
        units[0] = 0;
        units[kSeparator] = 0;
    }
};

inline constexpr AsciiNameUnits kAsciiNameUnits;

// A unit of a key path as names compare it: folded, or 0 where a component
// ends.
inline WCHAR NameUnit(WCHAR c)
{
    return c < 0x80 ? kAsciiNameUnits.units[c] : FoldUnit(c);
}

// A path's components are the runs between separators; the empty runs that a
// doubled or trailing separator makes name nothing.
struct Component {
    const WCHAR* text;
    size_t length;
};

bool NextComponent(const WCHAR*& cursor, Component* component);
// ERROR_INVALID_PARAMETER when a component is longer than kMaxKeyNameCch.
LSTATUS CheckComponentLengths(const WCHAR* path);
// The same, after ERROR_BAD_PATHNAME for a leading separator.
LSTATUS CheckPath(const WCHAR* path);

// A path component folded once into a buffer on the stack, then compared
// unit for unit with the children's folded names.
struct FoldedComponent {
    WCHAR units[kMaxKeyNameCch];
    size_t length;
};

// NextComponent that folds the component on the way. A component longer
// than kMaxKeyNameCch comes back with length kMaxKeyNameCch + 1 and units
// that name nothing.
bool NextFoldedComponent(const WCHAR*& cursor, Component* component, FoldedComponent* folded);
// Hashed only where a key has children enough to search by hash.
uint32_t ComponentHash(const FoldedComponent& folded);

// A value name measured, folded and hashed in one pass. Names up to
// kShortValueNameCch units keep their folded units, which lookups compare
// as they stand; longer ones are folded again as they are compared.
const size_t kShortValueNameCch = 64;

struct FoldedValueName {
    const WCHAR* text;  // as given; never NULL
    size_t length;
    uint32_t hash;
    WCHAR units[kShortValueNameCch];
};

// False for a name longer than kMaxValueNameCch; NULL names the default value.
bool FoldValueName(const WCHAR* name, FoldedValueName* folded);
bool SameValueName(const std::u16string& stored, const FoldedValueName& name);

// ---------------------------------------------------------------------------
// The tree (registry_tree.cpp). Guarded by the registry lock: shared for
// reading, exclusive for writing.

// A value's type and bytes, which follow the header. A block never changes
// once it is in the tree: a write puts a new one in its place and retires the
// old one, which is freed once no reader can still hold it.
struct ValueData {
    DWORD type;
    DWORD size;
    ValueData* nextRetired;  // while retired

    BYTE* Bytes() { return reinterpret_cast<BYTE*>(this + 1); }
    const BYTE* Bytes() const { return reinterpret_cast<const BYTE*>(this + 1); }
};

// NULL when memory runs out.
ValueData* NewValueData(DWORD type, const BYTE* bytes, DWORD size);

struct Value {
    explicit Value(const FoldedValueName& given)
        : name(given.text, given.length), folded(Folded(given.text, given.length)), hash(given.hash)
    {
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // Goes only with its key, under the registry lock for writing.
    ~Value() { free(data.load(std::memory_order_relaxed)); }

    // As written when the value last came to be, changed only under the
    // lock for writing.
    std::u16string name;
    std::u16string folded;
    uint32_t hash;
    // NULL while the value is absent. Read once per call, under the registry
    // lock for reading; exchanged by writes (see ReplaceValueData).
    std::atomic<ValueData*> data{nullptr};
};

struct Key;

struct ValueRef {
    uint32_t hash;
    Value* value;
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
    std::deque<Value> values;  // in the order first written; never moved
    std::vector<ValueRef> valueIndex;  // sorted by hash

    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { ClearValues(); }

    void ClearValues();
};

// A key path denied a kind of access by PlatformTest_DenyKeyAccess.
struct Denial {
    std::u16string folded;  // components joined by single separators
    DWORD kinds;
};

// Never destroyed, so that keys stay reachable while the process exits.
struct Tree {
    Key root;
    std::vector<Key*> allKeys;  // every key but the root, deleted ones included
    std::vector<Denial> denials;
};

extern Tree& g_tree;

Key* FindChild(const Key* parent, const FoldedComponent& name);
// The child named by the component at cursor (not a separator, not the
// end), with cursor moved past it; NULL, cursor unmoved, when there is none.
Key* StepDown(const Key* parent, const WCHAR*& cursor);
// The key at a path below base, in one pass over a path not yet checked but
// for its leading separator: NULL with ERROR_INVALID_PARAMETER when a
// component is too long, wherever it stands, else with ERROR_FILE_NOT_FOUND.
Key* WalkPath(Key* base, const WCHAR* path, LSTATUS* pStatus);
// The same for a path already checked, which has only to be found.
Key* Walk(Key* base, const WCHAR* path);
Value* FindValue(Key* key, const FoldedValueName& name);
// The same for a name as the caller gave it (never NULL), which a name too
// long to exist does not find.
Value* LookUpValue(Key* key, const WCHAR* name);
bool IsTooLongValueName(const WCHAR* name);
// NULL when memory runs out; the value is not yet present.
Value* AddValue(Key* key, const FoldedValueName& name);
void MarkDeleted(Key* key);
void Unlink(Key* key);
bool IsStringType(DWORD type);
// Copies a value's bytes into a buffer of capacity bytes that holds them. A
// string read with room to spare comes back terminated, uncounted.
void CopyValueData(const ValueData* stored, BYTE* data, DWORD capacity);

// Caller holds the registry lock for writing. Builds the missing keys apart
// from the tree and links them in one step that cannot fail, so that a
// failed create leaves the tree as it was. NULL when memory runs out.
Key* CreatePath(Key* base, const WCHAR* path, bool* pCreated);

// Caller holds the registry lock for writing: every key and value goes, and
// every retired block.
void ClearTree();

// ---------------------------------------------------------------------------
// Locks and handles (registry_locks.cpp)

struct Slot {
    std::atomic<uint32_t> generation{0};  // odd while the handle is open
    uint32_t index = 0;
    Key* key = nullptr;
    REGSAM access = 0;
    WCHAR* recordedPath = nullptr;  // only while the call record is on
    Slot* nextFree = nullptr;
};

struct ThreadRecord;

// The registry lock, for reading: the calling thread's record. A thread may
// take it again inside; the outermost one counts.
class ReadLock {
public:
    ReadLock();
    ~ReadLock();
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    ThreadRecord* record_;
};

// The registry lock, for writing: every reader out. Not to be taken inside
// the lock for reading.
class WriteLock {
public:
    WriteLock();
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
};

// Value data that a write took out of the tree, freed once every thread
// that was reading at the time has left the lock. Caller holds no registry
// lock. NULL is ignored.
void RetireValueData(ValueData* data);
// Caller holds the registry lock for writing: no reader holds a retired block.
void FreeRetiredValueData();

// The slot of an open handle, or NULL for anything else.
Slot* LiveSlot(HKEY handle);
LSTATUS OpenHandle(Key* key, REGSAM access, const std::u16string* recordedPath, PHKEY phkResult);
bool CloseHandleSlot(HKEY handle);
DWORD OpenKeyCountNow();
// HKEY_LOCAL_MACHINE resolves to a NULL slot, which stands for the root.
LSTATUS ResolveHandle(HKEY handle, Slot** pSlot);
Key* BaseKey(const Slot* slot);

// ---------------------------------------------------------------------------
// The test controls and the call record (registry_controls.cpp)

// Read-mostly: written only by the test controls, read by every call.
struct alignas(128) Controls {
    std::atomic<uint32_t> denials{0};
    std::atomic<uint32_t> scribble{0};
    std::atomic<uint32_t> recording{0};
    std::atomic<DWORD> failNext[kOperationCount] = {};
    std::atomic<DWORD> passBeforeFail[kOperationCount] = {};
};

extern Controls g_controls;

inline bool Recording()
{
    return g_controls.recording.load(std::memory_order_relaxed) != 0;
}

// The slow halves of the two below, once a control is set.
DWORD TakeArmedFailure(DWORD operation);
bool MatchesDenial(const Key* base, const WCHAR* subKey, DWORD kind);

// The failure PlatformTest_FailRegCallAfter set for this call, or 0.
inline DWORD TakeInjectedFailure(DWORD operation)
{
    if (g_controls.failNext[operation].load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    return TakeArmedFailure(operation);
}

// Caller holds the registry lock.
inline bool IsDenied(const Key* base, const WCHAR* subKey, DWORD kind)
{
    return g_controls.denials.load(std::memory_order_relaxed) != 0 &&
           MatchesDenial(base, subKey, kind);
}
// Records the call and returns the path it names: the path of hKey as it
// was opened, joined with subKey.
std::u16string RecordCall(DWORD operation, HKEY hKey, const WCHAR* subKey);

}  // namespace standin

#endif  // PLATFORM_STANDIN_REGISTRY_INTERNAL_H
