// Shared test support: one fixture that gives every test a clean registry
// below the store's trees and, on the stand-in, checks after the test that no
// key handle is open and no heap block is live; and helpers that set up and
// inspect registry data with Win32 calls only, so that a test written with
// them runs on the stand-in and under Wine alike.
#ifndef TESTS_SUPPORT_STORE_TEST_H
#define TESTS_SUPPORT_STORE_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_store/session_info.h"

typedef std::basic_string<WCHAR> WString;
typedef std::vector<BYTE> Bytes;

// Keys the tests write to (below HKEY_LOCAL_MACHINE).
#define TEST_SESSION_ROOT TEXT("Software\\Velmora\\Orn\\Session")
#define TEST_SESSION7_KEY TEXT("Software\\Velmora\\Orn\\Session\\7\\Connection\\")
#define TEST_DEFAULTS_KEY TEXT("Software\\Velmora\\GroupPolicy\\Defaults\\")

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Per target: the stand-in resets itself; under Windows the store's trees are
// removed. TestPlatform_CheckClean adds a failure for a leaked key handle or
// heap block where the platform can tell.
void TestPlatform_Begin();
void TestPlatform_CheckClean();

// Removes Software\Velmora and Software\Policies\Velmora, 64-bit view.
void DeleteTestTrees();

// Creates keyPath (with its parents) and writes one value; the registry's
// result.
LSTATUS PutValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data, DWORD cbData);
LSTATUS PutDword(LPCWSTR keyPath, LPCWSTR valueName, DWORD value);
// A REG_SZ (or other string type) with its terminator.
LSTATUS PutString(LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text, DWORD type = REG_SZ);

// Reads a value's type and exact bytes; FALSE when it cannot be read.
BOOL GetRawValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD* pType, Bytes* pBytes);
BOOL ValueExists(LPCWSTR keyPath, LPCWSTR valueName);
BOOL KeyExists(LPCWSTR keyPath);

// Adds a failure unless the value is stored with exactly this type and these
// bytes.
void ExpectStored(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const Bytes& bytes);

// The 4 bytes of a number as the registry stores them.
Bytes DwordBytes(DWORD value);
// Bytes of a UTF-16 text, without (ToBytes) or with its terminator.
Bytes ToBytes(const WString& text);
Bytes ToBytesWithNul(const WString& text);
// Bytes of a multi-string of the given strings, closed by an empty string.
Bytes MultiStringBytes(const std::vector<WString>& strings);

#endif  // TESTS_SUPPORT_STORE_TEST_H
