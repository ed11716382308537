// What the registry's files share; nothing here is exported.
//
// The registry is one tree below HKEY_LOCAL_MACHINE, in memory, behind one
// mutex that every call holds from its first look at the tree or the handle
// table to its last:
//   registry_names.cpp     comparing names, the components of a key path
//   case_fold_table.cpp,   the measured folding and order of name units
//   case_order_table.cpp   (generated)
//   registry_tree.cpp      finding and creating keys and values; handles
//   registry.cpp           open, create, query, set, delete a value, close
//   registry_enum.cpp      enumeration and key information
//   registry_delete.cpp    deleting a key and deleting a tree
//   registry_controls.cpp  the start every call makes (BeginCall), the test
//                          controls and the call record
//
// A key keeps its subkeys sorted by CompareNames (Children), and its values
// in the order they were first written (as Windows lists them) with a vector
// of their positions sorted by CompareNames beside it, so that lookup is a
// binary search and an enumeration index is a vector index. A deleted key is
// unlinked from its parent and flagged; it stays allocated while an open
// handle or a subkey still refers to it, and is freed with the last of them.
#ifndef PLATFORM_STANDIN_REGISTRY_INTERNAL_H
#define PLATFORM_STANDIN_REGISTRY_INTERNAL_H

#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin {

const size_t kMaxKeyNameCch = 255;
const size_t kMaxValueNameCch = 16383;
const WCHAR kSeparator = u'\\';
// Operation ids run from 1 to PLATFORM_REG_OPERATION_COUNT, so that they
// index arrays of kOperationCount.
const DWORD kOperationCount = PLATFORM_REG_OPERATION_COUNT + 1;

// ---------------------------------------------------------------------------
// Names (registry_names.cpp)

// Negative, zero or positive as name a sorts before, alike or after name b:
// unit for unit by the measured folding and order, then by length. The one
// comparison of names, for lookup, denials and enumeration order alike.
int CompareNames(const WCHAR* a, size_t aLength, const WCHAR* b, size_t bLength);

inline int CompareNames(const std::u16string& a, const WCHAR* b, size_t bLength)
{
    return CompareNames(a.data(), a.size(), b, bLength);
}

// Where name stands among count names sorted by CompareNames, nameAt(i) giving
// the i-th, or count if it is not there: a binary search that ends at the name
// it meets, so that the name found is compared once, not again to see that it
// is no greater.
template <typename NameAt>
size_t SearchNames(size_t count, NameAt nameAt, const WCHAR* name, size_t length)
{
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = CompareNames(nameAt(middle), name, length);
        if (order == 0) {
            return middle;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return count;
}

bool IsEmptyText(const WCHAR* text);
const WCHAR* TextOrEmpty(const WCHAR* text);

// A path's components are the runs between separators; the empty runs that
// a doubled or trailing separator makes name nothing.
struct Component {
    const WCHAR* text;
    size_t length;
};

bool NextComponent(const WCHAR*& cursor, Component* component);
// ERROR_BAD_PATHNAME for a leading separator, ERROR_INVALID_PARAMETER for a
// component longer than kMaxKeyNameCch.
LSTATUS CheckPath(const WCHAR* path);

// ---------------------------------------------------------------------------
// The tree, the handles and the controls, all guarded by Registry::lock

struct Value {
    std::u16string name;  // as first written
    DWORD type;
    std::vector<BYTE> data;
};

struct Key;

// Orders keys by name, and finds a name among them without making a key.
struct NameOrder {
    bool operator()(const Key* a, const Key* b) const;
    bool operator()(const Key* a, const Component& b) const;
    bool operator()(const Component& a, const Key* b) const;
};

// A key's subkeys, sorted by name: most in one vector, the latest added in a
// second, small one, merged into the first when it grows past the square
// root of the first's size, and at every enumeration. A hive lists sessions
// 1, 2, ..., 10, which sort 1, 10, 2, so that keys added straight into one
// vector would each move half of it; this way adding n keys moves some
// n * sqrt(n) of them, and a lookup stays two binary searches over keys
// kept together in memory. An enumeration index counts in the merged vector.
// Only adding a key allocates.
class Children {
public:
    Key* Find(const WCHAR* name, size_t length) const
    {
        Key* found = Search(sorted_, name, length);
        return found != nullptr ? found : Search(added_, name, length);
    }
    // A key of a name not yet present.
    void Insert(Key* child)
    {
        // Room for every key in the first vector is made here, so that a
        // merge, at an enumeration too, allocates nothing.
        if (sorted_.capacity() <= Size()) {
            sorted_.reserve(Size() + Size() / 2 + 8);
        }
        added_.insert(std::upper_bound(added_.begin(), added_.end(), child, NameOrder()), child);
        if (added_.size() * added_.size() > sorted_.size()) {
            Merge();
        }
    }
    void Erase(Key* child)
    {
        for (std::vector<Key*>* keys : {&sorted_, &added_}) {
            const auto it = std::lower_bound(keys->begin(), keys->end(), child, NameOrder());
            if (it != keys->end() && *it == child) {
                keys->erase(it);
                return;
            }
        }
    }
    void Clear()
    {
        sorted_.clear();
        added_.clear();
    }
    bool Empty() const { return sorted_.empty() && added_.empty(); }
    size_t Size() const { return sorted_.size() + added_.size(); }
    // The subkeys in name order.
    const std::vector<Key*>& Listed()
    {
        Merge();
        return sorted_;
    }

private:
    // The key of that name in keys, by SearchNames.
    static Key* Search(const std::vector<Key*>& keys, const WCHAR* name, size_t length);

    // From the last added key to the first: the keys after its place move up
    // as one block, and it goes in below them. The few added keys are each
    // placed by a binary search, and the many others only move, never
    // compared.
    void Merge()
    {
        size_t end = sorted_.size();
        sorted_.resize(end + added_.size());
        size_t write = sorted_.size();
        for (size_t i = added_.size(); i-- > 0;) {
            const auto first = sorted_.begin();
            const auto place = std::upper_bound(first, first + end, added_[i], NameOrder());
            std::move_backward(place, first + end, first + write);
            write -= static_cast<size_t>(first + end - place);
            sorted_[--write] = added_[i];
            end = static_cast<size_t>(place - first);
        }
        added_.clear();
    }

    std::vector<Key*> sorted_;
    std::vector<Key*> added_;  // sorted too; never both hold a name
};

struct Key {
    Key* parent = nullptr;
    std::u16string name;  // as created
    bool deleted = false;
    DWORD references = 0;  // open handles to it, and keys whose parent it is
    Children children;     // none once deleted
    std::vector<Value> values;   // in the order they were first written
    std::vector<uint32_t> valuesByName;  // positions in values, sorted by name
};

inline bool NameOrder::operator()(const Key* a, const Key* b) const
{
    return CompareNames(a->name, b->name.data(), b->name.size()) < 0;
}

inline bool NameOrder::operator()(const Key* a, const Component& b) const
{
    return CompareNames(a->name, b.text, b.length) < 0;
}

inline bool NameOrder::operator()(const Component& a, const Key* b) const
{
    return CompareNames(a.text, a.length, b->name.data(), b->name.size()) < 0;
}

inline Key* Children::Search(const std::vector<Key*>& keys, const WCHAR* name, size_t length)
{
    const size_t at = SearchNames(
        keys.size(), [&](size_t i) -> const std::u16string& { return keys[i]->name; }, name,
        length);
    return at < keys.size() ? keys[at] : nullptr;
}

struct Slot {
    uint32_t generation = 0;  // counts the opens of the slot
    Key* key = nullptr;       // NULL while the slot is free
    REGSAM access = 0;
    std::u16string recordedPath;  // only while the call record is on
};

// A key path denied a kind of access by PlatformTest_DenyKeyAccess.
struct Denial {
    std::vector<std::u16string> components;
    DWORD kinds;
};

struct CallEntry {
    DWORD operation;
    std::u16string path;
};

struct Registry {
    std::mutex lock;
    Key root;
    // Every key but the root, by its address; deleted ones while referred to.
    std::unordered_map<const Key*, std::unique_ptr<Key>> keys;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;  // every slot not open
    std::vector<Denial> denials;
    bool scribble = false;
    bool recording = false;
    DWORD failNext[kOperationCount] = {};
    DWORD passBeforeFail[kOperationCount] = {};
    std::vector<CallEntry> calls;
};

// Never destroyed, so that keys stay reachable while the process exits.
extern Registry& g_registry;

using Guard = std::lock_guard<std::mutex>;

// The rest: the caller holds g_registry.lock.

// The key at a path below base; NULL when a component names no key.
Key* FindKey(Key* base, const WCHAR* path);
// The value of key named name (never NULL); NULL when there is none.
Value* FindValue(Key* key, const WCHAR* name, size_t length);
// A value of that name added after the others, empty; the name is not yet
// present.
Value* AddValue(Key* key, const WCHAR* name, size_t length);
void RemoveValue(Key* key, const Value* value);
void RemoveAllValues(Key* key);
// Every missing key along the path, created; a path already checked.
Key* CreatePath(Key* base, const WCHAR* path, bool* pCreated);
// Unlinks a key from its parent and deletes it with its subtree.
void DeleteKey(Key* key);
// Deletes the subkeys of top, and top itself when deleteTop, as
// RegDeleteTreeW walks a tree: each key is opened before its subkeys are
// visited, its subkeys deleted first to last, then the key. A key denied
// reading or writing stops the walk there with ERROR_ACCESS_DENIED.
LSTATUS DeleteTreeWalk(Key* top, bool deleteTop);
// Deletes a key already unlinked from its parent, with its subtree: each key
// flagged, and freed unless something still refers to it.
void DeleteSubtree(Key* key);

// Copies a value's bytes into a buffer of capacity bytes that holds them. A
// string read with two bytes to spare comes back terminated, uncounted.
void CopyValueData(const Value& value, BYTE* data, DWORD capacity);

// HKEY_LOCAL_MACHINE resolves to a NULL slot, which stands for the root
// with every access; anything but an open handle to ERROR_INVALID_HANDLE.
LSTATUS ResolveHandle(HKEY handle, Slot** pSlot);
Key* BaseKey(const Slot* slot);
bool HasAccess(const Slot* slot, REGSAM access);
// The key of a handle, unless the handle lacks the access the call needs or
// the key was deleted meanwhile, in that order.
LSTATUS HandleKey(HKEY handle, REGSAM access, Key** pKey);
// The handle and base key of a call that names a path below the handle:
// ERROR_INVALID_HANDLE, then ERROR_KEY_DELETED for a key deleted meanwhile
// (which answers before a fault of the path), then what CheckPath says.
LSTATUS PathBase(HKEY handle, const WCHAR* path, Slot** pSlot, Key** pBase);
LSTATUS OpenHandle(Key* key, REGSAM access, const std::u16string& recordedPath, PHKEY phkResult);
bool CloseHandleSlot(HKEY handle);
DWORD OpenHandleCount();

// The start of every registry call: the call recorded (its path into
// *recordedPath, when given), then the failure injected for it, then, for
// ERROR_ACCESS_DENIED, a denial of the key it works on: the key subKey names
// below hKey, or hKey's own. *phkResult, when given, is set to NULL on a
// failure. A handle or a path that is wrong is left to the call to report.
LSTATUS BeginCall(DWORD operation, HKEY hKey, const WCHAR* subKey, PHKEY phkResult = nullptr,
                  std::u16string* recordedPath = nullptr);
// Whether the key subKey names below base is denied any of the kinds.
bool IsDenied(const Key* base, const WCHAR* subKey, DWORD kinds);
void ClearRegistry();

}  // namespace standin

#endif  // PLATFORM_STANDIN_REGISTRY_INTERNAL_H
