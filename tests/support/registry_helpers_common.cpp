/*
 * Runs the fixture around each test and gives tests direct access to registry data, past the store
 * under test. The writers end in PutValue, the readers of values in GetRawValue. Every helper that
 * opens a key here asks for the 64-bit view, so that writing, reading and deleting meet the same
 * tree; a new one must do the same. The byte builders at the end make the data to store or to
 * expect.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/store_test.h"

void StoreTest::SetUp()
{
    TestPlatform_Begin();
}

void StoreTest::TearDown()
{
    // Comes first so that a leak counts as a failure below and can keep the registry tree too, and
    // so that the cleanup's own key handle plays no part in the count.
    TestPlatform_CheckClean();
    // TOLVANE_KEEP_REGISTRY=1 leaves a failed test's keys in place for a look
    // into the Wine prefix afterwards (run that test alone: the next test
    // starts by removing them).
    const char* keep = getenv("TOLVANE_KEEP_REGISTRY");
    if (HasFailure() && keep != nullptr && strcmp(keep, "1") == 0) {
        printf("TOLVANE_KEEP_REGISTRY=1: the registry tree of this failed test is kept\n");
        return;
    }
    DeleteTestTrees();
}

void DeleteTestTrees()
{
    HKEY software = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software"), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      &software) != ERROR_SUCCESS) {
        return;
    }
    // The results are ignored because a tree that was never created is no error. Only the Velmora
    // key below Policies goes; Policies itself stays.
    RegDeleteTreeW(software, TEXT("Velmora"));
    RegDeleteTreeW(software, TEXT("Policies\\Velmora"));
    RegCloseKey(software);
}

LSTATUS PutValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data, DWORD cbData)
{
    HKEY key = NULL;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Windows looks one unit past a string's bytes and stores a terminator it
    // finds there; non-zero bytes behind the copy keep the value exact.
    Bytes guarded(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + cbData);
    guarded.push_back(0xcc);
    guarded.push_back(0xcc);
    // With NULL data cbData must be 0, as the copy above reads that many bytes. For the 2 bytes 76
    // 00 the registry finds cc cc behind them and stores 2 bytes, not 4.
    status = RegSetValueExW(key, valueName, 0, type, data != NULL ? guarded.data() : NULL, cbData);
    RegCloseKey(key);
    return status;
}

LSTATUS PutDword(LPCWSTR keyPath, LPCWSTR valueName, DWORD value)
{
    return PutValue(keyPath, valueName, REG_DWORD, &value, sizeof(value));
}

LSTATUS PutString(LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text, DWORD type)
{
    Bytes bytes = ToBytesWithNul(text);
    return PutValue(keyPath, valueName, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

BOOL GetRawValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD* pType, Bytes* pBytes)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    DWORD cbData = 0;
    // The first query, without a buffer, only asks for the size. A value that grows before the
    // second makes that one fail, and the result is FALSE; the outputs count only on TRUE.
    LSTATUS status = RegQueryValueExW(key, valueName, NULL, pType, NULL, &cbData);
    if (status == ERROR_SUCCESS) {
        // Room beyond the value so that the registry's read-time terminator
        // lands outside the bytes kept.
        Bytes bytes(cbData + 4);
        status = RegQueryValueExW(key, valueName, NULL, pType, bytes.data(), &cbData);
        // Cuts off the spare bytes. They also give a 0-byte value a real buffer to read into, so
        // it comes back as TRUE with empty bytes.
        bytes.resize(cbData);
        *pBytes = bytes;
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

BOOL ValueExists(LPCWSTR keyPath, LPCWSTR valueName)
{
    DWORD type = 0;
    Bytes bytes;
    return GetRawValue(keyPath, valueName, &type, &bytes);
}

BOOL KeyExists(LPCWSTR keyPath)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    RegCloseKey(key);
    return TRUE;
}

void ExpectStored(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const Bytes& bytes)
{
    DWORD storedType = 0xdeadbeef;
    Bytes stored;
    // Stops here for an absent value, so that the start values are not compared and reported as a
    // second and third failure.
    ASSERT_TRUE(GetRawValue(keyPath, valueName, &storedType, &stored)) << "value not stored";
    EXPECT_EQ(storedType, type);
    EXPECT_EQ(stored, bytes);
}

Bytes DwordBytes(DWORD value)
{
    // Bytes in memory order: on a little-endian machine 0x55 gives 55 00 00 00.
    const BYTE* begin = reinterpret_cast<const BYTE*>(&value);
    return Bytes(begin, begin + sizeof(value));
}

Bytes ToBytes(const WString& text)
{
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.data());
    return Bytes(begin, begin + text.size() * sizeof(WCHAR));
}

Bytes ToBytesWithNul(const WString& text)
{
    Bytes bytes = ToBytes(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// {"m1", "m2"} gives 6 + 6 + 2 = 14 bytes, and no strings at all give just the 2 closing bytes. An
// empty string in the middle would end the list early for a reader.
Bytes MultiStringBytes(const std::vector<WString>& strings)
{
    Bytes bytes;
    for (const WString& text : strings) {
        Bytes one = ToBytesWithNul(text);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}
