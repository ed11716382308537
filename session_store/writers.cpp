// The setting writers: the only operations of the store that create keys or
// change values.
#include "session_store/store_internal.h"

namespace {

// A plain string measured by the writer itself must end within 260 units, so
// that it holds at most 259 characters and the measuring reads no further.
const size_t kMeasuredStringMaxBytes = 260 * sizeof(WCHAR);

// Builds the path and creates the key (with every missing parent) in every
// mode, the delete mode included. Nothing is created from a path that was not
// built: a NULL subkey or an unknown scope is refused before the builder runs,
// since the builder writes nothing for an unknown scope and still succeeds.
DWORD CreateSettingKey(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                       LPCWSTR defaultsRoot, HKEY* pKey)
{
    if (subkey == NULL || !IsKeyScope(scope)) {
        return ERROR_INVALID_PARAMETER;
    }
    WCHAR keyPath[KEY_PATH_CCH];
    DWORD error = BuildSettingKeyPath(scope, sessionId, subkey, root, defaultsRoot, keyPath);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Whether the key is new or existed already makes no difference to a write.
    DWORD disposition = 0;
    return static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL,
                                              REG_OPTION_NON_VOLATILE, SETTING_WRITE_ACCESS, NULL,
                                              pKey, &disposition));
}

// A value that is already absent counts as deleted.
DWORD DeleteSettingValue(HKEY key, LPCWSTR valueName)
{
    LSTATUS status = RegDeleteValueW(key, valueName);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    return static_cast<DWORD>(status);
}

DWORD StoreSettingValue(HKEY key, LPCWSTR valueName, DWORD type, const void* data, DWORD cbData)
{
    return static_cast<DWORD>(
        RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), cbData));
}

// The marker replaces whatever the value held, of any type. When the delete
// fails nothing is written; when the write fails the old value stays deleted.
DWORD SuppressSettingValue(HKEY key, LPCWSTR valueName, const void* data, DWORD cbData)
{
    DWORD error = DeleteSettingValue(key, valueName);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    return StoreSettingValue(key, valueName, REG_NONE, data, cbData);
}

// Byte count of a plain string given without one: the terminator must lie
// within the bound, and is counted.
DWORD MeasurePlainString(const void* data, DWORD* pcbData)
{
    size_t cbLength = 0;
    if (data == NULL ||
        FAILED(StringCbLengthW(static_cast<LPCWSTR>(data), kMeasuredStringMaxBytes, &cbLength))) {
        return ERROR_INVALID_DATA;
    }
    *pcbData = static_cast<DWORD>(cbLength + sizeof(WCHAR));
    return ERROR_SUCCESS;
}

// One value's write on the setting's key, created for it and closed after:
// what each writer is, around its *At form.
template <typename Write>
DWORD WriteOnSettingKey(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                        LPCWSTR defaultsRoot, Write write)
{
    HKEY key = NULL;
    DWORD error = CreateSettingKey(scope, sessionId, subkey, root, defaultsRoot, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    error = write(key);
    RegCloseKey(key);
    return error;
}

}  // namespace

DWORD SetSettingFlag(DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                     LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD value)
{
    return WriteOnSettingKey(scope, sessionId, subkey, root, defaultsRoot, [&](HKEY key) {
        return SetSettingFlagAt(key, mode, valueName, value);
    });
}

DWORD SetSettingDword(DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                      LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD value)
{
    return WriteOnSettingKey(scope, sessionId, subkey, root, defaultsRoot, [&](HKEY key) {
        return SetSettingDwordAt(key, mode, valueName, value);
    });
}

DWORD SetSettingString(DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                       LPCWSTR defaultsRoot, LPCWSTR valueName, const void* data, DWORD cbData,
                       DWORD isMultiString)
{
    return WriteOnSettingKey(scope, sessionId, subkey, root, defaultsRoot, [&](HKEY key) {
        return SetSettingStringAt(key, mode, valueName, data, cbData, isMultiString);
    });
}

DWORD OpenSettingWriter(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                        LPCWSTR defaultsRoot, HKEY* pKey)
{
    if (pKey == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    const DWORD error = CreateSettingKey(scope, sessionId, subkey, root, defaultsRoot, pKey);
    if (error != ERROR_SUCCESS) {
        *pKey = NULL;
    }
    return error;
}

DWORD SetSettingFlagAt(HKEY key, DWORD mode, LPCWSTR valueName, DWORD value)
{
    // Flags know no markers: a flag read never looks for one, so suppressing
    // a flag stores it.
    return SetSettingDwordAt(key, mode == WRITE_MODE_SUPPRESS ? WRITE_MODE_SET : mode, valueName,
                             value != 0 ? 1 : 0);
}

DWORD SetSettingDwordAt(HKEY key, DWORD mode, LPCWSTR valueName, DWORD value)
{
    if (mode == WRITE_MODE_DELETE) {
        return DeleteSettingValue(key, valueName);
    }
    if (mode == WRITE_MODE_SUPPRESS) {
        return SuppressSettingValue(key, valueName, &value, sizeof(value));
    }
    return StoreSettingValue(key, valueName, REG_DWORD, &value, sizeof(value));
}

DWORD SetSettingStringAt(HKEY key, DWORD mode, LPCWSTR valueName, const void* data, DWORD cbData,
                         DWORD isMultiString)
{
    if (mode == WRITE_MODE_DELETE) {
        return DeleteSettingValue(key, valueName);
    }
    if (mode == WRITE_MODE_SUPPRESS) {
        // A marker holds exactly the caller's bytes, none included; nothing is
        // measured.
        return SuppressSettingValue(key, valueName, data, cbData);
    }
    if (cbData != 0) {
        return StoreSettingValue(key, valueName, isMultiString != 0 ? REG_MULTI_SZ : REG_SZ, data,
                                 cbData);
    }
    if (isMultiString != 0) {
        // An empty string ends a multi-string, so its length cannot be found
        // by looking for one terminator.
        return ERROR_INVALID_DATA;
    }
    DWORD cbMeasured = 0;
    const DWORD error = MeasurePlainString(data, &cbMeasured);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    return StoreSettingValue(key, valueName, REG_SZ, data, cbMeasured);
}
