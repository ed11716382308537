// The tree: keys with their children and values, found by folded name (by
// hash first where a key has many), and created a whole missing chain at a
// time.
#include "platform/standin/registry_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace standin {

Tree& g_tree = *new Tree;

namespace {

bool HashBelow(const ChildRef& child, uint32_t hash)
{
    return child.hash < hash;
}

bool RefHashBelow(const ValueRef& ref, uint32_t hash)
{
    return ref.hash < hash;
}

// Makes room for more elements ahead of a step that must not fail, growing
// the vector by half again at least, as an insertion would.
template <typename T>
void ReserveMore(std::vector<T>& vector, size_t more)
{
    if (vector.capacity() - vector.size() < more) {
        vector.reserve(vector.size() + std::max(more, vector.size() / 2 + 4));
    }
}

bool SameUnits(const std::u16string& folded, const FoldedComponent& name)
{
    return SameFoldedUnits(folded, name.units, name.length);
}

// Up to this many children are looked through in turn, which beats a binary
// search for the one or two that most keys have.
const size_t kScannedChildren = 8;
// The same for a key's values.
const size_t kScannedValues = 8;

}  // namespace

void Key::ClearValues()
{
    values.clear();
    valueIndex.clear();
}

Key* FindChild(const Key* parent, const FoldedComponent& name)
{
    const uint32_t hash = ComponentHash(name);
    const std::vector<ChildRef>& children = parent->children;
    auto it = std::lower_bound(children.begin(), children.end(), hash, HashBelow);
    for (; it != children.end() && it->hash == hash; ++it) {
        if (SameUnits(it->key->folded, name)) {
            return it->key;
        }
    }
    return nullptr;
}

Key* StepDown(const Key* parent, const WCHAR*& cursor)
{
    const std::vector<ChildRef>& children = parent->children;
    if (children.size() > kScannedChildren) {
        const WCHAR* next = cursor;
        Component component;
        FoldedComponent folded;
        NextFoldedComponent(next, &component, &folded);
        Key* child = folded.length <= kMaxKeyNameCch ? FindChild(parent, folded) : nullptr;
        if (child != nullptr) {
            cursor = next;
        }
        return child;
    }
    // Folded as compared: a mismatch ends the comparison at the first unit
    // that differs, and the terminator or a separator, which name no unit,
    // ends it at the component's end.
    const WCHAR* text = cursor;
    for (const ChildRef& child : children) {
        const std::u16string& folded = child.key->folded;
        const WCHAR* units = folded.data();
        const size_t length = folded.size();
        size_t i = 0;
        while (i < length && NameUnit(text[i]) == units[i]) {
            ++i;
        }
        if (i == length && NameUnit(text[length]) == 0) {
            cursor = text + length;
            return child.key;
        }
    }
    return nullptr;
}

namespace {

// Moves the cursor over separators; false at the path's end.
bool AtComponent(const WCHAR*& cursor)
{
    while (*cursor == kSeparator) {
        ++cursor;
    }
    return *cursor != 0;
}

}  // namespace

Key* Walk(Key* base, const WCHAR* path)
{
    LSTATUS status;
    return WalkPath(base, path, &status);
}

Key* WalkPath(Key* base, const WCHAR* path, LSTATUS* pStatus)
{
    const WCHAR* cursor = PathOrEmpty(path);
    Key* key = base;
    while (AtComponent(cursor)) {
        key = StepDown(key, cursor);
        if (key == nullptr) {
            // The components before this one named keys, so are not too
            // long; this one or one further on may be.
            *pStatus = CheckComponentLengths(cursor) != ERROR_SUCCESS ? ERROR_INVALID_PARAMETER
                                                                       : ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
    }
    *pStatus = ERROR_SUCCESS;
    return key;
}

Value* FindValue(Key* key, const FoldedValueName& name)
{
    auto it = std::lower_bound(key->valueIndex.begin(), key->valueIndex.end(), name.hash,
                               RefHashBelow);
    for (; it != key->valueIndex.end() && it->hash == name.hash; ++it) {
        if (SameValueName(it->value->folded, name)) {
            return it->value;
        }
    }
    return nullptr;
}

Value* LookUpValue(Key* key, const WCHAR* name)
{
    if (key->valueIndex.size() > kScannedValues) {
        FoldedValueName folded;
        return FoldValueName(name, &folded) ? FindValue(key, folded) : nullptr;
    }
    // Folded as compared, as StepDown compares key names; the name's
    // terminator folds to nothing a stored name holds.
    for (const ValueRef& ref : key->valueIndex) {
        const std::u16string& folded = ref.value->folded;
        const WCHAR* units = folded.data();
        const size_t length = folded.size();
        size_t i = 0;
        while (i < length && FoldUnit(name[i]) == units[i]) {
            ++i;
        }
        if (i == length && name[length] == 0) {
            return ref.value;
        }
    }
    return nullptr;
}

bool IsTooLongValueName(const WCHAR* name)
{
    for (size_t i = 0; i <= kMaxValueNameCch; ++i) {
        if (name[i] == 0) {
            return false;
        }
    }
    return true;
}

Value* AddValue(Key* key, const FoldedValueName& name)
{
    try {
        ReserveMore(key->valueIndex, 1);
        key->values.emplace_back(name);
    } catch (...) {
        return nullptr;
    }
    Value* value = &key->values.back();
    auto at = std::lower_bound(key->valueIndex.begin(), key->valueIndex.end(), name.hash,
                               RefHashBelow);
    key->valueIndex.insert(at, ValueRef{name.hash, value});
    return value;
}

ValueData* NewValueData(DWORD type, const BYTE* bytes, DWORD size)
{
    ValueData* data = static_cast<ValueData*>(malloc(sizeof(ValueData) + size));
    if (data == nullptr) {
        return nullptr;
    }
    data->type = type;
    data->size = size;
    data->nextRetired = nullptr;
    if (size != 0) {
        memcpy(data->Bytes(), bytes, size);
    }
    return data;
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

void CopyValueData(const ValueData* stored, BYTE* data, DWORD capacity)
{
    const BYTE* bytes = stored->Bytes();
    const DWORD size = stored->size;
    if (size != 0) {
        memcpy(data, bytes, size);
    }
    if (IsStringType(stored->type) && size != 0 && capacity - size >= 2 &&
        !(size >= 2 && bytes[size - 1] == 0 && bytes[size - 2] == 0)) {
        data[size] = 0;
        data[size + 1] = 0;
    }
}

Key* CreatePath(Key* base, const WCHAR* path, bool* pCreated)
{
    *pCreated = false;
    const WCHAR* cursor = PathOrEmpty(path);
    Key* deepest = base;
    for (;;) {
        if (!AtComponent(cursor)) {
            return deepest;
        }
        Key* child = StepDown(deepest, cursor);
        if (child == nullptr) {
            break;
        }
        deepest = child;
    }
    Component component;
    FoldedComponent folded;
    std::vector<std::unique_ptr<Key>> chain;
    try {
        while (NextFoldedComponent(cursor, &component, &folded)) {
            std::unique_ptr<Key> key(new Key);
            key->name.assign(component.text, component.length);
            key->folded.assign(folded.units, folded.length);
            key->hash = ComponentHash(folded);
            if (!chain.empty()) {
                chain.back()->children.reserve(1);
            }
            chain.push_back(std::move(key));
        }
        ReserveMore(deepest->children, 1);
        ReserveMore(g_tree.allKeys, chain.size());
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

void ClearTree()
{
    for (Key* key : g_tree.allKeys) {
        delete key;
    }
    g_tree.allKeys.clear();
    g_tree.root.children.clear();
    g_tree.root.ClearValues();
    g_tree.denials.clear();
    FreeRetiredValueData();
}

}  // namespace standin
