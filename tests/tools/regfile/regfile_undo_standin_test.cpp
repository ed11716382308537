// What the stand-in's failure controls reach: an import that fails while it
// applies leaves the registry as it found it, or names what it could not put
// back; and a tree far deeper than a file may make exports without deep
// calls.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/test_controls.h"
#include "support/store_test.h"
#include "tools/regfile/regfile.h"
#include "regfile_test_support.h"

using regfile::Operation;

namespace {

// The same key in narrow and wide form: R is spliced into file texts and expected messages, WR
// goes to the calls that take wide text. The two must change together.
#define R "Software\\Velmora\\RegFileTest"
#define WR u"Software\\Velmora\\RegFileTest"
// The bracket is left open on purpose, so that a subkey can follow before it is closed, as in ROOT
// "\\Tree]".
#define ROOT "[HKEY_LOCAL_MACHINE\\" R

// The starting state mixes a number, a string, binary data and a default value over three nested
// keys, so the rows below can overwrite a value, delete one or drop a subtree, and a lost type or
// byte shows in the snapshot.
const char kBefore[] = "REGEDIT4\n" ROOT "]\n\"keep\"=dword:1\n\"change\"=\"before\"\n"
                       ROOT "\\Tree]\n\"inner\"=hex:01,02\n" ROOT "\\Tree\\Leaf]\n@=\"leaf\"\n";

std::vector<Operation> Parse(const std::string& text)
{
    std::vector<Operation> operations;
    regfile::ParseError error;
    EXPECT_TRUE(regfile::ParseRegFile(text, &operations, &error))
        << error.line << ": " << error.message;
    return operations;
}

// The test's tree as the text of a version 5 file: the whole state
// compared at once, each key's values in the order of their names.
std::string Snapshot()
{
    std::vector<Operation> operations;
    const DWORD status = regfile::ExportTree(WR, &operations);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    const std::string bytes = regfile::FormatRegFile(ValuesByName(operations));
    const regfile::Utf16Text text =
        regfile::Utf16FromBytes(reinterpret_cast<const BYTE*>(bytes.data()) + 2, bytes.size() - 2);
    return regfile::Utf16ToUtf8(text);
}

// The test's tree emptied and written again as kBefore holds it.
void WriteBefore()
{
    DeleteTestTrees();
    size_t failed = 0;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperations(Parse(kBefore), &failed));
}

std::string DeepPart(int levels)
{
    std::string path;
    for (int i = 0; i < levels; ++i) {
        path += "\\d";
    }
    return path;
}

class RegFileUndoTest : public StoreTest {};

TEST_F(RegFileUndoTest, AFailedImportLeavesTheRegistryAsItWas)
{
    // Two more values in the test's key, the second of which a row may fail.
    const std::string kTail = ROOT "]\n\"change\"=\"after\"\n\"new\"=dword:2\n";
    struct Row {
        const char* name;
        std::string file;
        DWORD operation;  // the registry call made to fail
        DWORD callsToPass;
        size_t failedIndex;
    } rows[] = {
        {"changed and new values", "REGEDIT4\n" ROOT "]\n\"change\"=\"after\"\n\"new\"=dword:5\n"
                                   "\"third\"=dword:6\n",
         PLATFORM_REG_SET, 2, 3},
        {"created keys", "REGEDIT4\n" ROOT "\\New\\Deeper]\n\"v\"=dword:1\n" ROOT "\\Other]\n",
         PLATFORM_REG_CREATE, 1, 2},
        {"a deleted value", "REGEDIT4\n" ROOT "]\n\"keep\"=-\n\"x\"=dword:1\n", PLATFORM_REG_SET,
         0, 2},
        {"a deleted tree", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\" R "\\Tree]\n" ROOT "]\n\"x\"=dword:1\n",
         PLATFORM_REG_SET, 0, 2},
        {"a key made in steps of 32 levels",
         "REGEDIT4\n" ROOT + DeepPart(40) + "]\n\"v\"=dword:1\n\"w\"=dword:2\n", PLATFORM_REG_SET,
         1, 2},
        {"the first operation", "REGEDIT4\n" ROOT "]\n\"change\"=\"after\"\n", PLATFORM_REG_SET, 0,
         1},
        // What the journal knows of the registry (the keys it saw exist, the
        // keys the import created) against trees the import deletes and makes.
        {"a tree deleted and made again",
         "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\" R "\\Tree]\n" ROOT "\\Tree]\n\"v\"=dword:1\n" + kTail,
         PLATFORM_REG_SET, 2, 5},
        {"a key seen to exist, its tree deleted, the key made again",
         "REGEDIT4\n" ROOT "\\Tree\\Leaf]\n@=\"x\"\n[-HKEY_LOCAL_MACHINE\\" R "\\Tree]\n" ROOT
         "\\Tree\\Leaf]\n\"w\"=dword:1\n" + kTail,
         PLATFORM_REG_SET, 3, 7},
        {"a new key deleted and made again",
         "REGEDIT4\n" ROOT "\\New]\n\"a\"=dword:1\n[-HKEY_LOCAL_MACHINE\\" R "\\New]\n" ROOT
         "\\New\\Deeper]\n\"b\"=dword:2\n" + kTail,
         PLATFORM_REG_SET, 3, 7},
        {"a value deleted below a new key",
         "REGEDIT4\n" ROOT "\\New]\n\"a\"=dword:1\n\"a\"=-\n\"c\"=dword:3\n" + kTail,
         PLATFORM_REG_SET, 3, 6},
        {"a new key below a tree the import deleted, and an existing key named again",
         "REGEDIT4\n" ROOT "\\Tree]\n\"inner\"=dword:9\n[-HKEY_LOCAL_MACHINE\\" R "\\Tree\\Leaf]\n"
         ROOT "\\Tree\\Leaf\\New]\n\"n\"=dword:1\n" ROOT "\\Tree]\n\"extra\"=dword:4\n" + kTail,
         PLATFORM_REG_SET, 4, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(WriteBefore());
        const std::string before = Snapshot();
        const std::vector<Operation> operations = Parse(row.file);

        PlatformTest_FailRegCallAfter(row.operation, row.callsToPass, ERROR_ACCESS_DENIED);
        regfile::ApplyFailure failure;
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
                  regfile::ApplyOperationsOrRestore(operations, &failure));
        PlatformTest_FailNextRegCall(row.operation, 0);
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), failure.status);
        EXPECT_EQ(row.failedIndex, failure.index);
        EXPECT_TRUE(failure.notRestored.empty()) << failure.notRestored.front();
        EXPECT_EQ(before, Snapshot());

        // Without the failure the same file applies whole.
        ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperationsOrRestore(operations, &failure));
        EXPECT_NE(before, Snapshot());
    }
}

TEST_F(RegFileUndoTest, AnUndoThatFailsNamesWhatItLeft)
{
    ASSERT_NO_FATAL_FAILURE(WriteBefore());
    const std::vector<Operation> operations =
        Parse("REGEDIT4\n" ROOT "]\n\"change\"=\"after\"\n\"new\"=dword:5\n\"third\"=dword:6\n");
    // The third value fails; then the undo cannot open the key again to set
    // "change" back (the import's own create was the first).
    PlatformTest_FailRegCallAfter(PLATFORM_REG_SET, 2, ERROR_ACCESS_DENIED);
    PlatformTest_FailRegCallAfter(PLATFORM_REG_CREATE, 1, ERROR_NOT_ENOUGH_MEMORY);
    regfile::ApplyFailure failure;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
              regfile::ApplyOperationsOrRestore(operations, &failure));
    EXPECT_EQ(3u, failure.index);
    ASSERT_EQ(1u, failure.notRestored.size());
    EXPECT_EQ("value \"change\" of HKEY_LOCAL_MACHINE\\" R " was changed and not set back: "
              "not enough memory (8)",
              failure.notRestored[0]);
    EXPECT_FALSE(ValueExists(WR, TEXT("new")));
    ExpectStored(WR, TEXT("change"), REG_SZ, ToBytes(WString(TEXT("after")) + WCHAR(0)));
}

// An import into keys of its own reads none of their values back (removing
// the key it created undoes them) and probes no key path twice, however
// often the file names it.
TEST_F(RegFileUndoTest, AnImportReadsBackOnlyWhatItsUndoNeeds)
{
    ASSERT_NO_FATAL_FAILURE(WriteBefore());
    const std::vector<Operation> operations = Parse(
        "REGEDIT4\n" ROOT "\\New\\A]\n\"a\"=dword:1\n\"b\"=\"text\"\n" ROOT "\\New\\B]\n\"c\"=hex:01\n"
        ROOT "]\n\"change\"=\"after\"\n" ROOT "\\New\\A]\n\"d\"=dword:4\n\"a\"=-\n" ROOT
        "\\Tree]\n\"inner\"=hex:03\n" ROOT "]\n\"keep\"=dword:2\n");
    PlatformTest_RecordCalls(TRUE);
    regfile::ApplyFailure failure;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperationsOrRestore(operations, &failure));
    PlatformTest_RecordCalls(FALSE);

    std::vector<std::string> opened;
    std::vector<std::string> read;
    for (DWORD i = 0; i < PlatformTest_CallCount(); ++i) {
        DWORD operation = 0;
        WCHAR path[512];
        ASSERT_TRUE(PlatformTest_GetCall(i, &operation, path, 512));
        const std::string text = regfile::Utf16ToUtf8(path);
        if (operation == PLATFORM_REG_OPEN) {
            opened.push_back(text);
        } else if (operation == PLATFORM_REG_QUERY) {
            read.push_back(text);
        }
    }
    PlatformTest_ClearCalls();
    // The values replaced in the keys that were there: a size, then the data.
    EXPECT_EQ((std::vector<std::string>{R, R, R "\\Tree", R "\\Tree", R, R}), read);
    std::vector<std::string> distinct = opened;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), opened.size()) << ::testing::PrintToString(opened);
}

// The status starts as an error, so a result that the thread never filled in cannot pass for a
// success.
struct DeepExport {
    std::vector<Operation> operations;
    DWORD status = ERROR_INVALID_PARAMETER;
};

void* RunDeepExport(void* argument)
{
    DeepExport* result = static_cast<DeepExport*>(argument);
    result->status = regfile::ExportTree(WR, &result->operations);
    return nullptr;
}

// The registry itself may hold keys deeper than a file may name; exporting
// them walks the tree without a call per level, so it runs on a small stack.
TEST_F(RegFileUndoTest, ADeepTreeExportsOnASmallStack)
{
    const int levels = 3000;
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, WR, 0, NULL, 0,
                                             KEY_ALL_ACCESS, NULL, &key, NULL));
    // Each key is created relative to its parent, so no call is handed a deep path, and the parent
    // is closed once the child is open, so the handles do not pile up.
    for (int i = 0; i < levels; ++i) {
        HKEY child = NULL;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(key, TEXT("d"), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &child, NULL));
        RegCloseKey(key);
        key = child;
    }
    const DWORD marker = 7;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, TEXT("bottom"), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&marker), 4));
    RegCloseKey(key);

    DeepExport result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB over 3000 levels leaves about 87 bytes a level, too little for a call frame that
    // holds a key's state.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attributes, RunDeepExport, &result));
    // The result lives on this function's stack and is written by the thread, so it may be read
    // only after the join.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    ASSERT_EQ(ERROR_SUCCESS, result.status);
    // One operation for the top key, one for each of the 3000 levels and one for the value: 3002.
    ASSERT_EQ(static_cast<size_t>(levels + 2), result.operations.size());
    const Operation& last = result.operations.back();
    EXPECT_EQ(regfile::Utf16Text(u"bottom"), last.valueName);
    EXPECT_EQ(std::string(R) + DeepPart(levels), regfile::Utf16ToUtf8(last.keyPath));
}

// Deleting a tree fails in an import or in its undo: the import stops there
// and what it changed is put back; an undo that cannot take a key away, or
// cannot make a tree whole again, says so, and the registry keeps what was
// there.
TEST_F(RegFileUndoTest, AFailedTreeDeleteIsUndoneOrNamed)
{
    struct Row {
        const char* name;
        std::string file;
        DWORD operation;  // 0: the tree's leaf denied instead
        DWORD callsToPass;
        DWORD kinds;      // for a denial
        size_t failedIndex;
        const char* notRestored;  // what the undo names, NULL for nothing
        bool asBefore;            // the registry as before the import
    } rows[] = {
        // The tree goes in one call, which fails and deletes nothing.
        {"the import's tree delete", "REGEDIT4\n" ROOT "]\n\"x\"=dword:1\n[-HKEY_LOCAL_MACHINE\\" R
         "\\Tree]\n", PLATFORM_REG_DELETE_TREE, 0, 0, 2, NULL, true},
        // A tree that cannot be read whole is not deleted.
        {"a tree that cannot be read", "REGEDIT4\n" ROOT "\\Tree\\A]\n[-HKEY_LOCAL_MACHINE\\" R
         "\\Tree]\n", 0, 0, PLATFORM_DENY_READ, 1, NULL, true},
        // The delete takes Tree\A, then meets the leaf it may not delete;
        // the undo puts A back, but cannot create the leaf again (which is
        // still there) and says the tree may not be whole.
        {"a leaf that may not go", "REGEDIT4\n" ROOT "\\Tree\\A]\n[-HKEY_LOCAL_MACHINE\\" R
         "\\Tree]\n", 0, 0, PLATFORM_DENY_WRITE, 1, "Tree was deleted and is not whole again", true},
        // The import fails at its last value; the undo's own delete of the
        // key it created fails, and the key stays.
        {"the undo's tree delete", "REGEDIT4\n" ROOT "\\New\\Deeper]\n\"v\"=dword:1\n" ROOT
         "]\n\"x\"=dword:1\n", PLATFORM_REG_SET, 1, 0, 3, "New was created and is still there", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(WriteBefore());
        const std::string before = Snapshot();
        const std::vector<Operation> operations = Parse(row.file);

        const WString leaf = WR u"\\Tree\\Leaf";
        if (row.operation == PLATFORM_REG_SET) {
            PlatformTest_FailRegCallAfter(PLATFORM_REG_SET, row.callsToPass, ERROR_ACCESS_DENIED);
            PlatformTest_FailNextRegCall(PLATFORM_REG_DELETE_TREE, ERROR_ACCESS_DENIED);
        } else if (row.operation != 0) {
            PlatformTest_FailRegCallAfter(row.operation, row.callsToPass, ERROR_ACCESS_DENIED);
        } else {
            PlatformTest_DenyKeyAccess(leaf.c_str(), row.kinds);
        }
        regfile::ApplyFailure failure;
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
                  regfile::ApplyOperationsOrRestore(operations, &failure));
        PlatformTest_FailNextRegCall(PLATFORM_REG_SET, 0);
        PlatformTest_FailNextRegCall(PLATFORM_REG_DELETE_TREE, 0);
        PlatformTest_DenyKeyAccess(leaf.c_str(), 0);
        EXPECT_EQ(row.failedIndex, failure.index);
        if (row.notRestored == NULL) {
            EXPECT_TRUE(failure.notRestored.empty()) << failure.notRestored.front();
        } else {
            ASSERT_EQ(1u, failure.notRestored.size());
            EXPECT_NE(std::string::npos, failure.notRestored[0].find(row.notRestored))
                << failure.notRestored[0];
        }
        EXPECT_EQ(row.asBefore, before == Snapshot());
        EXPECT_EQ(!row.asBefore, !!KeyExists(WR u"\\New"));
        EXPECT_EQ(0u, PlatformTest_OpenKeyCount());
    }
}

}  // namespace
