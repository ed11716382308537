// The stand-in's registry test controls do what their contracts say: reset,
// one injected failure, denied keys, scribbling on ERROR_MORE_DATA and the
// call record.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "standin/platform_test_support.h"

namespace {

const HANDLE kUnsetHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xDEADBEEF));
// No test here expects this error from an ordinary registry call, so meeting it shows that the
// injected failure, and nothing else, came back.
const DWORD kInjected = ERROR_INTERNAL_ERROR;

// The value comes back through the return and the status through pStatus. A query that fails
// without writing leaves kUnset, so a caller can tell "nothing read" from a stored number. It
// makes a single registry call, a query, which tests that count recorded calls or arm a failure
// rely on.
DWORD ReadDword(HKEY key, LPCWSTR name, LSTATUS* pStatus)
{
    DWORD value = kUnset;
    DWORD count = sizeof(value);
    *pStatus = RegQueryValueExW(key, name, NULL, NULL, reinterpret_cast<BYTE*>(&value), &count);
    return value;
}

// One entry of the call record. The equality lets whole vectors of calls be compared; paths
// compare unit by unit, so case and a trailing separator matter.
struct Call {
    DWORD operation;
    WString path;
    bool operator==(const Call& other) const
    {
        return operation == other.operation && path == other.path;
    }
};

// Used by GoogleTest to print a mismatch; it has to stay in the namespace of Call to be found.
// Path units from 0x80 up print as '?', so two different paths can look alike in a message.
std::ostream& operator<<(std::ostream& out, const Call& call)
{
    out << call.operation << ' ';
    for (WCHAR unit : call.path) {
        out << (unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return out;
}

// Copies the record out in call order. The checks inside are EXPECT, since ASSERT needs a function
// returning void.
std::vector<Call> RecordedCalls()
{
    std::vector<Call> calls;
    for (DWORD i = 0; i < PlatformTest_CallCount(); ++i) {
        DWORD operation = kUnset;
        WCHAR path[300];
        EXPECT_TRUE(PlatformTest_GetCall(i, &operation, path, 300));
        calls.push_back(Call{operation, path});
    }
    return calls;
}

class PlatformControlsTest : public StoreTest {};

// Every control set up here is moved off its default first. The refused reset must then leave each
// checked one as it was, and the accepted reset must put them back, so the two halves check much
// the same list twice.
TEST_F(PlatformControlsTest, ResetRefusesWhileAKeyIsOpenAndOtherwiseStartsAfresh)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 7));
    PlatformTest_DenyKeyAccess(BASE TEXT("\\Denied"), PLATFORM_DENY_READ);
    PlatformTest_ScribbleOnMoreData(TRUE);
    PlatformTest_SetProcessSessionId(9);
    PlatformTest_ImpersonateSession(4);
    PlatformTest_RecordCalls(TRUE);
    // Allocated and freed at once: the count checked below is still 1, because it counts
    // allocations made, not blocks alive.
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 8);
    ASSERT_TRUE(block != NULL);
    EXPECT_EQ(TRUE, HeapFree(GetProcessHeap(), 0, block));

    Key open;
    // This open handle is what makes the reset refuse. It comes after PlatformTest_RecordCalls, so
    // it is the first call in the record.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &open));
    EXPECT_EQ(FALSE, PlatformTest_Reset());
    LSTATUS status;
    EXPECT_EQ(7u, ReadDword(open.h, TEXT("V"), &status));
    EXPECT_EQ(ERROR_SUCCESS, status);
    EXPECT_EQ(2u, PlatformTest_CallCount()) << "the open and the query, still recorded";
    DWORD session = kUnset;
    EXPECT_EQ(TRUE, ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(9u, session);
    HANDLE token = NULL;
    // A token can be opened only while the thread impersonates, so success here shows the
    // impersonation outlived the refused reset.
    EXPECT_EQ(TRUE, OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));
    EXPECT_EQ(TRUE, CloseHandle(token));
    EXPECT_EQ(1u, PlatformTest_HeapAllocCount());
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(open.h));
    // The handle is already closed, and Key closes what it still holds when its scope ends.
    open.h = NULL;

    ASSERT_EQ(TRUE, PlatformTest_Reset());
    // Has to come before the KeyExists calls. Those touch the registry, and the count staying 0
    // after them is what shows that recording is off and not merely emptied.
    EXPECT_EQ(0u, PlatformTest_CallCount()) << "the record is emptied";
    EXPECT_FALSE(KeyExists(BASE));
    EXPECT_FALSE(KeyExists(TEXT("Software")));
    EXPECT_EQ(0u, PlatformTest_CallCount()) << "the record is off again";
    // Creating the formerly denied key and then reading it shows that the denial went with the
    // reset.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Denied"), TEXT("V"), 1));
    EXPECT_TRUE(KeyExists(BASE TEXT("\\Denied")));
    session = kUnset;
    EXPECT_EQ(TRUE, ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(0u, session);
    token = kUnsetHandle;
    EXPECT_EQ(FALSE, OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), GetLastError());
    EXPECT_EQ(0u, PlatformTest_HeapAllocCount());

    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Denied"), &key));
    BYTE buffer[4] = {kFill, kFill, kFill, kFill};
    // One byte is too little for a 4-byte DWORD, which forces ERROR_MORE_DATA. With scribbling
    // still on, that one byte would have been overwritten.
    DWORD count = 1;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.h, TEXT("V"), NULL, NULL, buffer, &count));
    EXPECT_EQ(kFill, buffer[0]) << "scribbling is off again";
}

// name labels the row in failure messages; operation is the PLATFORM_REG_ code to arm, and also
// picks the branch of the switch below.
struct FailCase {
    const char* name;
    DWORD operation;
};

// Each row arms one operation, makes that call twice and checks that the
// first did nothing but fail and the second behaved normally.
TEST_F(PlatformControlsTest, FailNextRegCallFailsExactlyOneCall)
{
    const FailCase cases[] = {
        {"open", PLATFORM_REG_OPEN},     {"create", PLATFORM_REG_CREATE},
        {"query", PLATFORM_REG_QUERY},   {"set", PLATFORM_REG_SET},
        {"delete", PLATFORM_REG_DELETE},
    };
    // Differs from the stored 1, so reading the value back tells a set that happened from one that
    // did not.
    const DWORD two = 2;
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts again from V = 1; otherwise the value changed by the set row or removed
        // by the delete row would carry over.
        DeleteTestTrees();
        ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
        Key writer;
        // Opened before the failure is armed. Made afterwards, this create would use up the
        // failure in the "create" row.
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, BASE, &writer));
        PlatformTest_FailNextRegCall(c.operation, kInjected);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const LSTATUS expected = attempt == 0 ? static_cast<LSTATUS>(kInjected) : ERROR_SUCCESS;
            SCOPED_TRACE(attempt == 0 ? "armed" : "after");
            // Counts the writer handle too, so the open row can check the change alone.
            const DWORD openBefore = PlatformTest_OpenKeyCount();
            LSTATUS status;
            switch (c.operation) {
            case PLATFORM_REG_OPEN: {
                Key key;
                // Preset to something other than kNoKey, so finding kNoKey after the failure shows
                // that the call itself cleared the output.
                key.h = kUnsetKey;
                EXPECT_EQ(expected, Open(HKEY_LOCAL_MACHINE, BASE, &key));
                EXPECT_EQ(attempt == 0, key.h == kNoKey);
                // The armed open adds 0 handles and the next adds 1. It is checked while key is
                // still in scope, before its handle is closed.
                EXPECT_EQ(openBefore + attempt, PlatformTest_OpenKeyCount());
                break;
            }
            case PLATFORM_REG_CREATE: {
                Key key;
                key.h = kUnsetKey;
                DWORD disposition = kUnset;
                EXPECT_EQ(expected, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\New"), &key, kAll, &disposition));
                EXPECT_EQ(attempt == 0, key.h == kNoKey);
                // The failed create leaves the disposition alone. REG_CREATED_NEW_KEY on the
                // second attempt also shows that the first made no key, since an existing one
                // would have been reported as opened.
                EXPECT_EQ(attempt == 0 ? kUnset : static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
                EXPECT_EQ(attempt == 1, !!KeyExists(BASE TEXT("\\New")));
                break;
            }
            case PLATFORM_REG_QUERY: {
                DWORD value = kUnset;
                DWORD count = sizeof(value);
                DWORD type = kUnset;
                EXPECT_EQ(expected, RegQueryValueExW(writer.h, TEXT("V"), NULL, &type,
                                                     reinterpret_cast<BYTE*>(&value), &count));
                EXPECT_EQ(attempt == 0 ? kUnset : 1u, value);
                EXPECT_EQ(attempt == 0 ? kUnset : static_cast<DWORD>(REG_DWORD), type);
                // Holds for both attempts: the failure leaves the 4 passed in, and the success
                // reports the 4 bytes of a DWORD.
                EXPECT_EQ(4u, count);
                break;
            }
            case PLATFORM_REG_SET:
                EXPECT_EQ(expected, RegSetValueExW(writer.h, TEXT("V"), 0, REG_DWORD,
                                                   reinterpret_cast<const BYTE*>(&two), 4));
                EXPECT_EQ(attempt == 0 ? 1u : 2u, ReadDword(writer.h, TEXT("V"), &status));
                break;
            case PLATFORM_REG_DELETE:
                EXPECT_EQ(expected, RegDeleteValueW(writer.h, TEXT("V")));
                // After the armed attempt the value must still exist, or the second delete would
                // have nothing to remove and could not succeed.
                EXPECT_EQ(attempt == 0, !!ValueExists(BASE, TEXT("V")));
                break;
            }
        }
    }
}

// A failed close is reported and the handle released all the same; the
// second of two closes fails here, as a test of cleanup code would arrange.
TEST_F(PlatformControlsTest, InjectedCloseFailureIsReportedAndTheHandleReleased)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    Key first;
    Key second;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &first));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &second));
    const DWORD openBefore = PlatformTest_OpenKeyCount();
    // The 1 is the number of matching calls let through before the failure: closing first succeeds
    // and closing second gets kInjected.
    PlatformTest_FailRegCallAfter(PLATFORM_REG_CLOSE, 1, kInjected);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(first.h));
    EXPECT_EQ(static_cast<LSTATUS>(kInjected), RegCloseKey(second.h));
    // Both handles are gone, the one whose close failed included. A leak there would leave the
    // count at openBefore - 1.
    EXPECT_EQ(openBefore - 2, PlatformTest_OpenKeyCount());
    LSTATUS status;
    ReadDword(second.h, TEXT("V"), &status);
    EXPECT_EQ(ERROR_INVALID_HANDLE, status) << "the handle is closed";
    // A genuine ERROR_INVALID_HANDLE rather than kInjected: the handle is gone and the failure is
    // spent.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(second.h)) << "the failure was used up";
    first.h = NULL;
    second.h = NULL;

    // Without an open handle to release, the failure is all that happens.
    PlatformTest_FailNextRegCall(PLATFORM_REG_CLOSE, kInjected);
    // kUnsetKey was never opened. The injected error wins over the handle check, and only the next
    // close reports the bad handle.
    EXPECT_EQ(static_cast<LSTATUS>(kInjected), RegCloseKey(kUnsetKey));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(kUnsetKey));
    PlatformTest_FailNextRegCall(PLATFORM_REG_CLOSE, kInjected);
    // Closing a predefined key ordinarily succeeds, yet the injected failure still reaches it.
    EXPECT_EQ(static_cast<LSTATUS>(kInjected), RegCloseKey(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));

    // Reset refuses while a key is open, so its success confirms that no handle was left behind.
    EXPECT_EQ(TRUE, PlatformTest_Reset());
}

TEST_F(PlatformControlsTest, FailNextRegCallReachesAnyThreadAndCanBeCancelled)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &key));

    // Other operations leave a pending failure alone.
    PlatformTest_FailNextRegCall(PLATFORM_REG_QUERY, kInjected);
    {
        // Both the open and the close at the end of this scope pass by the pending query failure
        // without using it up.
        Key other;
        EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &other));
    }
    LSTATUS onThread = ERROR_SUCCESS;
    // Joined at once, so the captured references stay valid and onThread is final when it is
    // checked.
    std::thread([&] { ReadDword(key.h, TEXT("V"), &onThread); }).join();
    EXPECT_EQ(static_cast<LSTATUS>(kInjected), onThread);
    LSTATUS status;
    // The other thread's query consumed the failure, so the same query on this thread reads
    // normally.
    EXPECT_EQ(1u, ReadDword(key.h, TEXT("V"), &status));
    EXPECT_EQ(ERROR_SUCCESS, status);

    PlatformTest_FailNextRegCall(PLATFORM_REG_QUERY, kInjected);
    // An error of 0 withdraws the pending failure; without this the read below would return
    // kInjected.
    PlatformTest_FailNextRegCall(PLATFORM_REG_QUERY, 0);
    EXPECT_EQ(1u, ReadDword(key.h, TEXT("V"), &status));
    EXPECT_EQ(ERROR_SUCCESS, status);
}

TEST_F(PlatformControlsTest, DeniedKeysRefuseOpenOrCreate)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V"), 1));
    Key base;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base));

    // Set before the key exists, in another case and with a trailing separator.
    PlatformTest_DenyKeyAccess(TEXT("software\\VELMORA\\platform\\Reader\\"), PLATFORM_DENY_READ);
    // Reader comes into being here as the parent of Child. Denying reads on Reader stops neither
    // its creation nor that of the key below it.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Reader\\Child"), TEXT("V"), 1));
    Key key;
    key.h = kUnsetKey;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\Reader"), &key));
    EXPECT_EQ(kNoKey, key.h);
    key.h = kUnsetKey;
    // The denial follows the key, not the spelling: a relative name through an open parent is
    // refused like the full path.
    EXPECT_EQ(ERROR_ACCESS_DENIED, Open(base.h, TEXT("Reader\\"), &key));
    EXPECT_EQ(kNoKey, key.h);
    EXPECT_TRUE(KeyExists(BASE TEXT("\\Reader\\Child"))) << "only the key itself is denied";
    EXPECT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Reader"), TEXT("V"), 2)) << "writing is not denied";

    PlatformTest_DenyKeyAccess(BASE TEXT("\\Writer"), PLATFORM_DENY_WRITE);
    DWORD disposition = kUnset;
    key.h = kUnsetKey;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Create(HKEY_LOCAL_MACHINE, BASE TEXT("\\Writer"), &key, kAll, &disposition));
    EXPECT_EQ(kNoKey, key.h);
    // A refused create writes no disposition and, as the next line checks, makes no key.
    EXPECT_EQ(kUnset, disposition);
    EXPECT_FALSE(KeyExists(BASE TEXT("\\Writer")));
    // Kinds of 0 lift the denial, so that the key can be made. It is then denied again, to cover a
    // create that would only open an existing key.
    PlatformTest_DenyKeyAccess(BASE TEXT("\\Writer"), 0);
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Writer"), TEXT("V"), 1));
    PlatformTest_DenyKeyAccess(BASE TEXT("\\Writer"), PLATFORM_DENY_WRITE);
    EXPECT_EQ(ERROR_ACCESS_DENIED, Create(base.h, TEXT("writer"), &key));
    EXPECT_TRUE(KeyExists(BASE TEXT("\\Writer"))) << "reading is not denied";

    // The doubled separator still names Reader, so this lifts a denial that was set under yet
    // another spelling.
    PlatformTest_DenyKeyAccess(BASE TEXT("\\\\Reader"), 0);
    EXPECT_TRUE(KeyExists(BASE TEXT("\\Reader")));
    PlatformTest_DenyKeyAccess(BASE, PLATFORM_DENY_READ | PLATFORM_DENY_WRITE);
    // The key does exist; KeyExists reports FALSE because the open it depends on is refused. Lift
    // a read denial before using it to judge what is left in the tree.
    EXPECT_FALSE(KeyExists(BASE));
    EXPECT_EQ(ERROR_ACCESS_DENIED, PutDword(BASE, TEXT("V"), 1));
}

// "abcd" with its terminator is 5 units, or 10 bytes. A count of 5 is too small, so the query
// returns ERROR_MORE_DATA and sets count to 10. With scribbling on, bytes 0 to 4 become 0xA5 while
// 5 to 11 keep kFill: the fill follows the size the caller passed in, not the size needed.
TEST_F(PlatformControlsTest, ScribbleFillsTheCallersBytesOnMoreDataOnly)
{
    ASSERT_EQ(ERROR_SUCCESS, PutString(BASE, TEXT("S"), TEXT("abcd")));
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &key));
    const Bytes untouched(12, kFill);
    Bytes scribbled(12, kFill);
    std::fill(scribbled.begin(), scribbled.begin() + 5, 0xA5);
    for (BOOL enable : {FALSE, TRUE}) {
        SCOPED_TRACE(enable);
        PlatformTest_ScribbleOnMoreData(enable);
        Bytes buffer(12, kFill);
        DWORD count = 5;
        EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.h, TEXT("S"), NULL, NULL, buffer.data(), &count));
        EXPECT_EQ(10u, count);
        EXPECT_TRUE(buffer == (enable ? scribbled : untouched));

        // With room for 12 the query succeeds and must act the same in both modes: 10 bytes of
        // data, and byte 10 onwards left alone.
        buffer.assign(12, kFill);
        count = 12;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, TEXT("S"), NULL, NULL, buffer.data(), &count));
        EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + 10) == ToBytesWithNul(TEXT("abcd")));
        EXPECT_EQ(kFill, buffer[10]);
    }
}

TEST_F(PlatformControlsTest, CallRecordNamesEachCallsKeyAsGiven)
{
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\MiXed"), TEXT("V"), 1));
    EXPECT_EQ(0u, PlatformTest_CallCount()) << "off by default";

    // A handle opened while the record was off is named by the key's own
    // path, in the case it was created with.
    Key early;
    // Opened in lower case with a trailing separator, yet the record below must show the path as
    // created, ending in MiXed.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE TEXT("\\mixed\\"), &early));
    PlatformTest_RecordCalls(TRUE);
    LSTATUS status;
    ReadDword(early.h, TEXT("V"), &status);
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE TEXT("\\Rec\\"), TEXT("V"), 1));
    ASSERT_TRUE(ValueExists(BASE TEXT("\\Rec"), TEXT("V")));
    {
        // Locals are destroyed in reverse order, so relative closes before base; the last two rows
        // of the expected record depend on it.
        Key base;
        Key relative;
        ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base));
        // The record joins the given name to the parent's path, so this handle appears as
        // BASE\rec, in the case given here and not that of the existing Rec.
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(base.h, TEXT("rec"), 0, kAll, &relative.h));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(relative.h, TEXT("V")));
    }
    // In order: the read through early; PutDword as create, set and close; ValueExists as open,
    // two queries and close; then the nested scope. A change in the calls those helpers make has
    // to be matched here.
    const std::vector<Call> expected = {
        {PLATFORM_REG_QUERY, BASE TEXT("\\MiXed")},
        {PLATFORM_REG_CREATE, BASE TEXT("\\Rec\\")},
        {PLATFORM_REG_SET, BASE TEXT("\\Rec\\")},
        {PLATFORM_REG_CLOSE, BASE TEXT("\\Rec\\")},
        {PLATFORM_REG_OPEN, BASE TEXT("\\Rec")},
        {PLATFORM_REG_QUERY, BASE TEXT("\\Rec")},
        {PLATFORM_REG_QUERY, BASE TEXT("\\Rec")},
        {PLATFORM_REG_CLOSE, BASE TEXT("\\Rec")},
        {PLATFORM_REG_OPEN, BASE},
        {PLATFORM_REG_OPEN, BASE TEXT("\\rec")},
        {PLATFORM_REG_DELETE, BASE TEXT("\\rec")},
        {PLATFORM_REG_CLOSE, BASE TEXT("\\rec")},
        {PLATFORM_REG_CLOSE, BASE},
    };
    EXPECT_EQ(expected, RecordedCalls());

    DWORD operation = kUnset;
    // Six units, of which GetCall is told five. The path is cut to "Soft" plus its terminator and
    // the call still returns TRUE; the sixth unit must keep 0xCCCC, showing nothing was written
    // past the stated size.
    WCHAR cut[6];
    std::fill(cut, cut + 6, static_cast<WCHAR>(0xCCCC));
    EXPECT_EQ(TRUE, PlatformTest_GetCall(1, &operation, cut, 5));
    EXPECT_EQ(static_cast<DWORD>(PLATFORM_REG_CREATE), operation);
    EXPECT_EQ(WString(TEXT("Soft")), WString(cut));
    EXPECT_EQ(0xCCCCu, static_cast<unsigned>(cut[5]));
    operation = kUnset;
    // The index equal to the number of calls is the first one out of range: the call returns FALSE
    // and leaves operation unwritten.
    EXPECT_EQ(FALSE, PlatformTest_GetCall(static_cast<DWORD>(expected.size()), &operation, cut, 5));
    EXPECT_EQ(kUnset, operation);

    PlatformTest_ClearCalls();
    EXPECT_EQ(0u, PlatformTest_CallCount());
    // Clearing empties the record but does not stop it, so recording is turned off separately
    // before the read that must leave no trace.
    PlatformTest_RecordCalls(FALSE);
    ReadDword(early.h, TEXT("V"), &status);
    EXPECT_EQ(0u, PlatformTest_CallCount());
}

// The tree the operations below work on: BASE with two values, and for each
// of three attempts a leaf and a small tree to delete.
void BuildOperationTree()
{
    // A failed ASSERT in this helper leaves only the helper; the calling test carries on with
    // whatever tree was built.
    DeleteTestTrees();
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V1"), 1));
    // A second value is needed because EnumerateValue asks for index 1.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(BASE, TEXT("V2"), 2));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const WString n(1, static_cast<WCHAR>('0' + attempt));
        ASSERT_EQ(ERROR_SUCCESS, PutDword((BASE TEXT("\\Leaf") + n).c_str(), TEXT("V"), 1));
        // Writing to Inner creates its parent too, so Tree0 to Tree2 each have a subkey for the
        // tree delete to walk.
        ASSERT_EQ(ERROR_SUCCESS, PutDword((BASE TEXT("\\Tree") + n + TEXT("\\Inner")).c_str(),
                                          TEXT("V"), 1));
    }
}

// A NULL stem gives BASE whatever the attempt; "Leaf" with attempt 1 gives BASE\Leaf1. The digit
// is a single character, so attempt must stay within 0 to 9.
WString AttemptPath(LPCWSTR stem, int attempt)
{
    return stem == NULL ? WString(BASE) : WString(BASE TEXT("\\")) + stem +
                                              static_cast<WCHAR>('0' + attempt);
}

// The calls that are not opens, creates, value calls or closes, each made
// through a handle to BASE opened before any control is set. *pDone tells
// whether the call did its work: keys deleted, or an output written.
struct OperationRow {
    const char* name;
    DWORD operation;
    LPCWSTR stem;     // the key it works on: BASE\<stem><attempt>, or BASE itself
    DWORD deniedBy;   // the kinds of denial that refuse it
    // Returns the status of the registry function and sets *pDone on every call. attempt picks the
    // leaf or tree; rows with a NULL stem ignore it.
    LSTATUS (*call)(HKEY base, int attempt, bool* pDone);
};

// Judges the delete by the number of keys held before and after, not by the status, so an injected
// failure that still removed the key would be noticed.
LSTATUS DeleteLeaf(HKEY base, int attempt, bool* pDone)
{
    const DWORD held = PlatformTest_HeldKeyCount();
    const LSTATUS status = RegDeleteKeyW(base, (TEXT("Leaf") + WString(1, '0' + attempt)).c_str());
    *pDone = PlatformTest_HeldKeyCount() < held;
    return status;
}

// As with DeleteLeaf, but a lower count means that at least one key went, not that the whole tree
// did.
LSTATUS DeleteTree(HKEY base, int attempt, bool* pDone)
{
    const DWORD held = PlatformTest_HeldKeyCount();
    const LSTATUS status = RegDeleteTreeW(base, (TEXT("Tree") + WString(1, '0' + attempt)).c_str());
    *pDone = PlatformTest_HeldKeyCount() < held;
    return status;
}

// The name is filled with 0xCCCC first, so a changed first unit shows that output was written,
// whatever the status says. Index 0 exists because BuildOperationTree gives BASE subkeys.
LSTATUS EnumerateKey(HKEY base, int, bool* pDone)
{
    WCHAR name[16];
    std::fill(name, name + 16, static_cast<WCHAR>(0xCCCC));
    DWORD cch = 16;
    const LSTATUS status = RegEnumKeyExW(base, 0, name, &cch, NULL, NULL, NULL, NULL);
    *pDone = name[0] != 0xCCCC;
    return status;
}

// Asks for the second value. Either output changing counts as done, so a failing call must leave
// both the name and the type alone to pass.
LSTATUS EnumerateValue(HKEY base, int, bool* pDone)
{
    WCHAR name[16];
    std::fill(name, name + 16, static_cast<WCHAR>(0xCCCC));
    DWORD cch = 16;
    DWORD type = kUnset;
    const LSTATUS status = RegEnumValueW(base, 1, name, &cch, NULL, &type, NULL, NULL);
    *pDone = name[0] != 0xCCCC || type != kUnset;
    return status;
}

// Only the two counts are requested; either one written counts as done.
LSTATUS QueryInformation(HKEY base, int, bool* pDone)
{
    DWORD subKeys = kUnset;
    DWORD values = kUnset;
    const LSTATUS status = RegQueryInfoKeyW(base, NULL, NULL, NULL, &subKeys, NULL, NULL, &values,
                                            NULL, NULL, NULL, NULL);
    *pDone = subKeys != kUnset || values != kUnset;
    return status;
}

// Drives the record, failure and denial checks below. A new row needs a target that
// BuildOperationTree creates for attempts 0 to 2, or a NULL stem for a call on BASE that can be
// repeated.
const OperationRow kOperationRows[] = {
    {"RegDeleteKeyW", PLATFORM_REG_DELETE_KEY, TEXT("Leaf"), PLATFORM_DENY_WRITE, DeleteLeaf},
    {"RegDeleteTreeW", PLATFORM_REG_DELETE_TREE, TEXT("Tree"),
     PLATFORM_DENY_READ | PLATFORM_DENY_WRITE, DeleteTree},
    {"RegEnumKeyExW", PLATFORM_REG_ENUM_KEY, NULL, PLATFORM_DENY_READ, EnumerateKey},
    {"RegEnumValueW", PLATFORM_REG_ENUM_VALUE, NULL, PLATFORM_DENY_READ, EnumerateValue},
    {"RegQueryInfoKeyW", PLATFORM_REG_QUERY_INFO, NULL, PLATFORM_DENY_READ, QueryInformation},
};

// PlatformTest_CompareNames orders names as the registry lists a key's
// subkeys, and names the same key 0 whatever the case.
TEST_F(PlatformControlsTest, CompareNamesOrdersAsTheRegistryListsSubkeys)
{
    // Written unsorted and chosen to separate possible orders: "10" and "9" tell text order from
    // numeric, "Zed" beside "a1" and "b" tells an order that ignores case from one by raw code
    // unit, and the accented name goes beyond ASCII.
    const std::vector<std::u16string> names = {u"b", u"A", u"_x", u"10", u"9", u"\u00e9t\u00e9",
                                               u"Zed", u"a1"};
    for (const std::u16string& name : names) {
        ASSERT_EQ(ERROR_SUCCESS, PutDword((std::u16string(TEST_SESSION_ROOT) + u"\\" + name).c_str(),
                                          u"v", 1));
    }
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEST_SESSION_ROOT, 0, KEY_READ, &key));
    std::vector<std::u16string> listed;
    WCHAR name[64];
    DWORD cch = 64;
    // cch goes in as the buffer's capacity and comes out as the name's length, so it is set back
    // to 64 for each call. Any status but success ends the loop; the size check below catches a
    // listing cut short.
    for (DWORD index = 0; RegEnumKeyExW(key, index, name, &cch, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
         ++index, cch = 64) {
        listed.emplace_back(name, cch);
    }
    // A plain HKEY has to be closed by hand, and before the ASSERT below, which could otherwise
    // leave the test with the key open.
    RegCloseKey(key);
    ASSERT_EQ(names.size(), listed.size());
    // Each neighbouring pair is compared both ways round, so the comparison must be strict and
    // must change sign when its arguments are swapped.
    for (size_t i = 1; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(PlatformTest_CompareNames(listed[i - 1].c_str(), static_cast<DWORD>(listed[i - 1].size()),
                                            listed[i].c_str(), static_cast<DWORD>(listed[i].size())),
                  0);
        EXPECT_GT(PlatformTest_CompareNames(listed[i].c_str(), static_cast<DWORD>(listed[i].size()),
                                            listed[i - 1].c_str(), static_cast<DWORD>(listed[i - 1].size())),
                  0);
    }
    // The names differ only in case, accented letters included; lengths are in UTF-16 units, 3 for
    // each.
    EXPECT_EQ(0, PlatformTest_CompareNames(u"\u00c9T\u00c9", 3, u"\u00e9t\u00e9", 3));
    EXPECT_EQ(0, PlatformTest_CompareNames(u"zED", 3, u"Zed", 3));
}

TEST_F(PlatformControlsTest, EveryOperationIsRecordedFailedOnTheNthCallAndDenied)
{
    for (const OperationRow& row : kOperationRows) {
        SCOPED_TRACE(row.name);
        bool done = false;
        {
            SCOPED_TRACE("recorded");
            BuildOperationTree();
            Key base;
            // Opened before recording starts, and recording stops before base is closed, so
            // neither the open nor the close enters the record.
            ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
            PlatformTest_RecordCalls(TRUE);
            EXPECT_EQ(ERROR_SUCCESS, row.call(base.h, 0, &done));
            EXPECT_TRUE(done);
            PlatformTest_RecordCalls(FALSE);
            // Exactly one entry, named by the key worked on and not by the handle passed in. The
            // walk inside RegDeleteTreeW adds no entries of its own. Stopping the record keeps
            // what it holds, so it can be read here.
            EXPECT_EQ(std::vector<Call>({{row.operation, AttemptPath(row.stem, 0)}}),
                      RecordedCalls());
            PlatformTest_ClearCalls();
        }
        {
            SCOPED_TRACE("the second call failed");
            BuildOperationTree();
            Key base;
            ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
            // Lets one call through and fails the next: attempts 0 and 2 succeed and 1 fails. Each
            // attempt has its own leaf and tree, so a delete never finds its target already gone.
            PlatformTest_FailRegCallAfter(row.operation, 1, kInjected);
            for (int attempt = 0; attempt < 3; ++attempt) {
                SCOPED_TRACE(attempt);
                const LSTATUS expected = attempt == 1 ? static_cast<LSTATUS>(kInjected)
                                                      : ERROR_SUCCESS;
                EXPECT_EQ(expected, row.call(base.h, attempt, &done));
                EXPECT_EQ(attempt != 1, done);
            }
        }
        for (DWORD kind : {PLATFORM_DENY_READ, PLATFORM_DENY_WRITE}) {
            SCOPED_TRACE(kind == PLATFORM_DENY_READ ? "denied reading" : "denied writing");
            BuildOperationTree();
            Key base;
            // Opened before the denial is set, because rows with a NULL stem deny BASE itself and
            // the open would be refused. The denial still has to act on calls made through this
            // earlier handle.
            ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, BASE, &base, kAll));
            const bool refused = (row.deniedBy & kind) != 0;
            PlatformTest_DenyKeyAccess(AttemptPath(row.stem, 0).c_str(), kind);
            EXPECT_EQ(refused ? ERROR_ACCESS_DENIED : ERROR_SUCCESS, row.call(base.h, 0, &done));
            EXPECT_EQ(!refused, done);
            // Lifted even where nothing was refused, because the next BuildOperationTree has to
            // delete and rewrite these keys.
            PlatformTest_DenyKeyAccess(AttemptPath(row.stem, 0).c_str(), 0);
            if (refused) {
                // Success on the same target also shows that the refused call had left it in
                // place.
                EXPECT_EQ(ERROR_SUCCESS, row.call(base.h, 0, &done)) << "once the denial is lifted";
                EXPECT_TRUE(done);
            }
        }
    }
}

// RegDeleteTreeW walks the tree as Windows does, each key opened for reading
// and deleting before its subkeys: a denied key is never deleted, and one
// met below the key named stops the walk there, after the subkeys listed
// before it went.
TEST_F(PlatformControlsTest, DeleteTreeStopsAtADeniedKey)
{
    const WString top = BASE TEXT("\\T");
    struct Row {
        const char* name;
        LPCWSTR denied;  // below top
        DWORD kinds;
        // For the subkey b denied, a is deleted first, then the walk stops at b: b\x is never
        // reached, c is not tried, and the top key stays because it still has subkeys. With c
        // denied, a, b\x and b are already gone.
        std::vector<LPCWSTR> left;  // below top; "" for top itself
    } rows[] = {
        {"the key named, denied both", TEXT(""), PLATFORM_DENY_READ | PLATFORM_DENY_WRITE,
         {TEXT(""), TEXT("\\a"), TEXT("\\b"), TEXT("\\b\\x"), TEXT("\\c")}},
        {"a subkey denied writing", TEXT("\\b"), PLATFORM_DENY_WRITE,
         {TEXT(""), TEXT("\\b"), TEXT("\\b\\x"), TEXT("\\c")}},
        {"a subkey denied reading", TEXT("\\b"), PLATFORM_DENY_READ,
         {TEXT(""), TEXT("\\b"), TEXT("\\b\\x"), TEXT("\\c")}},
        {"the last leaf denied", TEXT("\\c"), PLATFORM_DENY_WRITE, {TEXT(""), TEXT("\\c")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteTestTrees();
        // Writing to b\x also creates b and the top key, so these three paths build all five keys
        // checked below.
        for (LPCWSTR leaf : {TEXT("\\a"), TEXT("\\b\\x"), TEXT("\\c")}) {
            ASSERT_EQ(ERROR_SUCCESS, PutDword((top + leaf).c_str(), TEXT("V"), 1));
        }
        PlatformTest_DenyKeyAccess((top + row.denied).c_str(), row.kinds);
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeW(HKEY_LOCAL_MACHINE, top.c_str()));
        // Lifted before looking, because KeyExists reports a key denied for reading as missing.
        PlatformTest_DenyKeyAccess((top + row.denied).c_str(), 0);
        for (LPCWSTR below : {TEXT(""), TEXT("\\a"), TEXT("\\b"), TEXT("\\b\\x"), TEXT("\\c")}) {
            // Compared as WString, since comparing two LPCWSTR would compare addresses and not
            // text.
            const bool kept = std::find_if(row.left.begin(), row.left.end(), [&](LPCWSTR l) {
                                  return WString(l) == below;
                              }) != row.left.end();
            EXPECT_EQ(kept, !!KeyExists((top + below).c_str())) << testing::PrintToString(WString(below));
        }
        // With the denial lifted, a second delete finishes what the stopped walk left, the top key
        // included.
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, top.c_str()));
        EXPECT_FALSE(KeyExists(top.c_str()));
    }
}

}  // namespace
