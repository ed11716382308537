// The allocating string getter, its read primitive, the list form of a
// multi-string and the release of every buffer the store hands out.
#include <stddef.h>
#include <string.h>

#include "session_store/store_internal.h"

namespace {

// Bytes before the first pointer of a list: count, padded so that the
// pointers are aligned (nothing on 32-bit builds).
const DWORD kListCountBytes = static_cast<DWORD>(offsetof(SettingStringList, strings));
const DWORD kListTailBytes = 16;

// The walk shared by measuring and building: a non-empty string starts at
// offset; the walk stops at the end of the bytes or at an empty string.
BOOL ListedStringAt(const BYTE* bytes, DWORD cbData, DWORD offset)
{
    return offset < cbData && StringUnitAt(bytes, cbData, offset) != 0;
}

// The offset after the NUL of the string at offset, or past the end when the
// end cuts the string off.
DWORD NextStringOffset(const BYTE* bytes, DWORD cbData, DWORD offset)
{
    while (offset < cbData && StringUnitAt(bytes, cbData, offset) != 0) {
        offset += sizeof(WCHAR);
    }
    return offset + sizeof(WCHAR);
}

// A new zero-filled process-heap block of the list of cbData bytes at data,
// or NULL when it cannot be allocated.
SettingStringList* NewSettingStringList(const void* data, DWORD cbData, DWORD* pcbList)
{
    DWORD cbHeader = 0;
    DWORD cbList = MeasureSettingStringList(data, cbData, &cbHeader);
    if (cbList == 0) {
        return NULL;
    }
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbList);
    if (block == NULL) {
        return NULL;
    }
    SettingStringList* list = static_cast<SettingStringList*>(block);
    BuildSettingStringList(data, cbData, cbHeader, list);
    *pcbList = cbList;
    return list;
}

}  // namespace

DWORD MeasureSettingStringList(const void* multiString, DWORD cbMultiString, DWORD* pcbHeader)
{
    const BYTE* bytes = static_cast<const BYTE*>(multiString);
    unsigned long long count = 0;
    for (DWORD offset = 0; ListedStringAt(bytes, cbMultiString, offset);
         offset = NextStringOffset(bytes, cbMultiString, offset)) {
        ++count;
    }
    unsigned long long cbHeader = kListCountBytes + count * sizeof(WCHAR*);
    unsigned long long cbList = cbHeader + cbMultiString + kListTailBytes;
    if (cbList > 0xFFFFFFFFULL) {
        return 0;
    }
    *pcbHeader = static_cast<DWORD>(cbHeader);
    return static_cast<DWORD>(cbList);
}

DWORD BuildSettingStringList(const void* multiString, DWORD cbMultiString, DWORD cbHeader,
                             SettingStringList* list)
{
    BYTE* characters = reinterpret_cast<BYTE*>(list) + cbHeader;
    if (cbMultiString != 0) {
        memcpy(characters, multiString, cbMultiString);
    }
    // The copy is walked, not the source, so the pointers address the block;
    // its zero tail terminates a string that the end of the bytes cut off.
    WCHAR** strings = reinterpret_cast<WCHAR**>(reinterpret_cast<BYTE*>(list) + kListCountBytes);
    DWORD count = 0;
    for (DWORD offset = 0; ListedStringAt(characters, cbMultiString, offset);
         offset = NextStringOffset(characters, cbMultiString, offset)) {
        strings[count++] = reinterpret_cast<WCHAR*>(characters + offset);
    }
    list->count = count;
    return ERROR_SUCCESS;
}

DWORD FreeSettingBuffer(void* pBuffer)
{
    if (!HeapFree(GetProcessHeap(), 0, pBuffer)) {
        return LastErrorOfFailedCall();
    }
    return ERROR_SUCCESS;
}

namespace {

// Through an open key: the value's bytes in a new block of the process heap,
// zeroed past them up to a whole unit and a terminator, so that the repair
// of its terminator stays inside the block. A marker (REG_NONE) gives
// *pMarker 1 and no block.
DWORD QueryValueAlloc(HKEY key, LPCWSTR valueName, void** pBuffer, DWORD* pcbSize, DWORD* pMarker)
{
    DWORD type = REG_NONE;
    LSTATUS status = RegQueryValueExW(key, valueName, NULL, &type, NULL, pcbSize);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    if (type == REG_NONE) {
        *pMarker = 1;
        return ERROR_SUCCESS;
    }
    const DWORD cbValue = *pcbSize;
    unsigned long long cbBuffer = cbValue + (cbValue & 1ULL) + sizeof(WCHAR);
    void* buffer = cbBuffer > 0xFFFFFFFFULL
                       ? NULL
                       : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(cbBuffer));
    if (buffer == NULL) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The capacity stays the size measured: a value that grew meanwhile
    // fails with ERROR_MORE_DATA instead of being read cut. The type is asked
    // for again: a writer may have suppressed the value meanwhile, and a
    // marker's bytes are never the value.
    type = REG_NONE;
    status = RegQueryValueExW(key, valueName, NULL, &type, static_cast<BYTE*>(buffer), pcbSize);
    if (status != ERROR_SUCCESS || type == REG_NONE) {
        HeapFree(GetProcessHeap(), 0, buffer);
        if (status == ERROR_SUCCESS) {
            *pMarker = 1;
        }
        return static_cast<DWORD>(status);
    }
    *pBuffer = buffer;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD RegReadStringAlloc(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, void** ppBuffer,
                         DWORD* pcbSize, DWORD form, DWORD* pMarker)
{
    *pMarker = 0;
    *ppBuffer = NULL;
    HKEY key = NULL;
    LSTATUS status = RegOpenKeyExW(rootKey, keyPath, 0, SETTING_READ_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    void* buffer = NULL;
    const DWORD result = QueryValueAlloc(key, valueName, &buffer, pcbSize, pMarker);
    RegCloseKey(key);
    if (buffer == NULL) {
        return result;
    }
    const DWORD cbRead = *pcbSize;
    const DWORD cbRepaired = static_cast<DWORD>(StringSizeAfterRepair(buffer, cbRead));
    RepairStringTerminator(buffer, cbRead, cbRepaired);
    *pcbSize = cbRepaired;

    if (form == STRING_FORM_LIST) {
        DWORD cbList = 0;
        SettingStringList* list = NewSettingStringList(buffer, cbRepaired, &cbList);
        HeapFree(GetProcessHeap(), 0, buffer);
        if (list == NULL) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // *pcbSize keeps the multi-string's byte count, not the list's.
        buffer = list;
    }
    *ppBuffer = buffer;
    return ERROR_SUCCESS;
}

DWORD GetSettingStringAlloc(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey,
                            LPCWSTR root, LPCWSTR defaultsRoot, LPCWSTR valueName,
                            const void* defaultValue, DWORD defaultSize, void** ppBuffer,
                            DWORD* pcbSize, DWORD* pSource, DWORD form)
{
    if (subkey == NULL || valueName == NULL || ppBuffer == NULL || pcbSize == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    *ppBuffer = NULL;
    SetValueSource(pSource, VALUE_SOURCE_PRIMARY);
    WCHAR keyPath[KEY_PATH_CCH];
    DWORD marker = 0;
    DWORD source = VALUE_SOURCE_BUILTIN;
    DWORD result = ERROR_FILE_NOT_FOUND;
    if (BuildPrimaryKeyPath(scope, sessionId, subkey, root, defaultsRoot, keyPath)) {
        result = RegReadStringAlloc(HKEY_LOCAL_MACHINE, keyPath, valueName, ppBuffer, pcbSize, form,
                                    &marker);
    }
    if (result == ERROR_SUCCESS && marker != 0) {
        source = VALUE_SOURCE_SUPPRESSED;
    } else if (result == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    } else if ((flags & LOOKUP_SKIP_DEFAULTS) == 0) {
        // Every failure at the primary key, a failed allocation included,
        // only moves the lookup on.
        SetValueSource(pSource, VALUE_SOURCE_DEFAULTS);
        BuildDefaultsKeyPath(defaultsRoot, subkey, keyPath);
        // A REG_NONE value here is no marker: it is found, with no buffer.
        if (RegReadStringAlloc(HKEY_LOCAL_MACHINE, keyPath, valueName, ppBuffer, pcbSize, form,
                               &marker) == ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
    }

    SetValueSource(pSource, source);
    if (defaultValue == NULL) {
        *pcbSize = 0;
        return ERROR_SUCCESS;
    }
    if (form == STRING_FORM_LIST) {
        DWORD cbList = 0;
        SettingStringList* list = NewSettingStringList(defaultValue, defaultSize, &cbList);
        if (list == NULL) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        *ppBuffer = list;
        *pcbSize = cbList;
        return ERROR_SUCCESS;
    }
    *pcbSize = defaultSize;
    void* buffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, defaultSize);
    if (buffer == NULL) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (form == STRING_FORM_PLAIN) {
        if (FAILED(StringCbCopyW(static_cast<WCHAR*>(buffer), defaultSize,
                                 static_cast<LPCWSTR>(defaultValue)))) {
            HeapFree(GetProcessHeap(), 0, buffer);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    } else if (form == STRING_FORM_MULTI) {
        memcpy(buffer, defaultValue, defaultSize);
    }
    *ppBuffer = buffer;
    return ERROR_SUCCESS;
}
