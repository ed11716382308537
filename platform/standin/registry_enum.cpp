// Enumeration of subkeys and values, and key information. The registry
// hands subkeys out in the order of CompareNames and values in the order they
// were first written, which are the orders the tree keeps them in; an index
// names the same entry for as long as the key is not changed.
#include "platform/standin/registry_internal.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

void ClearTime(PFILETIME time)
{
    if (time != nullptr) {
        time->dwLowDateTime = 0;
        time->dwHighDateTime = 0;
    }
}

// A name that fits with its terminator: copied and terminated, its length
// in units into *pcchName.
void DeliverName(const std::u16string& name, LPWSTR buffer, LPDWORD pcchName)
{
    memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = 0;
    *pcchName = static_cast<DWORD>(name.size());
}

void SetIfGiven(LPDWORD out, DWORD value)
{
    if (out != nullptr) {
        *out = value;
    }
}

}  // namespace

}  // namespace standin

using namespace standin;

extern "C" {

// A name that does not fit with its terminator gives ERROR_MORE_DATA and
// leaves the buffer and *lpcchName as they were.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_ENUM_KEY, hKey, nullptr)) {
        return status;
    }
    if (lpReserved != nullptr || lpName == nullptr || lpcchName == nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(hKey, KEY_ENUMERATE_SUB_KEYS, &key)) {
        return status;
    }
    if (dwIndex >= key->children.Size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::u16string& name = key->children.Listed()[dwIndex]->name;
    if (name.size() >= *lpcchName || (lpClass != nullptr && *lpcchClass == 0)) {
        return ERROR_MORE_DATA;
    }
    DeliverName(name, lpName, lpcchName);
    if (lpClass != nullptr) {
        lpClass[0] = 0;
    }
    // The class's length is reported when it alone is asked for, too.
    SetIfGiven(lpcchClass, 0);
    ClearTime(lpftLastWriteTime);
    return ERROR_SUCCESS;
}

// The type and the data's size are reported whatever else happens; a name
// that does not fit gives ERROR_MORE_DATA before the data is looked at, data
// that does not fit gives it with the name delivered.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_ENUM_VALUE, hKey, nullptr)) {
        return status;
    }
    if (lpReserved != nullptr || lpValueName == nullptr || lpcchValueName == nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(hKey, KEY_QUERY_VALUE, &key)) {
        return status;
    }
    if (dwIndex >= key->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value& value = key->values[dwIndex];
    const DWORD size = static_cast<DWORD>(value.data.size());
    const DWORD capacity = lpcbData != nullptr ? *lpcbData : 0;
    SetIfGiven(lpType, value.type);
    SetIfGiven(lpcbData, size);
    if (value.name.size() >= *lpcchValueName) {
        return ERROR_MORE_DATA;
    }
    DeliverName(value.name, lpValueName, lpcchValueName);
    if (lpData == nullptr) {
        return ERROR_SUCCESS;
    }
    if (size > capacity) {
        return ERROR_MORE_DATA;
    }
    CopyValueData(value, lpData, capacity);
    return ERROR_SUCCESS;
}

// Lengths of names in units without the terminator, of data in bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_QUERY_INFO, hKey, nullptr)) {
        return status;
    }
    if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Key* key = nullptr;
    if (const LSTATUS status = HandleKey(hKey, KEY_QUERY_VALUE, &key)) {
        return status;
    }
    size_t maxSubKey = 0;
    for (const Key* child : key->children.Listed()) {
        maxSubKey = std::max(maxSubKey, child->name.size());
    }
    size_t maxName = 0;
    size_t maxData = 0;
    for (const Value& value : key->values) {
        maxName = std::max(maxName, value.name.size());
        maxData = std::max(maxData, value.data.size());
    }
    if (lpClass != nullptr) {
        if (*lpcchClass == 0) {
            return ERROR_MORE_DATA;
        }
        lpClass[0] = 0;
    }
    SetIfGiven(lpcchClass, 0);
    SetIfGiven(lpcSubKeys, static_cast<DWORD>(key->children.Size()));
    SetIfGiven(lpcbMaxSubKeyLen, static_cast<DWORD>(maxSubKey));
    SetIfGiven(lpcbMaxClassLen, 0);
    SetIfGiven(lpcValues, static_cast<DWORD>(key->values.size()));
    SetIfGiven(lpcbMaxValueNameLen, static_cast<DWORD>(maxName));
    SetIfGiven(lpcbMaxValueLen, static_cast<DWORD>(maxData));
    SetIfGiven(lpcbSecurityDescriptor, 0);
    ClearTime(lpftLastWriteTime);
    return ERROR_SUCCESS;
}

}  // extern "C"
