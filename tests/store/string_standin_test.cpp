// String getters where the stand-in's controls show what the real registry
// cannot: failed allocations, the calls made, an unresolvable session.
#include "platform/test_controls.h"
#include "support/store_test.h"

namespace {

const DWORD kSession = 7;
const BYTE kEmptyMulti[4] = {0, 0, 0, 0};
// An array and not a pointer, so that sizeof gives its full 10 bytes with the terminator. Its
// address also serves to recognise the plain row in the failure test.
const WCHAR kPlainDefault[] = TEXT("dflt");

// Keys opened during the call record, in order.
std::vector<WString> OpenedKeys()
{
    std::vector<WString> keys;
    // Walks the whole record, which holds other registry operations as well, and keeps only the
    // opens. The result covers the calls since the last PlatformTest_ClearCalls.
    for (DWORD i = 0; i < PlatformTest_CallCount(); ++i) {
        DWORD operation = 0;
        WCHAR path[KEY_PATH_CCH + 1] = {};
        PlatformTest_GetCall(i, &operation, path, KEY_PATH_CCH + 1);
        if (operation == PLATFORM_REG_OPEN) {
            keys.push_back(path);
        }
    }
    return keys;
}

// Fixes the value name and session so that the tests vary only what matters to them. Put must be
// given the full key path, and its ASSERT_EQ ends only the helper on failure.
class StringStandinTest : public StoreTest {
protected:
    static void Put(LPCWSTR key, DWORD type, const Bytes& bytes)
    {
        ASSERT_EQ(PutValue(key, TEXT("AppNames"), type, bytes.data(),
                           static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    // A buffer returned through ppBuffer belongs to the caller, who releases it with a single
    // FreeSettingBuffer, also in list form.
    static DWORD Alloc(DWORD form, const void* defaultValue, DWORD defaultSize, void** ppBuffer,
                       DWORD* pcbSize, DWORD* pSource)
    {
        return GetSettingStringAlloc(KEY_SCOPE_CONNECTION, 0, kSession, TEXT(""),
                                     TEST_SESSION_ROOT, NULL, TEXT("AppNames"), defaultValue,
                                     defaultSize, ppBuffer, pcbSize, pSource, form);
    }
};

// A failed allocation while reading a stored value counts as no answer there, and the lookup goes
// on to the next layer. Only the built-in default has nothing after it, so a failure there
// surfaces as ERROR_NOT_ENOUGH_MEMORY with a NULL buffer.
TEST_F(StringStandinTest, EveryFailedAllocationIsReleasedAndOnlyMovesTheLookupOn)
{
    const Bytes primary = MultiStringBytes({TEXT("p")});
    const Bytes defaults = MultiStringBytes({TEXT("d"), TEXT("e")});
    struct FailCase {
        const char* what;
        BOOL atPrimary;
        BOOL atDefaults;
        DWORD form;
        const void* defaultValue;
        // Counted from 1 within the lookup. A stored list takes two allocations, the value's
        // buffer and then the list block, so 2 hits the block while the first buffer is still
        // held. A built-in list needs only one.
        DWORD failingAllocation;
        DWORD result;
        DWORD source;
        BOOL buffer;
    } cases[] = {
        {"primary string buffer", TRUE, TRUE, STRING_FORM_MULTI, kEmptyMulti, 1, 0,
         VALUE_SOURCE_DEFAULTS, TRUE},
        {"primary list block", TRUE, TRUE, STRING_FORM_LIST, kEmptyMulti, 2, 0,
         VALUE_SOURCE_DEFAULTS, TRUE},
        {"defaults string buffer", FALSE, TRUE, STRING_FORM_MULTI, kEmptyMulti, 1, 0,
         VALUE_SOURCE_BUILTIN, TRUE},
        {"defaults list block", FALSE, TRUE, STRING_FORM_LIST, kEmptyMulti, 2, 0,
         VALUE_SOURCE_BUILTIN, TRUE},
        {"built-in multi-string", FALSE, FALSE, STRING_FORM_MULTI, kEmptyMulti, 1,
         ERROR_NOT_ENOUGH_MEMORY, VALUE_SOURCE_BUILTIN, FALSE},
        {"built-in list", FALSE, FALSE, STRING_FORM_LIST, kEmptyMulti, 1, ERROR_NOT_ENOUGH_MEMORY,
         VALUE_SOURCE_BUILTIN, FALSE},
        {"built-in plain string", FALSE, FALSE, STRING_FORM_PLAIN, kPlainDefault, 1,
         ERROR_NOT_ENOUGH_MEMORY, VALUE_SOURCE_BUILTIN, FALSE},
        {"built-in after a failed primary read", TRUE, FALSE, STRING_FORM_MULTI, kEmptyMulti, 1, 0,
         VALUE_SOURCE_BUILTIN, TRUE},
    };
    for (const FailCase& row : cases) {
        SCOPED_TRACE(row.what);
        // Starts each row with an empty registry, so the values have to be put back after it and
        // not before the loop.
        ASSERT_TRUE(PlatformTest_Reset());
        if (row.atPrimary) {
            Put(TEST_SESSION7_KEY, REG_MULTI_SZ, primary);
        }
        if (row.atDefaults) {
            Put(TEST_DEFAULTS_KEY, REG_MULTI_SZ, defaults);
        }
        // Armed after the values are stored and directly before the lookup, so that the count
        // applies to the lookup. Just one allocation fails, which is why the next layer can still
        // succeed.
        PlatformTest_FailAllocation(row.failingAllocation);
        void* buffer = NULL;
        DWORD cbSize = 0;
        DWORD source = 0xdeadbeef;
        // Compares addresses, not text: the plain default is 10 bytes long, and the empty
        // multi-string used by the other rows is 4.
        const DWORD defaultSize = row.defaultValue == kPlainDefault ? sizeof(kPlainDefault) : 4;
        DWORD result = Alloc(row.form, row.defaultValue, defaultSize, &buffer, &cbSize, &source);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(source, row.source);
        EXPECT_EQ(buffer != NULL, row.buffer);
        if (buffer != NULL) {
            EXPECT_EQ(FreeSettingBuffer(buffer), 0u);
        }
        PlatformTest_FailAllocation(0);
        // The caller's buffer has been freed by now, so any block or key still counted was left
        // behind by the failed step, such as the string buffer of a list whose block could not be
        // allocated.
        EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
        EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
    }
}

// The allocating read asks for the size, then reads: a value that grew in
// between fails the read, which moves the lookup on without a retry.
TEST_F(StringStandinTest, AValueThatGrowsBetweenSizeAndReadCountsAsAbsent)
{
    Put(TEST_SESSION7_KEY, REG_MULTI_SZ, MultiStringBytes({TEXT("p")}));
    Put(TEST_DEFAULTS_KEY, REG_MULTI_SZ, MultiStringBytes({TEXT("d")}));
    for (DWORD form : {STRING_FORM_MULTI, STRING_FORM_LIST}) {
        SCOPED_TRACE(form);
        // Lets one query through, the one for the size, and fails the next, the read itself. The
        // queries at the defaults key succeed again, so the failure is spent within this pass and
        // must be armed anew for each form.
        PlatformTest_FailRegCallAfter(PLATFORM_REG_QUERY, 1, ERROR_MORE_DATA);
        void* buffer = NULL;
        DWORD cbSize = 0;
        DWORD source = 0xdeadbeef;
        ASSERT_EQ(Alloc(form, kEmptyMulti, 4, &buffer, &cbSize, &source), 0u);
        EXPECT_EQ(source, VALUE_SOURCE_DEFAULTS);
        // "d", its terminator and the closing NUL are 3 units, 6 bytes. The list form reports the
        // same count: it is the size of the multi-string, not of the allocated block.
        EXPECT_EQ(cbSize, 6u);
        ASSERT_NE(buffer, nullptr);
        // A list buffer begins with its header, so the text is reached through strings[0]; a
        // multi-string buffer begins with the text itself.
        const WCHAR* first = form == STRING_FORM_LIST
                                 ? static_cast<SettingStringList*>(buffer)->strings[0]
                                 : static_cast<const WCHAR*>(buffer);
        EXPECT_EQ(WString(first), WString(TEXT("d")));
        EXPECT_EQ(FreeSettingBuffer(buffer), 0u);
        EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
    }
}

TEST_F(StringStandinTest, AllocationsPerCall)
{
    Put(TEST_SESSION7_KEY, REG_MULTI_SZ, MultiStringBytes({TEXT("a"), TEXT("b")}));
    struct CountCase {
        const char* what;
        DWORD form;
        DWORD allocations;
    } cases[] = {
        {"a read allocates the value's buffer", STRING_FORM_MULTI, 1},
        {"a list allocates its block once more", STRING_FORM_LIST, 2},
    };
    for (const CountCase& row : cases) {
        SCOPED_TRACE(row.what);
        // The counter keeps running across calls, so only the difference around one lookup is
        // meaningful.
        DWORD before = PlatformTest_HeapAllocCount();
        void* buffer = NULL;
        DWORD cbSize = 0;
        ASSERT_EQ(Alloc(row.form, kEmptyMulti, 4, &buffer, &cbSize, NULL), 0u);
        EXPECT_EQ(PlatformTest_HeapAllocCount() - before, row.allocations);
        EXPECT_EQ(FreeSettingBuffer(buffer), 0u);
    }
    // The getter into a caller's buffer must not allocate at all. The value needs 10 bytes, so the
    // 32 provided let it succeed.
    DWORD before = PlatformTest_HeapAllocCount();
    BYTE bytes[32];
    DWORD cbSize = sizeof(bytes);
    EXPECT_EQ(GetSettingString(KEY_SCOPE_CONNECTION, 0, kSession, TEXT(""), TEST_SESSION_ROOT, NULL,
                               TEXT("AppNames"), kEmptyMulti, 4, bytes, &cbSize, NULL,
                               STRING_FORM_MULTI),
              0u);
    EXPECT_EQ(PlatformTest_HeapAllocCount(), before);
}

// Watches which keys are opened, because the returned data alone would not show a needless open.
// Both getters have to open the same keys in the same order.
TEST_F(StringStandinTest, TheDefaultsKeyIsOpenedOnlyWhenThePrimaryKeyDoesNotAnswer)
{
    Put(TEST_DEFAULTS_KEY, REG_MULTI_SZ, MultiStringBytes({TEXT("d")}));
    struct OpenCase {
        const char* what;
        BOOL marker;
        DWORD flags;
        DWORD scope;
        BOOL sessionUnknown;
        // The complete list in order of opening, so an extra or repeated open fails the row as
        // much as a missing one.
        std::vector<WString> opened;
    } cases[] = {
        {"a marker hides the defaults key", TRUE, 0, KEY_SCOPE_CONNECTION, FALSE,
         {TEST_SESSION7_KEY}},
        {"skipped defaults", FALSE, LOOKUP_SKIP_DEFAULTS, KEY_SCOPE_CONNECTION, FALSE,
         {TEST_SESSION7_KEY}},
        {"absent at the primary key", FALSE, 0, KEY_SCOPE_CONNECTION, FALSE,
         {TEST_SESSION7_KEY, TEST_DEFAULTS_KEY}},
        {"unknown scope opens no primary key", FALSE, 0, 3, FALSE, {TEST_DEFAULTS_KEY}},
        {"unresolvable session opens no primary key", FALSE, 0, KEY_SCOPE_CONNECTION, TRUE,
         {TEST_DEFAULTS_KEY}},
    };
    for (const OpenCase& row : cases) {
        SCOPED_TRACE(row.what);
        if (row.marker) {
            Put(TEST_SESSION7_KEY, REG_NONE, {});
        }
        // The failing process query and CURRENT_SESSION_ID go together: the session cannot be
        // resolved, so there is no primary key to open and the lookup goes on to the defaults key.
        PlatformTest_FailProcessQuery(row.sessionUnknown ? ERROR_ACCESS_DENIED : 0);
        const DWORD sessionId = row.sessionUnknown ? CURRENT_SESSION_ID : kSession;

        // Recording begins after the values are stored, and the record is cleared, so that no open
        // made by the setup is listed.
        PlatformTest_RecordCalls(TRUE);
        PlatformTest_ClearCalls();
        BYTE bytes[32];
        DWORD cbSize = sizeof(bytes);
        EXPECT_EQ(GetSettingString(row.scope, row.flags, sessionId, TEXT(""), TEST_SESSION_ROOT,
                                   NULL, TEXT("AppNames"), kEmptyMulti, 4, bytes, &cbSize, NULL,
                                   STRING_FORM_MULTI),
                  0u);
        EXPECT_EQ(OpenedKeys(), row.opened);

        // Without this the opens of the first getter would still be in the list compared below.
        PlatformTest_ClearCalls();
        void* buffer = NULL;
        EXPECT_EQ(GetSettingStringAlloc(row.scope, row.flags, sessionId, TEXT(""),
                                        TEST_SESSION_ROOT, NULL, TEXT("AppNames"), kEmptyMulti, 4,
                                        &buffer, &cbSize, NULL, STRING_FORM_LIST),
                  0u);
        // The allocating getter queries a found value for its size and then reads it, yet the key
        // is listed once, so both queries use the same open key.
        EXPECT_EQ(OpenedKeys(), row.opened);
        FreeSettingBuffer(buffer);
        PlatformTest_RecordCalls(FALSE);
        PlatformTest_FailProcessQuery(0);
        // Removes the marker a row may have left at the primary key. The defaults value goes with
        // it and has to be stored again for the next row.
        DeleteTestTrees();
        Put(TEST_DEFAULTS_KEY, REG_MULTI_SZ, MultiStringBytes({TEXT("d")}));
    }
}

}  // namespace
