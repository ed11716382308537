/*
 * Puts raw values into the registry for the harnesses and reads them back with the registry
 * functions directly, not through the store. A harness snapshots a value into a StoredValue before
 * a store call, then hands it with the caller's buffer to CheckStringAgainstStore. A check that
 * fails ends in FuzzFail, which aborts the process.
 */
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void FuzzFail(const char* what, int line)
{
    fprintf(stderr, "fuzz check failed (line %d): %s\n", line, what);
    abort();
}

LSTATUS FuzzPutValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const Bytes& bytes)
{
    HKEY key = NULL;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // An empty value goes in as NULL with size 0, because data() of an empty vector need not be a
    // usable pointer.
    status = RegSetValueExW(key, valueName, 0, type, bytes.empty() ? NULL : bytes.data(),
                            static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return status;
}

// Test present before type: a failed second query leaves present false with type already filled
// in.
StoredValue ReadStoredValue(LPCWSTR keyPath, LPCWSTR valueName)
{
    StoredValue value;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return value;
    }
    DWORD cbData = 0;
    if (RegQueryValueExW(key, valueName, NULL, &value.type, NULL, &cbData) == ERROR_SUCCESS) {
        // Room beyond the value keeps the read-time terminator out of it.
        value.bytes.resize(cbData + 4);
        if (RegQueryValueExW(key, valueName, NULL, &value.type, value.bytes.data(), &cbData) ==
            ERROR_SUCCESS) {
            value.present = true;
            // Cut to the size the second query gave: a 6-byte value is read into 10 bytes and ends
            // as 6.
            value.bytes.resize(cbData);
        }
    }
    RegCloseKey(key);
    return value;
}

void CheckPlatformIdle()
{
    FUZZ_CHECK(PlatformTest_OpenKeyCount() == 0);
    FUZZ_CHECK(PlatformTest_LiveHeapBlocks() == 0);
}

namespace {

bool StartsWith(const BYTE* data, DWORD cbData, const Bytes& prefix)
{
    // The size test comes first, so memcmp stays within cbData.
    return cbData >= prefix.size() &&
           (prefix.empty() || memcmp(data, prefix.data(), prefix.size()) == 0);
}

bool HasNulUnit(const BYTE* data, DWORD cbData)
{
    // Steps by two-byte units: 41 00 00 42 has adjacent zeros but no NUL unit. An odd last byte is
    // ignored.
    for (DWORD i = 0; i + 1 < cbData; i += 2) {
        if (data[i] == 0 && data[i + 1] == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void CheckStringAgainstStore(DWORD source, const StoredValue& primary,
                             const StoredValue& defaults, const BYTE* data, DWORD cbData)
{
    switch (source) {
    case VALUE_SOURCE_PRIMARY:
        FUZZ_CHECK(primary.present && primary.type != REG_NONE);
        if (data != NULL) {
            FUZZ_CHECK(StartsWith(data, cbData, primary.bytes));
            FUZZ_CHECK(HasNulUnit(data, cbData));
        }
        break;
    case VALUE_SOURCE_SUPPRESSED:
        FUZZ_CHECK(primary.present && primary.type == REG_NONE);
        break;
    case VALUE_SOURCE_DEFAULTS:
        FUZZ_CHECK(defaults.present);
        if (data != NULL) {
            FUZZ_CHECK(StartsWith(data, cbData, defaults.bytes));
        }
        break;
    case VALUE_SOURCE_BUILTIN:
        break;
    default:
        // A negated string literal is false, so this fails and prints the text.
        FUZZ_CHECK(!"a source outside the documented codes");
    }
}

