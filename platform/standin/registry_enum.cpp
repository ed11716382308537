// Enumeration of subkeys and values, key information and key deletion, over
// the tree and the handles of the other registry files (registry_internal.h).
//
// Order: the registry under Wine hands subkeys and values out sorted by name
// without regard to case, unit for unit by the unit each folded unit sorts
// as (case_order_table.cpp, measured there), then by length; an index names
// the same entry for as long as the key is not changed. The tree keeps its
// children by hash, so each call sorts the live names afresh: keys met by
// programs that enumerate are small.
#include "platform/standin/registry_internal.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

// Where a folded unit stands in the order. Built once, on the first
// enumeration.
WCHAR OrderUnit(WCHAR folded)
{
    static const std::vector<WCHAR> kOrder = [] {
        std::vector<WCHAR> order(0x10000);
        for (size_t u = 0; u < order.size(); ++u) {
            order[u] = static_cast<WCHAR>(u);
        }
        for (size_t i = 0; i < kSortUnitCount; ++i) {
            order[kSortUnits[i][0]] = kSortUnits[i][1];
        }
        return order;
    }();
    return kOrder[folded];
}

bool NameBefore(const std::u16string& a, const std::u16string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const WCHAR x = OrderUnit(a[i]);
        const WCHAR y = OrderUnit(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

// Caller holds the registry lock.
std::vector<const Key*> SortedChildren(const Key* key)
{
    std::vector<const Key*> children;
    children.reserve(key->children.size());
    for (const ChildRef& child : key->children) {
        if (!child.key->deleted) {
            children.push_back(child.key);
        }
    }
    std::sort(children.begin(), children.end(),
              [](const Key* a, const Key* b) { return NameBefore(a->folded, b->folded); });
    return children;
}

// A value present when the enumeration looked, with the data it had then.
struct PresentValue {
    const Value* value;
    const ValueData* data;
};

// Caller holds the registry lock.
std::vector<PresentValue> SortedValues(const Key* key)
{
    std::vector<PresentValue> values;
    values.reserve(key->values.size());
    for (const Value& value : key->values) {
        if (const ValueData* data = value.data.load(std::memory_order_seq_cst)) {
            values.push_back(PresentValue{&value, data});
        }
    }
    std::sort(values.begin(), values.end(), [](const PresentValue& a, const PresentValue& b) {
        return NameBefore(a.value->folded, b.value->folded);
    });
    return values;
}

// Caller holds the registry lock. The key of a handle, unless it was deleted
// meanwhile or the handle lacks the access the call needs (checked first).
LSTATUS EnumeratedKey(Slot* slot, REGSAM access, Key** pKey)
{
    if (slot != nullptr && (slot->access & access) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    Key* key = BaseKey(slot);
    if (key->deleted) {
        return ERROR_KEY_DELETED;
    }
    *pKey = key;
    return ERROR_SUCCESS;
}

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
    if (lpReserved != nullptr || lpName == nullptr || lpcchName == nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    ReadLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = EnumeratedKey(slot, KEY_ENUMERATE_SUB_KEYS, &key)) {
        return status;
    }
    const std::vector<const Key*> children = SortedChildren(key);
    if (dwIndex >= children.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::u16string& name = children[dwIndex]->name;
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
// that does not fit gives it with the name delivered. A string read with two
// bytes to spare comes back terminated, as RegQueryValueExW does it.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpReserved != nullptr || lpValueName == nullptr || lpcchValueName == nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    ReadLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = EnumeratedKey(slot, KEY_QUERY_VALUE, &key)) {
        return status;
    }
    const std::vector<PresentValue> values = SortedValues(key);
    if (dwIndex >= values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value* value = values[dwIndex].value;
    const ValueData* stored = values[dwIndex].data;
    const DWORD capacity = lpcbData != nullptr ? *lpcbData : 0;
    SetIfGiven(lpType, stored->type);
    SetIfGiven(lpcbData, stored->size);
    if (value->name.size() >= *lpcchValueName) {
        return ERROR_MORE_DATA;
    }
    DeliverName(value->name, lpValueName, lpcchValueName);
    if (lpData == nullptr) {
        return ERROR_SUCCESS;
    }
    if (stored->size > capacity) {
        return ERROR_MORE_DATA;
    }
    CopyValueData(stored, lpData, capacity);
    return ERROR_SUCCESS;
}

// Lengths of names in units without the terminator, of data in bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (ResolveHandle(hKey, &slot) != ERROR_SUCCESS) {
        return ERROR_INVALID_HANDLE;
    }
    ReadLock lock;
    Key* key = nullptr;
    if (const LSTATUS status = EnumeratedKey(slot, KEY_QUERY_VALUE, &key)) {
        return status;
    }
    DWORD subKeys = 0;
    DWORD maxSubKey = 0;
    for (const ChildRef& child : key->children) {
        if (!child.key->deleted) {
            ++subKeys;
            maxSubKey = std::max(maxSubKey, static_cast<DWORD>(child.key->name.size()));
        }
    }
    DWORD values = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    for (const Value& value : key->values) {
        if (const ValueData* data = value.data.load(std::memory_order_seq_cst)) {
            ++values;
            maxName = std::max(maxName, static_cast<DWORD>(value.name.size()));
            maxData = std::max(maxData, data->size);
        }
    }
    if (lpClass != nullptr) {
        if (*lpcchClass == 0) {
            return ERROR_MORE_DATA;
        }
        lpClass[0] = 0;
    }
    SetIfGiven(lpcchClass, 0);
    SetIfGiven(lpcSubKeys, subKeys);
    SetIfGiven(lpcbMaxSubKeyLen, maxSubKey);
    SetIfGiven(lpcbMaxClassLen, 0);
    SetIfGiven(lpcValues, values);
    SetIfGiven(lpcbMaxValueNameLen, maxName);
    SetIfGiven(lpcbMaxValueLen, maxData);
    SetIfGiven(lpcbSecurityDescriptor, 0);
    ClearTime(lpftLastWriteTime);
    return ERROR_SUCCESS;
}

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some);
// an empty lpSubKey names the handle's own key. The root cannot go.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    if (const LSTATUS status = ResolveHandle(hKey, &slot)) {
        return status;
    }
    WriteLock lock;
    Key* base = BaseKey(slot);
    // A deleted key is reported before anything is said about the path.
    if (base->deleted) {
        return ERROR_KEY_DELETED;
    }
    if (const LSTATUS status = CheckPath(lpSubKey)) {
        return status;
    }
    if (IsDenied(base, lpSubKey, PLATFORM_DENY_WRITE)) {
        return ERROR_ACCESS_DENIED;
    }
    Key* key = IsEmptyText(lpSubKey) ? base : Walk(base, lpSubKey);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (key == &g_tree.root) {
        return ERROR_ACCESS_DENIED;
    }
    for (const ChildRef& child : key->children) {
        if (!child.key->deleted) {
            return ERROR_ACCESS_DENIED;
        }
    }
    Unlink(key);
    MarkDeleted(key);
    return ERROR_SUCCESS;
}

}  // extern "C"
