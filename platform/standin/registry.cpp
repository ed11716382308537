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
    const size_t nameLength = TextLength(lpValueName);
    if (nameLength > kMaxValueNameCch) {
        return NotFound(lpData, lpcbData);
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    const uint32_t hash = FoldedHash(PathOrEmpty(lpValueName), nameLength);
    ReadLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_QUERY_VALUE, &key)) {
        return status;
    }
    const Value* value = FindValue(key, PathOrEmpty(lpValueName), nameLength, hash);
    if (value == nullptr || !value->present) {
        return NotFound(lpData, lpcbData);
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
    CopyValueData(value, lpData, capacity);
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
    const size_t nameLength = TextLength(lpValueName);
    if (nameLength > kMaxValueNameCch) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    const WCHAR* name = PathOrEmpty(lpValueName);
    const uint32_t hash = FoldedHash(name, nameLength);
    WriteLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_SET_VALUE, &key)) {
        return status;
    }
    Value* value = FindValue(key, name, nameLength, hash);
    if (value == nullptr) {
        value = AddValue(key, name, nameLength, hash);
        if (value == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    } else if (!value->present) {
        // A deleted value's storage is reused, but the new value is named as
        // this call names it, which enumeration shows.
        try {
            value->name.assign(name, nameLength);
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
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
    const size_t nameLength = TextLength(lpValueName);
    if (nameLength > kMaxValueNameCch) {
        return ERROR_FILE_NOT_FOUND;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    const WCHAR* name = PathOrEmpty(lpValueName);
    const uint32_t hash = FoldedHash(name, nameLength);
    WriteLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(slot, KEY_SET_VALUE, &key)) {
        return status;
    }
    Value* value = FindValue(key, name, nameLength, hash);
    if (value == nullptr || !value->present) {
        return ERROR_FILE_NOT_FOUND;
    }
    value->present = false;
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
        const bool anyValue = std::any_of(base->values.begin(), base->values.end(),
                                          [](const Value& value) { return value.present; });
        if (anyValue && !HasAccess(slot, KEY_SET_VALUE)) {
            return ERROR_ACCESS_DENIED;
        }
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
