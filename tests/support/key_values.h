// Every value of one key below HKEY_LOCAL_MACHINE (64-bit view), read with
// the Win32 calls alone: for the tests and the benchmarks that check what a
// writer left, so it holds no test framework.
#ifndef TESTS_SUPPORT_KEY_VALUES_H
#define TESTS_SUPPORT_KEY_VALUES_H

#include "platform/win32.h"

#include <string>
#include <vector>

struct KeyValue {
    std::basic_string<WCHAR> name;
    DWORD type;
    std::vector<BYTE> bytes;
};

// The key's values in the registry's order; none when the key cannot be
// opened. Names up to 255 units and data up to 1,024 bytes, which is more
// than any value the tests and benchmarks write; the list ends at the
// first value that does not fit.
inline std::vector<KeyValue> ReadKeyValues(LPCWSTR keyPath)
{
    std::vector<KeyValue> values;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD cchName = 256;
        BYTE data[1024];
        DWORD cbData = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &cchName, NULL, &type, data, &cbData) !=
            ERROR_SUCCESS) {
            break;
        }
        values.push_back(
            {std::basic_string<WCHAR>(name, cchName), type, std::vector<BYTE>(data, data + cbData)});
    }
    RegCloseKey(key);
    return values;
}

#endif  // TESTS_SUPPORT_KEY_VALUES_H
