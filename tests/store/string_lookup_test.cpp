// The string getter into a caller's buffer, against a registry set up with
// Win32 calls only.
#include <string.h>

#include "support/store_test.h"

namespace {

// Store writes by path to TEST_SESSION7_KEY while Read passes this number, so the two must name
// the same session or the primary key would look empty.
const DWORD kSession = 7;
// Preset into the source output before each call. It differs from the VALUE_SOURCE_ values
// expected here, so finding it afterwards means the call wrote no source.
const DWORD kNoSource = 0xdeadbeef;
// Fills buffers before a call. Expected contents that show this byte stand for memory the getter
// must leave alone, while cleared memory shows 0.
const BYTE kGuard = 0xcc;
const size_t kGuardBytes = 8;

// One registry value to seed before a call. With present FALSE nothing is written, and type and
// bytes are ignored. That is different from a present value of 0 bytes, which the lookup does
// find.
struct Stored {
    BOOL present;
    DWORD type;
    Bytes bytes;
};

const Stored kAbsent = {FALSE, REG_NONE, {}};
Stored Value(DWORD type, const Bytes& bytes)
{
    return {TRUE, type, bytes};
}

// Two NUL units of two bytes each, the smallest multi-string: no strings, just the closing
// terminators.
const BYTE kEmptyMulti[4] = {0, 0, 0, 0};

struct DefaultArg {
    const void* value;
    DWORD size;
    DWORD form;
};
// The pointer is NULL but the size is still 4. A size query that finds nothing therefore reports
// 4, while a real read reports 0 and leaves the buffer as it was.
const DefaultArg kNoDefault = {NULL, 4, STRING_FORM_PLAIN};
const DefaultArg kEmptyMultiDefault = {kEmptyMulti, 4, STRING_FORM_MULTI};

// Everything one call leaves behind, gathered so that a test can compare result, count, source and
// memory separately.
struct Call {
    DWORD result;
    // Goes in as the capacity and comes out as the getter's count, which can exceed the capacity
    // when the result is ERROR_MORE_DATA.
    DWORD cbSize;
    DWORD source;
    Bytes buffer;  // the capacity's bytes after the call, guard excluded
    BOOL guardIntact;
};

class GetSettingStringTest : public StoreTest {
protected:
    // Seeds the two layers of the lookup under the same value name. It only adds values, so a
    // caller that loops must clear the trees first. A failed ASSERT_EQ leaves this helper only;
    // the calling test carries on with its next statement.
    void Store(const Stored& primary, const Stored& defaults)
    {
        if (primary.present) {
            ASSERT_EQ(PutValue(TEST_SESSION7_KEY, TEXT("ClientName"), primary.type,
                               primary.bytes.data(), static_cast<DWORD>(primary.bytes.size())),
                      ERROR_SUCCESS);
        }
        if (defaults.present) {
            ASSERT_EQ(PutValue(TEST_DEFAULTS_KEY, TEXT("ClientName"), defaults.type,
                               defaults.bytes.data(), static_cast<DWORD>(defaults.bytes.size())),
                      ERROR_SUCCESS);
        }
    }

    // Reads "ClientName" of session 7 into a sentinel-filled buffer of
    // capacity bytes followed by a guard; nullBuffer passes NULL instead.
    static Call Read(DWORD capacity, BOOL nullBuffer, const DefaultArg& def, DWORD flags = 0,
                     DWORD scope = KEY_SCOPE_CONNECTION)
    {
        // The storage is allocated even when NULL will be passed, so the copying and guard check
        // below work for both kinds of call. A capacity of 10 gives 18 bytes, of which the last 8
        // are guard.
        Bytes storage(capacity + kGuardBytes, kGuard);
        Call call = {};
        call.cbSize = capacity;
        call.source = kNoSource;
        call.result = GetSettingString(scope, flags, kSession, TEXT(""), TEST_SESSION_ROOT, NULL,
                                       TEXT("ClientName"), def.value, def.size,
                                       nullBuffer ? NULL : storage.data(), &call.cbSize,
                                       &call.source, def.form);
        // Copies the whole capacity and not just cbSize bytes, so that tests can also look at what
        // lies beyond the delivered data and at buffers of failed calls.
        call.buffer.assign(storage.begin(), storage.begin() + capacity);
        call.guardIntact = TRUE;
        for (size_t i = capacity; i < storage.size(); ++i) {
            // The flag is part of the condition, so one damaged guard byte keeps it FALSE even if
            // later bytes are intact.
            call.guardIntact = call.guardIntact && storage[i] == kGuard;
        }
        return call;
    }
};

// Three units without a terminator, 6 bytes; AbcNul below is the same text with its terminator, 8
// bytes.
Bytes Abc()
{
    return ToBytes(TEXT("abc"));
}
Bytes AbcNul()
{
    return ToBytesWithNul(TEXT("abc"));
}
// The count must not exceed the size of bytes, because the iterator arithmetic is unchecked.
// Prefix(Abc(), 5) cuts the last unit in half, which is how the odd-sized values are made.
Bytes Prefix(const Bytes& bytes, size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + count);
}

// One row of the table: what is stored at each key, how the getter is called, and what must come
// back. Capacity is the count passed in and cbSize the count expected out.
struct LookupCase {
    const char* what;
    Stored primary;
    Stored defaults;
    DWORD flags;
    DWORD capacity;
    BOOL nullBuffer;
    DefaultArg def;
    DWORD result;
    // On success this is the number of bytes delivered, or the room to provide if the call was a
    // size query. With ERROR_MORE_DATA it is the number of bytes needed.
    DWORD cbSize;
    DWORD source;
    Bytes delivered;  // expected first bytes of the buffer; empty: not checked
};

// For the REG_SZ rows a size query rounds the stored count up to whole units and adds one unit for
// a terminator: 8 gives 10, 6 gives 8, 5 gives 8 and 0 gives 2. A read adds a terminator only
// where the data has none, so the 8 stored bytes of a terminated "abc" are queried as 10 but read
// as 8.
TEST_F(GetSettingStringTest, OutcomesOfTheLayeredLookup)
{
    // With capacity 4 this marker is reported like an ordinary primary value that needs 8 bytes.
    // Only with room for all of it is it recognised as a marker, the source becomes
    // VALUE_SOURCE_SUPPRESSED and the 8 bytes are zeroed.
    const Bytes marker8(8, 0x11);
    // Ten characters and a terminator, 22 bytes, which fit the capacity of 32 used with it. The
    // expected 22 zero bytes show that the marker's data is wiped, also past a built-in default
    // that covers only the first 4.
    const Bytes secret = ToBytesWithNul(TEXT("old-secret"));
    const LookupCase cases[] = {
        {"terminated string: size query adds room for a terminator",
         Value(REG_SZ, AbcNul()), kAbsent, 0, 0, TRUE, kNoDefault, 0, 10, VALUE_SOURCE_PRIMARY, {}},
        {"terminated string read with room to spare", Value(REG_SZ, AbcNul()), kAbsent, 0, 10,
         FALSE, kNoDefault, 0, 8, VALUE_SOURCE_PRIMARY, AbcNul()},
        {"terminated string, capacity too small", Value(REG_SZ, AbcNul()), kAbsent, 0, 4, FALSE,
         kNoDefault, ERROR_MORE_DATA, 8, VALUE_SOURCE_PRIMARY, {}},
        {"buffer with capacity 0 is no size query", Value(REG_SZ, AbcNul()), kAbsent, 0, 0, FALSE,
         kNoDefault, ERROR_MORE_DATA, 8, VALUE_SOURCE_PRIMARY, {}},
        {"unterminated: size query", Value(REG_SZ, Abc()), kAbsent, 0, 0, TRUE, kNoDefault, 0, 8,
         VALUE_SOURCE_PRIMARY, {}},
        {"unterminated: terminator appended and counted", Value(REG_SZ, Abc()), kAbsent, 0, 8,
         FALSE, kNoDefault, 0, 8, VALUE_SOURCE_PRIMARY, AbcNul()},
        {"unterminated: no room for the terminator", Value(REG_SZ, Abc()), kAbsent, 0, 6, FALSE,
         kNoDefault, ERROR_MORE_DATA, 8, VALUE_SOURCE_PRIMARY, Abc()},
        {"0-byte value: size query", Value(REG_SZ, {}), kAbsent, 0, 0, TRUE, kNoDefault, 0, 2,
         VALUE_SOURCE_PRIMARY, {}},
        {"0-byte value read as the empty string", Value(REG_SZ, {}), kAbsent, 0, 2, FALSE,
         kNoDefault, 0, 2, VALUE_SOURCE_PRIMARY, Bytes(2, 0)},
        {"odd count: size query rounds up", Value(REG_SZ, Prefix(Abc(), 5)), kAbsent, 0, 0, TRUE,
         kNoDefault, 0, 8, VALUE_SOURCE_PRIMARY, {}},
        {"odd count without NUL: last unit completed, then terminated",
         Value(REG_SZ, Prefix(Abc(), 5)), kAbsent, 0, 8, FALSE, kNoDefault, 0, 8,
         VALUE_SOURCE_PRIMARY, AbcNul()},
        {"odd count without NUL, no room", Value(REG_SZ, Prefix(Abc(), 5)), kAbsent, 0, 7, FALSE,
         kNoDefault, ERROR_MORE_DATA, 8, VALUE_SOURCE_PRIMARY, {}},
        {"odd count holding a NUL: last unit completed",
         Value(REG_BINARY, {0x61, 0, 0, 0, 0x62}), kAbsent, 0, 6, FALSE, kNoDefault, 0, 6,
         VALUE_SOURCE_PRIMARY, {0x61, 0, 0, 0, 0x62, 0}},
        {"odd count holding a NUL, no room for the last unit",
         Value(REG_BINARY, {0x61, 0, 0, 0, 0x62}), kAbsent, 0, 5, FALSE, kNoDefault,
         ERROR_MORE_DATA, 6, VALUE_SOURCE_PRIMARY, {}},
        {"REG_EXPAND_SZ is not expanded", Value(REG_EXPAND_SZ, ToBytesWithNul(TEXT("%PATH%"))),
         kAbsent, 0, 32, FALSE, kNoDefault, 0, 14, VALUE_SOURCE_PRIMARY,
         ToBytesWithNul(TEXT("%PATH%"))},
        {"REG_DWORD 7 holds a NUL unit: its 4 bytes", Value(REG_DWORD, {7, 0, 0, 0}), kAbsent, 0,
         16, FALSE, kNoDefault, 0, 4, VALUE_SOURCE_PRIMARY, {7, 0, 0, 0}},
        {"absent at the primary key: the defaults key answers", kAbsent,
         Value(REG_SZ, ToBytesWithNul(TEXT("dflt"))), 0, 16, FALSE, kNoDefault, 0, 10,
         VALUE_SOURCE_DEFAULTS, ToBytesWithNul(TEXT("dflt"))},
        {"defaults value too large", kAbsent, Value(REG_SZ, ToBytesWithNul(TEXT("dflt"))), 0, 4,
         FALSE, kNoDefault, ERROR_MORE_DATA, 10, VALUE_SOURCE_DEFAULTS, {}},
        {"LOOKUP_SKIP_DEFAULTS: the defaults key is passed over", kAbsent,
         Value(REG_SZ, ToBytesWithNul(TEXT("dflt"))), LOOKUP_SKIP_DEFAULTS, 16, FALSE, kNoDefault,
         0, 0, VALUE_SOURCE_BUILTIN, Bytes(16, kGuard)},
        {"other flag bits are ignored", kAbsent, Value(REG_SZ, ToBytesWithNul(TEXT("dflt"))),
         0xFFFFFFFEu, 16, FALSE, kNoDefault, 0, 10, VALUE_SOURCE_DEFAULTS,
         ToBytesWithNul(TEXT("dflt"))},
        {"REG_NONE at the defaults key is a value, delivered as stored", kAbsent,
         Value(REG_NONE, Abc()), 0, 16, FALSE, kNoDefault, 0, 6, VALUE_SOURCE_DEFAULTS, Abc()},
        {"empty REG_NONE at the defaults key", kAbsent, Value(REG_NONE, {}), 0, 16, FALSE,
         kNoDefault, 0, 0, VALUE_SOURCE_DEFAULTS, Bytes(16, kGuard)},
        {"found nowhere, no default: size query reports defaultSize", kAbsent, kAbsent, 0, 0,
         TRUE, kNoDefault, 0, 4, VALUE_SOURCE_BUILTIN, {}},
        {"found nowhere, no default: no data, buffer untouched", kAbsent, kAbsent, 0, 4, FALSE,
         kNoDefault, 0, 0, VALUE_SOURCE_BUILTIN, Bytes(4, kGuard)},
        {"found nowhere: the empty multi-string", kAbsent, kAbsent, 0, 16, FALSE,
         kEmptyMultiDefault, 0, 4, VALUE_SOURCE_BUILTIN, Bytes(4, 0)},
        {"found nowhere: default larger than the capacity", kAbsent, kAbsent, 0, 2, FALSE,
         kEmptyMultiDefault, ERROR_MORE_DATA, 4, VALUE_SOURCE_BUILTIN, Bytes(2, kGuard)},
        {"empty marker: built-in default, defaults key ignored", Value(REG_NONE, {}),
         Value(REG_MULTI_SZ, MultiStringBytes({TEXT("x")})), 0, 16, FALSE, kEmptyMultiDefault, 0,
         4, VALUE_SOURCE_SUPPRESSED, Bytes(4, 0)},
        {"empty marker wins over LOOKUP_SKIP_DEFAULTS", Value(REG_NONE, {}), kAbsent,
         LOOKUP_SKIP_DEFAULTS, 16, FALSE, kEmptyMultiDefault, 0, 4, VALUE_SOURCE_SUPPRESSED,
         Bytes(4, 0)},
        {"empty marker: size query", Value(REG_NONE, {}), kAbsent, 0, 0, TRUE, kEmptyMultiDefault,
         0, 4, VALUE_SOURCE_SUPPRESSED, {}},
        {"8-byte marker, capacity 4: its size is asked for", Value(REG_NONE, marker8), kAbsent, 0,
         4, FALSE, kNoDefault, ERROR_MORE_DATA, 8, VALUE_SOURCE_PRIMARY, {}},
        {"8-byte marker found on retry: no default data, its bytes cleared",
         Value(REG_NONE, marker8), kAbsent, 0, 8, FALSE, kNoDefault, 0, 0,
         VALUE_SOURCE_SUPPRESSED, Bytes(8, 0)},
        {"a marker's data never stays in the buffer", Value(REG_NONE, secret), kAbsent, 0, 32,
         FALSE, kNoDefault, 0, 0, VALUE_SOURCE_SUPPRESSED, Bytes(secret.size(), 0)},
        {"a marker's data beyond the built-in default is cleared", Value(REG_NONE, secret),
         kAbsent, 0, 32, FALSE, kEmptyMultiDefault, 0, 4, VALUE_SOURCE_SUPPRESSED,
         Bytes(secret.size(), 0)},
    };
    for (const LookupCase& row : cases) {
        SCOPED_TRACE(row.what);
        // Each row starts from empty trees; otherwise a value of an earlier row would answer where
        // this one says kAbsent.
        DeleteTestTrees();
        Store(row.primary, row.defaults);
        Call call = Read(row.capacity, row.nullBuffer, row.def, row.flags);
        EXPECT_EQ(call.result, row.result);
        EXPECT_EQ(call.cbSize, row.cbSize);
        EXPECT_EQ(call.source, row.source);
        EXPECT_TRUE(call.guardIntact);
        // An empty expectation skips the comparison. Rows that want an untouched buffer must say
        // so by listing guard bytes.
        if (!row.delivered.empty()) {
            // Compares only as many bytes as the row lists, which must not be more than its
            // capacity. A read of 8 bytes with capacity 10 leaves the last 2 unchecked.
            EXPECT_EQ(Prefix(call.buffer, row.delivered.size()), row.delivered);
        }
    }
}

// Nothing is stored, so the built-in default answers each row. For a plain default the reported
// count is defaultSize itself, whatever the length of the string, and defaultSize also limits how
// much of the string may be copied.
TEST_F(GetSettingStringTest, PlainBuiltInDefaultIsBoundedByDefaultSize)
{
    const WCHAR longDefault[] = TEXT("abcdef");  // needs 14 bytes
    const WCHAR shortDefault[] = TEXT("ab");     // needs 6 bytes
    struct DefaultCase {
        const char* what;
        const WCHAR* value;
        // Counts bytes including the terminator. With 6 there is room for three units, so "abcdef"
        // arrives as "ab" and a NUL with ERROR_MORE_DATA; with 1 not even the terminator fits and
        // nothing is written.
        DWORD defaultSize;
        DWORD capacity;
        BOOL nullBuffer;
        DWORD result;
        Bytes delivered;
    } cases[] = {
        {"size query", longDefault, 6, 0, TRUE, 0, {}},
        {"too long: cut and terminated within defaultSize", longDefault, 6, 16, FALSE,
         ERROR_MORE_DATA, ToBytesWithNul(TEXT("ab"))},
        {"too long, capacity below defaultSize: untouched", longDefault, 6, 4, FALSE,
         ERROR_MORE_DATA, Bytes(4, kGuard)},
        {"defaultSize below one unit writes nothing", longDefault, 1, 16, FALSE, ERROR_MORE_DATA,
         Bytes(2, kGuard)},
        {"shorter than defaultSize: delivered, size is defaultSize", shortDefault, 10, 16, FALSE,
         0, ToBytesWithNul(TEXT("ab"))},
    };
    for (const DefaultCase& row : cases) {
        SCOPED_TRACE(row.what);
        DefaultArg def = {row.value, row.defaultSize, STRING_FORM_PLAIN};
        Call call = Read(row.capacity, row.nullBuffer, def);
        EXPECT_EQ(call.result, row.result);
        // Holds in failing rows too: "ab" needs 6 bytes but reports its defaultSize of 10, and the
        // cut "abcdef" reports 6.
        EXPECT_EQ(call.cbSize, row.defaultSize);
        EXPECT_EQ(call.source, VALUE_SOURCE_BUILTIN);
        EXPECT_TRUE(call.guardIntact);
        if (!row.delivered.empty()) {
            EXPECT_EQ(Prefix(call.buffer, row.delivered.size()), row.delivered);
        }
    }
}

// The exact count of the query is left open; what matters is that a buffer of that size is enough
// for the read that follows.
TEST_F(GetSettingStringTest, SizeQueryThenReadDeliversTheValue)
{
    Store(Value(REG_MULTI_SZ, MultiStringBytes({TEXT("one"), TEXT("two")})), kAbsent);
    Call query = Read(0, TRUE, kEmptyMultiDefault);
    // Fatal on failure, because the next call uses the queried count as its capacity.
    ASSERT_EQ(query.result, 0u);
    Call read = Read(query.cbSize, FALSE, kEmptyMultiDefault);
    EXPECT_EQ(read.result, 0u);
    // "one" and "two" with a terminator each are 8 units, and the closing NUL makes 9, so 18
    // bytes.
    EXPECT_EQ(read.cbSize, 18u);
    EXPECT_EQ(Prefix(read.buffer, 18), MultiStringBytes({TEXT("one"), TEXT("two")}));
}

TEST_F(GetSettingStringTest, UnknownScopeGoesStraightToTheDefaultsKey)
{
    // The primary key holds a different string, so a scope that wrongly reached it would show in
    // both the source and the text.
    Store(Value(REG_SZ, AbcNul()), Value(REG_SZ, ToBytesWithNul(TEXT("dflt"))));
    for (DWORD scope : {0u, 3u, 5u, 17u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(scope);
        Call call = Read(16, FALSE, kNoDefault, 0, scope);
        EXPECT_EQ(call.result, 0u);
        EXPECT_EQ(call.source, VALUE_SOURCE_DEFAULTS);
        EXPECT_EQ(Prefix(call.buffer, 10), ToBytesWithNul(TEXT("dflt")));
    }
}

// Each row spoils one argument and keeps the others valid. The call must fail before any output is
// written: count, source and buffer keep their presets.
TEST_F(GetSettingStringTest, MissingRequiredArgumentsWriteNothing)
{
    BYTE buffer[8];
    memset(buffer, kGuard, sizeof(buffer));
    // A NULL buffer is an error only together with a capacity, as in the last row; with capacity 0
    // it is a size query.
    struct ArgCase {
        const char* what;
        LPCWSTR subkey;
        LPCWSTR valueName;
        BOOL nullCount;
        void* buffer;
        DWORD capacity;
    } cases[] = {
        {"subkey", NULL, TEXT("ClientName"), FALSE, buffer, 8},
        {"valueName", TEXT(""), NULL, FALSE, buffer, 8},
        {"pcbSize", TEXT(""), TEXT("ClientName"), TRUE, buffer, 8},
        {"buffer with a capacity", TEXT(""), TEXT("ClientName"), FALSE, NULL, 8},
    };
    // A readable value is in place, so the failure can come only from the argument and not from a
    // lookup that found nothing.
    Store(Value(REG_SZ, AbcNul()), kAbsent);
    for (const ArgCase& row : cases) {
        SCOPED_TRACE(row.what);
        // Set again for each row because the getter takes the count as input and may overwrite it.
        DWORD cbSize = row.capacity;
        DWORD source = kNoSource;
        DWORD result = GetSettingString(KEY_SCOPE_CONNECTION, 0, kSession, row.subkey,
                                        TEST_SESSION_ROOT, NULL, row.valueName, NULL, 4,
                                        row.buffer, row.nullCount ? NULL : &cbSize, &source,
                                        STRING_FORM_PLAIN);
        EXPECT_EQ(result, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(cbSize, row.capacity);
        EXPECT_EQ(source, kNoSource);
        EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), kGuard));
    }
}

// Calls the primitive below the getters directly, to see the marker flag and raw count that the
// getters turn into a source and a default.
TEST_F(GetSettingStringTest, ReadPrimitiveReportsMarkersAndFailures)
{
    // The literal has a fourth byte, its own NUL; passing 3 keeps it out and makes the stored
    // count odd, so that any completion of the last unit would be noticed.
    ASSERT_EQ(PutValue(TEST_SESSION7_KEY, TEXT("Marker"), REG_NONE, "\x01\x02\x03", 3),
              ERROR_SUCCESS);
    BYTE buffer[8];
    memset(buffer, kGuard, sizeof(buffer));
    DWORD cbSize = sizeof(buffer);
    DWORD marker = kNoSource;
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, TEST_SESSION7_KEY, TEXT("Marker"), buffer, &cbSize,
                            &marker),
              0u);
    EXPECT_EQ(marker, 1u);
    EXPECT_EQ(cbSize, 3u);  // as stored: no unit completed, no terminator
    EXPECT_EQ(buffer[3], kGuard);

    // The first call left 1 in the flag and 3 in the count, so both are preset again before the
    // failing call.
    marker = kNoSource;
    cbSize = sizeof(buffer);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora\\Missing"),
                            TEXT("Marker"), buffer, &cbSize, &marker),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The flag is written even on failure, replacing the preset, while the count keeps the
    // capacity passed in.
    EXPECT_EQ(marker, 0u);
    EXPECT_EQ(cbSize, sizeof(buffer));
}

}  // namespace
