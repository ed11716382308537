// The session value catalogue: every value's accessors walked from the list,
// and the values whose defaults or setters callers depend on. Only Win32
// calls and the shared helpers: these run on every target.
#include <string.h>

#include <string>

#include "session_store/session_values.h"
#include "support/store_test.h"
#include "support/string_list_check.h"

namespace {

// Checks the typed getters and setters of the session values against the registry. Small helpers
// call one getter through a function pointer and compare result, size, source and bytes. The four
// Check functions, one for each kind of value, use them to take a single value through a fixed
// sequence of writes at session 7's key and the defaults key, reading after each step to see which
// key answered. An expansion of SESSION_VALUE_LIST feeds those functions, and the remaining tests
// call named accessors directly for defaults, size queries, refused input and scopes.
const LPCWSTR kKey = TEST_SESSION7_KEY;
// Where a KEY_SCOPE_USER write for session 7 must land; the getters are expected not to look here.
const LPCWSTR kUser7Key = TEXT("Software\\Velmora\\Orn\\Session\\7\\User\\");
const LPCWSTR kRecordRootKey = TEXT("Software\\Velmora\\Orn\\Session\\");

class CatalogueTest : public StoreTest {};

// pcbSize goes in as the capacity of buffer and comes back as the size of the value.
typedef DWORD (*BufferGetter)(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
// A block handed out through ppBuffer belongs to the caller, who returns it with
// FreeSettingBuffer.
typedef DWORD (*AllocGetter)(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
typedef DWORD (*ListGetter)(DWORD sessionId, SettingStringList** ppList, DWORD* pcbSize,
                            DWORD* pSource);
typedef DWORD (*StringSetter)(DWORD scope, DWORD mode, DWORD sessionId, const void* data,
                              DWORD cbData);
typedef DWORD (*WordGetter)(DWORD sessionId, DWORD* pValue, DWORD* pSource);
typedef DWORD (*WordSetter)(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

// Two 2-byte NULs. A multi-string getter delivers these 4 bytes where a string getter delivers no
// data.
const Bytes kEmptyMultiString(4, 0);

// Every number defaults to 0 but "AppState", which defaults to 1.
DWORD ExpectedNumberDefault(LPCWSTR name)
{
    // The check macros drop the list's own Default, so this line is an independent statement of
    // it: a number given another default in the list fails until it is added here.
    return WString(name) == WString(TEXT("AppState")) ? 1 : 0;
}

// Writes for session 7 and hands the same bytes back, so a caller can store a value and name its
// expected content in one expression. The check is EXPECT because googletest's ASSERT macros need
// a function returning void.
Bytes StringSetterBytes(StringSetter set, DWORD scope, DWORD mode, const Bytes& data)
{
    EXPECT_EQ(set(scope, mode, 7, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    return data;
}

// Reads into a roomy buffer; expected empty means no data delivered at all.
void ExpectBufferGet(BufferGetter get, DWORD sessionId, const Bytes& expected, DWORD source)
{
    // expected must stay shorter than 256 bytes, since the byte just after the value is read as a
    // guard below.
    BYTE buffer[256];
    memset(buffer, 0xcc, sizeof(buffer));
    DWORD cbSize = sizeof(buffer);
    DWORD actualSource = 0xdeadbeef;
    ASSERT_EQ(get(sessionId, buffer, &cbSize, &actualSource), ERROR_SUCCESS);
    EXPECT_EQ(actualSource, source);
    // Fatal on purpose: the next two checks index buffer by cbSize, which is known to be in range
    // only once it equals expected.size().
    ASSERT_EQ(cbSize, expected.size());
    EXPECT_EQ(Bytes(buffer, buffer + cbSize), expected);
    EXPECT_EQ(buffer[cbSize], 0xcc) << "written beyond the value";
}

// expected NULL: no buffer handed out.
void ExpectAllocGet(AllocGetter get, DWORD sessionId, const Bytes* expected, DWORD source)
{
    BYTE sentinel = 0;
    // Starting at a local address rather than NULL tells a getter that sets the pointer to NULL
    // from one that never touches it.
    void* buffer = &sentinel;
    DWORD cbSize = 0xdeadbeef;
    DWORD actualSource = 0xdeadbeef;
    ASSERT_EQ(get(sessionId, &buffer, &cbSize, &actualSource), ERROR_SUCCESS);
    EXPECT_EQ(actualSource, source);
    if (expected == NULL) {
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(cbSize, 0u);
        return;
    }
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer, static_cast<void*>(&sentinel));
    EXPECT_EQ(cbSize, expected->size());
    // A wrong size has already been reported; skipping the comparison avoids reading past the
    // block, and control still reaches the free below.
    if (cbSize == expected->size()) {
        const BYTE* bytes = static_cast<const BYTE*>(buffer);
        EXPECT_EQ(Bytes(bytes, bytes + cbSize), *expected);
    }
    EXPECT_EQ(FreeSettingBuffer(buffer), ERROR_SUCCESS);
}

// The list built from the multi-string bytes multi.
void ExpectListGet(ListGetter get, DWORD sessionId, const Bytes& multi, DWORD source)
{
    SettingStringList* list = NULL;
    DWORD cbSize = 0xdeadbeef;
    DWORD actualSource = 0xdeadbeef;
    ASSERT_EQ(get(sessionId, &list, &cbSize, &actualSource), ERROR_SUCCESS);
    EXPECT_EQ(actualSource, source);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(StringListFault(list, multi), "");
    // The list is released through the same call as a plain allocated buffer.
    EXPECT_EQ(FreeSettingBuffer(list), ERROR_SUCCESS);
}

void ExpectWordGet(WordGetter get, DWORD sessionId, DWORD expected, DWORD source)
{
    // No caller expects 0xdeadbeef, so an output the getter left unwritten shows up as a mismatch.
    DWORD value = 0xdeadbeef;
    DWORD actualSource = 0xdeadbeef;
    ASSERT_EQ(get(sessionId, &value, &actualSource), ERROR_SUCCESS);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(actualSource, source);
}

// Each value in turn: stored at the session's key; then hidden by a marker
// while the defaults key holds it too; then deleted, so that the defaults key
// answers; then found nowhere.

void CheckString(const char* label, LPCWSTR name, BufferGetter get, AllocGetter getAlloc,
                 StringSetter set)
{
    // The same lines run for many values, so the label is what identifies the failing one. A
    // failed ASSERT leaves only this function, and the walk goes on with the next value.
    SCOPED_TRACE(label);
    // The text contains the value's own name, so an accessor wired to another value's name cannot
    // pass by coincidence. ClientName, for example, gives "session ClientName": 18 characters and
    // a NUL, 38 bytes.
    const Bytes value =
        StringSetterBytes(set, KEY_SCOPE_CONNECTION, WRITE_MODE_SET,
                          ToBytesWithNul(WString(TEXT("session ")) + name));
    ExpectStored(kKey, name, REG_SZ, value);
    ExpectBufferGet(get, 7, value, VALUE_SOURCE_PRIMARY);
    ExpectAllocGet(getAlloc, 7, &value, VALUE_SOURCE_PRIMARY);
    // Session 8 has to be read before the defaults key is filled below; at this point it shows
    // that the write reached session 7 alone.
    ExpectBufferGet(get, 8, Bytes(), VALUE_SOURCE_BUILTIN);

    // Written before the suppress, so that the marker is shown to win over a default that really
    // exists.
    const Bytes fallback = StringSetterBytes(set, KEY_SCOPE_DEFAULTS, WRITE_MODE_SET,
                                             ToBytesWithNul(WString(TEXT("default ")) + name));
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 7, NULL, 0), ERROR_SUCCESS);
    ExpectBufferGet(get, 7, Bytes(), VALUE_SOURCE_SUPPRESSED);
    ExpectAllocGet(getAlloc, 7, NULL, VALUE_SOURCE_SUPPRESSED);

    // Deleting removes the marker as well, which uncovers the default stored above.
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, 7, NULL, 0), ERROR_SUCCESS);
    ExpectBufferGet(get, 7, fallback, VALUE_SOURCE_DEFAULTS);
    ExpectAllocGet(getAlloc, 7, &fallback, VALUE_SOURCE_DEFAULTS);

    ASSERT_EQ(set(KEY_SCOPE_DEFAULTS, WRITE_MODE_DELETE, 7, NULL, 0), ERROR_SUCCESS);
    ExpectBufferGet(get, 7, Bytes(), VALUE_SOURCE_BUILTIN);
    ExpectAllocGet(getAlloc, 7, NULL, VALUE_SOURCE_BUILTIN);
}

// Takes the same steps as CheckString with the list getter added. The difference is in the hidden
// and not-found cases: they yield the 4-byte empty multi-string, so the allocating getter hands
// out a real block there instead of NULL.
void CheckMultiString(const char* label, LPCWSTR name, BufferGetter get, AllocGetter getAlloc,
                      ListGetter getList, StringSetter set)
{
    SCOPED_TRACE(label);
    // Two strings, so that the separator between them is covered as well as the final terminator.
    const std::vector<WString> strings = {WString(TEXT("session ")) + name, TEXT("second")};
    const Bytes value =
        StringSetterBytes(set, KEY_SCOPE_CONNECTION, WRITE_MODE_SET, MultiStringBytes(strings));
    ExpectStored(kKey, name, REG_MULTI_SZ, value);
    ExpectBufferGet(get, 7, value, VALUE_SOURCE_PRIMARY);
    ExpectAllocGet(getAlloc, 7, &value, VALUE_SOURCE_PRIMARY);
    ExpectListGet(getList, 7, value, VALUE_SOURCE_PRIMARY);
    ExpectBufferGet(get, 8, kEmptyMultiString, VALUE_SOURCE_BUILTIN);

    const std::vector<WString> fallbackStrings = {WString(TEXT("default ")) + name};
    const Bytes fallback = StringSetterBytes(set, KEY_SCOPE_DEFAULTS, WRITE_MODE_SET,
                                             MultiStringBytes(fallbackStrings));
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 7, NULL, 0), ERROR_SUCCESS);
    ExpectBufferGet(get, 7, kEmptyMultiString, VALUE_SOURCE_SUPPRESSED);
    ExpectAllocGet(getAlloc, 7, &kEmptyMultiString, VALUE_SOURCE_SUPPRESSED);
    ExpectListGet(getList, 7, kEmptyMultiString, VALUE_SOURCE_SUPPRESSED);

    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, 7, NULL, 0), ERROR_SUCCESS);
    ExpectBufferGet(get, 7, fallback, VALUE_SOURCE_DEFAULTS);
    ExpectAllocGet(getAlloc, 7, &fallback, VALUE_SOURCE_DEFAULTS);
    ExpectListGet(getList, 7, fallback, VALUE_SOURCE_DEFAULTS);

    ASSERT_EQ(set(KEY_SCOPE_DEFAULTS, WRITE_MODE_DELETE, 7, NULL, 0), ERROR_SUCCESS);
    ExpectBufferGet(get, 7, kEmptyMultiString, VALUE_SOURCE_BUILTIN);
    ExpectAllocGet(getAlloc, 7, &kEmptyMultiString, VALUE_SOURCE_BUILTIN);
    ExpectListGet(getList, 7, kEmptyMultiString, VALUE_SOURCE_BUILTIN);
}

void CheckNumber(const char* label, LPCWSTR name, WordGetter get, WordSetter set)
{
    SCOPED_TRACE(label);
    // Expected both when the value is found nowhere and when it is hidden.
    const DWORD builtin = ExpectedNumberDefault(name);
    // All 32 bits survive: no number is stored as a flag.
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, 0x80000003), ERROR_SUCCESS);
    ExpectStored(kKey, name, REG_DWORD, DwordBytes(0x80000003));
    ExpectWordGet(get, 7, 0x80000003, VALUE_SOURCE_PRIMARY);
    ExpectWordGet(get, 8, builtin, VALUE_SOURCE_BUILTIN);

    // Differs from the session's 0x80000003 and from either built-in default, so the number read
    // also reveals which key supplied it.
    ASSERT_EQ(set(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 7, 0x7FFFFFF5), ERROR_SUCCESS);
    // The marker keeps the number passed in, as REG_NONE data, but a reader must get neither
    // 0x1234 nor the default 0x7FFFFFF5, only the built-in value.
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 7, 0x1234), ERROR_SUCCESS);
    ExpectStored(kKey, name, REG_NONE, DwordBytes(0x1234));
    ExpectWordGet(get, 7, builtin, VALUE_SOURCE_SUPPRESSED);

    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, 7, 0), ERROR_SUCCESS);
    ExpectWordGet(get, 7, 0x7FFFFFF5, VALUE_SOURCE_DEFAULTS);

    ASSERT_EQ(set(KEY_SCOPE_DEFAULTS, WRITE_MODE_DELETE, 7, 0), ERROR_SUCCESS);
    ExpectWordGet(get, 7, builtin, VALUE_SOURCE_BUILTIN);
}

void CheckFlag(const char* label, LPCWSTR name, WordGetter get, WordSetter set)
{
    SCOPED_TRACE(label);
    // The setter reduces a nonzero flag to 1: 2 goes in, and 1 is both stored and read back.
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, 2), ERROR_SUCCESS);
    ExpectStored(kKey, name, REG_DWORD, DwordBytes(1));
    ExpectWordGet(get, 7, 1, VALUE_SOURCE_PRIMARY);
    ExpectWordGet(get, 8, 0, VALUE_SOURCE_BUILTIN);

    // Flags cannot be hidden: suppressing one stores it.
    ASSERT_EQ(set(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 7, 1), ERROR_SUCCESS);
    // With the defaults key holding 1, reading 0 from the primary source proves that the stored 0
    // answers. A real marker would have given the suppressed source and type REG_NONE.
    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 7, 0), ERROR_SUCCESS);
    ExpectStored(kKey, name, REG_DWORD, DwordBytes(0));
    ExpectWordGet(get, 7, 0, VALUE_SOURCE_PRIMARY);

    ASSERT_EQ(set(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, 7, 0), ERROR_SUCCESS);
    ExpectWordGet(get, 7, 1, VALUE_SOURCE_DEFAULTS);

    ASSERT_EQ(set(KEY_SCOPE_DEFAULTS, WRITE_MODE_DELETE, 7, 0), ERROR_SUCCESS);
    ExpectWordGet(get, 7, 0, VALUE_SOURCE_BUILTIN);
}

TEST_F(CatalogueTest, EveryValueRoundTripsThroughItsAccessors)
{
// Name serves three times: as the trace label, as the registry value name and as part of the
// accessor names. The registry name therefore has to be spelled exactly as in the accessors.
#define CHECK_STRING_VALUE(Name)                                                           \
    CheckString(#Name, TEXT(#Name), SessionInfo_Get##Name, SessionInfo_Get##Name##Alloc, \
                SessionInfo_Set##Name);
#define CHECK_MULTI_STRING_VALUE(Name)                                                          \
    CheckMultiString(#Name, TEXT(#Name), SessionInfo_Get##Name, SessionInfo_Get##Name##Alloc, \
                     SessionInfo_Get##Name##List, SessionInfo_Set##Name);
#define CHECK_NUMBER_VALUE(Name, Default) \
    CheckNumber(#Name, TEXT(#Name), SessionInfo_Get##Name, SessionInfo_Set##Name);
#define CHECK_FLAG_VALUE(Name, Default) \
    CheckFlag(#Name, TEXT(#Name), SessionInfo_Get##Name, SessionInfo_Set##Name);

    // Expands to one Check call for each list entry, so a value added to the list is covered
    // without an edit here.
    SESSION_VALUE_LIST(CHECK_STRING_VALUE, CHECK_MULTI_STRING_VALUE, CHECK_NUMBER_VALUE,
                       CHECK_FLAG_VALUE)

#undef CHECK_STRING_VALUE
#undef CHECK_MULTI_STRING_VALUE
#undef CHECK_NUMBER_VALUE
#undef CHECK_FLAG_VALUE
}

TEST_F(CatalogueTest, HardwareIdIsReadAtTheSessionThenTheDefaultsAndAppStateDefaultsToOne)
{
    ExpectWordGet(SessionInfo_GetAppState, 7, 1, VALUE_SOURCE_BUILTIN);
    ExpectWordGet(SessionInfo_GetClientHardwareId, 7, 0, VALUE_SOURCE_BUILTIN);
    // Written straight to the registry, so the getter is tested apart from its setter. Nothing is
    // removed between steps: each write must outrank the source that answered before it.
    ASSERT_EQ(PutDword(TEST_DEFAULTS_KEY, TEXT("ClientHardwareId"), 0x99), ERROR_SUCCESS);
    ExpectWordGet(SessionInfo_GetClientHardwareId, 7, 0x99, VALUE_SOURCE_DEFAULTS);
    ASSERT_EQ(PutDword(kKey, TEXT("ClientHardwareId"), 0x1234), ERROR_SUCCESS);
    ExpectWordGet(SessionInfo_GetClientHardwareId, 7, 0x1234, VALUE_SOURCE_PRIMARY);
}

TEST_F(CatalogueTest, FlagNamedNumbersKeepAll32Bits)
{
    // Treated as flags, both numbers would come back as 1, the way CheckFlag sees 2 become 1.
    ASSERT_EQ(SessionInfo_SetWdFlag(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, 0x80000006),
              ERROR_SUCCESS);
    ASSERT_EQ(SessionInfo_SetUIModuleFlags(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, 0x00010002),
              ERROR_SUCCESS);
    ExpectStored(kKey, TEXT("WdFlag"), REG_DWORD, DwordBytes(0x80000006));
    ExpectStored(kKey, TEXT("UIModuleFlags"), REG_DWORD, DwordBytes(0x00010002));
    ExpectWordGet(SessionInfo_GetWdFlag, 7, 0x80000006, VALUE_SOURCE_PRIMARY);
    ExpectWordGet(SessionInfo_GetUIModuleFlags, 7, 0x00010002, VALUE_SOURCE_PRIMARY);
}

TEST_F(CatalogueTest, StringFoundNowhereHasNoData)
{
    DWORD cbSize = 0;
    DWORD source = 0xdeadbeef;
    // With no buffer the call is a size query and reports 4 bytes, although the real read below
    // delivers 0. That 4 is then passed on as the capacity for the second call.
    EXPECT_EQ(SessionInfo_GetClientName(7, NULL, &cbSize, &source), ERROR_SUCCESS);
    EXPECT_EQ(cbSize, 4u);
    EXPECT_EQ(source, VALUE_SOURCE_BUILTIN);

    BYTE buffer[8];
    memset(buffer, 0xcc, sizeof(buffer));
    source = 0xdeadbeef;
    EXPECT_EQ(SessionInfo_GetClientName(7, buffer, &cbSize, &source), ERROR_SUCCESS);
    EXPECT_EQ(cbSize, 0u);
    EXPECT_EQ(source, VALUE_SOURCE_BUILTIN);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), 0xcc));

    ExpectAllocGet(SessionInfo_GetClientNameAlloc, 7, NULL, VALUE_SOURCE_BUILTIN);
}

TEST_F(CatalogueTest, MultiStringFoundNowhereIsTheEmptyMultiString)
{
    BYTE buffer[8];
    memset(buffer, 0xcc, sizeof(buffer));
    DWORD cbSize = sizeof(buffer);
    DWORD source = 0xdeadbeef;
    EXPECT_EQ(SessionInfo_GetAppNames(7, buffer, &cbSize, &source), ERROR_SUCCESS);
    EXPECT_EQ(cbSize, 4u);
    EXPECT_EQ(source, VALUE_SOURCE_BUILTIN);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), (Bytes{0, 0, 0, 0, 0xcc, 0xcc, 0xcc, 0xcc}));

    memset(buffer, 0xcc, sizeof(buffer));
    // Two bytes cannot hold the 4-byte value: the call reports the size needed and must leave the
    // buffer untouched, with no partial copy.
    cbSize = 2;
    EXPECT_EQ(SessionInfo_GetAppNames(7, buffer, &cbSize, &source), ERROR_MORE_DATA);
    EXPECT_EQ(cbSize, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), 0xcc));

    ExpectAllocGet(SessionInfo_GetAppNamesAlloc, 7, &kEmptyMultiString, VALUE_SOURCE_BUILTIN);

    SettingStringList* list = NULL;
    cbSize = 0xdeadbeef;
    source = 0xdeadbeef;
    ASSERT_EQ(SessionInfo_GetAppNamesList(7, &list, &cbSize, &source), ERROR_SUCCESS);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(source, VALUE_SOURCE_BUILTIN);
    // The list of no strings: count, its two NULs and the zero tail.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(cbSize, 24u);
    }
    EXPECT_EQ(FreeSettingBuffer(list), ERROR_SUCCESS);
}

TEST_F(CatalogueTest, MultiStringSetterNeedsAByteCount)
{
    const Bytes tags = MultiStringBytes({TEXT("a"), TEXT("b")});
    // A zero count is refused here, whereas the string setter accepts one, as the next test relies
    // on.
    EXPECT_EQ(SessionInfo_SetTreskTags(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, tags.data(), 0),
              ERROR_INVALID_DATA);
    // The refusal leaves the session's key in place but no value under it.
    EXPECT_TRUE(KeyExists(kKey));
    EXPECT_FALSE(ValueExists(kKey, TEXT("TreskTags")));
}

TEST_F(CatalogueTest, SetterScopeDecidesWhoReadsTheValue)
{
    const Bytes name = ToBytesWithNul(TEXT("shared"));
    // With a count of 0 the string setter finds the length itself; the stored bytes must still
    // include the NUL. Session 7 is passed, yet session 8 reads the value too, because the
    // defaults key is shared.
    ASSERT_EQ(SessionInfo_SetClientName(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 7, name.data(), 0),
              ERROR_SUCCESS);
    ExpectStored(TEST_DEFAULTS_KEY, TEXT("ClientName"), REG_SZ, name);
    for (DWORD sessionId : {7u, 8u}) {
        SCOPED_TRACE(testing::Message() << "session " << sessionId);
        ExpectBufferGet(SessionInfo_GetClientName, sessionId, name, VALUE_SOURCE_DEFAULTS);
    }

    // Without this the "shared" default would still answer and hide the result of the second half.
    DeleteTestTrees();
    const Bytes user = ToBytesWithNul(TEXT("user"));
    const Bytes root = ToBytesWithNul(TEXT("root"));
    ASSERT_EQ(SessionInfo_SetClientName(KEY_SCOPE_USER, WRITE_MODE_SET, 7, user.data(), 0),
              ERROR_SUCCESS);
    ASSERT_EQ(SessionInfo_SetClientName(KEY_SCOPE_ROOT, WRITE_MODE_SET, 7, root.data(), 0),
              ERROR_SUCCESS);
    ExpectStored(kUser7Key, TEXT("ClientName"), REG_SZ, user);
    ExpectStored(kRecordRootKey, TEXT("ClientName"), REG_SZ, root);
    for (DWORD sessionId : {7u, 8u}) {
        SCOPED_TRACE(testing::Message() << "session " << sessionId);
        // Both writes succeeded, but the getter consults only the session's own key and the
        // defaults key, so neither session sees them.
        ExpectBufferGet(SessionInfo_GetClientName, sessionId, Bytes(), VALUE_SOURCE_BUILTIN);
    }
}

}  // namespace
