// Pieces shared by the tests of the stand-in's own registry: sentinels, the
// two access masks the store uses, a key below the store's test tree, and a
// handle holder that closes on every path.
#ifndef TESTS_STANDIN_PLATFORM_TEST_SUPPORT_H
#define TESTS_STANDIN_PLATFORM_TEST_SUPPORT_H

#include "platform/test_controls.h"
#include "support/store_test.h"

const DWORD kUnset = 0xDEADBEEF;
const BYTE kFill = 0xCC;
const HKEY kNoKey = NULL;
const HKEY kUnsetKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xDEADBEEF));
const REGSAM kRead = 0x20119;
const REGSAM kAll = 0xF013F;
#define BASE TEXT("Software\\Velmora\\Platform")

// Closes the handle it holds when the test leaves, on every path.
struct Key {
    HKEY h = NULL;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (h != NULL && h != HKEY_LOCAL_MACHINE) {
            RegCloseKey(h);
        }
    }
};

inline LSTATUS Create(HKEY parent, LPCWSTR path, Key* key, REGSAM access = kAll,
                      DWORD* pDisposition = NULL)
{
    return RegCreateKeyExW(parent, path, 0, NULL, REG_OPTION_NON_VOLATILE, access, NULL, &key->h,
                           pDisposition);
}

inline LSTATUS Open(HKEY parent, LPCWSTR path, Key* key, REGSAM access = kRead)
{
    return RegOpenKeyExW(parent, path, 0, access, &key->h);
}

#endif  // TESTS_STANDIN_PLATFORM_TEST_SUPPORT_H
