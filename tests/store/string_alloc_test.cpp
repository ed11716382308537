// The allocating string getter, string lists and their release, against a
// registry set up with Win32 calls only.
#include <stddef.h>
#include <string.h>

#include "support/store_test.h"
#include "support/string_list_check.h"

namespace {

// Stores raw bytes under one value name, reads them back through GetSettingStringAlloc and checks
// the result, buffer, byte count and source before FreeSettingBuffer releases the buffer.
// StorePrimary and StoreDefaults fill the session's key and the defaults key, and ReadAlloc makes
// the call with pre-filled outputs. A multi-string can come back as flat terminated bytes or as a
// SettingStringList, a single block holding a count, pointers into itself and the characters. The
// layout tests compare MeasureSettingStringList and the delivered block with sizes written out for
// both pointer widths.
const DWORD kSession = 7;
const DWORD kNoSource = 0xdeadbeef;
// A non-null stand-by value that is compared but must not be dereferenced or freed. It tells an
// output left alone from one set to NULL.
void* const kNoBuffer = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5a5a5a5a));
const BYTE kEmptyMulti[4] = {0, 0, 0, 0};

// The outputs of one call. The struct doesn't release the buffer, so a test that gets one has to
// pass it to FreeSettingBuffer itself.
struct AllocCall {
    DWORD result;
    void* buffer;
    DWORD cbSize;
    DWORD source;
};

AllocCall ReadAlloc(const void* defaultValue, DWORD defaultSize, DWORD form, DWORD flags = 0)
{
    AllocCall call = {0, kNoBuffer, 0xdeadbeef, kNoSource};
    call.result = GetSettingStringAlloc(KEY_SCOPE_CONNECTION, flags, kSession, TEXT(""),
                                        TEST_SESSION_ROOT, NULL, TEXT("AppNames"), defaultValue,
                                        defaultSize, &call.buffer, &call.cbSize, &call.source,
                                        form);
    return call;
}

// Reads count bytes without checking, so the caller must first assert that the buffer is non-null
// and ask for no more than was delivered.
Bytes BufferBytes(const AllocCall& call, size_t count)
{
    const BYTE* begin = static_cast<const BYTE*>(call.buffer);
    return Bytes(begin, begin + count);
}

WString ListString(const SettingStringList* list, DWORD index)
{
    return WString(list->strings[index]);
}

class GetSettingStringAllocTest : public StoreTest {
protected:
    // These helpers return void because a gtest ASSERT can only be used in a function that does.
    static void StorePrimary(DWORD type, const Bytes& bytes)
    {
        ASSERT_EQ(PutValue(TEST_SESSION7_KEY, TEXT("AppNames"), type, bytes.data(),
                           static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    static void StoreDefaults(DWORD type, const Bytes& bytes)
    {
        ASSERT_EQ(PutValue(TEST_DEFAULTS_KEY, TEXT("AppNames"), type, bytes.data(),
                           static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
};

TEST_F(GetSettingStringAllocTest, ReadValuesAreTerminatedInANewBuffer)
{
    // Here cbSize counts bytes with the terminator: an unterminated "abc" grows from 6 to 8. The
    // 3-byte value is padded to 4 and then gets a 2-byte terminator, which makes 6. The REG_DWORD
    // 7 already ends in a zero unit, so nothing is added. One closing NUL is enough even though
    // the multi-string form is asked for.
    struct ReadCase {
        const char* what;
        DWORD type;
        Bytes stored;
        DWORD cbSize;
        Bytes delivered;
    } cases[] = {
        {"terminated string as stored", REG_SZ, ToBytesWithNul(TEXT("abc")), 8,
         ToBytesWithNul(TEXT("abc"))},
        {"unterminated string gets its terminator", REG_SZ, ToBytes(TEXT("abc")), 8,
         ToBytesWithNul(TEXT("abc"))},
        {"0-byte value: an empty string", REG_SZ, {}, 2, Bytes(2, 0)},
        {"odd count: last unit completed, then terminated", REG_BINARY, {0x61, 0, 0x62}, 6,
         {0x61, 0, 0x62, 0, 0, 0}},
        {"multi-string as stored", REG_MULTI_SZ, MultiStringBytes({TEXT("a"), TEXT("b")}), 10,
         MultiStringBytes({TEXT("a"), TEXT("b")})},
        {"REG_DWORD read as its bytes", REG_DWORD, {7, 0, 0, 0}, 4, {7, 0, 0, 0}},
    };
    for (const ReadCase& row : cases) {
        SCOPED_TRACE(row.what);
        DeleteTestTrees();
        StorePrimary(row.type, row.stored);
        AllocCall call = ReadAlloc(kEmptyMulti, 4, STRING_FORM_MULTI);
        ASSERT_EQ(call.result, 0u);
        EXPECT_EQ(call.source, VALUE_SOURCE_PRIMARY);
        EXPECT_EQ(call.cbSize, row.cbSize);
        ASSERT_NE(call.buffer, nullptr);
        EXPECT_EQ(BufferBytes(call, row.delivered.size()), row.delivered);
        EXPECT_EQ(FreeSettingBuffer(call.buffer), 0u);
    }
}

TEST_F(GetSettingStringAllocTest, BuiltInDefaults)
{
    // Three units, 6 bytes with the terminator. A size of 10 leaves 4 zero bytes after the copied
    // text, and a size of 4 has no room for the terminator, so that call fails.
    const WCHAR plain[] = TEXT("ab");
    struct DefaultCase {
        const char* what;
        const void* value;
        DWORD size;
        DWORD form;
        DWORD result;
        BOOL buffer;
        // Still the requested 4 when the plain default does not fit, but 0 when there is no
        // default at all.
        DWORD cbSize;
        Bytes delivered;
    } cases[] = {
        {"no default: no buffer", NULL, 4, STRING_FORM_PLAIN, 0, FALSE, 0, {}},
        {"empty multi-string", kEmptyMulti, 4, STRING_FORM_MULTI, 0, TRUE, 4, Bytes(4, 0)},
        {"plain default fits: copied, size is defaultSize", plain, 10, STRING_FORM_PLAIN, 0, TRUE,
         10, {0x61, 0, 0x62, 0, 0, 0, 0, 0, 0, 0}},
        {"plain default does not fit", plain, 4, STRING_FORM_PLAIN,
         static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), FALSE, 4, {}},
        {"other form: zero-filled, nothing copied", plain, 6, 5, 0, TRUE, 6, Bytes(6, 0)},
    };
    for (const DefaultCase& row : cases) {
        SCOPED_TRACE(row.what);
        AllocCall call = ReadAlloc(row.value, row.size, row.form);
        EXPECT_EQ(call.result, row.result);
        EXPECT_EQ(call.source, VALUE_SOURCE_BUILTIN);
        EXPECT_EQ(call.cbSize, row.cbSize);
        // NULL is expected here, not kNoBuffer, so the getter has to set the pointer even when it
        // delivers no buffer.
        if (!row.buffer) {
            EXPECT_EQ(call.buffer, nullptr);
            continue;
        }
        ASSERT_NE(call.buffer, nullptr);
        EXPECT_EQ(BufferBytes(call, row.delivered.size()), row.delivered);
        EXPECT_EQ(FreeSettingBuffer(call.buffer), 0u);
    }
}

TEST_F(GetSettingStringAllocTest, MarkersAndTheDefaultsKey)
{
    // Stored so that a lookup which went past the marker would return "d" from the defaults key
    // and be noticed.
    StoreDefaults(REG_MULTI_SZ, MultiStringBytes({TEXT("d")}));
    // A marker of any size hides the value, the defaults key's included.
    for (size_t markerSize : {0u, 3u, 64u}) {
        SCOPED_TRACE(markerSize);
        // Size plays no part here, unlike in the number getter, where a REG_NONE of more than 4
        // bytes counts as absent. The non-zero filler would show up if the marker's own bytes
        // reached the buffer, which must hold the zeros of the default.
        StorePrimary(REG_NONE, Bytes(markerSize, 0x11));
        AllocCall call = ReadAlloc(kEmptyMulti, 4, STRING_FORM_MULTI);
        EXPECT_EQ(call.result, 0u);
        EXPECT_EQ(call.source, VALUE_SOURCE_SUPPRESSED);
        EXPECT_EQ(call.cbSize, 4u);
        ASSERT_NE(call.buffer, nullptr);
        EXPECT_EQ(BufferBytes(call, 4), Bytes(4, 0));
        FreeSettingBuffer(call.buffer);
    }

    // The last marker would still suppress the lookup. Clearing the trees removes the defaults
    // value as well, so it is stored again.
    DeleteTestTrees();
    StoreDefaults(REG_MULTI_SZ, MultiStringBytes({TEXT("d")}));
    AllocCall fromDefaults = ReadAlloc(kEmptyMulti, 4, STRING_FORM_MULTI);
    EXPECT_EQ(fromDefaults.source, VALUE_SOURCE_DEFAULTS);
    ASSERT_NE(fromDefaults.buffer, nullptr);
    EXPECT_EQ(BufferBytes(fromDefaults, 6), MultiStringBytes({TEXT("d")}));
    FreeSettingBuffer(fromDefaults.buffer);

    // The registry is the same as for the call before; only the flag moves the source from the
    // defaults key to the built-in value.
    AllocCall skipped = ReadAlloc(kEmptyMulti, 4, STRING_FORM_MULTI, LOOKUP_SKIP_DEFAULTS);
    EXPECT_EQ(skipped.source, VALUE_SOURCE_BUILTIN);
    FreeSettingBuffer(skipped.buffer);

    // At the defaults key REG_NONE is a value found, with no buffer.
    StoreDefaults(REG_NONE, Bytes(5, 0x22));
    // The size is the stored 5 bytes although no buffer comes back, so a caller can't take a
    // non-zero size as proof of a buffer.
    AllocCall none = ReadAlloc(kEmptyMulti, 4, STRING_FORM_MULTI);
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(none.source, VALUE_SOURCE_DEFAULTS);
    EXPECT_EQ(none.buffer, nullptr);
    EXPECT_EQ(none.cbSize, 5u);
}

struct ListCase {
    const char* what;
    Bytes stored;
    std::vector<WString> listed;
};

TEST_F(GetSettingStringAllocTest, ListsHoldTheStringsBeforeTheFirstEmptyOne)
{
    // In the last row the 8 bytes spell "a", NUL, "bc" with no final NUL; the zero bytes that the
    // block keeps after the characters end the second string. An embedded empty string hides what
    // follows it from the list, yet those bytes still count in cbSize.
    const ListCase cases[] = {
        {"two strings", MultiStringBytes({TEXT("a"), TEXT("b")}), {TEXT("a"), TEXT("b")}},
        {"five strings",
         MultiStringBytes({TEXT("one"), TEXT("two"), TEXT("three"), TEXT("four"), TEXT("five")}),
         {TEXT("one"), TEXT("two"), TEXT("three"), TEXT("four"), TEXT("five")}},
        {"an embedded empty string ends the list", MultiStringBytes({TEXT("a"), TEXT(""), TEXT("b")}),
         {TEXT("a")}},
        {"the empty multi-string", MultiStringBytes({}), {}},
        {"cut off without its closing NULs", ToBytesWithNul(TEXT("a")), {TEXT("a")}},
        {"last string cut off, terminated by the block", {0x61, 0, 0, 0, 0x62, 0, 0x63, 0},
         {TEXT("a"), TEXT("bc")}},
    };
    for (const ListCase& row : cases) {
        SCOPED_TRACE(row.what);
        DeleteTestTrees();
        StorePrimary(REG_MULTI_SZ, row.stored);
        AllocCall call = ReadAlloc(kEmptyMulti, 4, STRING_FORM_LIST);
        ASSERT_EQ(call.result, 0u);
        EXPECT_EQ(call.source, VALUE_SOURCE_PRIMARY);
        // The multi-string's byte count, not the list's size.
        EXPECT_EQ(call.cbSize, row.stored.size());
        ASSERT_NE(call.buffer, nullptr);
        EXPECT_EQ(StringListFault(call.buffer, row.stored), "");
        const SettingStringList* list = static_cast<const SettingStringList*>(call.buffer);
        // Has to be fatal: the loop below indexes row.listed by the list's own count.
        ASSERT_EQ(list->count, row.listed.size());
        for (DWORD i = 0; i < list->count; ++i) {
            EXPECT_EQ(ListString(list, i), row.listed[i]);
        }
        EXPECT_EQ(FreeSettingBuffer(call.buffer), 0u);
    }
}

TEST_F(GetSettingStringAllocTest, BuiltInListReportsItsOwnSize)
{
    AllocCall call = ReadAlloc(kEmptyMulti, 4, STRING_FORM_LIST);
    ASSERT_EQ(call.result, 0u);
    EXPECT_EQ(call.source, VALUE_SOURCE_BUILTIN);
    // The count (padded to a pointer's alignment), no pointer, the 4 bytes of
    // the empty multi-string and 16 zero bytes.
    const DWORD expected = sizeof(void*) == 8 ? 28 : 24;
    // On 64-bit that is 4 + 4 of padding + 4 + 16 = 28, on 32-bit 4 + 4 + 16 = 24. A list made
    // from the built-in default reports the whole block, whereas one made from a stored value
    // reports the multi-string's bytes.
    EXPECT_EQ(call.cbSize, expected);
    ASSERT_NE(call.buffer, nullptr);
    EXPECT_EQ(BufferBytes(call, expected), Bytes(expected, 0));
    EXPECT_EQ(FreeSettingBuffer(call.buffer), 0u);
}

// The sizes and offsets of the layout, written out for each pointer width.
struct ListLayout {
    DWORD cbHeader;  // count and pointers
    DWORD cbList;    // the whole block
};

// The block of two strings, "a" and "b": the count, the pointers right after
// it, the 10 bytes of the multi-string, 16 zero bytes.
TEST_F(GetSettingStringAllocTest, ListBlockLayoutOfTwoStrings)
{
    // Header: 8 + 2 * 8 = 24 on 64-bit, 4 + 2 * 4 = 12 on 32-bit. Adding 10 bytes of characters
    // and 16 zero bytes gives 50 and 38.
    const ListLayout layout = sizeof(void*) == 8 ? ListLayout{24, 50} : ListLayout{12, 38};
    const Bytes ab = MultiStringBytes({TEXT("a"), TEXT("b")});
    DWORD cbHeader = 0;
    const DWORD cbList = MeasureSettingStringList(ab.data(), static_cast<DWORD>(ab.size()), &cbHeader);
    EXPECT_EQ(cbHeader, layout.cbHeader);
    EXPECT_EQ(cbList, layout.cbList);

    StorePrimary(REG_MULTI_SZ, ab);
    AllocCall call = ReadAlloc(kEmptyMulti, 4, STRING_FORM_LIST);
    ASSERT_EQ(call.result, 0u);
    ASSERT_NE(call.buffer, nullptr);
    const BYTE* block = static_cast<const BYTE*>(call.buffer);
    EXPECT_EQ(Bytes(block + layout.cbHeader, block + layout.cbHeader + 10), ab);
    EXPECT_EQ(Bytes(block + layout.cbHeader + 10, block + layout.cbList), Bytes(16, 0));
    DWORD count = 0;
    memcpy(&count, block, sizeof(count));
    EXPECT_EQ(count, 2u);
    // The pointers as stored, at their offsets: the count's 4 bytes, padded
    // to 8 on 64-bit builds, then one pointer after the other.
    const size_t firstPointer = sizeof(void*) == 8 ? 8 : 4;
    const BYTE* pointers[2];
    // Copied out as raw bytes at a computed offset instead of through SettingStringList, so the
    // test pins the layout itself and not just what the struct declaration says.
    memcpy(pointers, block + firstPointer, sizeof(pointers));
    EXPECT_EQ(pointers[0], block + layout.cbHeader);
    // "a" and its NUL take two 2-byte units, so "b" starts 4 bytes further on. Both pointers lead
    // into the block, so it can't be moved by a plain byte copy without leaving them pointing at
    // the old place.
    EXPECT_EQ(pointers[1], block + layout.cbHeader + 4);
    EXPECT_EQ(FreeSettingBuffer(call.buffer), 0u);
}

TEST_F(GetSettingStringAllocTest, FiveStringsPutTheCharactersAfterFivePointers)
{
    // Header: 8 + 5 * 8 = 48 or 4 + 5 * 4 = 24. The characters take 22 bytes: five strings of 4
    // bytes each plus the 2-byte closing NUL.
    const ListLayout layout = sizeof(void*) == 8 ? ListLayout{48, 48 + 22 + 16}
                                                 : ListLayout{24, 24 + 22 + 16};
    const Bytes five = MultiStringBytes({TEXT("1"), TEXT("2"), TEXT("3"), TEXT("4"), TEXT("5")});
    DWORD cbHeader = 0;
    DWORD cbList = MeasureSettingStringList(five.data(), static_cast<DWORD>(five.size()), &cbHeader);
    EXPECT_EQ(cbHeader, layout.cbHeader);
    EXPECT_EQ(cbList, layout.cbList);
}

TEST_F(GetSettingStringAllocTest, MissingRequiredArgumentsWriteNothing)
{
    // Shared by all rows without a reset, because no row may write to them; a stray write would
    // fail its own row and the ones after it.
    void* buffer = kNoBuffer;
    DWORD cbSize = 0xdeadbeef;
    DWORD source = kNoSource;
    struct ArgCase {
        const char* what;
        LPCWSTR subkey;
        LPCWSTR valueName;
        void** ppBuffer;
        DWORD* pcbSize;
    } cases[] = {
        {"subkey", NULL, TEXT("AppNames"), &buffer, &cbSize},
        {"valueName", TEXT(""), NULL, &buffer, &cbSize},
        {"ppBuffer", TEXT(""), TEXT("AppNames"), NULL, &cbSize},
        {"pcbSize", TEXT(""), TEXT("AppNames"), &buffer, NULL},
    };
    for (const ArgCase& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(GetSettingStringAlloc(KEY_SCOPE_CONNECTION, 0, kSession, row.subkey,
                                        TEST_SESSION_ROOT, NULL, row.valueName, kEmptyMulti, 4,
                                        row.ppBuffer, row.pcbSize, &source, STRING_FORM_MULTI),
                  static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(buffer, kNoBuffer);
        EXPECT_EQ(cbSize, 0xdeadbeef);
        EXPECT_EQ(source, kNoSource);
    }
}

TEST_F(GetSettingStringAllocTest, FreeingNothingSucceeds)
{
    // Lets a caller release whatever pointer it got back, including the NULL of a call that
    // succeeded without a buffer.
    EXPECT_EQ(FreeSettingBuffer(NULL), 0u);
}

}  // namespace
