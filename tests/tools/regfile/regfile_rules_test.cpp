// The .reg rules as a table of minimal files: for each, what Windows'
// importer (reg import, regedit /s) does with it, and what the library reads
// in its two modes: the default refuses the whole file at the first line
// Windows would skip; lenient mode skips those lines as Windows does.
// docs/regfile-rules.md states the same rules for operators.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/regfile/regfile.h"

using regfile::Operation;
using regfile::OperationKind;

namespace {

// An 8-bit file: the text's bytes as they stand.
std::string Ansi(const std::string& text)
{
    // No byte order mark is added and no byte is converted, so "\xE4" in a row stays the single
    // byte E4. Which header the text carries, and whether it is a known one, is left to the row.
    return text;
}

// A UTF-16LE file with its byte order mark, from UTF-8 text.
std::string Utf16(const std::string& utf8)
{
    // The input has to be valid UTF-8: a row that wants U+00E4 in a UTF-16 file writes the two
    // bytes C3 A4, not a lone E4, which is for Ansi().
    regfile::Utf16Text text;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a string. For kRows this runs during static initialisation, before any
    // test has started.
    EXPECT_TRUE(regfile::Utf8ToUtf16(utf8, &text));
    // FF FE is the mark of little-endian UTF-16. Rows that join several pieces take it off the
    // later ones with substr(2), so that it stands only at the start of the file.
    std::string bytes("\xFF\xFE", 2);
    for (WCHAR unit : text) {
        // Low byte first: U+00E4 becomes E4 00. A line feed becomes 0A 00 with no CR put before
        // it, so these files have bare LF line ends.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The operations in short: [key], [-key], name=type:bytes, name=-.
std::string Describe(const std::vector<Operation>& operations)
{
    // Pieces are joined by one space in the order of the operations. A value's piece does not show
    // its key path, so a row tells which key a value belongs to only by the [key] piece in front
    // of it.
    std::string text;
    for (const Operation& operation : operations) {
        if (!text.empty()) {
            text += " ";
        }
        const std::string key = regfile::Utf16ToUtf8(operation.keyPath);
        // An empty value name is the key's unnamed value, shown as "@" as the format itself writes
        // it.
        const std::string name = operation.valueName.empty()
                                     ? std::string("@")
                                     : regfile::Utf16ToUtf8(operation.valueName);
        switch (operation.kind) {
        case OperationKind::CreateKey: text += "[" + key + "]"; break;
        case OperationKind::DeleteKey: text += "[-" + key + "]"; break;
        case OperationKind::DeleteValue: text += name + "=-"; break;
        case OperationKind::SetValue: {
            // The longest text put here is a 32-bit type with its colon, "ffffffff:", nine
            // characters and the terminator, so 16 bytes are enough for it and for the two digits
            // of a byte.
            char piece[16];
            snprintf(piece, sizeof(piece), "%x:", static_cast<unsigned>(operation.type));
            text += name + "=" + piece;
            // Bytes are shown in stored order, two digits each. A dword of 1 therefore reads
            // "4:01000000", and the string "a" reads "1:61000000": one UTF-16 unit and its
            // terminating NUL.
            for (BYTE b : operation.data) {
                snprintf(piece, sizeof(piece), "%02x", b);
                text += piece;
            }
            break;
        }
        }
    }
    return text;
}

// The line numbers alone, in the order reported and joined by spaces, such as "3 4"; no notes give
// an empty string. The rows compare against this text, so the order of the notes is checked as
// well as their number.
std::string Lines(const std::vector<regfile::ParseError>& notes)
{
    std::string text;
    for (const regfile::ParseError& note : notes) {
        text += (text.empty() ? "" : " ") + std::to_string(note.line);
    }
    return text;
}

#define V5 "Windows Registry Editor Version 5.00\n"
// The expected texts show this key as [K]: an operation's key path leaves out the root.
#define KEY "[HKEY_LOCAL_MACHINE\\K]\n"

// A key path of the given number (at least one) of levels, and its key line.
std::string DeepPath(int levels)
{
    // The first level is already there, so the loop adds levels - 1 more: DeepPath(3) is k\k\k.
    std::string path = "k";
    for (int i = 1; i < levels; ++i) {
        path += "\\k";
    }
    return path;
}

// The root in front is not counted as a level: DeepKey(512) is still accepted and DeepKey(513) is
// refused, which pins the limit from both sides.
std::string DeepKey(int levels)
{
    return "[HKEY_LOCAL_MACHINE\\" + DeepPath(levels) + "]\n";
}

// One file and what both modes must make of it. The value of refusedLine decides which other
// fields count: with 0 both modes must read the same operations and skip nothing; with 1 both must
// refuse, and read and skipped are not looked at; with a higher line only lenient mode reads, and
// read and skipped describe its result.
struct Row {
    const char* name;
    std::string bytes;
    // Shown in the trace when a check fails; no check compares it with anything.
    const char* windows;  // what Windows' importer does with the file
    int refusedLine;      // 0: read whole; else the line the default mode refuses
    // Searched for inside the message, so the wording around it may change without breaking the
    // row. Unused when refusedLine is 0.
    const char* refusal;  // a part of that refusal's message
    std::string read;     // the operations read (the default mode, or lenient when refused)
    const char* skipped;  // lenient mode: the lines left out
};

// Expected data is what is stored, not what the file spells. Under REGEDIT4 the bytes 25,e4,00 of
// a hex(2) are ANSI text and widen to 2500e4000000, whereas under the version 5 header 25,00,00,00
// is kept unchanged. Files with U+0000 are built from std::string with an explicit length, since a
// plain literal would end at its first NUL.
const Row kRows[] = {
    // ---- Encodings and headers --------------------------------------------------
    {"8-bit text with the version 5 header", Ansi(V5 KEY "\"v\"=\"\xE4\"\n"),
     "imports, the text in the ANSI code page", 0, "", "[K] v=1:e4000000", ""},
    {"UTF-16 text with the REGEDIT4 header", Utf16("REGEDIT4\n" KEY "\"v\"=hex(2):25,e4,00\n"),
     "imports; REGEDIT4 hex strings are ANSI bytes", 0, "", "[K] v=2:2500e4000000", ""},
    {"version 5 hex strings stay as they are in 8-bit text", Ansi(V5 KEY "\"v\"=hex(2):25,00,00,00\n"),
     "imports the bytes", 0, "", "[K] v=2:25000000", ""},
    {"blanks before the header", Ansi(" \tREGEDIT4\n" KEY "\"v\"=dword:1\n"), "imports", 0, "",
     "[K] v=4:01000000", ""},
    {"a blank line before the header", Ansi("\nREGEDIT4\n" KEY), "imports nothing, fails", 1,
     "first line is blank", "", ""},
    {"a header with more after it", Ansi("REGEDIT4 FOO\n" KEY "\"v\"=dword:1\n"),
     "imports nothing, succeeds", 1, "unknown header", "", ""},
    {"a header in other case", Utf16("windows registry editor version 5.00\n" KEY),
     "imports nothing, fails", 1, "unknown header", "", ""},
    {"UTF-16 without a byte order mark", std::string("R\0E\0", 4), "imports nothing, fails", 1,
     "NUL bytes", "", ""},
    {"UTF-8 with a byte order mark", Ansi("\xEF\xBB\xBFREGEDIT4\n" KEY),
     "finds no header, imports nothing", 1, "byte order mark", "", ""},

    // ---- Accepted forms -----------------------------------------------------------
    {"a comma after the last byte", Utf16(V5 KEY "\"v\"=hex(2):25,50,41,54,48,25,00,\n"),
     "imports the bytes before it", 0, "", "[K] v=2:25504154482500", ""},
    {"a comment line inside a continuation", Utf16(V5 KEY "\"v\"=hex:11,22,\\\n;note\n  33\n"),
     "skips the comment, the bytes go on", 0, "", "[K] v=3:112233", ""},
    {"a blank line inside a continuation", Utf16(V5 KEY "\"v\"=hex:11,\\\n\n \t\n  22\n"),
     "skips the blank lines, the bytes go on", 0, "", "[K] v=3:1122", ""},
    {"a comment after the continuation mark", Utf16(V5 KEY "\"v\"=hex:11,  \\  ;note\n  22\n"),
     "imports", 0, "", "[K] v=3:1122", ""},
    {"the continuation right after hex:", Utf16(V5 KEY "\"v\"=hex(2):\\\n  25,00\n"),
     "imports", 0, "", "[K] v=2:2500", ""},
    {"a continuation at the end of the file", Utf16(V5 KEY "\"v\"=hex:11,22,\\"),
     "imports the bytes so far", 0, "", "[K] v=3:1122", ""},
    {"blanks after dword:", Utf16(V5 KEY "\"v\"=dword:  00000008\n"), "imports", 0, "",
     "[K] v=4:08000000", ""},
    {"a comment after a dword", Utf16(V5 KEY "\"v\"=dword:1234 ;5678\n"), "imports", 0, "",
     "[K] v=4:34120000", ""},
    {"blanks before a value's deletion", Utf16(V5 KEY "\"v\"=  -\n"), "deletes the value", 0,
     "", "[K] v=-", ""},
    {"the largest type", Utf16(V5 KEY "\"v\"=hex(ffffffff):01\n"), "imports", 0, "",
     "[K] v=ffffffff:01", ""},
    {"the two escapes Windows knows", Utf16(V5 KEY "\"a\\\\b\\\"\"=\"\\\\\\\"\"\n"), "imports", 0,
     "", "[K] a\\b\"=1:5c0022000000", ""},
    {"CR and LF written as \\r and \\n, as Wine's exporters write them",
     Utf16(V5 KEY "\"a\\r\\nb\"=\"x\\r\\ny\"\n\"c\"=\"\\n\"\n"),
     "Wine's importers read a CR and a LF; Windows' own not verified", 0, "",
     "[K] a\r\nb=1:78000d000a0079000000 c=1:0a000000", ""},
    {"a key 512 levels deep", Utf16(V5 + DeepKey(512)), "imports", 0, "",
     "[" + DeepPath(512) + "]", ""},

    // ---- Lines Windows drops ----------------------------------------------------------
    {"'\\' right after a byte",
     Utf16(V5 KEY "\"a\"=hex(7):4c,69,6e,65,20\\\n,63,6f\n\"b\"=dword:1\n"),
     "drops a, and the next line as no value", 3, "right after a byte", "[K] b=4:01000000",
     "3 4"},
    {"a continued line holding only '\\'",
     Utf16(V5 KEY "\"a\"=hex:11,22,33,\\\n\\\n  44,55,66\n\"b\"=dword:1\n"),
     "drops a and the stray bytes", 4, "holds no byte", "[K] b=4:01000000", "4 5"},
    {"an escape Windows does not know", Utf16(V5 KEY "\"a\"=\"Value1\\0\"\n\"b\"=dword:1\n"),
     "drops the value", 3, "unknown escape \\0", "[K] b=4:01000000", "3"},
    {"\\t is no escape either", Utf16(V5 KEY "\"a\"=\"x\\ty\"\n"),
     "Wine's importers warn and read a 't'", 3, "unknown escape \\t", "[K]", "3"},
    {"NUL written as \\0 in a value name", Utf16(V5 KEY "\"ab\\0cd\"=\"1\"\n\"ab\"=\"2\"\n"),
     "drops the value", 3, "NUL", "[K] ab=1:32000000", "3"},
    {"U+0000 in a value name", Utf16(V5 KEY) + std::string("\"\0a\0\0\0b\0\"\0=\0-\0\n\0", 16),
     "cannot name such a value", 3, "NUL (U+0000)", "[K]", "3"},
    {"U+0000 in a key name", Utf16(V5) + Utf16("[HKEY_LOCAL_MACHINE\\a").substr(2) +
                                 std::string("\0\0b\0]\0\n\0", 8) + Utf16("\"v\"=dword:1\n").substr(2),
     "cannot name such a key", 2, "NUL (U+0000)", "", "2 3"},
    {"a key 513 levels deep", Utf16(V5 + DeepKey(513) + "\"v\"=dword:1\n" KEY),
     "cannot create the key, nor its values", 2, "512 levels", "[K]", "2 3"},
    {"'#' inside a continuation",
     Utf16(V5 KEY "\"a\"=hex:11,\\\n#note\n\"b\"=dword:1\n"),
     "drops a; the next line is read afresh", 4, "two hex digits", "[K] b=4:01000000", "4"},
    {"a value line inside a continuation",
     Utf16(V5 KEY "\"a\"=hex:11,\\\n;note\n\"b\"=dword:1\n\"c\"=dword:2\n"),
     "drops a and b, which it reads as a's bytes", 5, "value begun on line 3",
     "[K] c=4:02000000", "5"},
    {"a key line inside a continuation",
     Utf16(V5 KEY "\"a\"=hex:11,\\\n[HKEY_LOCAL_MACHINE\\L]\n\"b\"=dword:1\n"),
     "drops a and the key line; b goes to K", 4, "two hex digits", "[K] b=4:01000000", "4"},
    {"'#' after a value", Utf16(V5 KEY "\"a\"=dword:1 #note\n\"b\"=\"x\"#note\n"),
     "drops both", 3, "1 to 8", "[K]", "3 4"},
    {"a string continued on the next line", Utf16(V5 KEY "\"a\"=\"Test \\\nValue\"\n"),
     "drops the value and the stray line", 3, "closing quote", "[K]", "3 4"},
    {"a dword of nine digits", Utf16(V5 KEY "\"a\"=dword:012345678\n"), "drops the value", 3,
     "1 to 8", "[K]", "3"},
    {"a type above 32 bits", Utf16(V5 KEY "\"a\"=hex(100000000):01\n"), "drops the value", 3,
     "hex(T)", "[K]", "3"},
    {"a comma before the first byte", Utf16(V5 KEY "\"a\"=hex:,11\n"), "drops the value", 3,
     "comma before the first byte", "[K]", "3"},
    {"a value under a deleted key", Utf16(V5 "[-HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n"),
     "deletes the key, ignores the value", 3, "being deleted", "[-K]", "3"},
    {"values under a key line left out",
     Utf16(V5 "[HKEY_LOCAL_MACHINE\\K\n\"a\"=dword:1\n" KEY "\"b\"=dword:2\n"),
     "ignores the key and its values", 2, "end with ']'", "[K] b=4:02000000", "2 3"},
    {"a blank after '['", Utf16(V5 "[ HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n" KEY),
     "Wine's importers ignore the key line", 2, "a blank after '['", "[K]", "2 3"},
    {"HKLM for HKEY_LOCAL_MACHINE", Utf16(V5 "[HKLM\\K]\n\"a\"=dword:1\n" KEY),
     "knows no such root, ignores the key and its values", 2, "root must be spelled out", "[K]",
     "2 3"},
    {"another root", Utf16(V5 "[HKEY_CURRENT_USER\\K]\n\"a\"=dword:1\n" KEY),
     "imports it there; sessinfo holds HKEY_LOCAL_MACHINE only", 2, "HKEY_LOCAL_MACHINE", "[K]",
     "2 3"},
};

// Each row is parsed twice, first with the default options and then leniently, so that a change to
// one mode that shifts the other shows up in the same row.
TEST(RegFileRulesTest, EachFileIsReadAsWindowsReadsIt)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.name) + " (Windows " + row.windows + ")");
        std::vector<Operation> operations;
        regfile::ParseReport report;
        regfile::ParseError error;
        // Default options, meaning not lenient: the first line at fault must make the whole call
        // fail.
        const bool read = regfile::ParseRegFile(row.bytes, regfile::ParseOptions(), &operations,
                                                &report, &error);
        if (row.refusedLine == 0) {
            EXPECT_TRUE(read) << error.line << ": " << error.message;
            if (read) {
                EXPECT_EQ(row.read, Describe(operations));
            }
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(row.refusedLine, error.line);
            EXPECT_NE(std::string::npos, error.message.find(row.refusal)) << error.message;
        }
        // Holds for refused files too: the default mode never reports a line as skipped, it either
        // reads everything or fails.
        EXPECT_EQ("", Lines(report.skipped));

        // Lenient mode reads what Windows imports; a bad header or encoding
        // is still refused.
        regfile::ParseOptions lenient;
        lenient.lenient = true;
        // The vector filled by the first call is passed in again. The comparison below holds only
        // if the parser replaces its contents; appending would list the operations of an accepted
        // row twice.
        const bool readLeniently =
            regfile::ParseRegFile(row.bytes, lenient, &operations, &report, &error);
        const bool wholeFileFault = row.refusedLine == 1;
        EXPECT_EQ(!wholeFileFault, readLeniently);
        if (readLeniently) {
            EXPECT_EQ(row.read, Describe(operations));
            EXPECT_EQ(row.skipped, Lines(report.skipped));
            for (const regfile::ParseError& skipped : report.skipped) {
                EXPECT_FALSE(skipped.message.empty());
            }
            // The first line lenient mode leaves out must be the very line the default mode
            // refused. The test for empty guards front(), which is undefined on an empty vector.
            if (row.refusedLine != 0 && !report.skipped.empty()) {
                EXPECT_EQ(row.refusedLine, report.skipped.front().line);
            }
        }
    }
}

// In lenient mode each line left out is named with the reason that applies
// to it: a value under a key line left out says so, the first key line
// included, rather than being taken for a value before any key.
TEST(RegFileRulesTest, LinesLeftOutNameTheirReason)
{
    struct NoteRow {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int, std::string>> notes;  // line, a part of its reason
    } rows[] = {
        {"the first key line left out", Utf16(V5 "[HKEY_LOCAL_MACHINE\\K\n\"a\"=dword:1\n"),
         {{2, "end with ']'"}, {3, "under the key line 2, which was left out"}}},
        {"a later key line left out",
         Utf16(V5 KEY "\"a\"=dword:1\n[HKEY_LOCAL_MACHINE\\L\n\"b\"=dword:2\n"),
         {{4, "end with ']'"}, {5, "under the key line 4, which was left out"}}},
        {"a blank after '[' on the first key line",
         Utf16(V5 "[ HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n"),
         {{2, "a blank after '['"}, {3, "under the key line 2, which was left out"}}},
        {"a blank after '[-'", Utf16(V5 "[- HKEY_LOCAL_MACHINE\\K]\n"),
         {{2, "a blank after '[-'"}}},
        {"a value before any key line", Utf16(V5 "\"a\"=dword:1\n" KEY),
         {{2, "a value before the first key"}}},
    };
    for (const NoteRow& row : rows) {
        SCOPED_TRACE(row.name);
        regfile::ParseOptions lenient;
        lenient.lenient = true;
        std::vector<Operation> operations;
        regfile::ParseReport report;
        regfile::ParseError error;
        // ASSERT leaves the whole test, not just this row, so the rows after a failing one are not
        // run.
        ASSERT_TRUE(regfile::ParseRegFile(row.bytes, lenient, &operations, &report, &error))
            << error.message;
        // Checked before the loop because it indexes both lists by the same i; a shorter report
        // would otherwise be read past its end.
        ASSERT_EQ(row.notes.size(), report.skipped.size()) << Lines(report.skipped);
        for (size_t i = 0; i < row.notes.size(); ++i) {
            EXPECT_EQ(row.notes[i].first, report.skipped[i].line);
            EXPECT_NE(std::string::npos, report.skipped[i].message.find(row.notes[i].second))
                << report.skipped[i].message;
        }
    }
}

// 8-bit text is read in the ANSI code page as Windows reads it, and a file
// whose bytes look like UTF-8 is read so too, with a warning naming the line.
TEST(RegFileRulesTest, EightBitTextThatLooksLikeUtf8IsReadAsAnsiWithAWarning)
{
    // The same letter in different encodings. The bytes C3 A4 are valid UTF-8 but are still read
    // as two ANSI characters, c300 a400, and cause a warning; a lone E4 is not valid UTF-8, plain
    // ASCII reads the same either way, and UTF-16 leaves no doubt, so these three stay without
    // one.
    struct WarningRow {
        const char* name;
        std::string bytes;
        int warningLine;  // 0: no warning
        std::string read;
    } rows[] = {
        {"UTF-8 bytes", Ansi(V5 KEY "\"v\"=\"\xC3\xA4\"\n"), 3, "[K] v=1:c300a4000000"},
        {"ANSI bytes", Ansi(V5 KEY "\"v\"=\"\xE4\"\n"), 0, "[K] v=1:e4000000"},
        {"ASCII only", Ansi(V5 KEY "\"v\"=\"a\"\n"), 0, "[K] v=1:61000000"},
        {"UTF-16", Utf16(V5 KEY "\"v\"=\"\xC3\xA4\"\n"), 0, "[K] v=1:e4000000"},
    };
    for (const WarningRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Operation> operations;
        regfile::ParseReport report;
        regfile::ParseError error;
        // The default mode is used on purpose: a warning must not turn into a refusal, even where
        // lines at fault are not tolerated.
        ASSERT_TRUE(regfile::ParseRegFile(row.bytes, regfile::ParseOptions(), &operations,
                                          &report, &error))
            << error.message;
        EXPECT_EQ(row.read, Describe(operations));
        if (row.warningLine == 0) {
            EXPECT_TRUE(report.warnings.empty());
        } else {
            // Exactly one warning, asserted first so that warnings[0] below exists.
            ASSERT_EQ(1u, report.warnings.size());
            EXPECT_EQ(row.warningLine, report.warnings[0].line);
            // The message has to quote the text as it was read. C3 and A4 became the characters
            // U+00C3 and U+00A4, which in the UTF-8 message are the bytes C3 83 and C2 A4.
            EXPECT_NE(std::string::npos, report.warnings[0].message.find("\xC3\x83\xC2\xA4"))
                << report.warnings[0].message;
        }
    }
}

// A key line thousands of levels deep is refused at once, at its line,
// without building its path first.
TEST(RegFileRulesTest, AVeryDeepKeyIsRefusedAtItsLine)
{
    const std::string file = Utf16(V5 "\n" + DeepKey(9000) + "\"v\"=dword:1\n");
    std::vector<Operation> operations;
    regfile::ParseError error;
    EXPECT_FALSE(regfile::ParseRegFile(file, &operations, &error));
    EXPECT_EQ(3, error.line);
    EXPECT_NE(std::string::npos, error.message.find("512")) << error.message;
    // A refused file must leave no operations behind that a caller could apply by mistake.
    EXPECT_TRUE(operations.empty());
}

}  // namespace
