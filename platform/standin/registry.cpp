// The Win32 registry operations on one key and its values.
#include "platform/standin/registry_internal.h"

#include <cstring>

namespace standin {

namespace {

// What a call that names a key path (open, create) does first: the start
// every call makes (BeginCall), then the output pointer, the parent handle,
// the base key and the path (PathBase).
LSTATUS BeginKeyPathCall(DWORD operation, HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult,
                         std::u16string* recordedPath, Slot** pParent)
{
    if (const LSTATUS status = BeginCall(operation, hKey, lpSubKey, phkResult, recordedPath)) {
        return status;
    }
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    Key* base;
    return PathBase(hKey, lpSubKey, pParent, &base);
}

// The lowest 64 KiB are never mapped on Windows; a data pointer there is
// refused rather than read.
bool IsInFirst64KiB(const BYTE* data)
{
    return data != nullptr && reinterpret_cast<uintptr_t>(data) < 0x10000;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// An absent value: a size query learns 0 bytes.
LSTATUS NotFound(const BYTE* lpData, DWORD* lpcbData)
{
    if (lpData == nullptr && lpcbData != nullptr) {
        *lpcbData = 0;
    }
    return ERROR_FILE_NOT_FOUND;
}

// NULL for a name longer than kMaxValueNameCch, which no value has;
// otherwise the name, "" for NULL (the default value), and its length.
const WCHAR* ValueName(LPCWSTR lpValueName, size_t* pLength)
{
    const WCHAR* name = TextOrEmpty(lpValueName);
    size_t length = 0;
    while (name[length] != 0) {
        if (++length > kMaxValueNameCch) {
            return nullptr;
        }
    }
    *pLength = length;
    return name;
}

}  // namespace

void CopyValueData(const Value& value, BYTE* data, DWORD capacity)
{
    const DWORD size = static_cast<DWORD>(value.data.size());
    const BYTE* bytes = value.data.data();
    if (size != 0) {
        memcpy(data, bytes, size);
    }
    if (IsStringType(value.type) && size != 0 && capacity - size >= 2 &&
        !(size >= 2 && bytes[size - 1] == 0 && bytes[size - 2] == 0)) {
        data[size] = 0;
        data[size + 1] = 0;
    }
}

}  // namespace standin

using namespace standin;

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult)
{
    (void)ulOptions;
    Guard guard(g_registry.lock);
    std::u16string recordedPath;
    Slot* parent = nullptr;
    LSTATUS status =
        BeginKeyPathCall(PLATFORM_REG_OPEN, hKey, lpSubKey, phkResult, &recordedPath, &parent);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (IsEmptyText(lpSubKey) && parent == nullptr) {
        *phkResult = HKEY_LOCAL_MACHINE;
        return ERROR_SUCCESS;
    }
    Key* key = FindKey(BaseKey(parent), lpSubKey);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    return OpenHandle(key, samDesired, recordedPath, phkResult);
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
    Guard guard(g_registry.lock);
    std::u16string recordedPath;
    Slot* parent = nullptr;
    LSTATUS status =
        BeginKeyPathCall(PLATFORM_REG_CREATE, hKey, lpSubKey, phkResult, &recordedPath, &parent);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    bool created = false;
    if (IsEmptyText(lpSubKey) && parent == nullptr) {
        *phkResult = HKEY_LOCAL_MACHINE;
    } else {
        // The path was checked whole, so only memory can fail the create,
        // which then leaves the keys made so far: empty, and harmless.
        Key* key;
        try {
            key = CreatePath(BaseKey(parent), lpSubKey, &created);
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        status = OpenHandle(key, samDesired, recordedPath, phkResult);
    }
    if (status == ERROR_SUCCESS && lpdwDisposition != nullptr) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return status;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_QUERY, hKey, nullptr)) {
        return status;
    }
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    size_t length = 0;
    const WCHAR* name = ValueName(lpValueName, &length);
    Key* key = nullptr;
    const LSTATUS status = HandleKey(hKey, KEY_QUERY_VALUE, &key);
    // A name too long to exist is not found, whatever the handle.
    if (name == nullptr) {
        return NotFound(lpData, lpcbData);
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const Value* value = FindValue(key, name, length);
    if (value == nullptr) {
        return NotFound(lpData, lpcbData);
    }
    // The capacity is read before the type is written: a caller may pass one
    // variable for both, and then learns the size.
    const DWORD size = static_cast<DWORD>(value->data.size());
    const DWORD capacity = lpData != nullptr ? *lpcbData : 0;
    if (lpType != nullptr) {
        *lpType = value->type;
    }
    if (lpData == nullptr) {
        if (lpcbData != nullptr) {
            *lpcbData = size;
        }
        return ERROR_SUCCESS;
    }
    *lpcbData = size;
    if (size > capacity) {
        if (g_registry.scribble) {
            memset(lpData, 0xA5, capacity);
        }
        return ERROR_MORE_DATA;
    }
    CopyValueData(*value, lpData, capacity);
    return ERROR_SUCCESS;
}

// A value written again keeps the case of its name and its place in the
// enumeration; one deleted and written again takes the new case and comes
// last.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData)
{
    (void)Reserved;
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_SET, hKey, nullptr)) {
        return status;
    }
    // The arguments first, then the handle.
    if ((lpData == nullptr && cbData != 0) || IsInFirst64KiB(lpData)) {
        return ERROR_NOACCESS;
    }
    size_t length = 0;
    const WCHAR* name = ValueName(lpValueName, &length);
    if (name == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(hKey, KEY_SET_VALUE, &key)) {
        return status;
    }
    try {
        std::vector<BYTE> data(lpData, lpData + cbData);
        Value* value = FindValue(key, name, length);
        if (value == nullptr) {
            value = AddValue(key, name, length);
        }
        value->type = dwType;
        value->data.swap(data);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_DELETE, hKey, nullptr)) {
        return status;
    }
    size_t length = 0;
    const WCHAR* name = ValueName(lpValueName, &length);
    if (name == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(hKey, KEY_SET_VALUE, &key)) {
        return status;
    }
    const Value* value = FindValue(key, name, length);
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    RemoveValue(key, value);
    return ERROR_SUCCESS;
}

// A close that fails by injection still releases the handle: a caller has
// nothing to retry with a handle it tried to close, and a test that made the
// close fail must still be able to reset the registry afterwards.
LSTATUS RegCloseKey(HKEY hKey)
{
    Guard guard(g_registry.lock);
    const LSTATUS injected = BeginCall(PLATFORM_REG_CLOSE, hKey, nullptr);
    const bool closed = hKey == HKEY_LOCAL_MACHINE || CloseHandleSlot(hKey);
    if (injected != ERROR_SUCCESS) {
        return injected;
    }
    return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
