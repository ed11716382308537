// The setting writers under the stand-in's controls: injected registry and
// session failures, the calls made, and the caller's session.
#include <vector>

#include "platform/test_controls.h"
#include "support/store_test.h"

namespace {

const LPCWSTR kKey = TEST_SESSION7_KEY;

class WritersStandinTest : public StoreTest {};

enum WriterKind { FLAG_WRITER, NUMBER_WRITER, STRING_WRITER, MULTI_STRING_WRITER };
const WriterKind kAllWriters[] = {FLAG_WRITER, NUMBER_WRITER, STRING_WRITER, MULTI_STRING_WRITER};
// Indexed by WriterKind, so the order must match the enumerators. A new writer needs an entry
// here, one in kAllWriters and a case in Write().
const char* const kWriterNames[] = {"flag", "number", "string", "multi-string"};

const Bytes kText = ToBytesWithNul(TEXT("text"));
const Bytes kMulti = MultiStringBytes({TEXT("a"), TEXT("bc")});

// Fixes the arguments these tests don't vary: empty subkey, the session record root and no
// defaults root. Both string writers pass a byte count, so the path that measures a string is not
// reached from here and is called directly where it is wanted.
DWORD Write(WriterKind kind, DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR valueName)
{
    switch (kind) {
    case FLAG_WRITER:
        return SetSettingFlag(scope, mode, sessionId, TEXT(""), SESSION_RECORD_ROOT, NULL,
                              valueName, 1);
    case NUMBER_WRITER:
        return SetSettingDword(scope, mode, sessionId, TEXT(""), SESSION_RECORD_ROOT, NULL,
                               valueName, 0x22);
    case STRING_WRITER:
        return SetSettingString(scope, mode, sessionId, TEXT(""), SESSION_RECORD_ROOT, NULL,
                                valueName, kText.data(), static_cast<DWORD>(kText.size()), 0);
    case MULTI_STRING_WRITER:
        return SetSettingString(scope, mode, sessionId, TEXT(""), SESSION_RECORD_ROOT, NULL,
                                valueName, kMulti.data(), static_cast<DWORD>(kMulti.size()), 1);
    }
    // Reached only for a kind outside the enum. The value matches none of the results expected
    // here, so such a call fails its comparison.
    return 0xdeadbeef;
}

struct RawValue {
    BOOL exists;
    DWORD type;
    Bytes bytes;
};

RawValue ReadRaw(LPCWSTR keyPath, LPCWSTR valueName)
{
    // The type starts from a fixed odd value, so the record has definite contents before the read.
    RawValue raw = {FALSE, 0xdeadbeef, Bytes()};
    raw.exists = GetRawValue(keyPath, valueName, &raw.type, &raw.bytes);
    return raw;
}

void ExpectSameValue(const RawValue& actual, const RawValue& expected)
{
    // A fatal failure here leaves only this helper, and the calling test goes on. It keeps type
    // and bytes from being compared when one side has no value.
    ASSERT_EQ(actual.exists, expected.exists);
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.bytes, expected.bytes);
}

std::vector<DWORD> RecordedOperations()
{
    std::vector<DWORD> operations;
    WCHAR keyPath[KEY_PATH_CCH];
    DWORD operation = 0;
    for (DWORD i = 0; PlatformTest_GetCall(i, &operation, keyPath, KEY_PATH_CCH); ++i) {
        operations.push_back(operation);
    }
    return operations;
}

// CURRENT_SESSION_ID makes the writer look up the caller's session before it can build a key path.
// If that lookup fails, the error must come back as it is, in each mode and for both scopes that
// have a session in their path. With a token present, a failed token query must not fall back to
// the process session.
TEST_F(WritersStandinTest, UnresolvableCallerSessionReturnsItsErrorAndTouchesNothing)
{
    struct Row {
        const char* label;
        bool impersonate;
        DWORD error;
    };
    const Row rows[] = {
        {"process session unknown", false, ERROR_ACCESS_DENIED},
        {"token session query fails", true, ERROR_BAD_IMPERSONATION_LEVEL},
    };
    const DWORD modes[] = {WRITE_MODE_SET, WRITE_MODE_SUPPRESS, WRITE_MODE_DELETE};
    const LPCWSTR sessionZeroKey = TEXT("Software\\Velmora\\Orn\\Session\\0\\Connection\\");
    // A failed lookup that left the session number at 0 would write below session 0. The value
    // seeded here would then be changed or deleted, which the comparison at the end would show.
    ASSERT_EQ(PutDword(sessionZeroKey, TEXT("Value"), 3), ERROR_SUCCESS);
    const RawValue before = ReadRaw(sessionZeroKey, TEXT("Value"));
    for (const Row& row : rows) {
        if (row.impersonate) {
            PlatformTest_ImpersonateSession(3);
            PlatformTest_FailTokenQuery(row.error);
        } else {
            PlatformTest_FailProcessQuery(row.error);
        }
        for (DWORD scope : {KEY_SCOPE_CONNECTION, KEY_SCOPE_USER}) {
            for (WriterKind kind : kAllWriters) {
                for (DWORD mode : modes) {
                    SCOPED_TRACE(testing::Message() << row.label << ", scope " << scope << ", "
                                                    << kWriterNames[kind] << ", mode " << mode);
                    PlatformTest_ClearCalls();
                    // Recording starts only now, after the seeding, so a count of 0 speaks for the
                    // writer alone.
                    PlatformTest_RecordCalls(TRUE);
                    EXPECT_EQ(Write(kind, scope, mode, CURRENT_SESSION_ID, TEXT("Value")),
                              row.error);
                    PlatformTest_RecordCalls(FALSE);
                    EXPECT_EQ(PlatformTest_CallCount(), 0u) << "the registry was reached";
                }
            }
        }
        // Clears both failures whichever one the row armed, and ends the impersonation. Otherwise
        // the second row would also carry the first row's process failure, and the closing reads
        // would run as the impersonated client.
        PlatformTest_FailProcessQuery(0);
        PlatformTest_FailTokenQuery(0);
        PlatformTest_RevertToSelf();
    }
    ExpectSameValue(ReadRaw(sessionZeroKey, TEXT("Value")), before);
    // Session 3 is the one impersonated in the token row. Not even its key may appear, because the
    // failure comes before any key is created.
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\3")));
}

TEST_F(WritersStandinTest, RegistryFailureAtEachStepIsReturnedUnchanged)
{
    // What is left of the old value: kept, or deleted by a suppress whose
    // marker could not be written.
    enum Outcome { OLD_VALUE_KEPT, OLD_VALUE_DELETED };
    struct Row {
        DWORD operation;
        DWORD error;
        DWORD mode;
        Outcome outcome;
    };
    // The outcome follows from the order create, delete, set. In a suppress, a failing delete
    // stops the writer before the set, so "old" stays. A failing set comes after the delete has
    // already removed "old", so nothing is left, which makes the last row the only one that loses
    // the value.
    const Row rows[] = {
        {PLATFORM_REG_CREATE, ERROR_ACCESS_DENIED, WRITE_MODE_SET, OLD_VALUE_KEPT},
        {PLATFORM_REG_CREATE, ERROR_ACCESS_DENIED, WRITE_MODE_SUPPRESS, OLD_VALUE_KEPT},
        {PLATFORM_REG_CREATE, ERROR_ACCESS_DENIED, WRITE_MODE_DELETE, OLD_VALUE_KEPT},
        {PLATFORM_REG_DELETE, ERROR_KEY_DELETED, WRITE_MODE_DELETE, OLD_VALUE_KEPT},
        {PLATFORM_REG_DELETE, ERROR_KEY_DELETED, WRITE_MODE_SUPPRESS, OLD_VALUE_KEPT},
        {PLATFORM_REG_SET, ERROR_BAD_LENGTH, WRITE_MODE_SET, OLD_VALUE_KEPT},
        {PLATFORM_REG_SET, ERROR_BAD_LENGTH, WRITE_MODE_SUPPRESS, OLD_VALUE_DELETED},
    };
    for (const Row& row : rows) {
        for (WriterKind kind : kAllWriters) {
            // The flag writer's suppress is a set: its rows are the set rows.
            if (kind == FLAG_WRITER && row.mode == WRITE_MODE_SUPPRESS) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << kWriterNames[kind] << ", operation "
                                            << row.operation << " fails, mode " << row.mode);
            // Seeded again for each combination, because a suppress with a failing set deletes the
            // value. Seeding and snapshot come before the failure is armed, so that the writer is
            // the one to meet it.
            ASSERT_EQ(PutString(kKey, TEXT("Value"), TEXT("old")), ERROR_SUCCESS);
            const RawValue before = ReadRaw(kKey, TEXT("Value"));
            PlatformTest_FailNextRegCall(row.operation, row.error);
            EXPECT_EQ(Write(kind, KEY_SCOPE_CONNECTION, row.mode, 7, TEXT("Value")), row.error);
            // Error 0 disarms the failure in case the writer never made that call, so it cannot
            // hit the reads below or the next seeding.
            PlatformTest_FailNextRegCall(row.operation, 0);
            // Failures after the create happen with the key open. The writer has to close it on
            // its error paths too.
            EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
            if (row.outcome == OLD_VALUE_KEPT) {
                ExpectSameValue(ReadRaw(kKey, TEXT("Value")), before);
            } else {
                EXPECT_FALSE(ValueExists(kKey, TEXT("Value")));
            }
        }
    }
}

// Here the whole path is missing, unlike in the test above, where the key was seeded. Checking the
// topmost key is enough, since nothing below it can exist without it.
TEST_F(WritersStandinTest, FailedCreateOfAMissingKeyLeavesNoKeyBehind)
{
    for (WriterKind kind : kAllWriters) {
        SCOPED_TRACE(kWriterNames[kind]);
        PlatformTest_FailNextRegCall(PLATFORM_REG_CREATE, ERROR_ACCESS_DENIED);
        EXPECT_EQ(Write(kind, KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT("Value")),
                  static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora")));
    }
}

TEST_F(WritersStandinTest, OneKeyCreationPerCallThenTheModesValueOperations)
{
    const std::vector<DWORD> setOnly = {PLATFORM_REG_CREATE, PLATFORM_REG_SET, PLATFORM_REG_CLOSE};
    const std::vector<DWORD> deleteOnly = {PLATFORM_REG_CREATE, PLATFORM_REG_DELETE,
                                           PLATFORM_REG_CLOSE};
    // A suppress removes the old value first and then writes the marker, all on the one open key.
    const std::vector<DWORD> deleteThenSet = {PLATFORM_REG_CREATE, PLATFORM_REG_DELETE,
                                              PLATFORM_REG_SET, PLATFORM_REG_CLOSE};
    struct Row {
        WriterKind kind;
        DWORD mode;
        const std::vector<DWORD>* operations;
    };
    // The flag writer's suppress is listed with the plain set sequence because it stores a value
    // and leaves no marker. Mode 3 in the string row is none of the named modes and takes the set
    // branch.
    const Row rows[] = {
        {FLAG_WRITER, WRITE_MODE_SET, &setOnly},
        {FLAG_WRITER, WRITE_MODE_SUPPRESS, &setOnly},
        {FLAG_WRITER, WRITE_MODE_DELETE, &deleteOnly},
        {NUMBER_WRITER, WRITE_MODE_SET, &setOnly},
        {NUMBER_WRITER, WRITE_MODE_SUPPRESS, &deleteThenSet},
        {NUMBER_WRITER, WRITE_MODE_DELETE, &deleteOnly},
        {STRING_WRITER, 3, &setOnly},
        {STRING_WRITER, WRITE_MODE_SUPPRESS, &deleteThenSet},
        {STRING_WRITER, WRITE_MODE_DELETE, &deleteOnly},
        {MULTI_STRING_WRITER, WRITE_MODE_SET, &setOnly},
        {MULTI_STRING_WRITER, WRITE_MODE_SUPPRESS, &deleteThenSet},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << kWriterNames[row.kind] << ", mode " << row.mode);
        PlatformTest_ClearCalls();
        PlatformTest_RecordCalls(TRUE);
        EXPECT_EQ(Write(row.kind, KEY_SCOPE_CONNECTION, row.mode, 7, TEXT("Value")),
                  ERROR_SUCCESS);
        PlatformTest_RecordCalls(FALSE);
        EXPECT_EQ(RecordedOperations(), *row.operations);
        WCHAR keyPath[KEY_PATH_CCH];
        DWORD operation = 0;
        // Call 0 is the create, as the sequence check above has established, so its path shows
        // which key the writer addressed. The path is wrapped in a string for the comparison
        // because comparing the raw pointers would compare addresses.
        ASSERT_TRUE(PlatformTest_GetCall(0, &operation, keyPath, KEY_PATH_CCH));
        EXPECT_EQ(WString(keyPath), WString(kKey));
    }

    // A string that cannot be measured still costs the key creation, and the
    // key is closed.
    const std::vector<DWORD> createOnly = {PLATFORM_REG_CREATE, PLATFORM_REG_CLOSE};
    PlatformTest_ClearCalls();
    PlatformTest_RecordCalls(TRUE);
    EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT("Value"), kMulti.data(), 0, 1),
              ERROR_INVALID_DATA);
    PlatformTest_RecordCalls(FALSE);
    EXPECT_EQ(RecordedOperations(), createOnly);
}

TEST_F(WritersStandinTest, WritersAllocateNothing)
{
    const DWORD allocations = PlatformTest_HeapAllocCount();
    for (WriterKind kind : kAllWriters) {
        // The order set, suppress, delete gives each later mode a value to work on: the suppress
        // replaces the stored value, and the delete removes what the suppress left.
        for (DWORD mode : {WRITE_MODE_SET, WRITE_MODE_SUPPRESS, WRITE_MODE_DELETE}) {
            EXPECT_EQ(Write(kind, KEY_SCOPE_CONNECTION, mode, 7, TEXT("Value")), ERROR_SUCCESS);
        }
    }
    // A byte count of 0 makes the writer measure the text itself. Write() never does this, so it
    // is checked separately for allocations.
    EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT("Value"), TEXT("measured"), 0, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(PlatformTest_HeapAllocCount(), allocations);
}

TEST_F(WritersStandinTest, CurrentSessionIsTheImpersonatedClientsElseTheProcesss)
{
    // The process gets session 5 and the client session 3, so the key a value lands in tells which
    // of the two the writer used.
    PlatformTest_SetProcessSessionId(5);
    PlatformTest_ImpersonateSession(3);
    EXPECT_EQ(SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, CURRENT_SESSION_ID, TEXT(""),
                              SESSION_RECORD_ROOT, NULL, TEXT("Number"), 0x33),
              ERROR_SUCCESS);
    EXPECT_EQ(SetSettingString(KEY_SCOPE_USER, WRITE_MODE_SET, CURRENT_SESSION_ID, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT("Text"), TEXT("three"), 0, 0),
              ERROR_SUCCESS);
    // From here the process session counts again: the same CURRENT_SESSION_ID that led to session
    // 3 above must now lead to session 5.
    PlatformTest_RevertToSelf();
    EXPECT_EQ(SetSettingFlag(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, CURRENT_SESSION_ID, TEXT(""),
                             SESSION_RECORD_ROOT, NULL, TEXT("Flag"), 1),
              ERROR_SUCCESS);

    // The DWORD is compared as raw little-endian bytes, so 0x33 reads back as 33 00 00 00.
    ExpectSameValue(ReadRaw(TEXT("Software\\Velmora\\Orn\\Session\\3\\Connection\\"),
                            TEXT("Number")),
                    RawValue{TRUE, REG_DWORD, Bytes{0x33, 0, 0, 0}});
    ExpectSameValue(ReadRaw(TEXT("Software\\Velmora\\Orn\\Session\\3\\User\\"), TEXT("Text")),
                    RawValue{TRUE, REG_SZ, ToBytesWithNul(TEXT("three"))});
    ExpectSameValue(ReadRaw(TEXT("Software\\Velmora\\Orn\\Session\\5\\Connection\\"),
                            TEXT("Flag")),
                    RawValue{TRUE, REG_DWORD, Bytes{1, 0, 0, 0}});
    // The values must not have been written to the other session as well: the number belongs to 3
    // only and the flag to 5 only.
    EXPECT_FALSE(ValueExists(TEXT("Software\\Velmora\\Orn\\Session\\5\\Connection\\"),
                             TEXT("Number")));
    EXPECT_FALSE(ValueExists(TEXT("Software\\Velmora\\Orn\\Session\\3\\Connection\\"),
                             TEXT("Flag")));
}

}  // namespace
