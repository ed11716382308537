// What the differential program (tests/standin/conformance/reg_enum.cpp) cannot hold
// against the registry under Wine: the access RegQueryInfoKeyW needs (Wine
// checks none), the arguments every enumeration refuses, the root that
// RegDeleteKeyW leaves alone, and the order values are listed in, where Wine
// departs from Windows.
#include "standin/platform_test_support.h"

#include <set>
#include <string>
#include <vector>

namespace {

class PlatformEnumTest : public StoreTest {};

// The names an enumeration (RegEnumValueW or RegEnumKeyExW) lists under key, in
// its order and apart by spaces; it must end on ERROR_NO_MORE_ITEMS.
template <typename Enumerate>
WString Listed(HKEY key, Enumerate enumerate)
{
    WString all;
    for (DWORD index = 0;; ++index) {
        WCHAR name[8] = {0};
        DWORD cch = 8;
        const LSTATUS status = enumerate(key, index, name, &cch, NULL, NULL, NULL, NULL);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, status);
            return all;
        }
        all.append(all.empty() ? 0 : 1, u' ').append(name, cch);
    }
}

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

// Values are listed in the order they were first written, as Windows lists
// them (Wine sorts them by name): a value written again keeps its place, a
// deleted one leaves a gap the later ones close, and one written anew, even
// under a name deleted before, comes last.
TEST_F(PlatformEnumTest, ValuesKeepTheOrderTheyWereWrittenIn)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    const DWORD data = 1;
    auto set = [&](LPCWSTR name) {
        return RegSetValueExW(key.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
    };
    auto names = [&] { return Listed(key.h, RegEnumValueW); };
    for (LPCWSTR name : {TEXT("b"), TEXT("c"), TEXT("a"), TEXT("B0")}) {
        ASSERT_EQ(ERROR_SUCCESS, set(name));
    }
    EXPECT_EQ(WString(TEXT("b c a B0")), names());
    ASSERT_EQ(ERROR_SUCCESS, set(TEXT("C")));
    EXPECT_EQ(WString(TEXT("b c a B0")), names()) << "rewritten in place, under its first case";
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.h, TEXT("b")));
    EXPECT_EQ(WString(TEXT("c a B0")), names());
    ASSERT_EQ(ERROR_SUCCESS, set(TEXT("B")));
    EXPECT_EQ(WString(TEXT("c a B0 B")), names());
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.h, TEXT("a")));
    ASSERT_EQ(ERROR_SUCCESS, set(TEXT("d")));
    EXPECT_EQ(WString(TEXT("c B0 B d")), names());

    // Lookup by name still finds every value after the positions moved.
    for (LPCWSTR name : {TEXT("C"), TEXT("b0"), TEXT("b"), TEXT("D")}) {
        SCOPED_TRACE(testing::PrintToString(WString(name)));
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, name, NULL, NULL, NULL, NULL));
    }
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.h, TEXT("a"), NULL, NULL, NULL, NULL));

    // Subkeys stay sorted by name, whatever the order they were made in.
    for (LPCWSTR name : {TEXT("y"), TEXT("X"), TEXT("z")}) {
        Key child;
        ASSERT_EQ(ERROR_SUCCESS, Create(key.h, name, &child));
    }
    WString keys;
    WCHAR name[8];
    DWORD cch = 8;
    for (DWORD index = 0; RegEnumKeyExW(key.h, index, name, &cch, NULL, NULL, NULL, NULL) ==
                          ERROR_SUCCESS;
         ++index, cch = 8) {
        keys.append(name, cch);
    }
    EXPECT_EQ(WString(TEXT("Xyz")), keys);
}

// A key's subkeys are listed by name at every enumeration, however creations,
// deletions and enumerations follow one another: the index always counts in
// the order of the keys there are now.
TEST_F(PlatformEnumTest, SubkeysListInNameOrderBetweenChanges)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    auto create = [&](LPCWSTR name) {
        Key child;
        return Create(key.h, name, &child);
    };
    auto names = [&] { return Listed(key.h, RegEnumKeyExW); };
    // Numbers in the order a hive lists sessions, which is not name order.
    for (LPCWSTR name : {TEXT("1"), TEXT("2"), TEXT("3"), TEXT("10"), TEXT("11"), TEXT("20")}) {
        ASSERT_EQ(ERROR_SUCCESS, create(name));
    }
    EXPECT_EQ(WString(TEXT("1 10 11 2 20 3")), names());
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key.h, TEXT("10")));
    EXPECT_EQ(WString(TEXT("1 11 2 20 3")), names()) << "deleted after an enumeration";
    ASSERT_EQ(ERROR_SUCCESS, create(TEXT("0")));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key.h, TEXT("2")));
    ASSERT_EQ(ERROR_SUCCESS, create(TEXT("A")));
    EXPECT_EQ(WString(TEXT("0 1 11 20 3 A")), names()) << "created and deleted in between";

    // An index read, a key made before it, and the next index sees the key
    // that moved up.
    WCHAR name[8];
    DWORD cch = 8;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key.h, 0, name, &cch, NULL, NULL, NULL, NULL));
    EXPECT_EQ(WString(TEXT("0")), WString(name, cch));
    ASSERT_EQ(ERROR_SUCCESS, create(TEXT("00")));
    cch = 8;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key.h, 1, name, &cch, NULL, NULL, NULL, NULL));
    EXPECT_EQ(WString(TEXT("00")), WString(name, cch));
    cch = 8;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key.h, 7, name, &cch, NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key.h, NULL));
    EXPECT_EQ(WString(), names());
}

// Many keys in the order a hive lists sessions, some deleted on the way and
// the list read now and then: every listing is the keys there are, in name
// order (for names of digits, the order of their units).
TEST_F(PlatformEnumTest, ManySubkeysListInNameOrder)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    std::set<WString> expected;
    auto listed = [&] {
        std::vector<WString> all;
        WCHAR name[16];
        DWORD cch = 16;
        for (DWORD index = 0; RegEnumKeyExW(key.h, index, name, &cch, NULL, NULL, NULL, NULL) ==
                              ERROR_SUCCESS;
             ++index, cch = 16) {
            all.emplace_back(name, cch);
        }
        return all;
    };
    for (int number = 1; number <= 700; ++number) {
        const std::string digits = std::to_string(number);
        const WString name(digits.begin(), digits.end());
        Key child;
        ASSERT_EQ(ERROR_SUCCESS, Create(key.h, name.c_str(), &child));
        expected.insert(name);
        if (number % 7 == 0) {
            const std::string earlier = std::to_string(number / 2);
            const WString gone(earlier.begin(), earlier.end());
            if (expected.erase(gone) != 0) {
                ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key.h, gone.c_str()));
            }
        }
        if (number % 97 == 0 || number == 700) {
            SCOPED_TRACE(number);
            ASSERT_EQ(std::vector<WString>(expected.begin(), expected.end()), listed());
        }
    }
    // Each one is found by its name after the merges.
    for (const WString& name : expected) {
        Key child;
        ASSERT_EQ(ERROR_SUCCESS, Open(key.h, name.c_str(), &child, kRead));
    }
}

}  // namespace
