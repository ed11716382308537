// Finding and creating keys and values, and key handles.
#include "platform/standin/registry_internal.h"

#include <algorithm>

namespace standin {

Registry& g_registry = *new Registry;

namespace {

// Where a name stands, or would stand, among a key's values by name.
std::vector<uint32_t>::iterator ValuePlace(Key* key, const WCHAR* name, size_t length)
{
    return std::lower_bound(key->valuesByName.begin(), key->valuesByName.end(),
                            Component{name, length}, [key](uint32_t position, const Component& c) {
                                return CompareNames(key->values[position].name, c.text,
                                                    c.length) < 0;
                            });
}

Key* FindChild(Key* parent, const WCHAR* name, size_t length)
{
    return parent->children.Find(name, length);
}

}  // namespace

Key* FindKey(Key* base, const WCHAR* path)
{
    const WCHAR* cursor = TextOrEmpty(path);
    Component component;
    Key* key = base;
    while (key != nullptr && NextComponent(cursor, &component)) {
        key = FindChild(key, component.text, component.length);
    }
    return key;
}

Value* FindValue(Key* key, const WCHAR* name, size_t length)
{
    const std::vector<uint32_t>& byName = key->valuesByName;
    const size_t at = SearchNames(
        byName.size(),
        [&](size_t i) -> const std::u16string& { return key->values[byName[i]].name; }, name,
        length);
    return at < byName.size() ? &key->values[byName[at]] : nullptr;
}

Value* AddValue(Key* key, const WCHAR* name, size_t length)
{
    const auto it = ValuePlace(key, name, length);
    key->values.push_back(Value{std::u16string(name, length), REG_NONE, {}});
    try {
        key->valuesByName.insert(it, static_cast<uint32_t>(key->values.size() - 1));
    } catch (...) {
        key->values.pop_back();  // so that the two never stand apart
        throw;
    }
    return &key->values.back();
}

void RemoveValue(Key* key, const Value* value)
{
    const uint32_t position = static_cast<uint32_t>(value - key->values.data());
    std::vector<uint32_t>& byName = key->valuesByName;
    byName.erase(std::find(byName.begin(), byName.end(), position));
    for (uint32_t& later : byName) {
        if (later > position) {
            --later;
        }
    }
    key->values.erase(key->values.begin() + position);
}

void RemoveAllValues(Key* key)
{
    key->values.clear();
    key->valuesByName.clear();
}

Key* CreatePath(Key* base, const WCHAR* path, bool* pCreated)
{
    *pCreated = false;
    const WCHAR* cursor = TextOrEmpty(path);
    Component component;
    Key* key = base;
    while (NextComponent(cursor, &component)) {
        Key* child = FindChild(key, component.text, component.length);
        if (child == nullptr) {
            std::unique_ptr<Key> made = std::make_unique<Key>();
            child = made.get();
            g_registry.keys.emplace(child, std::move(made));
            child->parent = key;
            ++key->references;
            child->name.assign(component.text, component.length);
            key->children.Insert(child);
            *pCreated = true;
        }
        key = child;
    }
    return key;
}

namespace {

// Frees a deleted key nothing refers to any more, and so on up its deleted
// ancestors, which it referred to. The root is never deleted, so the walk
// ends at the latest there.
void FreeIfUnreferenced(Key* key)
{
    while (key->deleted && key->references == 0) {
        Key* parent = key->parent;
        g_registry.keys.erase(key);
        --parent->references;
        key = parent;
    }
}

}  // namespace

void DeleteSubtree(Key* key)
{
    // A list of its own rather than recursion: a tree made through the API
    // can be deeper than any stack. A key joins the list only once its parent
    // has left it, and freeing a key frees nothing but it and its ancestors,
    // so no key on the list is freed before its turn.
    std::vector<Key*> pending{key};
    while (!pending.empty()) {
        Key* next = pending.back();
        pending.pop_back();
        next->deleted = true;
        const std::vector<Key*>& children = next->children.Listed();
        pending.insert(pending.end(), children.begin(), children.end());
        next->children.Clear();
        FreeIfUnreferenced(next);
    }
}

void DeleteKey(Key* key)
{
    key->parent->children.Erase(key);
    DeleteSubtree(key);
}

LSTATUS DeleteTreeWalk(Key* top, bool deleteTop)
{
    // A list of its own rather than recursion, for trees deeper than a stack.
    std::vector<Key*> pending{top};
    while (!pending.empty()) {
        Key* key = pending.back();
        if (!key->children.Empty()) {
            Key* first = key->children.Listed().front();
            if (IsDenied(first, nullptr, PLATFORM_DENY_READ | PLATFORM_DENY_WRITE)) {
                return ERROR_ACCESS_DENIED;
            }
            pending.push_back(first);
            continue;
        }
        pending.pop_back();
        if (key != top || deleteTop) {
            DeleteKey(key);
        }
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Handles: (generation << 32) | (slot index << 3) | 4, never NULL and never
// one of the predefined keys, whose values have the top bit set. A slot's
// generation moves on at every open, so a closed handle stays closed even
// once its slot serves another key.

namespace {

static_assert(sizeof(uintptr_t) == 8, "handles carry a slot index and a generation");
const uintptr_t kHandleTag = 4;
const uint32_t kGenerationMask = 0x7FFFFFFFu;
const size_t kMaxSlots = 0x20000000u;

Slot* FindSlot(HKEY handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & 7) != kHandleTag) {
        return nullptr;
    }
    const size_t index = static_cast<size_t>(value >> 3) & (kMaxSlots - 1);
    const uint32_t generation = static_cast<uint32_t>(value >> 32);
    if (index >= g_registry.slots.size()) {
        return nullptr;
    }
    Slot* slot = &g_registry.slots[index];
    return slot->key != nullptr && slot->generation == generation ? slot : nullptr;
}

}  // namespace

LSTATUS ResolveHandle(HKEY handle, Slot** pSlot)
{
    *pSlot = nullptr;
    if (handle == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    *pSlot = FindSlot(handle);
    return *pSlot != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

Key* BaseKey(const Slot* slot)
{
    return slot != nullptr ? slot->key : &g_registry.root;
}

bool HasAccess(const Slot* slot, REGSAM access)
{
    return slot == nullptr || (slot->access & access) == access;
}

LSTATUS HandleKey(HKEY handle, REGSAM access, Key** pKey)
{
    Slot* slot;
    if (ResolveHandle(handle, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    if (!HasAccess(slot, access)) {
        return ERROR_ACCESS_DENIED;
    }
    *pKey = BaseKey(slot);
    return (*pKey)->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

LSTATUS PathBase(HKEY handle, const WCHAR* path, Slot** pSlot, Key** pBase)
{
    if (ResolveHandle(handle, pSlot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    *pBase = BaseKey(*pSlot);
    return (*pBase)->deleted ? ERROR_KEY_DELETED : CheckPath(path);
}

LSTATUS OpenHandle(Key* key, REGSAM access, const std::u16string& recordedPath, PHKEY phkResult)
{
    std::vector<uint32_t>& freeSlots = g_registry.freeSlots;
    std::u16string path;
    try {
        if (freeSlots.empty()) {
            if (g_registry.slots.size() == kMaxSlots) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            // Room first, so that a close, which cannot fail, can give the
            // slot back, and so that a new slot is never left off the list.
            freeSlots.reserve(g_registry.slots.size() + 1);
            g_registry.slots.emplace_back();
            freeSlots.push_back(static_cast<uint32_t>(g_registry.slots.size() - 1));
        }
        path = recordedPath;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const uint32_t index = freeSlots.back();
    freeSlots.pop_back();
    Slot& slot = g_registry.slots[index];
    slot.generation = (slot.generation + 1) & kGenerationMask;
    slot.key = key;
    ++key->references;
    slot.access = access;
    slot.recordedPath.swap(path);
    *phkResult = reinterpret_cast<HKEY>((static_cast<uintptr_t>(slot.generation) << 32) |
                                        (static_cast<uintptr_t>(index) << 3) | kHandleTag);
    return ERROR_SUCCESS;
}

bool CloseHandleSlot(HKEY handle)
{
    Slot* slot = FindSlot(handle);
    if (slot == nullptr) {
        return false;
    }
    Key* key = slot->key;
    slot->key = nullptr;
    --key->references;
    FreeIfUnreferenced(key);
    slot->recordedPath.clear();
    g_registry.freeSlots.push_back(static_cast<uint32_t>(slot - g_registry.slots.data()));
    return true;
}

DWORD OpenHandleCount()
{
    return static_cast<DWORD>(g_registry.slots.size() - g_registry.freeSlots.size());
}

void ClearRegistry()
{
    g_registry.keys.clear();
    g_registry.root.children.Clear();
    g_registry.root.references = 0;
    RemoveAllValues(&g_registry.root);
    g_registry.denials.clear();
    g_registry.calls.clear();
}

}  // namespace standin
