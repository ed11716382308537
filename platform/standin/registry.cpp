// The Win32 registry operations of the stand-in, over the tree, the lock and
// the handles of the other registry files (registry_internal.h).
#include "platform/standin/registry_internal.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

// ---------------------------------------------------------------------------
// What every operation does first

// A call that names a key path (open, create): record it, take an injected
// failure, then check the output pointer, the parent handle and the path
// (open checks only its leading separator here, and the rest as it walks).
LSTATUS BeginKeyPathCall(DWORD operation, bool recording, HKEY hKey, LPCWSTR lpSubKey,
                         PHKEY phkResult, std::u16string* recordedPath, Slot** pParent)
{
    const bool wholePath = operation != PLATFORM_REG_OPEN;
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
        if (wholePath) {
            status = CheckPath(lpSubKey);
        } else if (lpSubKey != nullptr && *lpSubKey == kSeparator) {
            status = ERROR_BAD_PATHNAME;
        }
    }
    // A deleted parent answers before its path is looked at.
    if (status != ERROR_SUCCESS && status != ERROR_INVALID_HANDLE && *pParent != nullptr) {
        ReadLock lock;
        if (BaseKey(*pParent)->deleted) {
            status = ERROR_KEY_DELETED;
        }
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
        // A path that is no path answers as such first.
        const LSTATUS status = CheckComponentLengths(lpSubKey);
        return status != ERROR_SUCCESS ? status : ERROR_ACCESS_DENIED;
    }
    *pBase = base;
    return ERROR_SUCCESS;
}

bool HasAccess(const Slot* slot, REGSAM access)
{
    return slot == nullptr || (slot->access & access) == access;
}

// Caller holds the registry lock. The key of a handle, unless the handle was
// opened without the access the call needs or the key was deleted meanwhile,
// in that order.
LSTATUS HandleKey(Slot* slot, REGSAM access, Key** pKey)
{
    if (!HasAccess(slot, access)) {
        return ERROR_ACCESS_DENIED;
    }
    Key* key = BaseKey(slot);
    if (key->deleted) {
        return ERROR_KEY_DELETED;
    }
    *pKey = key;
    return ERROR_SUCCESS;
}

// True when a value's name is the given one unit for unit, case and all.
bool NamedAsGiven(const Value* value, const FoldedValueName& name)
{
    return value->name.size() == name.length &&
           std::equal(value->name.begin(), value->name.end(), name.text);
}

// Puts fresh (NULL: nothing) in place of the data of the value named, and
// hands back what was there, for the caller to retire. A name the key has
// had is swapped under the lock for reading; readers of the value find the
// old data or the new, whole. The lock for writing is taken only to change
// the key's values themselves: a name new to the key, or a deleted value
// written again under another case of its name, which it then takes (as
// enumeration shows). A deletion of a name never seen has nothing to do.
LSTATUS ReplaceValueData(Slot* slot, const FoldedValueName& name, ValueData* fresh,
                         ValueData** pOld)
{
    *pOld = nullptr;
    {
        ReadLock lock;
        Key* key = nullptr;
        if (const LSTATUS status = HandleKey(slot, KEY_SET_VALUE, &key)) {
            return status;
        }
        Value* value = FindValue(key, name);
        if (value == nullptr && fresh == nullptr) {
            return ERROR_SUCCESS;
        }
        if (value != nullptr) {
            ValueData* current = value->data.load(std::memory_order_seq_cst);
            while (current != nullptr || fresh == nullptr || NamedAsGiven(value, name)) {
                if (value->data.compare_exchange_weak(current, fresh,
                                                      std::memory_order_seq_cst)) {
                    *pOld = current;
                    return ERROR_SUCCESS;
                }
            }
        }
    }
    WriteLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_SET_VALUE, &key)) {
        return status;
    }
    Value* value = FindValue(key, name);
    if (value == nullptr) {
        value = AddValue(key, name);
        if (value == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    } else if (fresh != nullptr && value->data.load(std::memory_order_relaxed) == nullptr) {
        try {
            value->name.assign(name.text, name.length);
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    *pOld = value->data.exchange(fresh, std::memory_order_seq_cst);
    return ERROR_SUCCESS;
}

// An absent value: a size query learns 0 bytes.
LSTATUS NotFound(const BYTE* lpData, DWORD* lpcbData)
{
    if (lpData == nullptr && lpcbData != nullptr) {
        *lpcbData = 0;
    }
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace

}  // namespace standin

using namespace standin;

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
    Key* key = WalkPath(base, lpSubKey, &status);
    if (key == nullptr) {
        return status;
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
    // A name too long to exist is not found, whatever the handle.
    const WCHAR* name = PathOrEmpty(lpValueName);
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return IsTooLongValueName(name) ? NotFound(lpData, lpcbData) : ERROR_INVALID_HANDLE;
    }
    ReadLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_QUERY_VALUE, &key)) {
        return IsTooLongValueName(name) ? NotFound(lpData, lpcbData) : status;
    }
    const Value* value = LookUpValue(key, name);
    const ValueData* stored =
        value != nullptr ? value->data.load(std::memory_order_seq_cst) : nullptr;
    if (stored == nullptr) {
        return NotFound(lpData, lpcbData);
    }
    if (lpType != nullptr) {
        *lpType = stored->type;
    }
    if (lpData == nullptr) {
        if (lpcbData != nullptr) {
            *lpcbData = stored->size;
        }
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *lpcbData;
    *lpcbData = stored->size;
    if (stored->size > capacity) {
        if (g_controls.scribble.load(std::memory_order_relaxed) != 0) {
            memset(lpData, 0xA5, capacity);
        }
        return ERROR_MORE_DATA;
    }
    CopyValueData(stored, lpData, capacity);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData)
{
    (void)Reserved;
    if (const LSTATUS injected = BeginHandleCall(PLATFORM_REG_SET, hKey)) {
        return injected;
    }
    // The arguments first, then the handle.
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    FoldedValueName name;
    if (!FoldValueName(lpValueName, &name)) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    ValueData* fresh = NewValueData(dwType, lpData, cbData);
    if (fresh == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ValueData* old = nullptr;
    const LSTATUS status = ReplaceValueData(slot, name, fresh, &old);
    if (status != ERROR_SUCCESS) {
        free(fresh);
        return status;
    }
    RetireValueData(old);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    if (const LSTATUS injected = BeginHandleCall(PLATFORM_REG_DELETE, hKey)) {
        return injected;
    }
    FoldedValueName name;
    if (!FoldValueName(lpValueName, &name)) {
        return ERROR_FILE_NOT_FOUND;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    ValueData* old = nullptr;
    const LSTATUS status = ReplaceValueData(slot, name, nullptr, &old);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (old == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    RetireValueData(old);
    return ERROR_SUCCESS;
}

// A subtree named by a subkey is reached as if opened for the purpose, so the
// handle's own access does not matter. Without a subkey the key's contents go
// and the key stays, through the handle: its subkeys go if it may enumerate
// them, then its values if it may also query them and, when there are any,
// set them. A handle that lacks the later rights fails with 5 after the
// subkeys went, as the operation is a walk over the key, not one step.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    WriteLock lock;
    Key* base = BaseKey(slot);
    if (base->deleted) {
        return ERROR_KEY_DELETED;
    }
    if (const LSTATUS status = CheckPath(lpSubKey)) {
        return status;
    }
    if (IsEmptyText(lpSubKey)) {
        if (!HasAccess(slot, KEY_ENUMERATE_SUB_KEYS)) {
            return ERROR_ACCESS_DENIED;
        }
        for (const ChildRef& child : base->children) {
            MarkDeleted(child.key);
        }
        base->children.clear();
        if (!HasAccess(slot, KEY_QUERY_VALUE)) {
            return ERROR_ACCESS_DENIED;
        }
        const bool anyValue =
            std::any_of(base->values.begin(), base->values.end(), [](const Value& value) {
                return value.data.load(std::memory_order_relaxed) != nullptr;
            });
        if (anyValue && !HasAccess(slot, KEY_SET_VALUE)) {
            return ERROR_ACCESS_DENIED;
        }
        // No reader is inside, so the blocks can go at once.
        for (Value& value : base->values) {
            free(value.data.exchange(nullptr, std::memory_order_relaxed));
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

// A close that fails by injection still releases the handle: a caller has
// nothing to retry with a handle it tried to close, and a test that made the
// close fail must still be able to reset the registry afterwards.
LSTATUS RegCloseKey(HKEY hKey)
{
    const LSTATUS injected = BeginHandleCall(PLATFORM_REG_CLOSE, hKey);
    const bool closed = hKey == HKEY_LOCAL_MACHINE || CloseHandleSlot(hKey);
    if (injected != ERROR_SUCCESS) {
        return injected;
    }
    return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
