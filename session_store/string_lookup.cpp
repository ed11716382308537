// The string getter into a caller's buffer, its read primitive, and the
// terminator repair shared with the allocating read.
#include <string.h>

#include "session_store/store_internal.h"

unsigned long long StringSizeAfterRepair(const void* data, DWORD cbRead)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    unsigned long long rounded = cbRead + (cbRead & 1ULL);
    // Only whether a NUL unit exists matters; a stored string usually ends
    // with one, so the search starts at the last unit.
    for (DWORD units = static_cast<DWORD>(rounded / sizeof(WCHAR)); units > 0; --units) {
        if (StringUnitAt(bytes, cbRead, (units - 1) * sizeof(WCHAR)) == 0) {
            return rounded;
        }
    }
    return rounded + sizeof(WCHAR);
}

void RepairStringTerminator(void* data, DWORD cbRead, DWORD cbRepaired)
{
    if (cbRepaired > cbRead) {
        memset(static_cast<BYTE*>(data) + cbRead, 0, cbRepaired - cbRead);
    }
}

DWORD RegReadString(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, void* buffer, DWORD* pcbSize,
                    DWORD* pMarker)
{
    *pMarker = 0;
    const DWORD capacity = *pcbSize;
    HKEY key = NULL;
    LSTATUS status = RegOpenKeyExW(rootKey, keyPath, 0, SETTING_READ_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    DWORD type = REG_NONE;
    status = RegQueryValueExW(key, valueName, NULL, &type, static_cast<BYTE*>(buffer), pcbSize);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    if (type == REG_NONE) {
        *pMarker = 1;
        return ERROR_SUCCESS;
    }
    const DWORD cbRead = *pcbSize;
    if (capacity == 0) {
        // Only measured: leave room for a terminator the bytes may lack. A
        // non-NULL buffer reaches this only for a value of 0 bytes.
        unsigned long long needed = cbRead + (cbRead & 1ULL) + sizeof(WCHAR);
        *pcbSize = needed > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<DWORD>(needed);
        return ERROR_SUCCESS;
    }
    unsigned long long repaired = StringSizeAfterRepair(buffer, cbRead);
    if (repaired == cbRead) {
        return ERROR_SUCCESS;
    }
    if (repaired > capacity) {
        *pcbSize = repaired > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<DWORD>(repaired);
        return ERROR_MORE_DATA;
    }
    RepairStringTerminator(buffer, cbRead, static_cast<DWORD>(repaired));
    *pcbSize = static_cast<DWORD>(repaired);
    return ERROR_SUCCESS;
}

DWORD GetSettingString(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                       LPCWSTR defaultsRoot, LPCWSTR valueName, const void* defaultValue,
                       DWORD defaultSize, void* buffer, DWORD* pcbSize, DWORD* pSource, DWORD form)
{
    if (subkey == NULL || valueName == NULL || pcbSize == NULL ||
        (buffer == NULL && *pcbSize != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    // The reads overwrite *pcbSize; every later decision needs the caller's.
    const DWORD capacity = *pcbSize;
    SetValueSource(pSource, VALUE_SOURCE_PRIMARY);
    WCHAR keyPath[KEY_PATH_CCH];
    DWORD marker = 0;
    DWORD source = VALUE_SOURCE_BUILTIN;
    DWORD result = ERROR_FILE_NOT_FOUND;
    if (BuildPrimaryKeyPath(scope, sessionId, subkey, root, defaultsRoot, keyPath)) {
        result = RegReadString(HKEY_LOCAL_MACHINE, keyPath, valueName, buffer, pcbSize, &marker);
    }
    if (result == ERROR_SUCCESS && marker != 0) {
        // A marker hides the value whatever the defaults key holds. Its data
        // may be what it was written to hide, so none of it stays in the
        // caller's buffer; a size query wrote nothing.
        source = VALUE_SOURCE_SUPPRESSED;
        if (capacity != 0 && *pcbSize != 0) {
            memset(buffer, 0, *pcbSize);
        }
    } else if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        return result;
    } else if ((flags & LOOKUP_SKIP_DEFAULTS) == 0) {
        SetValueSource(pSource, VALUE_SOURCE_DEFAULTS);
        BuildDefaultsKeyPath(defaultsRoot, subkey, keyPath);
        *pcbSize = capacity;
        // No marker at the defaults key: a REG_NONE value there is delivered.
        result = RegReadString(HKEY_LOCAL_MACHINE, keyPath, valueName, buffer, pcbSize, &marker);
        if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
            return result;
        }
    }

    SetValueSource(pSource, source);
    if (capacity == 0) {
        *pcbSize = defaultSize;
        return ERROR_SUCCESS;
    }
    if (defaultValue == NULL) {
        *pcbSize = 0;
        return ERROR_SUCCESS;
    }
    *pcbSize = defaultSize;
    if (defaultSize > capacity) {
        return ERROR_MORE_DATA;
    }
    if (form != STRING_FORM_PLAIN) {
        memcpy(buffer, defaultValue, defaultSize);
        return ERROR_SUCCESS;
    }
    // The size reported stays defaultSize, however long the string copied.
    HRESULT copied = StringCbCopyW(static_cast<WCHAR*>(buffer), defaultSize,
                                   static_cast<LPCWSTR>(defaultValue));
    return SUCCEEDED(copied) ? static_cast<DWORD>(ERROR_SUCCESS)
                             : static_cast<DWORD>(ERROR_MORE_DATA);
}
