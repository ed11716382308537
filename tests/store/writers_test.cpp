// The setting writers, checked through the registry they leave behind. Only
// Win32 calls and the shared helpers: these run on every target.
#include <string.h>

#include "support/store_test.h"

namespace {

// Calls the flag, number and string writers with real arguments and reads the registry back
// through the shared helpers, and in some tests through the matching getters as well. Write()
// exposes the addressing arguments for tests about scopes and roots, while WriteSession7() fixes
// them for tests about modes and data. Tests that loop over several cases either seed an old value
// of a different type or content, or delete the test trees first, so that a result can only come
// from the call just made. Expected results cover the returned code, the value's type and exact
// bytes, and whether the key itself was created.
const LPCWSTR kKey = TEST_SESSION7_KEY;

class WritersTest : public StoreTest {};

BOOL AnyTestTreeExists()
{
    // Looks at both top-level trees, because a NULL root sends a write below the policy tree
    // instead of the record tree.
    return KeyExists(TEXT("Software\\Velmora")) || KeyExists(TEXT("Software\\Policies\\Velmora"));
}

// Each writer, and the same writer on a key OpenSettingWriter opened (which
// must do what the writer does, mode for mode).
enum WriterKind {
    FLAG_WRITER,
    NUMBER_WRITER,
    STRING_WRITER,
    MULTI_STRING_WRITER,
    FLAG_WRITER_AT,
    NUMBER_WRITER_AT,
    STRING_WRITER_AT,
    MULTI_STRING_WRITER_AT,
};
const WriterKind kAllWriters[] = {
    FLAG_WRITER,    NUMBER_WRITER,    STRING_WRITER,    MULTI_STRING_WRITER,
    FLAG_WRITER_AT, NUMBER_WRITER_AT, STRING_WRITER_AT, MULTI_STRING_WRITER_AT,
};
const char* const kWriterNames[] = {
    "flag",          "number",          "string",          "multi-string",
    "flag at a key", "number at a key", "string at a key", "multi-string at a key",
};

// The writer an at-key kind stands for.
WriterKind PlainKind(WriterKind kind)
{
    return kind >= FLAG_WRITER_AT ? static_cast<WriterKind>(kind - FLAG_WRITER_AT) : kind;
}

// What each writer stores in the set branch, and its type.
const DWORD kWrittenFlag = 5;
// Four different bytes, so a shortened or reordered number would not compare equal.
const DWORD kWrittenNumber = 0x12345678;
const Bytes kWrittenText = ToBytesWithNul(TEXT("text"));
const Bytes kWrittenMulti = MultiStringBytes({TEXT("a"), TEXT("bc")});

// One value written on a key of its own, opened for it.
DWORD WriteAt(WriterKind kind, DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey,
              LPCWSTR root, LPCWSTR defaultsRoot, LPCWSTR valueName)
{
    HKEY key = NULL;
    DWORD error = OpenSettingWriter(scope, sessionId, subkey, root, defaultsRoot, &key);
    if (error != ERROR_SUCCESS) {
        EXPECT_EQ(key, static_cast<HKEY>(NULL));
        return error;
    }
    switch (kind) {
    case FLAG_WRITER:
        error = SetSettingFlagAt(key, mode, valueName, kWrittenFlag);
        break;
    case NUMBER_WRITER:
        error = SetSettingDwordAt(key, mode, valueName, kWrittenNumber);
        break;
    case STRING_WRITER:
        error = SetSettingStringAt(key, mode, valueName, kWrittenText.data(),
                                   static_cast<DWORD>(kWrittenText.size()), 0);
        break;
    default:
        error = SetSettingStringAt(key, mode, valueName, kWrittenMulti.data(),
                                   static_cast<DWORD>(kWrittenMulti.size()), 1);
        break;
    }
    RegCloseKey(key);
    return error;
}

DWORD Write(WriterKind kind, DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey,
            LPCWSTR root, LPCWSTR defaultsRoot, LPCWSTR valueName)
{
    if (kind != PlainKind(kind)) {
        return WriteAt(PlainKind(kind), scope, mode, sessionId, subkey, root, defaultsRoot,
                       valueName);
    }
    switch (kind) {
    case FLAG_WRITER:
        return SetSettingFlag(scope, mode, sessionId, subkey, root, defaultsRoot, valueName,
                              kWrittenFlag);
    case NUMBER_WRITER:
        return SetSettingDword(scope, mode, sessionId, subkey, root, defaultsRoot, valueName,
                               kWrittenNumber);
    case STRING_WRITER:
        return SetSettingString(scope, mode, sessionId, subkey, root, defaultsRoot, valueName,
                                kWrittenText.data(), static_cast<DWORD>(kWrittenText.size()), 0);
    case MULTI_STRING_WRITER:
        return SetSettingString(scope, mode, sessionId, subkey, root, defaultsRoot, valueName,
                                kWrittenMulti.data(), static_cast<DWORD>(kWrittenMulti.size()), 1);
    default:
        break;
    }
    return 0xdeadbeef;
}

// The session 7 record, as the catalogue addresses it.
DWORD WriteSession7(WriterKind kind, DWORD mode, LPCWSTR valueName)
{
    return Write(kind, KEY_SCOPE_CONNECTION, mode, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                 valueName);
}

void ExpectSetBranchResult(WriterKind kind, LPCWSTR keyPath, LPCWSTR valueName)
{
    switch (PlainKind(kind)) {
    case FLAG_WRITER:
        ExpectStored(keyPath, valueName, REG_DWORD, DwordBytes(1));
        break;
    case NUMBER_WRITER:
        ExpectStored(keyPath, valueName, REG_DWORD, DwordBytes(kWrittenNumber));
        break;
    case STRING_WRITER:
        ExpectStored(keyPath, valueName, REG_SZ, kWrittenText);
        break;
    case MULTI_STRING_WRITER:
        ExpectStored(keyPath, valueName, REG_MULTI_SZ, kWrittenMulti);
        break;
    default:
        ADD_FAILURE() << "not a plain writer: " << kind;
        break;
    }
}

// Caller's bytes followed by two guard bytes: the registry looks one unit past
// a string it is given and would store a terminator it found there.
struct GuardedBytes {
    Bytes storage;
    // Taken from the caller's data before the guard is appended, so it is the size to hand to the
    // writer and never includes the guard.
    DWORD cbData;
    explicit GuardedBytes(const Bytes& data)
        : storage(data), cbData(static_cast<DWORD>(data.size()))
    {
        // Two bytes of 0xcc form one non-zero character, so no terminator can be found directly
        // behind the data by accident.
        storage.push_back(0xcc);
        storage.push_back(0xcc);
    }
    // Returns the bytes without the guard, for comparison with what was stored.
    Bytes Data() const { return Bytes(storage.begin(), storage.begin() + cbData); }
};

// The set branch is the fallback: only the suppress and delete values are told apart, and an
// unknown mode such as 3 or 0xFFFFFFFF stores the value like a plain set.
TEST_F(WritersTest, EveryModeButSuppressAndDeleteStoresTheValue)
{
    const DWORD modes[] = {WRITE_MODE_SET, 3, 0x80000000, 0xFFFFFFFF};
    const BYTE older[] = {0x7a, 0x7a, 0x7a};
    for (DWORD mode : modes) {
        for (WriterKind kind : kAllWriters) {
            SCOPED_TRACE(testing::Message() << kWriterNames[kind] << " writer, mode " << mode);
            // A value of another type is replaced, type and bytes.
            ASSERT_EQ(PutValue(kKey, TEXT("Value"), REG_BINARY, older, sizeof(older)),
                      ERROR_SUCCESS);
            EXPECT_EQ(WriteSession7(kind, mode, TEXT("Value")), ERROR_SUCCESS);
            ExpectSetBranchResult(kind, kKey, TEXT("Value"));
        }
    }
}

TEST_F(WritersTest, FlagStoresOneForAnyNonZeroValueAndSuppressStoresToo)
{
    struct Row {
        DWORD value;
        DWORD stored;
    };
    // 0x100 has a zero low byte and 0x80000000 only its top bit. Both must give 1, which a flag
    // cut down to a byte or tested for being positive would miss.
    const Row rows[] = {{0, 0}, {1, 1}, {2, 1}, {0x100, 1}, {0x80000000, 1}, {0xFFFFFFFF, 1}};
    for (DWORD mode : {WRITE_MODE_SET, WRITE_MODE_SUPPRESS}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", value " << row.value);
            EXPECT_EQ(SetSettingFlag(KEY_SCOPE_CONNECTION, mode, 7, TEXT(""), SESSION_RECORD_ROOT,
                                     NULL, TEXT("Flag"), row.value),
                      ERROR_SUCCESS);
            // Never a marker: flags know none.
            ExpectStored(kKey, TEXT("Flag"), REG_DWORD, DwordBytes(row.stored));
            // Both outputs start from a value that no row expects, and the same value is passed as
            // the getter's default. A getter that wrote nothing or fell back to the default would
            // therefore be noticed.
            DWORD value = 0xdeadbeef;
            DWORD source = 0xdeadbeef;
            EXPECT_EQ(GetSettingFlag(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT,
                                     NULL, TEXT("Flag"), 0xdeadbeef, &value, &source),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, row.stored);
            // The primary source shows that the value was found in the session's own key, also
            // after a suppress. A marker would have been reported as suppressed.
            EXPECT_EQ(source, VALUE_SOURCE_PRIMARY);
        }
    }
}

TEST_F(WritersTest, NumberSuppressLeavesAMarkerThatHidesTheDefaultsKey)
{
    // Four different numbers keep the candidates apart: 3 is the old value, 99 the defaults key's,
    // 7 the marker's content and 42 the caller's default.
    ASSERT_EQ(PutDword(kKey, TEXT("Number"), 3), ERROR_SUCCESS);
    ASSERT_EQ(PutDword(TEST_DEFAULTS_KEY, TEXT("Number"), 99), ERROR_SUCCESS);

    EXPECT_EQ(SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 7, TEXT(""),
                              SESSION_RECORD_ROOT, NULL, TEXT("Number"), 7),
              ERROR_SUCCESS);
    // The marker is a value of type REG_NONE that keeps the number passed to the writer as its
    // data. It replaces the old 3 under the same name.
    ExpectStored(kKey, TEXT("Number"), REG_NONE, DwordBytes(7));

    DWORD value = 0xdeadbeef;
    DWORD source = 0xdeadbeef;
    EXPECT_EQ(GetSettingDword(KEY_SCOPE_CONNECTION, 0, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                              TEXT("Number"), 42, &value, &source),
              ERROR_SUCCESS);
    // The marker stops the search before the defaults key, so the 99 there is skipped. The 7
    // inside the marker is not returned either, and the caller's own 42 comes back.
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(source, VALUE_SOURCE_SUPPRESSED);
}

// A marker's bytes are not interpreted. The multi-string flag has no effect, an odd size is kept,
// and a byte count of 0 gives an empty marker where a set would measure the string or refuse it.
TEST_F(WritersTest, StringSuppressStoresExactlyTheCallersBytesAsMarker)
{
    GuardedBytes text(ToBytesWithNul(TEXT("abc")));
    GuardedBytes odd(Bytes{0x61, 0x00, 0x62});
    struct Row {
        const char* label;
        const void* data;
        DWORD cbData;
        DWORD isMultiString;
        Bytes stored;
    };
    // The rows point into the two guarded buffers above, which therefore have to be declared first
    // and stay unchanged while the loop runs.
    const Row rows[] = {
        {"a terminated string", text.storage.data(), text.cbData, 0, text.Data()},
        {"multi-string flag ignored", text.storage.data(), text.cbData, 1, text.Data()},
        {"odd count", odd.storage.data(), odd.cbData, 0, odd.Data()},
        {"cbData 0 is not measured", text.storage.data(), 0, 0, Bytes()},
        {"cbData 0 multi-string", text.storage.data(), 0, 1, Bytes()},
        {"NULL data with cbData 0", NULL, 0, 0, Bytes()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // An ordinary string is put back before each row, so a type of REG_NONE afterwards can
        // only come from this suppress.
        ASSERT_EQ(PutString(kKey, TEXT("Text"), TEXT("old")), ERROR_SUCCESS);
        EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 7, TEXT(""),
                                   SESSION_RECORD_ROOT, NULL, TEXT("Text"), row.data, row.cbData,
                                   row.isMultiString),
                  ERROR_SUCCESS);
        ExpectStored(kKey, TEXT("Text"), REG_NONE, row.stored);
    }
}

TEST_F(WritersTest, DeleteRemovesOnlyItsValueAndAnAbsentOneCountsAsDeleted)
{
    for (WriterKind kind : kAllWriters) {
        SCOPED_TRACE(kWriterNames[kind]);
        DeleteTestTrees();
        ASSERT_EQ(PutDword(kKey, TEXT("Value"), 1), ERROR_SUCCESS);
        ASSERT_EQ(PutDword(kKey, TEXT("Other"), 2), ERROR_SUCCESS);
        EXPECT_EQ(WriteSession7(kind, WRITE_MODE_DELETE, TEXT("Value")), ERROR_SUCCESS);
        EXPECT_FALSE(ValueExists(kKey, TEXT("Value")));
        // The neighbouring value survives, so the writer deletes by value name and leaves the key
        // itself standing.
        ExpectStored(kKey, TEXT("Other"), REG_DWORD, DwordBytes(2));

        // The value is already gone by now. The writer reports success instead of passing on a
        // not-found error.
        EXPECT_EQ(WriteSession7(kind, WRITE_MODE_DELETE, TEXT("Value")), ERROR_SUCCESS);

        // The key is created in every mode, with its missing parents.
        DeleteTestTrees();
        // Makes sure that the key found afterwards was built by the delete call itself.
        ASSERT_FALSE(AnyTestTreeExists());
        EXPECT_EQ(WriteSession7(kind, WRITE_MODE_DELETE, TEXT("Value")), ERROR_SUCCESS);
        EXPECT_TRUE(KeyExists(kKey));
        EXPECT_FALSE(ValueExists(kKey, TEXT("Value")));
    }
}

TEST_F(WritersTest, StringWithoutByteCountIsMeasuredUpTo259Characters)
{
    struct Row {
        const char* label;
        WString text;
        DWORD result;
    };
    // The bound counts the terminator. 259 characters plus NUL make 260 units or 520 bytes and
    // still fit, while with 260 characters the NUL is unit 261 and is not found. The empty string
    // is valid and is stored as its terminator alone.
    const Row rows[] = {
        {"empty", WString(), ERROR_SUCCESS},
        {"three characters", TEXT("abc"), ERROR_SUCCESS},
        {"259 characters", WString(259, TEXT('x')), ERROR_SUCCESS},
        {"260 characters", WString(260, TEXT('x')), ERROR_INVALID_DATA},
        {"300 characters", WString(300, TEXT('x')), ERROR_INVALID_DATA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_EQ(PutString(kKey, TEXT("Text"), TEXT("old")), ERROR_SUCCESS);
        GuardedBytes data(ToBytesWithNul(row.text));
        // The byte count of 0 asks the writer to measure. The size it finds includes the
        // terminator, as the comparison with the guarded data shows.
        EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                                   SESSION_RECORD_ROOT, NULL, TEXT("Text"), data.storage.data(), 0,
                                   0),
                  row.result);
        // A string that cannot be measured leaves the old value in place.
        ExpectStored(kKey, TEXT("Text"), REG_SZ,
                     row.result == ERROR_SUCCESS ? data.Data() : ToBytesWithNul(TEXT("old")));
    }
}

TEST_F(WritersTest, MeasuringStopsAt520BytesOfAnUnterminatedString)
{
    // Exactly 520 bytes on the heap, no terminator: a read beyond them is an
    // overrun that a memory checker reports.
    std::vector<WCHAR> unterminated(260, TEXT('x'));
    // 260 characters of two bytes each fill the 520 bytes, so the writer reaches its bound without
    // a NUL and must give up there rather than look at the next character.
    EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT("Text"), unterminated.data(), 0, 0),
              ERROR_INVALID_DATA);
    EXPECT_FALSE(ValueExists(kKey, TEXT("Text")));
}

// With a byte count of 0 a multi-string is refused even when it is properly closed, so its callers
// must pass the size. NULL is refused for both forms. The error comes only after the key was
// created, so a failed call can still leave a new, empty key.
TEST_F(WritersTest, UnmeasurableStringsFailAfterTheKeyIsCreated)
{
    const Bytes multi = MultiStringBytes({TEXT("a"), TEXT("b")});
    struct Row {
        const char* label;
        const void* data;
        DWORD isMultiString;
    };
    const Row rows[] = {
        {"NULL plain string", NULL, 0},
        {"multi-string", multi.data(), 1},
        {"NULL multi-string", NULL, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Without this the key created by one row would satisfy the check in the next.
        DeleteTestTrees();
        EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                                   SESSION_RECORD_ROOT, NULL, TEXT("Text"), row.data, 0,
                                   row.isMultiString),
                  ERROR_INVALID_DATA);
        EXPECT_TRUE(KeyExists(kKey));
        EXPECT_FALSE(ValueExists(kKey, TEXT("Text")));
    }
}

TEST_F(WritersTest, StringWithByteCountStoresExactlyThoseBytes)
{
    struct Row {
        const char* label;
        Bytes data;
        DWORD isMultiString;
        DWORD type;
    };
    // With a byte count the content is not examined: the multi-string flag alone picks the type,
    // and missing terminators are neither added nor rejected. The 600 character row stores 601
    // units, well past the 260 that measuring allows, so that bound doesn't apply to a given size.
    const Row rows[] = {
        {"unterminated", ToBytes(TEXT("abc")), 0, REG_SZ},
        {"terminated", ToBytesWithNul(TEXT("abc")), 0, REG_SZ},
        {"odd count", Bytes{0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00}, 0, REG_SZ},
        {"one byte", Bytes{0x61}, 0, REG_SZ},
        {"embedded NUL counted on", ToBytesWithNul(WString(TEXT("ab")) + WString(1, WCHAR(0)) +
                                                   TEXT("cd")),
         0, REG_SZ},
        {"beyond the measuring bound", ToBytesWithNul(WString(600, TEXT('y'))), 0, REG_SZ},
        {"multi-string", MultiStringBytes({TEXT("a"), TEXT("bc")}), 1, REG_MULTI_SZ},
        {"unclosed multi-string", ToBytesWithNul(TEXT("a")), 1, REG_MULTI_SZ},
        {"multi-string without any NUL", ToBytes(TEXT("ab")), 1, REG_MULTI_SZ},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The guard matters most for the unterminated rows, where the registry would otherwise
        // look at whatever happens to follow the data.
        GuardedBytes data(row.data);
        EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                                   SESSION_RECORD_ROOT, NULL, TEXT("Text"), data.storage.data(),
                                   data.cbData, row.isMultiString),
                  ERROR_SUCCESS);
        ExpectStored(kKey, TEXT("Text"), row.type, row.data);
    }
}

// Several values on one open key, each as its writer leaves it: a number, a
// number's marker, a measured string, a multi-string, a suppressed flag
// (stored), a delete.
TEST_F(WritersTest, AnOpenKeyTakesSeveralValuesAsTheirWritersLeaveThem)
{
    ASSERT_EQ(PutDword(kKey, TEXT("Gone"), 9), ERROR_SUCCESS);
    HKEY key = NULL;
    ASSERT_EQ(OpenSettingWriter(KEY_SCOPE_CONNECTION, 7, TEXT(""), SESSION_RECORD_ROOT, NULL, &key),
              ERROR_SUCCESS);
    const DWORD number = 0x01020304;
    EXPECT_EQ(SetSettingDwordAt(key, WRITE_MODE_SET, TEXT("Number"), number), ERROR_SUCCESS);
    EXPECT_EQ(SetSettingDwordAt(key, WRITE_MODE_SUPPRESS, TEXT("Hidden"), number), ERROR_SUCCESS);
    EXPECT_EQ(SetSettingStringAt(key, WRITE_MODE_SET, TEXT("Text"), TEXT("measured"), 0, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(SetSettingStringAt(key, WRITE_MODE_SET, TEXT("List"), kWrittenMulti.data(),
                                 static_cast<DWORD>(kWrittenMulti.size()), 1),
              ERROR_SUCCESS);
    EXPECT_EQ(
        SetSettingStringAt(key, WRITE_MODE_SET, TEXT("Empty list"), kWrittenMulti.data(), 0, 1),
        ERROR_INVALID_DATA);
    EXPECT_EQ(SetSettingFlagAt(key, WRITE_MODE_SUPPRESS, TEXT("Flag"), 7), ERROR_SUCCESS);
    EXPECT_EQ(SetSettingDwordAt(key, WRITE_MODE_DELETE, TEXT("Gone"), 0), ERROR_SUCCESS);
    EXPECT_EQ(SetSettingDwordAt(key, WRITE_MODE_DELETE, TEXT("Never there"), 0), ERROR_SUCCESS);
    RegCloseKey(key);
    ExpectStored(kKey, TEXT("Number"), REG_DWORD, DwordBytes(number));
    ExpectStored(kKey, TEXT("Hidden"), REG_NONE, DwordBytes(number));
    ExpectStored(kKey, TEXT("Text"), REG_SZ, ToBytesWithNul(TEXT("measured")));
    ExpectStored(kKey, TEXT("List"), REG_MULTI_SZ, kWrittenMulti);
    ExpectStored(kKey, TEXT("Flag"), REG_DWORD, DwordBytes(1));
    EXPECT_FALSE(ValueExists(kKey, TEXT("Empty list")));
    EXPECT_FALSE(ValueExists(kKey, TEXT("Gone")));
    EXPECT_EQ(OpenSettingWriter(KEY_SCOPE_CONNECTION, 7, TEXT(""), SESSION_RECORD_ROOT, NULL, NULL),
              ERROR_INVALID_PARAMETER);
}

// The writer doesn't check the pointer against the size itself. The error is the registry's own,
// and it arrives after the key was created, so the key stays while the value is missing.
TEST_F(WritersTest, RegistryRefusalOfTheDataIsPassedUp)
{
    // A byte count with no bytes behind it.
    EXPECT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT("Text"), NULL, 4, 0),
              ERROR_NOACCESS);
    EXPECT_TRUE(KeyExists(kKey));
    EXPECT_FALSE(ValueExists(kKey, TEXT("Text")));
}

TEST_F(WritersTest, NullSubkeyAndUnknownScopesCreateNothing)
{
    const DWORD modes[] = {WRITE_MODE_SET, WRITE_MODE_SUPPRESS, WRITE_MODE_DELETE};
    // A scope has to match one known value as a whole. Two valid scopes joined with OR are refused
    // like any other unknown number.
    const DWORD unknownScopes[] = {0, 3, 5, 8, 17, KEY_SCOPE_CONNECTION | KEY_SCOPE_DEFAULTS,
                                   0x80000000, 0xFFFFFFFF};
    for (WriterKind kind : kAllWriters) {
        for (DWORD mode : modes) {
            SCOPED_TRACE(testing::Message() << kWriterNames[kind] << " writer, mode " << mode);
            // A NULL subkey is an error, while the empty string used elsewhere means the scope's
            // key itself.
            EXPECT_EQ(Write(kind, KEY_SCOPE_CONNECTION, mode, 7, NULL, SESSION_RECORD_ROOT, NULL,
                            TEXT("Value")),
                      ERROR_INVALID_PARAMETER);
            for (DWORD scope : unknownScopes) {
                SCOPED_TRACE(testing::Message() << "scope " << scope);
                EXPECT_EQ(Write(kind, scope, mode, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
                                TEXT("Value")),
                          ERROR_INVALID_PARAMETER);
                // The same scopes with a NULL root, which otherwise selects the policy tree: the
                // scope is refused there too.
                EXPECT_EQ(Write(kind, scope, mode, 7, TEXT(""), NULL, NULL, TEXT("Value")),
                          ERROR_INVALID_PARAMETER);
            }
            // Neither tree may exist after any of these calls. Unlike bad data, bad addressing is
            // found before the key is created, and this holds for the delete mode as well.
            EXPECT_FALSE(AnyTestTreeExists());
        }
    }
}

TEST_F(WritersTest, EachScopeWritesItsOwnKey)
{
    struct Row {
        const char* label;
        DWORD scope;
        DWORD sessionId;
        LPCWSTR subkey;
        LPCWSTR root;
        LPCWSTR defaultsRoot;
        LPCWSTR key;
    };
    // The root scope has no session in its path, so it works with CURRENT_SESSION_ID unresolved.
    // The session number is written as signed text, which turns 0x80000000 into -2147483648. A
    // separate defaults root replaces the standard one, and the subkey is appended to it directly.
    const Row rows[] = {
        {"record root", KEY_SCOPE_ROOT, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
         TEXT("Software\\Velmora\\Orn\\Session\\")},
        {"policy root, no session needed", KEY_SCOPE_ROOT, CURRENT_SESSION_ID, TEXT(""), NULL,
         NULL, TEXT("Software\\Policies\\Velmora\\")},
        {"connection", KEY_SCOPE_CONNECTION, 7, TEXT(""), SESSION_RECORD_ROOT, NULL, kKey},
        {"connection, negative session text", KEY_SCOPE_CONNECTION, 0x80000000, TEXT("Sub"),
         SESSION_RECORD_ROOT, NULL,
         TEXT("Software\\Velmora\\Orn\\Session\\-2147483648\\Connection\\Sub")},
        {"user below the policy root", KEY_SCOPE_USER, 0, TEXT(""), NULL, NULL,
         TEXT("Software\\Policies\\Velmora\\0\\User\\")},
        {"user", KEY_SCOPE_USER, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
         TEXT("Software\\Velmora\\Orn\\Session\\7\\User\\")},
        {"defaults", KEY_SCOPE_DEFAULTS, 7, TEXT(""), SESSION_RECORD_ROOT, NULL,
         TEST_DEFAULTS_KEY},
        {"own defaults root", KEY_SCOPE_DEFAULTS, 7, TEXT("Sub"), SESSION_RECORD_ROOT,
         TEXT("Software\\Velmora\\OtherDefaults"), TEXT("Software\\Velmora\\OtherDefaults\\Sub")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DeleteTestTrees();
        EXPECT_EQ(SetSettingDword(row.scope, WRITE_MODE_SET, row.sessionId, row.subkey, row.root,
                                  row.defaultsRoot, TEXT("Number"), 0x11),
                  ERROR_SUCCESS);
        ExpectStored(row.key, TEXT("Number"), REG_DWORD, DwordBytes(0x11));
        for (const Row& other : rows) {
            // Compares pointers, which is enough to skip the row itself, as each row names a
            // different key. The check is for the value and not for the key, because creating a
            // deep key also creates its parents, and some of those are other rows' keys.
            if (other.key != row.key) {
                EXPECT_FALSE(ValueExists(other.key, TEXT("Number"))) << "also at " << other.label;
            }
        }
    }
}

TEST_F(WritersTest, DefaultsScopeFeedsTheGettersDefaultsStep)
{
    ASSERT_EQ(SetSettingDword(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 7, TEXT(""), SESSION_RECORD_ROOT,
                              NULL, TEXT("Number"), 99),
              ERROR_SUCCESS);
    ASSERT_EQ(SetSettingFlag(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 7, TEXT(""), SESSION_RECORD_ROOT,
                             NULL, TEXT("Flag"), 1),
              ERROR_SUCCESS);
    ASSERT_EQ(SetSettingString(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 7, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT("Text"), TEXT("def"), 0, 0),
              ERROR_SUCCESS);
    // Written with session 0 and no root, then read back further down for session 7 with the
    // record root. The two meet because only the defaults root and the subkey form this key.
    ASSERT_EQ(SetSettingDword(KEY_SCOPE_DEFAULTS, WRITE_MODE_SET, 0, TEXT("Sub"), NULL,
                              TEXT("Software\\Velmora\\OtherDefaults"), TEXT("Number"), 5),
              ERROR_SUCCESS);

    // Read for another session: the defaults key is shared by all.
    DWORD value = 0xdeadbeef;
    DWORD source = 0xdeadbeef;
    EXPECT_EQ(GetSettingDword(KEY_SCOPE_CONNECTION, 0, 8, TEXT(""), SESSION_RECORD_ROOT, NULL,
                              TEXT("Number"), 0, &value, &source),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(source, VALUE_SOURCE_DEFAULTS);

    // Both outputs are reset between reads, so the previous getter's answer cannot pass for this
    // one's.
    value = source = 0xdeadbeef;
    EXPECT_EQ(GetSettingFlag(KEY_SCOPE_CONNECTION, 0, 8, TEXT(""), SESSION_RECORD_ROOT, NULL,
                             TEXT("Flag"), 0, &value, &source),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(source, VALUE_SOURCE_DEFAULTS);

    BYTE buffer[32];
    memset(buffer, 0xcc, sizeof(buffer));
    // Holds the buffer's capacity on the way in and the number of bytes returned on the way out:
    // "def" with its terminator gives 8 of the 32.
    DWORD cbSize = sizeof(buffer);
    source = 0xdeadbeef;
    EXPECT_EQ(GetSettingString(KEY_SCOPE_CONNECTION, 0, 8, TEXT(""), SESSION_RECORD_ROOT, NULL,
                               TEXT("Text"), NULL, 4, buffer, &cbSize, &source, STRING_FORM_PLAIN),
              ERROR_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + cbSize), ToBytesWithNul(TEXT("def")));
    EXPECT_EQ(source, VALUE_SOURCE_DEFAULTS);

    value = source = 0xdeadbeef;
    // Even the scope differs from the earlier reads. The user key of session 7 holds no such
    // value, so the search goes on to the given defaults root and finds 5.
    EXPECT_EQ(GetSettingDword(KEY_SCOPE_USER, 0, 7, TEXT("Sub"), SESSION_RECORD_ROOT,
                              TEXT("Software\\Velmora\\OtherDefaults"), TEXT("Number"), 0, &value,
                              &source),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(source, VALUE_SOURCE_DEFAULTS);
}

// Each write uses one spelling of the name and the check after it uses the other. The string then
// replaces the number, and a delete with NULL removes what was written under the empty name, so
// both spellings reach a single value.
TEST_F(WritersTest, NullAndEmptyValueNamesBothNameTheUnnamedValue)
{
    ASSERT_EQ(SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                              SESSION_RECORD_ROOT, NULL, NULL, 5),
              ERROR_SUCCESS);
    ExpectStored(kKey, TEXT(""), REG_DWORD, DwordBytes(5));
    ASSERT_EQ(SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, TEXT(""),
                               SESSION_RECORD_ROOT, NULL, TEXT(""), TEXT("x"), 0, 0),
              ERROR_SUCCESS);
    ExpectStored(kKey, NULL, REG_SZ, ToBytesWithNul(TEXT("x")));
    ASSERT_EQ(SetSettingFlag(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, 7, TEXT(""),
                             SESSION_RECORD_ROOT, NULL, NULL, 0),
              ERROR_SUCCESS);
    EXPECT_FALSE(ValueExists(kKey, TEXT("")));
}

}  // namespace
