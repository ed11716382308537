// Flag and number getters and their read primitives.
#include "session_store/store_internal.h"

// Answers flag and number lookups from the registry through up to three steps: the primary key of
// the scope, the defaults key, then the caller's built-in default. The two read primitives each
// open a key, query one value and close the key again, while the two getters compose the paths and
// decide which step answers. A getter treats a failed read as "not here" and moves on, so once its
// pointers pass the check it returns ERROR_SUCCESS. The number path also looks for REG_NONE
// markers, which end the search early; the flag path ignores the value's type.
DWORD RegReadFlag(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, DWORD* pValue)
{
    // Starting from 0 matters for values shorter than 4 bytes, since the query fills only the
    // bytes that are stored. A single byte 02 gives data 2 and so the flag 1, and an empty value
    // succeeds and gives 0.
    DWORD data = 0;
    DWORD cbData = sizeof(data);
    HKEY key = NULL;
    LSTATUS status = RegOpenKeyExW(rootKey, keyPath, 0, SETTING_READ_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    // The type is not requested, so data of up to 4 bytes counts whatever its type. A longer value
    // fails with ERROR_MORE_DATA, and the caller's flag is then left alone.
    status = RegQueryValueExW(key, valueName, NULL, NULL, reinterpret_cast<BYTE*>(&data), &cbData);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
        *pValue = data != 0 ? 1 : 0;
    }
    return static_cast<DWORD>(status);
}

// Copies the raw bytes without converting or widening them, so pData must have room for cbData
// bytes and keeps its old content past the end of a shorter value. cbData is a local copy here, so
// the caller does not learn how many bytes were stored.
DWORD RegReadDword(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, void* pData, DWORD cbData,
                   DWORD* pMarker)
{
    *pMarker = 0;
    HKEY key = NULL;
    LSTATUS status = RegOpenKeyExW(rootKey, keyPath, 0, SETTING_READ_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    DWORD type = REG_NONE;
    status = RegQueryValueExW(key, valueName, NULL, &type, static_cast<BYTE*>(pData), &cbData);
    RegCloseKey(key);
    // The status has to be tested too, because type starts as REG_NONE and a missing value would
    // otherwise pass for a marker. A REG_NONE value longer than cbData ends in ERROR_MORE_DATA and
    // therefore sets no marker.
    if (status == ERROR_SUCCESS && type == REG_NONE) {
        *pMarker = 1;
    }
    return static_cast<DWORD>(status);
}

DWORD GetSettingFlag(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                     LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD defaultValue, DWORD* pValue,
                     DWORD* pSource)
{
    // This check comes before the first write, so a rejected call leaves both *pValue and *pSource
    // as they were.
    if (subkey == NULL || valueName == NULL || pValue == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    // The source is recorded before each attempt and overwritten by the next one, so the code left
    // at the return names the step that answered.
    SetValueSource(pSource, VALUE_SOURCE_PRIMARY);
    WCHAR keyPath[KEY_PATH_CCH];
    // The && keeps keyPath, which has no initial content, from being used when no primary path
    // could be built. In that case the lookup carries on with the defaults step, just as it does
    // after a failed read.
    if (BuildPrimaryKeyPath(scope, sessionId, subkey, root, defaultsRoot, keyPath) &&
        RegReadFlag(HKEY_LOCAL_MACHINE, keyPath, valueName, pValue) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    if ((flags & LOOKUP_SKIP_DEFAULTS) == 0) {
        SetValueSource(pSource, VALUE_SOURCE_DEFAULTS);
        // The same buffer is reused, as the primary path is no longer needed once its read has
        // failed.
        BuildDefaultsKeyPath(defaultsRoot, subkey, keyPath);
        if (RegReadFlag(HKEY_LOCAL_MACHINE, keyPath, valueName, pValue) == ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
    }
    // Reached when both reads fail, or after the primary read alone when LOOKUP_SKIP_DEFAULTS is
    // set. The default is not reduced to 0 or 1 as a stored flag is: a defaultValue of 5 comes
    // back as 5.
    SetValueSource(pSource, VALUE_SOURCE_BUILTIN);
    *pValue = defaultValue;
    return ERROR_SUCCESS;
}

// *pValue is an input as well as an output, so callers should initialise it. If it holds
// 0xAABBCCDD and the key stores the two bytes 22 11, word starts as 0xAABBCCDD, the read replaces
// its low half, and the result is 0xAABB1122. With 0 in *pValue the same data gives 0x1122.
DWORD GetSettingDword(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                      LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD defaultValue, DWORD* pValue,
                      DWORD* pSource)
{
    if (subkey == NULL || valueName == NULL || pValue == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    SetValueSource(pSource, VALUE_SOURCE_PRIMARY);
    WCHAR keyPath[KEY_PATH_CCH];
    DWORD marker = 0;
    DWORD source = VALUE_SOURCE_BUILTIN;
    // Each read goes into a word of its own, seeded from the caller's: after
    // ERROR_MORE_DATA the registry may leave anything in the buffer, and a
    // shorter value found next must land on the caller's high-order bytes.
    DWORD word = *pValue;
    // Success with a marker must enter this branch and not the else, since that is what keeps the
    // defaults key from being read. A scope without a primary path and a failed read both take the
    // else branch.
    if (BuildPrimaryKeyPath(scope, sessionId, subkey, root, defaultsRoot, keyPath) &&
        RegReadDword(HKEY_LOCAL_MACHINE, keyPath, valueName, &word, sizeof(word), &marker) ==
            ERROR_SUCCESS) {
        if (marker == 0) {
            *pValue = word;
            return ERROR_SUCCESS;
        }
        // A marker hides the value whatever the defaults key holds.
        source = VALUE_SOURCE_SUPPRESSED;
    } else if ((flags & LOOKUP_SKIP_DEFAULTS) == 0) {
        SetValueSource(pSource, VALUE_SOURCE_DEFAULTS);
        BuildDefaultsKeyPath(defaultsRoot, subkey, keyPath);
        // Seeds the word again, since the primary read may have changed it. *pValue still holds
        // the caller's number at this point, because it is written only just before a return.
        word = *pValue;
        // The marker is passed because the primitive requires it, but its result is not tested, so
        // a REG_NONE value at the defaults key is delivered like any other number.
        if (RegReadDword(HKEY_LOCAL_MACHINE, keyPath, valueName, &word, sizeof(word), &marker) ==
            ERROR_SUCCESS) {
            *pValue = word;
            return ERROR_SUCCESS;
        }
    }
    // Replaces the code of the last attempt with SUPPRESSED (1) after a marker or BUILTIN (4) when
    // nothing was found. The default then sets all 32 bits of *pValue, with none of the caller's
    // high-order bytes kept.
    SetValueSource(pSource, source);
    *pValue = defaultValue;
    return ERROR_SUCCESS;
}
