// The stand-in registry against the behaviour of the real one: the query
// table and the read-time terminator, exact bytes, names, path forms, key
// creation, access through a handle, deleted keys and closing.
#include <cstring>
#include <string>
#include <vector>

#include "standin/platform_test_support.h"

namespace {

// The cast through LONG makes the number negative, so widening it to a 64-bit ULONG_PTR fills the
// upper half with ones: 0xFFFFFFFF80000001, the form the Windows headers give HKEY_CURRENT_USER.
// Without it the handle would be a different value on 64-bit builds.
const HKEY kCurrentUser = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001)));

// Stores exactly the bytes given, adding no terminator; the count comes from the vector, so an
// empty one makes a 0-byte value. Returns the status for the caller to assert on.
LSTATUS Set(HKEY key, LPCWSTR name, DWORD type, const Bytes& bytes)
{
    return RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Builds names that sit just on or just past a length limit, such as 255 and 256 units for a key
// or 16383 and 16384 for a value.
WString Repeat(WCHAR unit, size_t count)
{
    return WString(count, unit);
}

// For traces: the path with every unit beyond ASCII shown as '?'.
std::string Narrow(LPCWSTR text)
{
    std::string narrow;
    for (; *text != 0; ++text) {
        // The cast loses nothing, since only units below 0x80 reach it. One character comes out
        // per unit, so the result is as long as the path and a surrogate pair shows as two
        // question marks.
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

// Buffers are compared as this text so that a mismatch prints readable bytes. Each byte gives two
// digits and a space, high half first: {0x61, 0} becomes "61 00 ".
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (BYTE b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

class PlatformRegistryTest : public StoreTest {};

// One call to RegQueryValueExW and all it should leave behind. The pass flags choose between a
// real pointer and NULL for the matching argument.
struct QueryCase {
    const char* name;
    LPCWSTR valueName;
    bool passBuffer;
    bool passCount;
    // The size claimed for the buffer. It must not exceed 10, the real size of the buffer the test
    // passes; it is ignored when passCount is false.
    DWORD countIn;
    bool passReserved;
    LSTATUS expected;
    DWORD expectedCount;  // kUnset: left untouched
    DWORD expectedType;   // kUnset: left untouched
    Bytes expectedBuffer;  // the whole 10-byte buffer afterwards
};

// The value is "abc" as REG_SZ in 6 bytes, without a terminator.
TEST_F(PlatformRegistryTest, QueryAnswersEveryFormOfCall)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    ASSERT_EQ(ERROR_SUCCESS, Set(key.h, TEXT("Text"), REG_SZ, ToBytes(TEXT("abc"))));

    // The expected images of the 10-byte buffer. A position holding kFill is one the call must not
    // have written, so a refused or short call has to leave all ten as they were.
    const Bytes untouched(10, kFill);
    const Bytes abc = {0x61, 0, 0x62, 0, 0x63, 0, kFill, kFill, kFill, kFill};
    const Bytes abcTerminated = {0x61, 0, 0x62, 0, 0x63, 0, 0, 0, kFill, kFill};
    // The six stored bytes decide the rows: 5 is too small and reports 6 as the size needed, 6
    // fits, 7 leaves one spare byte, too little for a 2-byte terminator, and 8 leaves room for it.
    // The returned count stays 6 even when the terminator is added. An absent name reports 0
    // without a buffer but leaves the count alone with one.
    const QueryCase cases[] = {
        {"size query", TEXT("Text"), false, true, 1, false, ERROR_SUCCESS, 6, REG_SZ, untouched},
        {"existence check", TEXT("Text"), false, false, 0, false, ERROR_SUCCESS, kUnset, REG_SZ, untouched},
        {"no room", TEXT("Text"), true, true, 0, false, ERROR_MORE_DATA, 6, REG_SZ, untouched},
        {"one byte short", TEXT("Text"), true, true, 5, false, ERROR_MORE_DATA, 6, REG_SZ, untouched},
        {"exact fit", TEXT("Text"), true, true, 6, false, ERROR_SUCCESS, 6, REG_SZ, abc},
        {"one spare byte: no terminator", TEXT("Text"), true, true, 7, false, ERROR_SUCCESS, 6, REG_SZ, abc},
        {"two spare bytes: terminator", TEXT("Text"), true, true, 8, false, ERROR_SUCCESS, 6, REG_SZ, abcTerminated},
        {"name in other case", TEXT("tEXT"), true, true, 10, false, ERROR_SUCCESS, 6, REG_SZ, abcTerminated},
        {"absent, no buffer", TEXT("None"), false, true, 4, false, ERROR_FILE_NOT_FOUND, 0, kUnset, untouched},
        {"absent, buffer", TEXT("None"), true, true, 4, false, ERROR_FILE_NOT_FOUND, 4, kUnset, untouched},
        {"absent, nothing passed", TEXT("None"), false, false, 0, false, ERROR_FILE_NOT_FOUND, kUnset, kUnset, untouched},
        {"buffer without count", TEXT("Text"), true, false, 0, false, ERROR_INVALID_PARAMETER, kUnset, kUnset, untouched},
        {"reserved pointer", TEXT("Text"), true, true, 10, true, ERROR_INVALID_PARAMETER, 10, kUnset, untouched},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(10, kFill);
        // When no count is passed, the variable keeps kUnset, which is also what such rows expect.
        DWORD count = c.passCount ? c.countIn : kUnset;
        // Starts at a marker rather than 0, so that a type written by a failing call would show.
        DWORD type = kUnset;
        DWORD reserved = 0;
        EXPECT_EQ(c.expected, RegQueryValueExW(key.h, c.valueName, c.passReserved ? &reserved : NULL,
                                               &type, c.passBuffer ? buffer.data() : NULL,
                                               c.passCount ? &count : NULL));
        EXPECT_EQ(c.expectedCount, c.passCount ? count : kUnset);
        EXPECT_EQ(c.expectedType, type);
        // The whole buffer is compared, not only the bytes counted, so a write past the reported
        // size is caught too.
        EXPECT_EQ(Hex(c.expectedBuffer), Hex(buffer));
    }
}

// One stored value and the buffer it leaves when read back successfully. The capacity is what the
// call is told; the buffer is 10 bytes in truth, so capacity must stay within that.
struct TerminatorCase {
    const char* name;
    DWORD type;
    Bytes stored;
    DWORD capacity;
    Bytes expectedBuffer;  // the first 10 bytes of the caller's buffer
};

TEST_F(PlatformRegistryTest, StringsReadWithRoomToSpareComeBackTerminated)
{
    const BYTE F = kFill;
    // A terminator goes in right after the stored bytes, even at an odd offset: 3 bytes read with
    // room for 5 get zeros at offsets 3 and 4. The last stored unit decides whether one is needed:
    // {0x61, 0, 0, 0} ends in a zero unit and gets nothing more, while {0, 0x61} is the unit
    // 0x6100, not zero despite its zero low byte, and does get one.
    const TerminatorCase cases[] = {
        {"REG_SZ", REG_SZ, {0x61, 0, 0x62, 0}, 10, {0x61, 0, 0x62, 0, 0, 0, F, F, F, F}},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, {0x61, 0, 0x62, 0}, 6, {0x61, 0, 0x62, 0, 0, 0, F, F, F, F}},
        {"REG_MULTI_SZ", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0}, 8, {0x61, 0, 0, 0, 0x62, 0, 0, 0, F, F}},
        {"already terminated", REG_SZ, {0x61, 0, 0, 0}, 10, {0x61, 0, 0, 0, F, F, F, F, F, F}},
        {"odd count: at the odd offset", REG_SZ, {0x61, 0, 0x62}, 5, {0x61, 0, 0x62, 0, 0, F, F, F, F, F}},
        {"one byte", REG_SZ, {0x61}, 3, {0x61, 0, 0, F, F, F, F, F, F, F}},
        {"last unit 0x6100", REG_SZ, {0, 0x61}, 4, {0, 0x61, 0, 0, F, F, F, F, F, F}},
        {"zero bytes: nothing added", REG_SZ, {}, 10, {F, F, F, F, F, F, F, F, F, F}},
        {"REG_BINARY: nothing added", REG_BINARY, {0x61, 0, 0x62, 0}, 10, {0x61, 0, 0x62, 0, F, F, F, F, F, F}},
        {"REG_DWORD: nothing added", REG_DWORD, {1, 2, 3, 4}, 10, {1, 2, 3, 4, F, F, F, F, F, F}},
    };
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    for (const TerminatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same value is rewritten by each row, so the type and length of the row before must
        // be fully replaced.
        ASSERT_EQ(ERROR_SUCCESS, Set(key.h, TEXT("V"), c.type, c.stored));
        Bytes buffer(10, kFill);
        // Goes in as the capacity and comes out as the stored size, so it has to be set again for
        // each row.
        DWORD count = c.capacity;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, TEXT("V"), NULL, NULL, buffer.data(), &count));
        // The terminator is never part of the reported size; a caller who relies on the count
        // alone sees the stored length.
        EXPECT_EQ(c.stored.size(), count);
        EXPECT_EQ(Hex(c.expectedBuffer), Hex(buffer));
    }
}

// A type and a byte string that must come back unchanged, however badly the two match.
struct BytesCase {
    const char* name;
    DWORD type;
    Bytes bytes;
};

// No terminator is added or removed, and no size is checked against a type;
// a value rewritten with another type takes the new type and bytes.
TEST_F(PlatformRegistryTest, ValuesKeepTheirTypeAndExactBytes)
{
    Bytes large(100000);
    for (size_t i = 0; i < large.size(); ++i) {
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so data
        // shifted by a single byte does not compare equal. For example, index 37 gives 259, stored
        // as 3.
        large[i] = static_cast<BYTE>(i * 7);
    }
    // The order of the rows matters: they all write the value "Exact" over the previous one. The
    // last shrinks it from 100000 bytes to 2, where a leftover length or type would show.
    const BytesCase cases[] = {
        {"0-byte REG_SZ", REG_SZ, {}},
        {"odd REG_SZ without terminator", REG_SZ, {0x61, 0, 0x62, 0, 0x63}},
        {"REG_SZ with embedded NUL", REG_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0}},
        {"2-byte REG_DWORD", REG_DWORD, {1, 2}},
        {"8-byte REG_DWORD", REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"4-byte REG_NONE", REG_NONE, {9, 9, 9, 9}},
        {"unknown type", 0x1234, {1}},
        {"large REG_BINARY", REG_BINARY, large},
        {"back to a short REG_SZ", REG_SZ, {0x61, 0}},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ERROR_SUCCESS,
                  PutValue(BASE, TEXT("Exact"), c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())));
        DWORD type = kUnset;
        Bytes read;
        ASSERT_TRUE(GetRawValue(BASE, TEXT("Exact"), &type, &read));
        EXPECT_EQ(c.type, type);
        // Compared as a plain condition so that a failure reports the size read instead of
        // printing the contents of both vectors.
        EXPECT_TRUE(c.bytes == read) << read.size() << " bytes read";
    }
}

TEST_F(PlatformRegistryTest, NullDataNamesAndNameLengths)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    const DWORD one = 1;

    // NULL data: with 0 bytes a 0-byte value, with more nothing is stored.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, TEXT("Empty"), 0, REG_BINARY, NULL, 0));
    // Preset to a marker, so that the 0 expected below proves the call wrote it.
    DWORD count = kUnset;
    DWORD type = kUnset;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, TEXT("Empty"), NULL, &type, NULL, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, TEXT("Kept"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    // The refused write names another type than the stored one, so the read below can tell whether
    // the type was changed even though the data was not. Both must still be those of the
    // REG_DWORD.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key.h, TEXT("Kept"), 0, REG_SZ, NULL, 4));
    // The same refusal for a name that does not exist yet: it must not leave a new, empty value
    // behind.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key.h, TEXT("Never"), 0, REG_SZ, NULL, 1));
    EXPECT_FALSE(ValueExists(BASE, TEXT("Never")));
    DWORD stored = kUnset;
    Bytes read;
    ASSERT_TRUE(GetRawValue(BASE, TEXT("Kept"), &type, &read));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(4u, read.size());

    // NULL and "" both name the key's unnamed value.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, NULL, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    // The value was written under NULL and is read under "". The count is input as well as output,
    // so it must hold the buffer's size again before the call.
    count = sizeof(stored);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, TEXT(""), NULL, NULL, reinterpret_cast<BYTE*>(&stored), &count));
    EXPECT_EQ(1u, stored);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.h, TEXT("")));
    // Deleted under "" and looked for under NULL, which checks the same equivalence in the other
    // direction.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.h, NULL, NULL, NULL, NULL, NULL));

    // Value names up to 16383 units; a longer one is refused on set and
    // not found on query and delete.
    const WString longest = Repeat(TEXT('n'), 16383);
    const WString tooLong = Repeat(TEXT('n'), 16384);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, longest.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, longest.c_str(), NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(key.h, tooLong.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    // As for a name that is merely absent, a query without a buffer sets the count to 0.
    count = kUnset;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key.h, tooLong.c_str(), NULL, NULL, NULL, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key.h, tooLong.c_str()));
    // Removing the longest name once works and a second time does not find it, so the limit
    // applies alike to set, query and delete.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.h, longest.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key.h, longest.c_str()));
}

// Two spellings and whether they name the same key or value.
struct NameCase {
    LPCWSTR created;
    LPCWSTR lookedUp;
    bool same;
};

TEST_F(PlatformRegistryTest, NamesCompareWithoutCaseBeyondAscii)
{
    // Names match unit by unit, with no expansion: "ß" is one unit and "SS" two, so they cannot be
    // equal, and "ß" stays as it is in the other-case form of "Größe". Accents count, so "a" and
    // "ä" differ.
    const NameCase cases[] = {
        {TEXT("Connection"), TEXT("CONNECTION"), true},
        {TEXT("Größe"), TEXT("GRÖßE"), true},
        {TEXT("Łódź Ÿ"), TEXT("łÓDŹ ÿ"), true},
        {TEXT("σίγμα"), TEXT("ΣΊΓΜΑ"), true},
        {TEXT("ƀǆἀⓐⅰ"), TEXT("ɃǄἈⒶⅠ"), true},
        {TEXT("Привет Ёж"), TEXT("пРИВЕТ ёЖ"), true},
        {TEXT("ａｂｃ"), TEXT("ＡＢＣ"), true},
        {TEXT("Größe"), TEXT("GROSSE"), false},
        {TEXT("a"), TEXT("ä"), false},
        {TEXT("ß"), TEXT("SS"), false},
        // Final sigma, the micro sign and title-case ǅ name apart.
        {TEXT("ς"), TEXT("σ"), false},
        {TEXT("µ"), TEXT("μ"), false},
        {TEXT("ǅ"), TEXT("ǆ"), false},
        {TEXT("key1"), TEXT("key2"), false},
    };
    const DWORD one = 1;
    for (const NameCase& c : cases) {
        // The units are traced in hex because most of these names are not ASCII and would not
        // print reliably.
        SCOPED_TRACE(Hex(ToBytes(c.created)) + "/ " + Hex(ToBytes(c.lookedUp)));
        // Starts each row afresh, so that a key left by an earlier row cannot answer this row's
        // lookup.
        DeleteTestTrees();
        const WString created = WString(BASE TEXT("\\")) + c.created;
        const WString lookedUp = WString(BASE TEXT("\\")) + c.lookedUp;
        // One call makes both things to look up: a key of this name and, inside it, a value of the
        // same name.
        ASSERT_EQ(ERROR_SUCCESS, PutDword(created.c_str(), c.created, one));
        // The double negation turns the helper's answer into a plain bool, so that it compares
        // with the expected one as true or false whatever nonzero value it has.
        EXPECT_EQ(c.same, !!KeyExists(lookedUp.c_str()));
        EXPECT_EQ(c.same, !!ValueExists(created.c_str(), c.lookedUp));
    }
}

// A key's few children and values are looked through in turn, many are
// searched by hash: either way every sibling is found by a name in another
// case, and a name one unit longer or shorter than a sibling's is not.
TEST_F(PlatformRegistryTest, NamesAreFoundAmongFewOrManySiblings)
{
    // Sizes from a single sibling up to 40, with 8 and 9 as neighbours. Forty is more than the
    // alphabet, so both suffix letters vary.
    const size_t counts[] = {1, 8, 9, 40};
    for (size_t count : counts) {
        SCOPED_TRACE(count);
        DeleteTestTrees();
        const WString parent = WString(BASE TEXT("\\Siblings"));
        // Names of one length, so that none is another cut short.
        std::vector<WString> names;
        for (size_t i = 0; i < count; ++i) {
            // Two letters count in base 26: index 0 ends in "aa", 25 in "az" and 27 in "bb". Every
            // name is thus six units long and different from the others.
            names.push_back(WString(TEXT("Näme")) + static_cast<WCHAR>(TEXT('a') + i / 26) +
                            static_cast<WCHAR>(TEXT('a') + i % 26));
        }
        for (const WString& name : names) {
            // Each name is used twice, for a child key of the parent and for a value in the
            // parent, so both kinds of lookup face the same number of names.
            ASSERT_EQ(ERROR_SUCCESS, PutDword((parent + TEXT("\\") + name).c_str(), TEXT("v"), 1));
            ASSERT_EQ(ERROR_SUCCESS, PutDword(parent.c_str(), name.c_str(), 1));
        }
        for (const WString& name : names) {
            // The first four units are replaced by their capital form, including the non-ASCII
            // one, and the two suffix letters are capitalized below by subtracting 0x20, as from
            // 0x61 'a' to 0x41 'A'.
            WString upper = TEXT("NÄME") + name.substr(4);
            upper[4] = static_cast<WCHAR>(upper[4] - 0x20);
            upper[5] = static_cast<WCHAR>(upper[5] - 0x20);
            // The backslash at the end also checks that a trailing separator does not become part
            // of the name searched for.
            EXPECT_TRUE(KeyExists((parent + TEXT("\\") + upper + TEXT("\\")).c_str()));
            EXPECT_TRUE(ValueExists(parent.c_str(), upper.c_str()));
            EXPECT_FALSE(KeyExists((parent + TEXT("\\") + name + TEXT("x")).c_str()));
            EXPECT_FALSE(ValueExists(parent.c_str(), (name + TEXT("x")).c_str()));
            // Five units, while all siblings have six, so it can match none of them; the
            // seven-unit name above cannot either.
            const WString shorter = name.substr(0, name.size() - 1);
            EXPECT_FALSE(KeyExists((parent + TEXT("\\") + shorter).c_str()));
            EXPECT_FALSE(ValueExists(parent.c_str(), shorter.c_str()));
        }
    }
}

// A path and the status that opening or creating it must return.
struct PathCase {
    LPCWSTR path;
    LSTATUS expected;
};

// Software\Velmora\Platform\A\B exists.
TEST_F(PlatformRegistryTest, PathForms)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\A\\B"), TEXT("V"), 1));
    const WString longest = WString(BASE TEXT("\\")) + Repeat(TEXT('x'), 255);
    // The component that is too long stands in the middle here, with a valid one after it. The
    // limit is 255 units for one component, not for the whole path.
    const WString tooLong = WString(BASE TEXT("\\")) + Repeat(TEXT('x'), 256) + TEXT("\\B");
    // Past a key that is missing, and past one that exists.
    const WString tooLongLater = WString(BASE TEXT("\\X\\")) + Repeat(TEXT('x'), 256);
    const WString tooLongLast = WString(BASE TEXT("\\A\\B\\")) + Repeat(TEXT('x'), 256);
    // Separators may be doubled or trail, but a path may not begin with one. A component of 256
    // units is refused even behind the missing key X, where the answer would otherwise be that the
    // path was not found. The names ".", ".." and "A/B" have no special meaning and simply do not
    // exist. Some rows point into the strings above, which must outlive the table.
    const PathCase cases[] = {
        {BASE TEXT("\\A\\B"), ERROR_SUCCESS},
        {BASE TEXT("\\A\\B\\"), ERROR_SUCCESS},
        {BASE TEXT("\\A\\\\B"), ERROR_SUCCESS},
        {BASE TEXT("\\\\A\\B\\\\"), ERROR_SUCCESS},
        {TEXT("\\") BASE TEXT("\\A\\B"), ERROR_BAD_PATHNAME},
        {TEXT("\\\\") BASE TEXT("\\A\\B"), ERROR_BAD_PATHNAME},
        {TEXT("\\"), ERROR_BAD_PATHNAME},
        {tooLong.c_str(), ERROR_INVALID_PARAMETER},
        {tooLongLater.c_str(), ERROR_INVALID_PARAMETER},
        {tooLongLast.c_str(), ERROR_INVALID_PARAMETER},
        {longest.c_str(), ERROR_FILE_NOT_FOUND},
        {BASE TEXT("\\A\\C"), ERROR_FILE_NOT_FOUND},
        {BASE TEXT("\\X\\B"), ERROR_FILE_NOT_FOUND},
        {BASE TEXT("\\A\\B\\."), ERROR_FILE_NOT_FOUND},
        {BASE TEXT("\\A\\..\\A\\B"), ERROR_FILE_NOT_FOUND},
        {BASE TEXT("\\A/B"), ERROR_FILE_NOT_FOUND},
    };
    for (const PathCase& c : cases) {
        // Cut to 60 characters because some paths hold components of over 250 units.
        SCOPED_TRACE(Narrow(c.path).substr(0, 60));
        Key key;
        // Preset to a value that is not the expected one, so that kNoKey afterwards proves a
        // failed open cleared the handle.
        key.h = kUnsetKey;
        EXPECT_EQ(c.expected, Open(HKEY_LOCAL_MACHINE, c.path, &key));
        if (c.expected != ERROR_SUCCESS) {
            EXPECT_EQ(kNoKey, key.h);
        } else {
            // Only A\B was given the value V, so finding it shows that the path led to that very
            // key and not to one of its ancestors.
            EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, TEXT("V"), NULL, NULL, NULL, NULL));
        }
    }
}

TEST_F(PlatformRegistryTest, EmptyPathOpensTheParent)
{
    Key root;
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, NULL, &root));
    // An empty path on the predefined root gives back the root itself. No handle is made for it,
    // which is why the count below stays 0.
    EXPECT_EQ(HKEY_LOCAL_MACHINE, root.h);
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, TEXT(""), &root));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, root.h);
    EXPECT_EQ(0u, PlatformTest_OpenKeyCount());

    // Through a handle: another handle to the same key, closed on its own.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    Key parent;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &parent));
    Key same;
    ASSERT_EQ(ERROR_SUCCESS, Open(parent.h, TEXT(""), &same));
    // On an ordinary handle the same empty path does make a new handle, and both are counted.
    EXPECT_NE(parent.h, same.h);
    EXPECT_EQ(2u, PlatformTest_OpenKeyCount());
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent.h));
    // The handle is closed already, so its holder must not keep the stale value.
    parent.h = NULL;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(same.h, TEXT("V"), NULL, NULL, NULL, NULL));
}

TEST_F(PlatformRegistryTest, CreateMakesEveryMissingKeyOrNothing)
{
    DWORD disposition = kUnset;
    {
        Key key;
        // Three levels are missing at once and the path ends in a separator; the disposition still
        // reports one new key.
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\N1\\N2\\N3\\"), &key, kAll, &disposition));
        EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    }
    EXPECT_TRUE(KeyExists(BASE TEXT("\\N1\\N2")));
    {
        Key key;
        disposition = kUnset;
        // The same path in another case and with a doubled separator must find the existing keys,
        // not make a second set.
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\n1\\N2\\\\n3"), &key, kAll, &disposition));
        EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    }
    {
        // Through a handle, and without a disposition pointer.
        Key parent;
        Key child;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\N1"), &parent));
        ASSERT_EQ(ERROR_SUCCESS, Create(parent.h, TEXT("M1\\M2"), &child));
    }
    EXPECT_TRUE(KeyExists(BASE TEXT("\\N1\\M1\\M2")));

    // A bad component anywhere leaves the tree as it was.
    const WString tooLong = WString(BASE TEXT("\\New\\Newer\\")) + Repeat(TEXT('x'), 256);
    const PathCase failures[] = {
        {tooLong.c_str(), ERROR_INVALID_PARAMETER},
        {TEXT("\\") BASE TEXT("\\New"), ERROR_BAD_PATHNAME},
    };
    for (const PathCase& c : failures) {
        SCOPED_TRACE(c.expected);
        Key key;
        key.h = kUnsetKey;
        // Preset so that the check below can tell that a failed create leaves the disposition
        // alone, although it does clear the handle.
        disposition = kUnset;
        EXPECT_EQ(c.expected, Create(HKEY_LOCAL_MACHINE, c.path, &key, kAll, &disposition));
        EXPECT_EQ(kNoKey, key.h);
        EXPECT_EQ(kUnset, disposition);
        // New comes before the bad component and is valid by itself, so a create that made keys
        // while walking the path would leave it behind.
        EXPECT_FALSE(KeyExists(BASE TEXT("\\New")));
    }
}

TEST_F(PlatformRegistryTest, OnlyLocalMachineAndOpenHandlesAreKeys)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    Key closed;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &closed));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(closed.h));
    // Another predefined root, NULL, two numbers no open returned, and a handle that was valid
    // until it was closed.
    const HKEY bad[] = {
        kCurrentUser,
        NULL,
        reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)),
        reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7FFF00010000FFF4ull)),
        closed.h,
    };
    // Cleared only now, after the table has copied the stale value; clearing it earlier would have
    // tested NULL twice.
    closed.h = NULL;
    const DWORD one = 1;
    for (HKEY h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        Key key;
        key.h = kUnsetKey;
        EXPECT_EQ(ERROR_INVALID_HANDLE, Open(h, TEXT("Software"), &key));
        EXPECT_EQ(kNoKey, key.h);
        key.h = kUnsetKey;
        EXPECT_EQ(ERROR_INVALID_HANDLE, Create(h, TEXT("Software"), &key));
        EXPECT_EQ(kNoKey, key.h);
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(h, TEXT("V"), NULL, NULL, NULL, NULL));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExW(h, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteValueW(h, TEXT("V")));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteTreeW(h, TEXT("Software")));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(h));
    }
    // The calls above included a delete of Software, under which this key lies, so its survival
    // shows that none of them fell back to the local machine root.
    EXPECT_TRUE(KeyExists(BASE));
}

TEST_F(PlatformRegistryTest, ReadHandleRefusesWrites)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    const DWORD two = 2;
    Key reader;
    Key created;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &reader, kRead));
    // Creating a key that exists opens it with the access asked for, so this handle must be as
    // restricted as the opened one.
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &created, kRead));
    for (HKEY h : {reader.h, created.h}) {
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(h, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4));
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(h, TEXT("V")));
        // Denied rather than not found: the access is checked before the name is looked up.
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(h, TEXT("Absent")));
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(h, TEXT("V"), NULL, NULL, NULL, NULL));
    }
    Key writer;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &writer, kAll));
    // The same calls succeed through a handle with full access, so the refusals above came from
    // the handles and not from the key.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(writer.h, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(writer.h, TEXT("V")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(writer.h, TEXT("V")));
}

TEST_F(PlatformRegistryTest, DeletedKeyAnswersThroughItsHandles)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Doomed\\Child"), TEXT("V"), 1));
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Sibling"), TEXT("V"), 1));
    Key doomed;
    Key child;
    Key reader;
    Key setter;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Doomed"), &doomed, kAll));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Doomed\\Child"), &child, kAll));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Doomed"), &reader, kRead));
    // This handle may set values but not query or enumerate, the opposite of the reader. Together
    // they show which check comes first in each call.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Doomed"), &setter, KEY_SET_VALUE));
    {
        Key base;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(base.h, TEXT("Absent")));
        // Given in another case than it was created with; the second delete below then finds
        // nothing under either spelling.
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(base.h, TEXT("doomed")));
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(base.h, TEXT("Doomed")));
    }
    EXPECT_FALSE(KeyExists(BASE TEXT("\\Doomed\\Child")));
    EXPECT_FALSE(KeyExists(BASE TEXT("\\Doomed")));
    EXPECT_TRUE(KeyExists(BASE TEXT("\\Sibling")));

    // A key of the same name made later is another key.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Doomed\\Child"), TEXT("V"), 1));
    const DWORD one = 1;
    for (HKEY h : {doomed.h, child.h}) {
        Key sub;
        EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(h, TEXT("V"), NULL, NULL, NULL, NULL));
        EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(h, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
        EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteValueW(h, TEXT("V")));
        // A live key exists at this very path again, so success here would mean the old handle had
        // been resolved by name.
        EXPECT_EQ(ERROR_KEY_DELETED, Open(h, TEXT("Child"), &sub));
        EXPECT_EQ(ERROR_KEY_DELETED, Open(h, TEXT("\\Child"), &sub)) << "before the path";
        // The component is also too long, but the deletion is reported first, as it is for the
        // leading backslash above.
        EXPECT_EQ(ERROR_KEY_DELETED, Create(h, Repeat(TEXT('x'), 256).c_str(), &sub));
        EXPECT_EQ(ERROR_KEY_DELETED, Create(h, TEXT("New"), &sub));
        EXPECT_EQ(kNoKey, sub.h);
        EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteTreeW(h, NULL));
    }
    // A handle without the call's access is refused before the deletion shows;
    // RegDeleteTreeW looks at the key first.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(reader.h, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(reader.h, TEXT("V")));
    // Reading is within this handle's access, so the check passes and the deletion shows, unlike
    // for the two writes above.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(reader.h, TEXT("V"), NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(setter.h, TEXT("V"), NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(setter.h, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    // Not denied, although the handle lacks the right to enumerate, and in the next call the bad
    // path is not reported either.
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteTreeW(setter.h, NULL));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteTreeW(setter.h, TEXT("\\Bad")));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(doomed.h));
    doomed.h = NULL;
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child.h));
    child.h = NULL;
    // The writes and deletes through the old handles must not have touched the new key of the same
    // name.
    EXPECT_TRUE(ValueExists(BASE TEXT("\\Doomed\\Child"), TEXT("V")));
}

TEST_F(PlatformRegistryTest, DeleteTreeWithoutSubkeyEmptiesTheKey)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Sub"), TEXT("V"), 1));
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    Key base;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(base.h, NULL));
    EXPECT_TRUE(KeyExists(BASE));
    EXPECT_FALSE(KeyExists(BASE TEXT("\\Sub")));
    EXPECT_FALSE(ValueExists(BASE, TEXT("V")));
    // Not found rather than deleted: the key itself survives, and the handle used to empty it
    // stays good.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(base.h, TEXT("V"), NULL, NULL, NULL, NULL));
}

// A deleted key is held only while a handle or a subkey of it still refers
// to it, so that a long run of creates and deletes does not grow the process.
TEST_F(PlatformRegistryTest, DeletedKeysAreFreedWithTheirLastReference)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    // Taken once the base key exists, so that it and the keys above it are already in the count.
    const DWORD before = PlatformTest_HeldKeyCount();
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Gone\\A\\B"), TEXT("V"), 1));
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Gone\\C"), TEXT("V"), 1));
    // The four new keys are Gone, A, B and C.
    ASSERT_EQ(before + 4, PlatformTest_HeldKeyCount());
    Key deep;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Gone\\A\\B"), &deep, kAll));
    {
        Key base;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(base.h, TEXT("Gone")));
    }
    // B is open, and holds A and Gone above it, by which its path is known;
    // C went at once.
    EXPECT_EQ(before + 3, PlatformTest_HeldKeyCount());
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(deep.h, TEXT("V"), NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(deep.h));
    deep.h = NULL;
    // Closing the last handle frees B, and with it A and Gone, which only B still held.
    EXPECT_EQ(before, PlatformTest_HeldKeyCount());

    // The same through RegDeleteKeyW, and through a tree emptied in place.
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Again"), TEXT("V"), 1));
        Key base;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(base.h, TEXT("Again")));
        // With "Again" above, this makes three keys a round, 300 in all. A single key kept per
        // round would leave the final count 100 too high.
        ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Sub\\Deeper"), TEXT("V"), 1));
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(base.h, NULL));
    }
    EXPECT_EQ(before, PlatformTest_HeldKeyCount());
}

// Through the API a tree can be made deeper than the store or a .reg file
// would ever go; deleting it must not take a stack frame per level.
TEST_F(PlatformRegistryTest, DeleteTreeOfAKeyChainDeeperThanAnyStack)
{
    const int kLevels = 300000;
    Key deepest;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\Chain"), &deepest));
    for (int level = 0; level < kLevels; ++level) {
        Key next;
        ASSERT_EQ(ERROR_SUCCESS, Create(deepest.h, TEXT("k"), &next)) << "level " << level;
        // The new handle becomes the parent for the next level, and the old one moves into next,
        // whose scope ends with this iteration. One handle is carried down instead of 300000.
        std::swap(deepest.h, next.h);
    }
    Key base;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(base.h, TEXT("Chain")));
    EXPECT_FALSE(KeyExists(BASE TEXT("\\Chain")));
    // The handle is to the lowest key, so the deletion must have reached the bottom. While open it
    // also holds the chain above it, as in the test before, so letting go of it releases 300001
    // keys, which must not recurse either.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(deepest.h, TEXT("V"), NULL, NULL, NULL, NULL));
}

// Through a handle, RegDeleteTreeW without a subkey deletes the subkeys if
// the handle may enumerate them, then the values if it may query them and,
// when there are values, set them. With a subkey the handle's access does not
// matter.
TEST_F(PlatformRegistryTest, DeleteTreeTakesWhatTheHandleAllows)
{
    const REGSAM kEnum = KEY_ENUMERATE_SUB_KEYS;
    // The access is that of the base handle, and values tells whether the base key has a value at
    // the start. The last two fields say what remains; valueLeft does not matter when there was no
    // value.
    const struct {
        REGSAM access;
        bool values;
        LPCWSTR subKey;
        LSTATUS expected;
        bool subLeft;
        bool valueLeft;
    } cases[] = {
        {KEY_SET_VALUE | KEY_QUERY_VALUE, true, NULL, ERROR_ACCESS_DENIED, true, true},
        {DELETE | kEnum, true, NULL, ERROR_ACCESS_DENIED, false, true},
        {DELETE | kEnum, false, NULL, ERROR_ACCESS_DENIED, false, false},
        {kRead, true, NULL, ERROR_ACCESS_DENIED, false, true},
        {kRead, false, NULL, ERROR_SUCCESS, false, false},
        {kEnum | KEY_QUERY_VALUE | KEY_SET_VALUE, true, TEXT(""), ERROR_SUCCESS, false, false},
        {0, true, TEXT("Sub"), ERROR_SUCCESS, false, true},
        {KEY_SET_VALUE, true, TEXT("sub\\"), ERROR_SUCCESS, false, true},
        {0, true, TEXT("\\Sub"), ERROR_BAD_PATHNAME, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access << (c.values ? " values" : "")
                                        << (c.subKey != NULL ? " subkey" : ""));
        // Rows remove different parts of the tree, so each one needs it built anew.
        DeleteTestTrees();
        ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Sub\\Deeper"), TEXT("V"), 1));
        if (c.values) {
            ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
        }
        Key base;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, c.access));
        // A refusal part of the way does not undo what went before: with DELETE and enumerate
        // access the subkeys are gone although the call returns an error. Without values that
        // handle is still refused, since it may not query, whereas kRead then succeeds because
        // nothing has to be set.
        EXPECT_EQ(c.expected, RegDeleteTreeW(base.h, c.subKey));
        EXPECT_TRUE(KeyExists(BASE));
        EXPECT_EQ(c.subLeft, !!KeyExists(BASE TEXT("\\Sub\\Deeper")));
        // In a row without values the expected answer is false whatever valueLeft says.
        EXPECT_EQ(c.values && c.valueLeft, !!ValueExists(BASE, TEXT("V")));
    }
}

// RegSetValueExW checks its arguments before the handle: NULL data with a
// count, then the name's length. A name too long is not found by query and
// delete, whatever the handle.
TEST_F(PlatformRegistryTest, ValueArgumentsAreCheckedBeforeTheHandle)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Doomed"), TEXT("V"), 1));
    Key reader;
    Key doomed;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &reader, kRead));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Doomed"), &doomed, kAll));
    // Deleted by its path while the handle stays open, which leaves a handle to a deleted key for
    // the loop.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, BASE TEXT("\\Doomed")));
    const WString tooLong = Repeat(TEXT('n'), 16384);
    const DWORD one = 1;
    // Were the handle looked at first, the answers would differ: access denied for the reader, key
    // deleted for the second, and invalid handle for the last two.
    for (HKEY h : {reader.h, doomed.h, kUnsetKey, kNoKey}) {
        SCOPED_TRACE(testing::Message() << h);
        EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(h, TEXT("V"), 0, REG_DWORD, NULL, 4));
        // Two faults at once: the missing data is reported before the length of the name.
        EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(h, tooLong.c_str(), 0, REG_DWORD, NULL, 4));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(h, tooLong.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
        DWORD count = kUnset;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(h, tooLong.c_str(), NULL, NULL, NULL, &count));
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(h, tooLong.c_str()));
    }
}

TEST_F(PlatformRegistryTest, CloseTakesEachHandleOnce)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    // A bare HKEY, because the test needs the stale value after the close and closes it itself.
    HKEY first = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, BASE, 0, kRead, &first));
    EXPECT_EQ(1u, PlatformTest_OpenKeyCount());
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(first));
    EXPECT_EQ(0u, PlatformTest_OpenKeyCount());
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(first));

    // A later handle may reuse the storage, never the value: the stale one
    // stays invalid and the new one is not closed through it.
    Key second;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &second));
    EXPECT_NE(first, second.h);
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(first));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(first, TEXT("V"), NULL, NULL, NULL, NULL));
    // Still one open handle, so the stale close above took nothing from the new one.
    EXPECT_EQ(1u, PlatformTest_OpenKeyCount());
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(second.h, TEXT("V"), NULL, NULL, NULL, NULL));

    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(NULL));
    // Closing the predefined root succeeds each time and has no effect to wear out, unlike a
    // handle that was opened.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
}

}  // namespace

// Two answers of Windows that a careless stand-in gets wrong: a data pointer
// in the lowest 64 KiB (never mapped there) is refused with 998, not read;
// and a query given one variable for the type and the size reads the size
// before it writes the type, so it succeeds and leaves the size there.
TEST_F(PlatformRegistryTest, LowDataPointersAndOneVariableForTypeAndSize)
{
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &key));
    // The last row has a count of 0: a low pointer is refused even with nothing to read, whereas
    // NULL with 0 bytes is accepted and stores an empty value.
    const struct Row {
        const char* name;
        uintptr_t address;
        DWORD count;
    } rows[] = {
        {"the first byte past NULL", 1, 1},
        {"the last byte of the 64 KiB", 0xFFFF, 1},
        {"a low pointer with nothing to read", 0x10, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key.h, TEXT("s"), 0, REG_SZ,
                                                 reinterpret_cast<const BYTE*>(row.address),
                                                 row.count));
        EXPECT_FALSE(ValueExists(BASE, TEXT("s")));
    }

    ASSERT_EQ(ERROR_SUCCESS, PutString(BASE, TEXT("s"), TEXT("abc")));
    BYTE data[16];
    DWORD both = sizeof(data);
    // The variable holds 16 on entry. Were the type written first, the size read would be REG_SZ,
    // which is 1, and the call would fail with ERROR_MORE_DATA instead.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, TEXT("s"), NULL, &both, data, &both));
    EXPECT_EQ(8u, both) << "the size, written after the type";
    EXPECT_TRUE(Bytes(data, data + 8) == ToBytesWithNul(TEXT("abc")));
    // Set again because the first call left 8 there, which would be enough. With 4 the call fails,
    // and the variable must end with the 8 bytes needed, not with the type.
    both = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.h, TEXT("s"), NULL, &both, data, &both));
    EXPECT_EQ(8u, both);
}
