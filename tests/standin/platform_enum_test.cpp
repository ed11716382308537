// What the differential program (tests/standin/conformance/reg_enum.cpp) cannot hold
// against the registry under Wine: the access RegQueryInfoKeyW needs (Wine
// checks none), the arguments every enumeration refuses, the root that
// RegDeleteKeyW leaves alone, and an index that follows the tree as it
// changes.
#include "standin/platform_test_support.h"

namespace {

class PlatformEnumTest : public StoreTest {};

TEST_F(PlatformEnumTest, KeyInformationNeedsQueryAccess)
{
    Key created;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\child"), &created));
    // KEY_QUERY_VALUE is the right that counts here: asking for the number of subkeys with
    // KEY_ENUMERATE_SUB_KEYS alone is refused.
    struct Row {
        REGSAM access;
        LSTATUS expected;
    } rows[] = {
        {KEY_QUERY_VALUE, ERROR_SUCCESS},
        {KEY_ENUMERATE_SUB_KEYS, ERROR_ACCESS_DENIED},
        {KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {kRead, ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.access);
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &key, row.access));
        DWORD subKeys = kUnset;
        EXPECT_EQ(row.expected, RegQueryInfoKeyW(key.h, NULL, NULL, NULL, &subKeys, NULL, NULL,
                                                 NULL, NULL, NULL, NULL, NULL));
        // BASE has exactly one subkey, child. On a refusal the output must keep the value it was
        // given.
        EXPECT_EQ(row.expected == ERROR_SUCCESS ? 1u : kUnset, subKeys);
    }
}

// Each call breaks one rule and keeps to the others, so the status can be put down to that one
// argument.
TEST_F(PlatformEnumTest, RefusesMissingAndReservedArguments)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\child"), &key));
    WCHAR name[16];
    DWORD cch = 16;
    DWORD reserved = 0;
    BYTE data[4];
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(key.h, 0, NULL, &cch, NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExW(key.h, 0, name, NULL, NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumKeyExW(key.h, 0, name, &cch, &reserved, NULL, NULL, NULL));
    // Data without a count cannot be bounded, so it is refused as an invalid parameter.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumValueW(key.h, 0, name, &cch, NULL, NULL, data, NULL));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumValueW(key.h, 0, NULL, &cch, NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryInfoKeyW(key.h, NULL, NULL, &reserved, NULL, NULL, NULL, NULL, NULL, NULL,
                               NULL, NULL));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyW(key.h, NULL));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegEnumKeyExW(kUnsetKey, 0, name, &cch, NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteKeyW(kUnsetKey, TEXT("x")));
    // None of the refused calls may have written the name length, which several of them were
    // given.
    EXPECT_EQ(16u, cch);
}

// A write denial also covers deletion and stops once it is lifted. The handle taken first stays
// open throughout, to ask about the key after it is gone.
TEST_F(PlatformEnumTest, RootAndDeniedKeysStay)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    // An empty subkey names the key of the handle itself, here the root.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, TEXT("")));
    PlatformTest_DenyKeyAccess(BASE, PLATFORM_DENY_WRITE);
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, BASE));
    PlatformTest_DenyKeyAccess(BASE, 0);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, BASE));
    // The empty name now leads to a key already deleted, which is told apart from one that was not
    // found.
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteKeyW(key.h, TEXT("")));
}

// Deleting the value at index 0 moves the next one to index 0, and a new
// name takes its place in the order at once.
TEST_F(PlatformEnumTest, IndicesFollowTheValuesAsTheyChange)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    const DWORD data = 1;
    // Set out of order, so that "a" at index 0 shows that values are enumerated by name and not by
    // age.
    for (LPCWSTR name : {TEXT("b"), TEXT("c"), TEXT("a")}) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, name, 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&data), 4));
    }
    // Gives the name at an index, or "-" for any failure. On success cch holds the length without
    // the terminator, which is what the WString is built from.
    auto nameAt = [&](DWORD index) {
        WCHAR name[8] = {0};
        DWORD cch = 8;
        LSTATUS status = RegEnumValueW(key.h, index, name, &cch, NULL, NULL, NULL, NULL);
        return status == ERROR_SUCCESS ? WString(name, cch) : WString(TEXT("-"));
    };
    EXPECT_EQ(WString(TEXT("a")), nameAt(0));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.h, TEXT("a")));
    EXPECT_EQ(WString(TEXT("b")), nameAt(0));
    // Only b and c are left, at 0 and 1, so 2 is past the end.
    EXPECT_EQ(WString(TEXT("-")), nameAt(2));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, TEXT("B0"), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&data), 4));
    // The order ignores case: b, B0, c. By plain unit values "B0" would come before "b" and be at
    // index 0.
    EXPECT_EQ(WString(TEXT("B0")), nameAt(1));
}

}  // namespace
