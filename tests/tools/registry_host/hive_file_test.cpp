// The hive on the stand-in, as a change writes it back: a change that names
// its keys loads only those and writes back only those, and for a hive this
// host wrote the file comes out as the bytes the whole export gives; a hive
// whose sections do not stand alone is loaded and written whole; and a
// change that goes outside the keys it named fails before anything is
// written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_controls.h"
#include "support/store_test.h"
#include "tools/regfile/regfile.h"
#include "tools/registry_host/registry_host.h"

namespace {

using regfile::Utf16Text;

// A plain literal takes the form of its neighbours: beside narrow text it makes file text, and
// written as u"" SESSION the whole joined literal becomes UTF-16, as the registry calls and
// Utf16Text take it.
#define SESSION "Software\\Velmora\\Orn\\Session"
// The bracket stays open here, so the literal that follows must end the path with its own ], as in
// KEY SESSION "\\2\\Connection]". A key's deletion starts with [- instead and is therefore spelt
// out in full.
#define KEY "[HKEY_LOCAL_MACHINE\\"

// A hive as this host writes it: the registry's export, keys in its order,
// a key without values left out where its first subkey follows.
const char kHive[] =
    "Windows Registry Editor Version 5.00\n\n"
    KEY "Software\\Velmora\\GroupPolicy\\Defaults]\n\"ColorDepth\"=dword:00000018\n"
    "\"DomainName\"=\"CORP\"\n\n"
    KEY SESSION "\\2\\Connection]\n\"ClientName\"=\"two\"\n\"HRes\"=dword:00000500\n\n"
    KEY SESSION "\\4\\Connection]\n\"ClientName\"=\"four\"\n\"AppNames\"=hex(7):6e,00,6f,00,74,00,"
    "65,00,70,00,61,00,64,00,00,00,63,00,61,00,\\\n  6c,00,63,00,00,00,00,00\n\n"
    KEY SESSION "\\4\\User]\n\"UserName\"=\"u4\"\n\n"
    KEY SESSION "\\6\\Connection]\n\"ClientName\"=\"six\"\n\n"
    KEY "Software\\Velmora\\Zeta]\n\"Other\"=dword:00000001\n\n";

// The same without any session's record: a record then needs its parents.
const char kHiveWithoutSessions[] =
    "Windows Registry Editor Version 5.00\n\n"
    KEY "Software\\Velmora\\GroupPolicy\\Defaults]\n\"ColorDepth\"=dword:00000018\n\n"
    KEY "Software\\Velmora\\Zeta]\n\"Other\"=dword:00000001\n\n";

// A hive whose keys were first made by a file that spelt them otherwise: a
// new record below them is spelt as they are.
const char kHiveSpeltOtherwise[] =
    "Windows Registry Editor Version 5.00\n\n"
    KEY "SOFTWARE\\VELMORA\\Orn\\session\\2\\Connection]\n\"ClientName\"=\"two\"\n\n"
    KEY "SOFTWARE\\VELMORA\\Orn\\session\\4\\Connection]\n\"ClientName\"=\"four\"\n\n";

// Version 5 text as a hive holds it: UTF-16LE after its mark, CR LF line
// ends.
std::string Utf16File(const std::string& text)
{
    // Expects bare LF line ends: text that already held CR LF would come out as CR CR LF. The
    // 8-bit case further down spells out its own CR LF and does not pass through here.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    Utf16Text units;
    EXPECT_TRUE(regfile::Utf8ToUtf16(crlf, &units));
    // FF FE is the UTF-16LE mark and must be the first two bytes of the file, so the units are
    // appended to a string that already holds it.
    std::string bytes("\xFF\xFE", 2);
    regfile::AppendUtf16Bytes(units, &bytes);
    return bytes;
}

std::string ReadAll(const std::string& path)
{
    // Whole files are compared byte for byte, hence binary mode. A file that cannot be opened
    // reads as an empty string, so it shows up as a mismatch and not as an error of its own.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    // Truncating drops what an earlier Save left in the same file. The stream closes when the
    // function returns, so the bytes are in place before the registry is opened on them.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// A change of the registry, made as a command makes it.
using Change = std::function<void()>;

std::vector<regfile::KeptSection> Roots(const std::vector<Utf16Text>& roots)
{
    std::vector<regfile::KeptSection> sections;
    for (const Utf16Text& root : roots) {
        // Only the path is filled in; the section's second member stays empty for each root.
        sections.push_back({root, {}});
    }
    return sections;
}

class HiveFileTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // mkdtemp writes the unique name over the X's in place, so this must be a writable array
        // and not a pointer to a literal. If it fails, the ASSERT leaves SetUp early and gtest
        // does not run the test body.
        char folder[] = "/tmp/hive-file-test.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/hive.reg";
    }

    void TearDown() override
    {
        // Also covers a test that stopped between opening and closing the registry. After a Save
        // that ran to its end this is a second close in a row, so CloseRegistry has to accept
        // that.
        registry_host::CloseRegistry();
        unlink(path_.c_str());
        unlink((path_ + ".lock").c_str());
        // rmdir removes only an empty folder, so the hive and the .lock file beside it have to be
        // unlinked first.
        rmdir(folder_.c_str());
        StoreTest::TearDown();
    }

    // The hive after the change: opened for writing with the roots named
    // (none: the whole hive, as every change was written before), changed,
    // saved; the stand-in emptied again.
    std::string Save(const std::string& hive, const std::vector<Utf16Text>& roots,
                     const Change& change)
    {
        WriteAll(path_, hive);
        registry_host::HostOptions options;
        options.hive = path_;
        options.hiveGiven = true;
        // Leaving the callback unset is what asks for the whole hive. When it is set, the lambda
        // carries its own copy of roots, so it does not matter when the host calls it.
        if (!roots.empty()) {
            options.sections = [roots] { return Roots(roots); };
        }
        registry_host::OpenRegistry(options, true);
        // A failed ASSERT inside a change returns from that lambda alone: the test is marked as
        // failed, but Save still goes on to write the hive and read it back.
        change();
        // Throws HostError when the change went outside its named keys. The close and the reset
        // below are then skipped, and the caller has to do both, as AChangeOutsideItsKeysIsRefused
        // does.
        registry_host::SaveRegistry();
        registry_host::CloseRegistry();
        EXPECT_TRUE(PlatformTest_Reset());
        return ReadAll(path_);
    }

    // What a hive means: the registry it loads into, exported.
    std::string Meaning(const std::string& hive) { return Save(hive, {}, [] {}); }

    std::string folder_;
    std::string path_;
};

// Works for one digit only, 0 to 9: the name is the single character u'0' + session, so 4 gives
// Software\Velmora\Orn\Session\4, while 10 would give a colon.
Utf16Text Record(int session)
{
    return Utf16Text(u"" SESSION "\\") + Utf16Text(std::u16string(1, u'0' + session));
}

const Utf16Text kDefaults = u"Software\\Velmora\\GroupPolicy\\Defaults";

// The returned change captures the name as a pointer and copies the text only when it runs, so
// name must outlive it; the callers pass literals. The size is in bytes and counts the terminator:
// "five" is (4 + 1) * 2 = 10.
Change SetClientName(DWORD scope, int session, const char16_t* name)
{
    return [=] {
        const std::u16string text(name);
        ASSERT_EQ(ERROR_SUCCESS,
                  SessionInfo_SetClientName(scope, WRITE_MODE_SET, static_cast<DWORD>(session),
                                            text.c_str(),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))));
    };
}

// Removes the value and leaves its key. In kHive, ClientName is all that session 6 holds, so
// deleting it there leaves an empty Connection key.
Change DeleteClientName(int session)
{
    return [=] {
        ASSERT_EQ(ERROR_SUCCESS, SessionInfo_SetClientName(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE,
                                                           static_cast<DWORD>(session), NULL, 0));
    };
}

// remove-session's change: the record's tree deleted through its parent.
Change RemoveSessions(std::vector<int> sessions)
{
    return [=] {
        for (int session : sessions) {
            HKEY parent = NULL;
            // The parent lies above the named records, yet opening it is allowed even when only
            // the records were named. It is opened afresh for each session, and a failed open ends
            // the whole change with no handle left to close.
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"" SESSION, 0,
                                                   KEY_ALL_ACCESS | KEY_WOW64_64KEY, &parent));
            const std::u16string name(1, u'0' + session);
            // An EXPECT and not an ASSERT, so that the parent's handle is still closed when the
            // delete fails.
            EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent, name.c_str()));
            RegCloseKey(parent);
        }
    };
}

// import's change: the file's operations, undone if one fails.
Change Import(const std::string& text)
{
    // The text is captured by value and parsed anew at each run, so one Change can serve both the
    // whole save and the named save. Parsing goes through Utf16File, as an import reads a file's
    // bytes.
    return [=] {
        std::vector<regfile::Operation> operations;
        regfile::ParseError error;
        ASSERT_TRUE(regfile::ParseRegFile(Utf16File(text), &operations, &error)) << error.message;
        regfile::ApplyFailure failure;
        ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperationsOrRestore(operations, &failure));
    };
}

// kHive has no session 3, so this import makes a new record between 2 and 4.
const char kImportOne[] = "Windows Registry Editor Version 5.00\n\n"
                          KEY SESSION "\\3\\Connection]\n\"ClientName\"=\"three\"\n"
                          "\"HRes\"=dword:00000400\n";

// Four sections that touch four separate keys: record 2 deleted, a value removed and another added
// in record 4, a key three levels below record 8 created, and record 4's User key deleted. The
// case that uses it must name all four as roots, or the save would be refused.
const char kImportMixed[] = "Windows Registry Editor Version 5.00\n\n"
                            "[-HKEY_LOCAL_MACHINE\\" SESSION "\\2]\n"
                            KEY SESSION "\\4\\Connection]\n\"AppNames\"=-\n\"VRes\"=dword:1\n"
                            KEY SESSION "\\8\\Connection\\Deep\\Er]\n@=\"deep\"\n"
                            "[-HKEY_LOCAL_MACHINE\\" SESSION "\\4\\User]\n";

// An import of the records first to last, too many to name one by one: the
// command names the records' root instead.
std::string ManyRecords(int first, int last)
{
    // Both ends are included, so 10 to 90 makes 81 records. The numbers go through to_string and
    // may have two digits, unlike those given to Record.
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int session = first; session <= last; ++session) {
        const std::string number = std::to_string(session);
        text += KEY SESSION "\\" + number + "\\Connection]\n\"ClientName\"=\"c" + number + "\"\n\n";
    }
    return text;
}

// Runs each change twice from the same bytes, once with the whole hive loaded and once with only
// the named keys. The whole save serves as the expected result, so no expected file has to be
// written out by hand.
TEST_F(HiveFileTest, ANamedChangeWritesTheBytesOfTheWholeExport)
{
    struct Case {
        const char* what;
        const char* hive;
        // Must cover each key that the change touches, since a named save refuses anything outside
        // them.
        std::vector<Utf16Text> roots;  // as the command names them
        Change change;
    };
    const std::vector<Case> cases = {
        {"a value set in an existing record", kHive, {Record(4)},
         SetClientName(KEY_SCOPE_CONNECTION, 4, u"renamed")},
        {"a new record between others", kHive, {Record(5)},
         SetClientName(KEY_SCOPE_CONNECTION, 5, u"five")},
        {"a new record first", kHive, {Record(1)}, SetClientName(KEY_SCOPE_CONNECTION, 1, u"one")},
        {"a new record last", kHive, {Record(9)}, SetClientName(KEY_SCOPE_CONNECTION, 9, u"nine")},
        {"a new scope's key in a record", kHive, {Record(2)},
         SetClientName(KEY_SCOPE_USER, 2, u"user two")},
        {"a delete that leaves an empty record", kHive, {Record(6)}, DeleteClientName(6)},
        {"remove-session", kHive, {Record(4)}, RemoveSessions({4})},
        {"every record removed: their parent stays, empty", kHive,
         {Record(2), Record(4), Record(6)}, RemoveSessions({2, 4, 6})},
        {"the defaults scope", kHive, {kDefaults}, SetClientName(KEY_SCOPE_DEFAULTS, 0, u"fallback")},
        {"the root scope, which holds every record", kHive, {u"" SESSION},
         SetClientName(KEY_SCOPE_ROOT, 0, u"root")},
        {"import of one session", kHive, {Record(3) + u"\\Connection"}, Import(kImportOne)},
        {"import creating and deleting keys and values", kHive,
         {Record(2), Record(4) + u"\\Connection", Record(8) + u"\\Connection\\Deep\\Er",
          Record(4) + u"\\User"},
         Import(kImportMixed)},
        {"a record whose parents are missing", kHiveWithoutSessions, {Record(3)},
         SetClientName(KEY_SCOPE_CONNECTION, 3, u"three")},
        {"a record below keys spelt otherwise", kHiveSpeltOtherwise, {Record(3)},
         SetClientName(KEY_SCOPE_CONNECTION, 3, u"three")},
        {"the only record removed from keys spelt otherwise", kHiveSpeltOtherwise,
         {Record(2), Record(4)}, RemoveSessions({2, 4})},
        {"an import of many records into a hive without any", kHiveWithoutSessions, {u"" SESSION},
         Import(ManyRecords(10, 90))},
        {"an import of many records over and between others", kHive, {u"" SESSION},
         Import(ManyRecords(1, 80))},
        {"an import of many records below keys spelt otherwise", kHiveSpeltOtherwise,
         {u"" SESSION}, Import(ManyRecords(3, 70))},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::string hive = Utf16File(row.hive);
        // The fixture is what this host writes: unchanged, it comes out as is.
        ASSERT_EQ(hive, Save(hive, {}, [] {}));
        const std::string whole = Save(hive, {}, row.change);
        const std::string named = Save(hive, row.roots, row.change);
        // Without this check, a change that did nothing in either run would pass as equal.
        EXPECT_NE(hive, named);
        EXPECT_EQ(whole, named);
    }
}

// The roots are named here too, but these hives cannot be edited section by section, so the named
// save has to give the same bytes as the whole one.
TEST_F(HiveFileTest, AHiveWhoseSectionsDoNotStandAloneIsWrittenWhole)
{
    // Ends after its value line, without the blank line that closes a section, so a case can add a
    // further value to the same key or end the section itself.
    const std::string record4 = KEY SESSION "\\4\\Connection]\n\"ClientName\"=\"four\"\n";
    // None of the hives that use it holds a session 5, so the change always adds a record.
    const Change setFive = SetClientName(KEY_SCOPE_CONNECTION, 5, u"five");
    struct Case {
        const char* what;
        std::string hive;  // bytes
        std::vector<Utf16Text> roots;
        Change change;
    };
    // Each hive shows why a section cannot be handled alone. With a key given twice, the registry
    // holds one key with both A and B, so the export has one section where the file had two. With
    // a last line that does not end, anything appended would land on that same line.
    const std::vector<Case> cases = {
        {"8-bit text", std::string("Windows Registry Editor Version 5.00\r\n\r\n") + KEY SESSION
                           "\\4\\Connection]\r\n\"ClientName\"=\"four\"\r\n\r\n",
         {Record(5)}, setFive},
        {"REGEDIT4 in UTF-16, whose strings are 8-bit",
         Utf16File("REGEDIT4\n\n" + record4 + "\"Text\"=hex(2):41,42,00\n\n"), {Record(5)}, setFive},
        {"a comment in the header",
         Utf16File("Windows Registry Editor Version 5.00\n; mine\n\n" + record4 + "\n"), {Record(5)},
         setFive},
        {"a key's deletion, which reaches the keys after it",
         Utf16File("Windows Registry Editor Version 5.00\n\n" + record4 +
                   "\n[-HKEY_LOCAL_MACHINE\\" SESSION "]\n\n"),
         {Record(5)}, setFive},
        {"a key twice", Utf16File(std::string("Windows Registry Editor Version 5.00\n\n") + KEY
                                  SESSION "\\2\\Connection]\n\"A\"=dword:1\n\n" + record4 +
                                  "\n" KEY SESSION "\\2\\Connection]\n\"B\"=dword:2\n\n"),
         {Record(5)}, setFive},
        {"a key twice, spelt otherwise",
         Utf16File(std::string("Windows Registry Editor Version 5.00\n\n") + KEY SESSION
                   "\\2\\Connection]\n\"A\"=dword:1\n\n" + record4 +
                   "\n" KEY SESSION "\\2\\CONNECTION]\n\"B\"=dword:2\n\n"),
         {Record(5)}, setFive},
        {"a key twice, spelt otherwise in a case other than ASCII's",
         Utf16File(std::string("Windows Registry Editor Version 5.00\n\n") + KEY SESSION
                   "\\2\\\u00c9t\u00e9]\n\"A\"=dword:1\n\n" + record4 +
                   "\n" KEY SESSION "\\2\\\u00e9t\u00e9]\n\"B\"=dword:2\n\n"),
         {Record(5)}, setFive},
        {"a named key the registry names alike in a case other than ASCII's",
         Utf16File("Windows Registry Editor Version 5.00\n\n" KEY SESSION
                   "\\4\\Connection\\\u00c9t\u00e9]\n\"A\"=dword:1\n\n"),
         {Record(4) + u"\\Connection\\\u00e9t\u00e9"},
         Import("Windows Registry Editor Version 5.00\n\n" KEY SESSION
                "\\4\\Connection\\\u00e9t\u00e9]\n\"B\"=dword:2\n")},
        {"a value continued to the end",
         Utf16File("Windows Registry Editor Version 5.00\n\n" KEY SESSION
                   "\\9\\Connection]\n\"Bytes\"=hex:01,\\\n\n"),
         {Record(5)}, setFive},
        {"a last line that does not end",
         Utf16File("Windows Registry Editor Version 5.00\n\n" KEY SESSION
                   "\\9\\Connection]\n\"ClientName\"=\"nine\""),
         {Record(5)}, setFive},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::string whole = Save(row.hive, {}, row.change);
        EXPECT_EQ(whole, Save(row.hive, row.roots, row.change));
    }
}

// A hive in another order (as one written by hand may be) keeps its order:
// its sections stand alone all the same, so it means what the whole export
// means.
TEST_F(HiveFileTest, AHiveInAnotherOrderKeepsItsMeaning)
{
    // Session 6 comes before 2 and 4, and the defaults come last, whereas the host's own export
    // puts the defaults first and the sessions in rising order.
    const std::string hive = Utf16File(
        "Windows Registry Editor Version 5.00\n\n"
        KEY SESSION "\\6\\Connection]\n\"ClientName\"=\"six\"\n\n"
        KEY SESSION "\\2\\Connection]\n\"ClientName\"=\"two\"\n\n"
        KEY SESSION "\\4\\Connection]\n\"ClientName\"=\"four\"\n\n"
        KEY "Software\\Velmora\\GroupPolicy\\Defaults]\n\"ColorDepth\"=dword:00000018\n\n");
    struct Case {
        const char* what;
        std::vector<Utf16Text> roots;
        Change change;
    };
    const std::vector<Case> cases = {
        {"a record changed", {Record(2)}, SetClientName(KEY_SCOPE_CONNECTION, 2, u"renamed")},
        {"a new record", {Record(5)}, SetClientName(KEY_SCOPE_CONNECTION, 5, u"five")},
        {"a record removed", {Record(4)}, RemoveSessions({4})},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::string whole = Save(hive, {}, row.change);
        const std::string named = Save(hive, row.roots, row.change);
        // The named save may keep the file's own order, so its bytes can differ from the whole
        // export. Loading it once more and exporting everything puts it in the export's order, and
        // only then are the two compared.
        EXPECT_EQ(whole, Meaning(named));
    }
}

// A change held to its keys: what it reads or changes outside them was not
// loaded, so the save refuses, and the hive stays as it was.
TEST_F(HiveFileTest, AChangeOutsideItsKeysIsRefused)
{
    // Each case runs with record 4 as the only named root.
    const std::string hive = Utf16File(kHive);
    const REGSAM access = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
    struct Case {
        const char* what;
        Change change;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a key of another record opened",
         [access] {
             HKEY key = NULL;
             // The result is not asserted: this key was not loaded, so the open may fail. What
             // counts is that the attempt alone makes the later save refuse.
             RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"" SESSION "\\2\\Connection", 0, access, &key);
             RegCloseKey(key);
         },
         true},
        {"a value of the defaults read",
         [access] {
             HKEY key = NULL;
             RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDefaults.c_str(), 0, access, &key);
             // Asks for no data at all, to show that reading is refused as well as writing: a
             // value that was not loaded could otherwise be taken for one that does not exist.
             RegQueryValueExW(key, u"ColorDepth", NULL, NULL, NULL, NULL);
             RegCloseKey(key);
         },
         true},
        {"the records listed",
         [access] {
             HKEY key = NULL;
             // The parent of a named record can be opened, so this must succeed. It is the listing
             // below that is refused, because the other sessions under this key were not loaded.
             ASSERT_EQ(ERROR_SUCCESS,
                       RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"" SESSION, 0, access, &key));
             WCHAR name[16];
             DWORD cch = 16;
             RegEnumKeyExW(key, 0, name, &cch, NULL, NULL, NULL, NULL);
             RegCloseKey(key);
         },
         true},
        {"a value set above the record", [] { SetClientName(KEY_SCOPE_ROOT, 0, u"root")(); },
         true},
        {"the parent opened on the way to the record",
         [access] {
             // The counterpart of the listing case: the same parent is opened, but nothing is read
             // from it, and the write stays inside record 4. The save must go through.
             HKEY key = NULL;
             ASSERT_EQ(ERROR_SUCCESS,
                       RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"" SESSION, 0, access, &key));
             RegCloseKey(key);
             SetClientName(KEY_SCOPE_CONNECTION, 4, u"renamed")();
         },
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        if (row.refused) {
            // Reaching ADD_FAILURE means that Save returned, so the refusal did not come.
            // Exceptions of other types are not caught here.
            try {
                Save(hive, {Record(4)}, row.change);
                ADD_FAILURE() << "saved";
            } catch (const registry_host::HostError& failure) {
                EXPECT_NE(std::string(failure.message).find(", outside the keys it loaded; "
                                                            "nothing was changed"),
                          std::string::npos)
                    << failure.message;
            }
            // The exception left Save before its own close and reset, so both are done here;
            // otherwise the next row would start on an open registry with this row's keys in it.
            registry_host::CloseRegistry();
            EXPECT_TRUE(PlatformTest_Reset());
            EXPECT_EQ(hive, ReadAll(path_));
        } else {
            // Comparing with the old bytes shows that the change was really written, not just left
            // unrefused.
            EXPECT_NE(hive, Save(hive, {Record(4)}, row.change));
        }
    }
}

// Goes through the open and close steps itself because Save calls SaveRegistry, while this test is
// about SaveRegistryIfChanged and what it returns.
TEST_F(HiveFileTest, SaveIfChangedLeavesAnUnchangedHiveAlone)
{
    const std::string hive = Utf16File(kHive);
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed" : "unchanged");
        WriteAll(path_, hive);
        registry_host::HostOptions options;
        options.hive = path_;
        options.hiveGiven = true;
        options.sections = [] { return Roots({Record(4)}); };
        registry_host::OpenRegistry(options, true);
        if (change) {
            SetClientName(KEY_SCOPE_CONNECTION, 4, u"renamed")();
        } else {
            // Record 4 already holds "four", so this is a real write call that leaves the
            // registry's content as it was. It must count as no change: content decides, not
            // whether something was written.
            SetClientName(KEY_SCOPE_CONNECTION, 4, u"four")();
        }
        EXPECT_EQ(change, registry_host::SaveRegistryIfChanged());
        registry_host::CloseRegistry();
        // An ASSERT, because keys left over from the first pass would make the second one
        // meaningless.
        ASSERT_TRUE(PlatformTest_Reset());
        // The return value and the file must agree: false with the bytes untouched, true with
        // different bytes.
        EXPECT_EQ(change, ReadAll(path_) != hive);
    }
}

}  // namespace
