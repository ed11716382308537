// The .reg file library: text conversions, the parser's forms and faults,
// the exact bytes of what it writes, and operations applied to the registry
// and exported back through the Win32 calls (so these run under Wine too).
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "support/store_test.h"
#include "tools/regfile/regfile.h"
#include "regfile_test_support.h"

using regfile::Operation;
using regfile::OperationKind;
using regfile::Utf16Text;

namespace {

// Test paths and names are written as UTF-8 literals and widened here. A literal that is not
// well-formed UTF-8 marks the test failed and shows the text, but the run goes on. The argument
// ends at its first NUL, so text with an embedded NUL cannot come through here.
Utf16Text U(const char* utf8)
{
    Utf16Text text;
    EXPECT_TRUE(regfile::Utf8ToUtf16(utf8, &text)) << utf8;
    return text;
}

// A version 5 file's bytes from UTF-8 text with \n line ends.
std::string Version5(const std::string& utf8)
{
    // A CR goes in before each LF, so callers must pass bare \n ends: text that already had \r\n
    // would come out as \r\r\n.
    std::string withCr;
    for (char c : utf8) {
        if (c == '\n') {
            withCr += '\r';
        }
        withCr += c;
    }
    Utf16Text text;
    EXPECT_TRUE(regfile::Utf8ToUtf16(withCr, &text));
    // FF FE is the byte order mark U+FEFF with its low byte first, which marks what follows as
    // little-endian UTF-16.
    std::string bytes("\xFF\xFE", 2);
    for (WCHAR unit : text) {
        // Low byte first, whatever the byte order of the machine: the unit 0x20AC is stored as AC
        // 20.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A version 5 file back as UTF-8 text with \n line ends; fails on a missing
// byte order mark or a bare line feed.
std::string Text(const std::string& bytes)
{
    // These are EXPECT checks because gtest's ASSERT forms return without a value and so cannot
    // stand in a function that returns a string.
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(std::string("\xFF\xFE", 2), bytes.substr(0, 2));
    EXPECT_EQ(0u, bytes.size() % 2);
    const regfile::Utf16Text text =
        regfile::Utf16FromBytes(reinterpret_cast<const BYTE*>(bytes.data()) + 2, bytes.size() - 2);
    std::string utf8 = regfile::Utf16ToUtf8(text);
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // The CR is dropped from the result once the character after it is known to be an LF; a CR
        // at the very end counts as a fault too.
        if (utf8[i] == '\r') {
            EXPECT_TRUE(i + 1 < utf8.size() && utf8[i + 1] == '\n') << "a CR without its LF";
            continue;
        }
        // This looks back into utf8 rather than out, since the CR before this LF was left out of
        // the result.
        EXPECT_FALSE(utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) << "a bare LF";
        out += utf8[i];
    }
    return out;
}

// Builds a key operation as the parser would report it. The path is relative to HKEY_LOCAL_MACHINE
// and does not name it; line is not set, so tests that care about line numbers check or set them
// separately.
Operation Key(const char* path, OperationKind kind = OperationKind::CreateKey)
{
    Operation operation;
    operation.kind = kind;
    operation.keyPath = U(path);
    return operation;
}

// Builds a SetValue operation with its raw registry bytes: the caller spells out the terminator of
// a string and the low-byte-first order of a number. An empty name stands for the key's unnamed
// value, which a file writes as @.
Operation Value(const char* path, const char* name, DWORD type, Bytes data)
{
    Operation operation;
    operation.kind = OperationKind::SetValue;
    operation.keyPath = U(path);
    operation.valueName = U(name);
    operation.type = type;
    operation.data = std::move(data);
    return operation;
}

// Goes through Value with REG_NONE and no bytes, because Describe prints type and data for
// deletions as well, and a parsed deletion must come out as the same text.
Operation DeleteValue(const char* path, const char* name)
{
    Operation operation = Value(path, name, REG_NONE, {});
    operation.kind = OperationKind::DeleteValue;
    return operation;
}

// Turns operations into one line each, so that a failed comparison shows readable text instead of
// raw objects. Kind and type are printed as numbers and data as decimal bytes: a DWORD of 7 ends
// in "type 4 bytes 7 0 0 0". The line number is left out, so parsed operations compare equal to
// hand-built ones. Unpaired surrogates in a path or name print as the replacement character and
// cannot be told apart here.
std::string Describe(const std::vector<Operation>& operations)
{
    std::string text;
    for (const Operation& operation : operations) {
        text += std::to_string(static_cast<int>(operation.kind)) + " [" +
                regfile::Utf16ToUtf8(operation.keyPath) + "] \"" +
                regfile::Utf16ToUtf8(operation.valueName) + "\" type " +
                std::to_string(operation.type) + " bytes";
        for (BYTE b : operation.data) {
            text += " " + std::to_string(b);
        }
        text += "\n";
    }
    return text;
}

// ---- UTF-8 and UTF-16 ----------------------------------------------------------

TEST(RegFileTextTest, Utf8ToUtf16AcceptsWellFormedTextOnly)
{
    // For rows with ok set, units holds the expected UTF-16. Worked for the pair: F0 9F 98 80 is
    // U+1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten
    // bits 0x200 give 0xDE00. The row with a NUL passes its length, as the literal would otherwise
    // end after "a".
    struct Row {
        const char* name;
        std::string utf8;
        bool ok;
        std::vector<unsigned> units;
    } rows[] = {
        {"ascii", "aZ", true, {0x61, 0x5A}},
        {"two bytes", "\xC3\xA4", true, {0xE4}},
        {"three bytes", "\xE2\x82\xAC", true, {0x20AC}},
        {"four bytes as a pair", "\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
        {"embedded NUL", std::string("a\0b", 3), true, {0x61, 0, 0x62}},
        {"overlong", "\xC0\xAF", false, {}},
        {"overlong three", "\xE0\x80\xAF", false, {}},
        {"surrogate", "\xED\xA0\x80", false, {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, {}},
        {"cut short", "\xE2\x82", false, {}},
        {"stray continuation", "\x80", false, {}},
        {"latin-1 byte", "\xE4", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Utf16Text out;
        // ASSERT leaves the test at the first row that goes wrong, so the trace above names that
        // row and the loop below does not index past a short result.
        ASSERT_EQ(row.ok, regfile::Utf8ToUtf16(row.utf8, &out));
        if (row.ok) {
            ASSERT_EQ(row.units.size(), out.size());
            for (size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(row.units[i], static_cast<unsigned>(out[i]));
            }
            // Text that was accepted must convert back to the very same bytes.
            EXPECT_EQ(row.utf8, regfile::Utf16ToUtf8(out));
        }
    }
}

// Covers the three ways a surrogate can lack its partner: a high one followed by an ordinary
// letter, a low one with nothing before it to pair with, and a high one at the end of the text.
TEST(RegFileTextTest, UnpairedSurrogatesBecomeReplacementCharacters)
{
    const WCHAR lone[] = {0x61, 0xD800, 0x62, 0xDC00, 0xD83D};
    // EF BF BD is U+FFFD in UTF-8. The literal is split before "b" because a hex escape takes in
    // as many hex digits as follow, and b is one.
    EXPECT_EQ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD",
              regfile::Utf16ToUtf8(regfile::Utf16View(lone, 5)));
}

// Bytes 80 to 9F are where Windows-1252 departs from Latin-1: 80 is U+20AC and 9F is U+0178. The
// code page assigns no character to 81, which is expected to pass through as U+0081, while E4 has
// the same value in both.
TEST(RegFileTextTest, Windows1252MapsItsHighRange)
{
    const Utf16Text text = regfile::Windows1252ToUtf16("\x80\x81\x9F\xE4");
    ASSERT_EQ(4u, text.size());
    EXPECT_EQ(0x20ACu, static_cast<unsigned>(text[0]));
    EXPECT_EQ(0x81u, static_cast<unsigned>(text[1]));
    EXPECT_EQ(0x178u, static_cast<unsigned>(text[2]));
    EXPECT_EQ(0xE4u, static_cast<unsigned>(text[3]));
}

// ---- Parsing ---------------------------------------------------------------------

#define R "Software\\Velmora\\RegFileTest"

// Units above 0xFF show a swapped byte order; an odd last byte is no unit.
TEST(RegFileTextTest, Utf16BytesAreLittleEndian)
{
    const Utf16Text text = {0x0041, 0x20AC, 0xD83D, 0x0000, 0xFFFF};
    // Starting with one byte shows that AppendUtf16Bytes adds to what is there, and it puts the
    // units at an odd offset, so the reads below cannot count on aligned data.
    std::string bytes("x", 1);
    regfile::AppendUtf16Bytes(text, &bytes);
    // The length is given because the expected bytes contain NULs: 1 byte for "x" and 5 units of 2
    // bytes make 11.
    EXPECT_EQ(std::string("x\x41\x00\xAC\x20\x3D\xD8\x00\x00\xFF\xFF", 11), bytes);
    const BYTE* const data = reinterpret_cast<const BYTE*>(bytes.data()) + 1;
    EXPECT_EQ(text, regfile::Utf16FromBytes(data, bytes.size() - 1));
    // Five bytes are two whole units and a half one; the half is dropped, leaving 0x0041 and
    // 0x20AC.
    EXPECT_EQ(Utf16Text(text.substr(0, 2)), regfile::Utf16FromBytes(data, 5));
    EXPECT_EQ(Utf16Text(), regfile::Utf16FromBytes(data, 1));
    // The index counts units, not bytes: unit 1 is made of bytes 2 and 3, AC 20.
    EXPECT_EQ(static_cast<WCHAR>(0x20AC), regfile::Utf16UnitAt(data, 1));
    const BYTE number[] = {0x78, 0x56, 0x34, 0xF2};
    // The last byte is the highest one, and its top bit is set, so the value must come back as
    // unsigned.
    EXPECT_EQ(0xF2345678u, regfile::DwordAt(number));
}

// One file that goes through the accepted forms: both comment signs, the unnamed value, escapes,
// short and full dwords, hex with and without a type, a continued line, an empty value, deletions,
// and key paths written loosely.
TEST(RegFileParseTest, ReadsEveryForm)
{
    const std::string file = Version5(
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; a comment\n"
        "  # another\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\RegFileTest]\n"
        "@=\"unnamed\"\n"
        "\"quote\\\"back\\\\slash\"=\"a\\\\b\\\"c\" ; trailing comment\n"
        "\"number\"=dword:0000002A\n"
        "\"short\"=dword:7\n"
        "\"bin\"=hex:01,FF\n"
        "\"multi\"=hex(7):61,00,00,00,\\\n"
        "  00,00\n"
        "\"none\"=hex(0):\n"
        "\"big type\"=hex(ffff0001):ab\n"
        "\"gone\"=-\n"
        "\"\xC3\xA4\"=\"\xE2\x82\xAC\"\n"
        "\n"
        "[-hkey_local_machine\\Software\\\\Velmora\\RegFileTest\\Old\\]\n");
    std::vector<Operation> operations;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(file, &operations, &error))
        << error.line << ": " << error.message;
    // Strings gain a two-byte terminator that the file does not show, and numbers are stored low
    // byte first, so dword:7 is 07 00 00 00. The deleted key's root is in lower case, with a
    // doubled backslash and one at the end; the expected path is still plain R\Old, so empty path
    // parts are dropped.
    const std::vector<Operation> expected = {
        Key(R),
        Value(R, "", REG_SZ, {'u', 0, 'n', 0, 'n', 0, 'a', 0, 'm', 0, 'e', 0, 'd', 0, 0, 0}),
        Value(R, "quote\"back\\slash", REG_SZ, {'a', 0, '\\', 0, 'b', 0, '"', 0, 'c', 0, 0, 0}),
        Value(R, "number", REG_DWORD, {0x2A, 0, 0, 0}),
        Value(R, "short", REG_DWORD, {7, 0, 0, 0}),
        Value(R, "bin", REG_BINARY, {0x01, 0xFF}),
        Value(R, "multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0}),
        Value(R, "none", REG_NONE, {}),
        Value(R, "big type", 0xFFFF0001u, {0xAB}),
        DeleteValue(R, "gone"),
        Value(R, "\xC3\xA4", REG_SZ, {0xAC, 0x20, 0, 0}),
        Key(R "\\Old", OperationKind::DeleteKey),
    };
    EXPECT_EQ(Describe(expected), Describe(operations));
    EXPECT_EQ(18, operations.back().line);
}

// In a REGEDIT4 file the text is 8-bit: byte 80 in "t" becomes the unit 0x20AC, stored as AC 20.
// The three bytes 25 80 00 of hex(2) are widened in the same way to the six bytes 25 00 AC 20 00
// 00.
TEST(RegFileParseTest, ReadsRegedit4InItsCodePage)
{
    const std::string file =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" R "]\r\n"
        "\"t\"=\"\x80\xE4\"\r\n"
        "\"x\"=hex(2):25,80,00\r\n"
        "\"b\"=hex:80\r\n";
    std::vector<Operation> operations;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(file, &operations, &error)) << error.message;
    const std::vector<Operation> expected = {
        Key(R),
        Value(R, "t", REG_SZ, {0xAC, 0x20, 0xE4, 0, 0, 0}),
        // An expandable string is text of the code page too; binary stays bytes.
        Value(R, "x", REG_EXPAND_SZ, {0x25, 0, 0xAC, 0x20, 0, 0}),
        Value(R, "b", REG_BINARY, {0x80}),
    };
    EXPECT_EQ(Describe(expected), Describe(operations));
}

// The values under one key line share its path: a file of many values under
// a long path costs memory in the file's size, not values times path.
TEST(RegFileParseTest, ValuesShareTheirKeyLinesPath)
{
    std::string file = "REGEDIT4\n[HKEY_LOCAL_MACHINE" + std::string(100, 'k') + "]\n";
    // The first of the 100 letters is overwritten with the backslash after the root's name, which
    // leaves a key name of 99 letters, the size checked below.
    file.replace(file.find("MACHINE") + 7, 1, "\\");
    for (int i = 0; i < 3; ++i) {
        file += "\"v" + std::to_string(i) + "\"=dword:1\n";
    }
    std::vector<Operation> operations;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(file, &operations, &error)) << error.message;
    ASSERT_EQ(4u, operations.size());
    EXPECT_EQ(99u, operations[0].keyPath.Text().size());
    for (const Operation& operation : operations) {
        // The addresses are compared, not the texts: equal copies of the path would pass a plain
        // comparison but fail here.
        EXPECT_EQ(&operations[0].keyPath.Text(), &operation.keyPath.Text());
    }
}

// The parser decodes a file's text a window at a time. A block of lines
// with every kind of line end, a continued value, an escape and a faulty
// line, repeated over more than a window of either encoding and moved by a
// comment line one unit longer each time, puts every place of the block
// (between a CR and its LF, within a continued value, in the line left out)
// at a window's end: each reading must be the same, with the same line
// numbers. A line longer than a window reads whole.
TEST(RegFileParseTest, ReadsAlikeWhereverTheTextIsCut)
{
    // The block's lines end in LF, CR, CRLF, LF, CRLF and CRLF. The lone CR after "b" counts as a
    // line end, and the LF followed by CRLF makes one empty line, so the block is six lines long.
    // The "d" line is the faulty one.
    const std::string block = "\"a\"=\"q\\\"\"\n\"b\"=dword:7\r\"c\"=hex:01,\\\r\n 02\n\r\n"
                              "\"d\"=dword:zz\r\n";
    const int blockLines = 6;
    const int blocks = 2500;  // 165,000 units: over two windows of UTF-16, one of 8-bit text
    const std::string longText(150000, 'x');
    std::string body;
    std::vector<Operation> expected = {Key(R)};
    std::vector<int> lines = {3};  // the header, the comment, the key line
    std::vector<int> skipped;
    for (int i = 0; i < blocks; ++i) {
        body += block;
        const int first = 4 + i * blockLines;
        expected.push_back(Value(R, "a", REG_SZ, {'q', 0, '"', 0, 0, 0}));
        expected.push_back(Value(R, "b", REG_DWORD, {7, 0, 0, 0}));
        expected.push_back(Value(R, "c", REG_BINARY, {1, 2}));
        // The continued value is reported at the line it starts on, first + 2; its second line and
        // the empty line then bring the faulty one to first + 5.
        lines.insert(lines.end(), {first, first + 1, first + 2});
        skipped.push_back(first + 5);
    }
    body += "\"end\"=dword:1";
    expected.push_back(Value(R, "end", REG_DWORD, {1, 0, 0, 0}));
    lines.push_back(4 + blocks * blockLines);

    // The file's bytes in either encoding, and what reading them gives.
    const auto fileOf = [](bool utf16, const std::string& text) {
        const std::string header =
            utf16 ? "Windows Registry Editor Version 5.00\r\n" : "REGEDIT4\r\n";
        if (!utf16) {
            // The text is ASCII, so the 8-bit file is these bytes as they stand, and one character
            // is one unit in both encodings.
            return header + text;
        }
        std::string bytes = "\xFF\xFE";
        regfile::AppendUtf16Bytes(U((header + text).c_str()), &bytes);
        return bytes;
    };
    // What a single parse gave, with line numbers pulled out into plain lists that can be compared
    // as a whole.
    struct Reading {
        bool read = false;
        std::vector<Operation> operations;
        std::vector<int> lines;
        std::vector<int> skipped;
    };
    const auto read = [](const std::string& bytes) {
        regfile::ParseOptions options;
        // Without lenient, the first "d" line would end the parse with an error; with it, such
        // lines are left out and recorded in report.skipped.
        options.lenient = true;
        regfile::ParseReport report;
        regfile::ParseError error;
        Reading reading;
        reading.read = regfile::ParseRegFile(bytes, options, &reading.operations, &report, &error);
        for (const Operation& operation : reading.operations) {
            reading.lines.push_back(operation.line);
        }
        for (const regfile::ParseError& fault : report.skipped) {
            reading.skipped.push_back(fault.line);
        }
        return reading;
    };

    for (const bool utf16 : {true, false}) {
        // A longer comment pushes the text along by one unit, so a cut at a fixed place falls one
        // unit earlier in the repeated block. Going up to the block's full length brings each of
        // its places to the cut.
        for (size_t shift = 0; shift <= block.size(); ++shift) {
            SCOPED_TRACE((utf16 ? "UTF-16, comment of " : "8-bit, comment of ") +
                         std::to_string(shift));
            // The comment line is present even at shift 0, so the line numbers are the same for
            // each shift.
            const Reading reading = read(fileOf(
                utf16, ";" + std::string(shift, ' ') + "\r\n[HKEY_LOCAL_MACHINE\\" R "]\r\n" + body));
            ASSERT_TRUE(reading.read);
            ASSERT_EQ(expected.size(), reading.operations.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                // ASSERT rather than EXPECT, since one misread window could otherwise report
                // thousands of operations. The expected ones carry no line numbers; those are
                // compared separately below.
                ASSERT_EQ(expected[i], reading.operations[i]) << "operation " << i;
            }
            ASSERT_EQ(lines, reading.lines);
            ASSERT_EQ(skipped, reading.skipped);
        }
        SCOPED_TRACE(utf16 ? "UTF-16, a long line" : "8-bit, a long line");
        const Reading reading = read(fileOf(
            utf16, "[HKEY_LOCAL_MACHINE\\" R "]\n\"long\"=\"" + longText + "\"\r\n\"end\"=-"));
        ASSERT_TRUE(reading.read);
        Bytes units;
        // Each ASCII character becomes two bytes with a zero high byte, and the added NUL becomes
        // the terminator: 150,001 units in 300,002 bytes.
        for (char c : longText + std::string(1, '\0')) {
            units.insert(units.end(), {static_cast<BYTE>(c), 0});
        }
        EXPECT_EQ(Describe({Key(R), Value(R, "long", REG_SZ, units), DeleteValue(R, "end")}),
                  Describe(reading.operations));
        EXPECT_EQ((std::vector<int>{2, 3, 4}), reading.lines);
    }
}

// Each row has a fault and gives the line that must be named with a fragment of its message. The
// fragment leaves the full wording free to change as long as the telling part stays.
TEST(RegFileParseTest, NamesTheLineOfTheFirstFault)
{
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string key = "[HKEY_LOCAL_MACHINE\\" R "]\n";
    struct Row {
        const char* name;
        std::string bytes;
        int line;
        const char* message;  // a part of it
    } rows[] = {
        {"empty file", "", 1, "empty file"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n", 1, "UTF-8"},
        {"big-endian", std::string("\xFE\xFF\0W", 4), 1, "big-endian"},
        {"UTF-16 without BOM", std::string("W\0i\0", 4), 1, "NUL bytes"},
        {"odd UTF-16", Version5(header) + "x", 1, "odd number"},
        {"another version", Version5("Windows Registry Editor Version 6.00\n"), 1,
         "unknown header"},
        {"no header", Version5("[HKEY_LOCAL_MACHINE\\a]\n"), 1, "not a .reg file"},
        {"value before key", Version5(header + "\"a\"=dword:1\n"), 3, "before the first key"},
        {"other root", Version5(header + "[HKEY_CURRENT_USER\\a]\n"), 3, "HKEY_LOCAL_MACHINE"},
        {"root prefix", Version5(header + "[HKEY_LOCAL_MACHINEX]\n"), 3, "HKEY_LOCAL_MACHINE"},
        {"root deleted", Version5(header + "[-HKEY_LOCAL_MACHINE]\n"), 3, "cannot be deleted"},
        {"key unclosed", Version5(header + "[HKEY_LOCAL_MACHINE\\a\n"), 3, "end with ']'"},
        {"long key name", Version5(header + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n"),
         3, "255"},
        {"value under deleted key",
         Version5(header + "[-HKEY_LOCAL_MACHINE\\a]\n\"v\"=dword:1\n"), 4, "being deleted"},
        {"no equals", Version5(header + key + "\"v\" dword:1\n"), 4, "'='"},
        {"unclosed name", Version5(header + key + "\"v=dword:1\n"), 4, "closing quote"},
        {"unknown escape", Version5(header + key + "\"v\"=\"a\\tb\"\n"), 4, "unknown escape"},
        {"text after string", Version5(header + key + "\"v\"=\"a\" b\n"), 4, "after a quoted"},
        {"dword too long", Version5(header + key + "\"v\"=dword:123456789\n"), 4, "8 hex digits"},
        {"dword empty", Version5(header + key + "\"v\"=dword:\n"), 4, "1 to 8"},
        {"dword junk", Version5(header + key + "\"v\"=dword:12x\n"), 4, "1 to 8"},
        {"unknown form", Version5(header + key + "\"v\"=qword:1\n"), 4, "hex(T)"},
        {"bad type", Version5(header + key + "\"v\"=hex(z):00\n"), 4, "hex(T)"},
        {"one digit", Version5(header + key + "\"v\"=hex:1,02\n"), 4, "two hex digits"},
        {"missing comma", Version5(header + key + "\"v\"=hex:0102\n"), 4, "','"},
        {"double comma", Version5(header + key + "\"v\"=hex:01,,02\n"), 4, "empty byte"},
        {"bad continuation", Version5(header + key + "\"v\"=hex:01,\\\n  zz\n"), 5, "two hex"},
        {"stray line", Version5(header + key + "dword:1\n"), 4, "neither"},
        {"text after deletion", Version5(header + key + "\"v\"=- x\n"), 4, "after a value's"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Operation> operations;
        regfile::ParseError error;
        EXPECT_FALSE(regfile::ParseRegFile(row.bytes, &operations, &error));
        EXPECT_EQ(row.line, error.line);
        EXPECT_NE(std::string::npos, error.message.find(row.message)) << error.message;
        // A reader of other keys meets the same fault: what it leaves out
        // is still read.
        regfile::ParseOptions elsewhere;
        // Neither section takes in the key R itself, so the faulty values lie in parts this reader
        // does not keep. The parse must still fail, with the same line and message as a full read.
        elsewhere.sections = {{U("Software\\Elsewhere"), {}}, {U(R "\\Sub"), {U("v")}}};
        regfile::ParseReport report;
        regfile::ParseError sectionError;
        EXPECT_FALSE(
            regfile::ParseRegFile(row.bytes, elsewhere, &operations, &report, &sectionError));
        EXPECT_EQ(error.line, sectionError.line);
        EXPECT_EQ(error.message, sectionError.message);
    }
}

// A reader's sections: the keys at and below each root with their values
// (or only the values named, without case), the key lines above a root, and
// nothing else; a root does not take in a sibling whose name it begins.
TEST(RegFileParseTest, SectionsKeepTheirKeysAndTheKeyLinesAboveThem)
{
    const std::string file = Version5(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\S]\n\"top\"=dword:1\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\A\\1]\n\"x\"=\"a\"\n\"y\"=dword:2\n\"gone\"=-\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\A\\10]\n\"x\"=\"b\"\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\A\\1\\Sub]\n\"z\"=hex(7):61,00,00,\\\n  00,00,00\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\B\\2]\n\"other\"=\"o\"\n\"NAME\"=\"n\"\n\"name2\"=dword:3\n\n"
        "[-HKEY_LOCAL_MACHINE\\S\\A]\n\n"
        "[HKEY_LOCAL_MACHINE\\Other]\n\"q\"=\"r\"\n");
    regfile::ParseOptions options;
    // An empty name list keeps all values of a section, as for S\A\1. Under S\B just "Name" is
    // wanted: it matches "NAME", but not "other" or the longer "name2". S\A\10 is not below S\A\1,
    // although its path begins with the same characters.
    options.sections = {{U("S\\A\\1"), {}}, {U("S\\B"), {U("Name")}}};
    std::vector<Operation> operations;
    regfile::ParseReport report;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(file, options, &operations, &report, &error))
        << error.message;
    // S is kept as a key line without its value "top", because it lies above the roots and not in
    // them. The deletion of S\A is kept since it takes the root S\A\1 away with it.
    const std::vector<Operation> expected = {
        Key("S"),
        Key("S\\A\\1"),
        Value("S\\A\\1", "x", REG_SZ, {'a', 0, 0, 0}),
        Value("S\\A\\1", "y", REG_DWORD, {2, 0, 0, 0}),
        DeleteValue("S\\A\\1", "gone"),
        Key("S\\A\\1\\Sub"),
        Value("S\\A\\1\\Sub", "z", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}),
        Key("S\\B\\2"),
        Value("S\\B\\2", "NAME", REG_SZ, {'n', 0, 0, 0}),
        Key("S\\A", OperationKind::DeleteKey),
    };
    EXPECT_EQ(Describe(expected), Describe(operations));
    // Each kept line keeps its own number.
    ASSERT_EQ(expected.size(), operations.size());
    EXPECT_EQ(7, operations[2].line);
    EXPECT_EQ(20, operations[8].line);  // after a continued value

    // Lenient, the lines left out are the same with or without sections.
    const std::string faulty = Version5(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Other]\n\"a\"=dword:x\n"
        "[HKEY_LOCAL_MACHINE\\S\\A\\1]\n\"b\"=hex:1\n\"c\"=dword:1\n");
    regfile::ParseOptions lenient;
    lenient.lenient = true;
    regfile::ParseReport whole;
    ASSERT_TRUE(regfile::ParseRegFile(faulty, lenient, &operations, &whole, &error));
    lenient.sections = options.sections;
    ASSERT_TRUE(regfile::ParseRegFile(faulty, lenient, &operations, &report, &error));
    ASSERT_EQ(2u, whole.skipped.size());
    ASSERT_EQ(whole.skipped.size(), report.skipped.size());
    for (size_t i = 0; i < whole.skipped.size(); ++i) {
        EXPECT_EQ(whole.skipped[i].line, report.skipped[i].line);
        EXPECT_EQ(whole.skipped[i].message, report.skipped[i].message);
    }
    // The vector still held the result of the parse without sections, and just these two
    // operations are expected now, so a parse replaces earlier contents instead of adding to them.
    EXPECT_EQ(Describe({Key("S\\A\\1"), Value("S\\A\\1", "c", REG_DWORD, {1, 0, 0, 0})}),
              Describe(operations));
}

// A key above a root exists as it does in the whole file, spelt as the line
// that first reached it spells it, once a line names it or a key below it;
// a deletion at or above the root takes that back to the deleted key's
// parent.
TEST(RegFileParseTest, SectionsKeepTheKeysAboveTheirRootsAsTheFileHasThem)
{
    const std::string file = Version5(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\s\\Other]\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\A\\1\\X]\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\a\\2]\n\n"
        "[-HKEY_LOCAL_MACHINE\\S\\A]\n\n"
        "[HKEY_LOCAL_MACHINE\\S\\A\\3\\Y]\n\n");
    regfile::ParseOptions options;
    // The root S\A\9 appears nowhere in the file, so what is kept comes from the keys above it: S
    // and S\A.
    options.sections = {{U("S\\A\\9"), {}}};
    std::vector<Operation> operations;
    regfile::ParseReport report;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(file, options, &operations, &report, &error))
        << error.message;
    // Traced: s\Other brings S into being, spelt "s". S\A\1\X adds S\A. S\a\2 adds nothing, as S\A
    // is there already. The deletion removes S\A but leaves S, so S\A\3\Y adds S\A once more.
    // Describe compares exact case, which is how the spelling is checked.
    EXPECT_EQ(Describe({Key("s"), Key("S\\A"), Key("S\\A", OperationKind::DeleteKey), Key("S\\A")}),
              Describe(operations));
}

// Every key line's span, in bytes of the file: from its first byte to the
// next key line's, the last to the end; whether values follow it, and
// whether its last value runs on to the end of the file.
TEST(RegFileParseTest, SpansCoverEachKeyLineAndWhatFollowsIt)
{
    // The parts are kept as separate strings so that the expected offsets follow from their
    // lengths. The second key line is indented, and its span must include the two spaces; only a
    // comment follows it. The third ends in a continued hex value with nothing but an empty line
    // after it.
    const std::string header = "Windows Registry Editor Version 5.00\n\n; note\n";
    const std::string a = "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:1\n\n";
    const std::string b = "  [-HKEY_LOCAL_MACHINE\\B]\n; gone\n";
    const std::string c = "[HKEY_LOCAL_MACHINE\\C]\n\"h\"=hex:01,\\\n\n";
    regfile::ParseOptions options;
    options.spans = true;
    for (const bool utf16 : {true, false}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
        // Version5 ends each line with CR LF; the 8-bit file likewise.
        const auto units = [](const std::string& part) {
            // Each \n counts twice, for the CR that is added to it. The part a has 36 characters,
            // 3 of them line ends, so it takes 39 units: 39 bytes as 8-bit text and 78 as UTF-16.
            return part.size() + static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
        };
        const std::string text = header + a + b + c;
        std::string crlf;
        for (char ch : text) {
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        // The 8-bit file has the version 5 header without a byte order mark, and the parser must
        // accept that as well.
        const std::string file = utf16 ? Version5(text) : crlf;
        const size_t unit = utf16 ? 2 : 1;
        // Offsets count from the start of the file, so the two bytes of the mark come before the
        // first unit.
        const size_t start = utf16 ? 2 : 0;
        std::vector<Operation> operations;
        regfile::ParseReport report;
        regfile::ParseError error;
        ASSERT_TRUE(regfile::ParseRegFile(file, options, &operations, &report, &error))
            << error.message;
        ASSERT_EQ(3u, report.spans.size());
        const size_t aBegin = start + unit * units(header);
        const size_t bBegin = aBegin + unit * units(a);
        const size_t cBegin = bBegin + unit * units(b);
        EXPECT_EQ(aBegin, report.spans[0].begin);
        // Checked against the same number as the next span's start: spans meet with neither a gap
        // nor an overlap, and comments or empty lines after a key belong to that key's span.
        EXPECT_EQ(bBegin, report.spans[0].end);
        EXPECT_EQ(bBegin, report.spans[1].begin);
        EXPECT_EQ(cBegin, report.spans[1].end);
        EXPECT_EQ(cBegin, report.spans[2].begin);
        EXPECT_EQ(file.size(), report.spans[2].end);
        EXPECT_TRUE(report.spans[0].hasValues);
        EXPECT_FALSE(report.spans[1].hasValues);
        EXPECT_TRUE(report.spans[1].deleting);
        // As in an operation, the path leaves out the root's name and the minus sign; that the key
        // is deleted shows in the deleting flag.
        EXPECT_EQ(U("B"), report.spans[1].keyPath);
        EXPECT_FALSE(report.spans[0].openAtEnd);
        EXPECT_TRUE(report.spans[2].openAtEnd);
    }
}

// A file of many windows of decoded text: each span still starts at its key
// line's first byte, and one ends where the next begins.
TEST(RegFileParseTest, SpansHoldAcrossTheWholeFile)
{
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    const int keys = 4000;  // some 400,000 units
    for (int i = 0; i < keys; ++i) {
        // The value's length runs from 0 to 96 and starts again, so the sections differ in size
        // and their key lines do not fall at regular distances in the file.
        text += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]\r\n\"v\"=\"" +
                std::string(static_cast<size_t>(i % 97), 'x') + "\"\r\n\r\n";
    }
    regfile::ParseOptions options;
    options.spans = true;
    for (const bool utf16 : {true, false}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
        std::string file = utf16 ? "\xFF\xFE" : "";
        if (utf16) {
            regfile::AppendUtf16Bytes(U(text.c_str()), &file);
        } else {
            file += text;
        }
        std::vector<Operation> operations;
        regfile::ParseReport report;
        regfile::ParseError error;
        ASSERT_TRUE(regfile::ParseRegFile(file, options, &operations, &report, &error))
            << error.message;
        ASSERT_EQ(static_cast<size_t>(keys), report.spans.size());
        const size_t unit = utf16 ? 2 : 1;
        for (int i = 0; i < keys; ++i) {
            const regfile::SectionSpan& span = report.spans[static_cast<size_t>(i)];
            const std::string line = "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]";
            std::string expected;
            if (utf16) {
                regfile::AppendUtf16Bytes(U(line.c_str()), &expected);
            } else {
                expected = line;
            }
            // The bytes at the span's start are compared with the key line in the file's own
            // encoding, so an offset wrong by one byte shows. The number in the line also tells
            // neighbouring keys apart.
            ASSERT_EQ(expected, file.substr(span.begin, line.size() * unit)) << "key " << i;
            // The last span has no successor and must reach the end of the file.
            ASSERT_EQ(i + 1 < keys ? report.spans[static_cast<size_t>(i) + 1].begin : file.size(),
                      span.end)
                << "key " << i;
        }
    }
}

// ---- Writing -----------------------------------------------------------------------

TEST(RegFileFormatTest, KeepsExactBytesInTheFormsRegeditReads)
{
    // The last value names the key R\Sub with no key operation before it, so the writer has to
    // start a new key line whenever the path changes. REG_QWORD is type 11, hence hex(b).
    const std::vector<Operation> operations = {
        Key(R),
        Value(R, "", REG_SZ, {'a', 0, 0, 0}),
        Value(R, "q\"\\", REG_SZ, {'"', 0, '\\', 0, 0, 0}),
        Value(R, "unterminated", REG_SZ, {'a', 0, 'b', 0}),
        Value(R, "odd", REG_SZ, {'a', 0, 0}),
        Value(R, "empty", REG_SZ, {}),
        Value(R, "embedded", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}),
        Value(R, "newline", REG_SZ, {'\n', 0, 0, 0}),
        Value(R, "number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}),
        Value(R, "two", REG_DWORD, {1, 2}),
        Value(R, "eight", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}),
        Value(R, "marker", REG_NONE, {}),
        Value(R, "marker4", REG_NONE, {0, 0, 0, 0}),
        Value(R, "multi", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}),
        DeleteValue(R, "gone"),
        Key(R "\\Old", OperationKind::DeleteKey),
        Value(R "\\Sub", "v", REG_BINARY, {0xAB}),
    };
    EXPECT_EQ(
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\RegFileTest]\n"
        "@=\"a\"\n"
        "\"q\\\"\\\\\"=\"\\\"\\\\\"\n"
        "\"unterminated\"=hex(1):61,00,62,00\n"
        "\"odd\"=hex(1):61,00,00\n"
        "\"empty\"=hex(1):\n"
        "\"embedded\"=hex(1):61,00,00,00,62,00,00,00\n"
        "\"newline\"=hex(1):0a,00,00,00\n"
        "\"number\"=dword:12345678\n"
        "\"two\"=hex(4):01,02\n"
        "\"eight\"=hex(b):01,02,03,04,05,06,07,08\n"
        "\"marker\"=hex(0):\n"
        "\"marker4\"=hex(0):00,00,00,00\n"
        "\"multi\"=hex(7):61,00,00,00,00,00\n"
        "\"gone\"=-\n"
        "\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Velmora\\RegFileTest\\Old]\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\RegFileTest\\Sub]\n"
        "\"v\"=hex:ab\n"
        "\n",
        Text(regfile::FormatRegFile(operations)));
}

// Checks the wrapping by its effects: no line reaches 80 characters, the data really is continued
// over several lines, and reading the result back gives the same 200 bytes.
TEST(RegFileFormatTest, WrapsLongHexLinesUnderEightyCharacters)
{
    Bytes data(200);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<BYTE>(i);
    }
    const std::vector<Operation> operations = {Key(R), Value(R, "long", REG_BINARY, data)};
    const std::string text = Text(regfile::FormatRegFile(operations));
    size_t lines = 0;
    size_t start = 0;
    // Walks the text from line end to line end. The file ends in one, so no last piece is missed.
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        EXPECT_LT(line.size(), 80u) << line;
        // Two leading spaces mark a continuation line. The line holding the value's name is not
        // counted, so a few bytes fall outside this count.
        if (line.rfind("  ", 0) == 0) {
            ++lines;
        }
        start = end + 1;
    }
    EXPECT_GE(lines, 7u);  // 200 bytes at 3 characters each, about 25 a line
    std::vector<Operation> parsed;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(regfile::FormatRegFile(operations), &parsed, &error));
    EXPECT_EQ(Describe(operations), Describe(parsed));
}

// Cases that could be mistaken for syntax on the way back: the root itself as an empty path, a ]
// inside a key name, spaces at the ends of one, a ; that starts no comment, and a value really
// named "@", which must not turn into the unnamed one.
TEST(RegFileFormatTest, ParsedOperationsComeBackTheSame)
{
    // The bytes 00 D8 of "lone" are an unpaired surrogate, 0xD800. Data is compared byte by byte,
    // so a replacement character, FD FF, would show as a difference.
    const std::vector<Operation> operations = {
        Key(""),
        Key(R "\\a]b\\ spaced \\;semi"),
        Value(R "\\a]b\\ spaced \\;semi", "tab\there", REG_SZ, {'x', 0, 0, 0}),
        Value(R "\\a]b\\ spaced \\;semi", "@", REG_EXPAND_SZ, {'%', 0, 0, 0}),
        Value(R "\\a]b\\ spaced \\;semi", "lone", REG_SZ, {0x00, 0xD8, 0, 0}),
        Value(R "\\a]b\\ spaced \\;semi", "hex type", 0x12345u, {1}),
        Key(R "\\x", OperationKind::DeleteKey),
    };
    std::vector<Operation> parsed;
    regfile::ParseError error;
    ASSERT_TRUE(regfile::ParseRegFile(regfile::FormatRegFile(operations), &parsed, &error))
        << error.line << ": " << error.message;
    EXPECT_EQ(Describe(operations), Describe(parsed));
}

// A root covers itself and the keys below it, compared without case. The name must end or be
// followed by a backslash where the root ends: "Orn\Sessions" begins with "Orn\Session" and is
// still outside.
TEST(RegFileFormatTest, KeysOutsideTheRootsAreNamed)
{
    const std::vector<Utf16Text> roots = {U("Software\\Velmora\\Orn\\Session"),
                                          U("Software\\Policies\\Velmora")};
    std::vector<Operation> operations = {Key("software\\velmora\\orn\\session\\3"),
                                         Key("Software\\Policies\\Velmora")};
    regfile::ParseError error;
    EXPECT_TRUE(regfile::CheckKeysWithin(operations, roots, &error));
    operations.push_back(Key("Software\\Velmora\\Orn\\Sessions"));
    // Key leaves the line number unset, so it is given here to show that the error takes it from
    // the operation at fault.
    operations.back().line = 12;
    EXPECT_FALSE(regfile::CheckKeysWithin(operations, roots, &error));
    EXPECT_EQ(12, error.line);
    EXPECT_NE(std::string::npos, error.message.find("Orn\\Sessions lies outside"));
}

// ---- The registry ----------------------------------------------------------------

class RegFileRegistryTest : public StoreTest {};

// Takes a tree into the registry and out again, then applies deletions to it. Odd lengths and
// short numbers are included because the registry keeps the bytes it is given, and the export must
// too.
TEST_F(RegFileRegistryTest, AppliedOperationsExportAsTheyWere)
{
    // Listed in the order the export is expected to give, since Describe keeps order: a key, its
    // values, then each subkey with everything below it before the next one.
    const std::vector<Operation> tree = {
        Key(R),
        Value(R, "", REG_SZ, {'a', 0, 0, 0}),
        Value(R, "odd", REG_SZ, {'a', 0, 'b'}),
        Value(R, "two", REG_DWORD, {1, 2}),
        Value(R, "zero", REG_NONE, {}),
        Key(R "\\b"),
        Value(R "\\b", "m", REG_MULTI_SZ, {'x', 0, 0, 0, 0, 0}),
        Key(R "\\b\\deep"),
        Key(R "\\c"),
    };
    // A value that no index here could have, so the check after the export shows that a successful
    // run leaves it untouched.
    size_t failed = 99;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperations(tree, &failed));
    std::vector<Operation> exported;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ExportTree(U(R), &exported));
    EXPECT_EQ(Describe(tree), Describe(exported));
    EXPECT_EQ(99u, failed);

    // Deletions, of present and of absent keys and values alike.
    const std::vector<Operation> changes = {
        Key(R "\\b", OperationKind::DeleteKey), Key(R "\\none\\x", OperationKind::DeleteKey),
        DeleteValue(R, "odd"), DeleteValue(R, "absent"), DeleteValue(R "\\none", "v"),
    };
    // Deleting what is not there counts as success, and the value deleted under R\none must not
    // create that key: the export below shows no sign of it.
    ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperations(changes, &failed));
    exported.clear();
    ASSERT_EQ(ERROR_SUCCESS, regfile::ExportTree(U(R), &exported));
    // What is left are the key, the unnamed value, "two", "zero" and R\c. Deleting R\b also took
    // its value "m" and the key deep, although neither was named.
    const std::vector<Operation> left = {tree[0], tree[1], tree[3], tree[4], tree[8]};
    EXPECT_EQ(Describe(left), Describe(exported));
    // Asking for a tree whose top key does not exist is an error, not an empty result.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              regfile::ExportTree(U(R "\\b"), &exported));
}

// One buffer read again and again, as the agent reads a record: each value
// comes back with its exact bytes whether the buffer held a longer or a
// shorter one before, and an absent value leaves it alone.
TEST_F(RegFileRegistryTest, ReadValueThroughOneBufferGivesEachValueExactly)
{
    struct Row {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The sizes go up and down on purpose: 4, 300, 3, 0, 1500 and 2 bytes. A read that did not
    // shrink the buffer would leave old bytes after a shorter value.
    const std::vector<Row> rows = {
        {"four", REG_DWORD, {1, 2, 3, 4}},
        {"long", REG_BINARY, std::vector<BYTE>(300, 0x5A)},
        {"odd", REG_SZ, {'a', 0, 'b'}},
        {"empty", REG_NONE, {}},
        {"longer", REG_BINARY, std::vector<BYTE>(1500, 0xA5)},
        {"two", REG_SZ, {'c', 0}},
    };
    regfile::OpenKey key;
    // KEY_WOW64_64KEY asks for the 64-bit view, so a 32-bit build does not get redirected to
    // another part of the registry.
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExW(
                                 HKEY_LOCAL_MACHINE, U(R).c_str(), 0, NULL, 0,
                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, key.Out(), NULL)));
    for (const Row& row : rows) {
        ASSERT_EQ(ERROR_SUCCESS,
                  static_cast<DWORD>(RegSetValueExW(key.Get(), U(row.name).c_str(), 0, row.type,
                                                    row.data.data(),
                                                    static_cast<DWORD>(row.data.size()))));
    }
    std::vector<BYTE> buffer(8, 0xCC);
    // The second pass begins with the buffer as the last row left it, 2 bytes long, so even the
    // first row is read after a different predecessor.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            bool present = false;
            // Set to a value that no row uses before each read, so a type that was not filled in
            // cannot pass as the right one.
            DWORD type = 0xdeadbeef;
            ASSERT_EQ(ERROR_SUCCESS,
                      regfile::ReadValue(key.Get(), U(row.name), &present, &type, &buffer));
            EXPECT_TRUE(present);
            EXPECT_EQ(row.type, type);
            EXPECT_EQ(row.data, buffer);
        }
    }
    // Starts as true, the opposite of the expected answer, so ReadValue has to write it for an
    // absent value as well.
    bool present = true;
    DWORD type = REG_NONE;
    const std::vector<BYTE> before = buffer;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ReadValue(key.Get(), U("absent"), &present, &type, &buffer));
    EXPECT_FALSE(present);
    EXPECT_EQ(before, buffer);
}

// Levels below the test's key, each named "d".
std::string Levels(int count)
{
    // Each level brings its own leading backslash, so the result can be put straight after a path:
    // Levels(2) is "\d\d", and Levels(0) is empty.
    std::string path;
    for (int i = 0; i < count; ++i) {
        path += "\\d";
    }
    return path;
}

// The registry refuses a write midway (a value name longer than it holds):
// what the operations before it changed is put back, newest first.
TEST_F(RegFileRegistryTest, AFailedApplyIsUndone)
{
    const std::vector<Operation> tree = {
        Key(R),
        Value(R, "keep", REG_DWORD, {1, 0, 0, 0}),
        Value(R, "change", REG_SZ, {'a', 0, 0, 0}),
        Key(R "\\Tree"),
        Value(R "\\Tree", "inner", REG_BINARY, {1, 2}),
        Key(R "\\Tree\\Leaf"),
    };
    size_t failed = 0;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperations(tree, &failed));
    std::vector<Operation> before;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ExportTree(U(R), &before));

    Operation tooLong = Value(R, "", REG_DWORD, {1, 0, 0, 0});
    // A value name may have at most 16,383 characters, so this one is too long by one. It is set
    // directly on the operation, and the registry itself is what refuses it.
    tooLong.valueName.assign(16384, u'n');
    // Forty new levels are more than one call creates, so undoing this key means removing levels
    // that were made in several steps.
    const std::string deep = std::string(R) + Levels(40);
    // A change of each sort that must be undone: an overwritten value, a new one, a deleted one, a
    // deleted key with a value and a subkey in it, a value whose keys do not exist yet, and a deep
    // new key. The operation that fails comes last, so six have taken effect by then.
    const std::vector<Operation> changes = {
        Value(R, "change", REG_SZ, {'b', 0, 0, 0}),
        Value(R, "new", REG_DWORD, {5, 0, 0, 0}),
        DeleteValue(R, "keep"),
        Key(R "\\Tree", OperationKind::DeleteKey),
        Value(R "\\New\\Deeper", "v", REG_BINARY, {7}),
        Key(deep.c_str()),
        tooLong,
    };
    regfile::ApplyFailure failure;
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), regfile::ApplyOperationsOrRestore(changes, &failure));
    EXPECT_EQ(changes.size() - 1, failure.index);
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failure.notRestored.empty()) << failure.notRestored.front();
    std::vector<Operation> after;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ExportTree(U(R), &after));
    // The registry promises no order for the values it lists, and "keep" was deleted and set
    // again, so both sides go through ValuesByName before they are compared.
    EXPECT_EQ(Describe(ValuesByName(before)), Describe(ValuesByName(after)));
}

// A key as deep as the registry allows is created (in steps, as Windows
// creates at most 32 levels a call) and exported back.
TEST_F(RegFileRegistryTest, TheDeepestKeyIsCreatedAndExported)
{
    // 512 levels is the registry's limit. R already has three of them, Software, Velmora and
    // RegFileTest, which leaves 509 to add.
    const std::string deep = std::string(R) + Levels(512 - 3);
    const std::vector<Operation> operations = {Key(deep.c_str()),
                                               Value(deep.c_str(), "v", REG_DWORD, {9, 0, 0, 0})};
    size_t failed = 0;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ApplyOperations(operations, &failed));
    std::vector<Operation> exported;
    ASSERT_EQ(ERROR_SUCCESS, regfile::ExportTree(U(R), &exported));
    // R itself and the 509 keys below it make 510, and the value on the deepest key makes 511.
    // That value comes last because it belongs to the last key reached.
    ASSERT_EQ(512u - 3 + 2, exported.size());
    EXPECT_EQ(Describe({operations[1]}), Describe({exported.back()}));
}

// A large file reaches the writer in several pieces, each ending at a line's
// end, whose bytes together are the file's; a value formatted after many
// pieces wraps its hex lines as it does in a file of its own (the wrap counts
// from the start of its line, not of the piece).
TEST(RegFileStreamTest, PiecesMakeTheFileAndEndAtLineEnds)
{
    // 3000 keys with a value each give enough text for several pieces; the wide value comes after
    // them, when many pieces have already gone out.
    std::vector<Operation> operations;
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "Software\\Stream\\" + std::to_string(i);
        operations.push_back(Key(path.c_str()));
        operations.push_back(Value(path.c_str(), "Name", REG_SZ, {'a', 0, 'b', 0, 0, 0}));
    }
    const Operation wide = Value("Software\\Stream\\Last", "Wide", REG_BINARY, Bytes(200, 0xAB));
    operations.push_back(Key("Software\\Stream\\Last"));
    operations.push_back(wide);

    std::vector<std::string> pieces;
    ASSERT_TRUE(regfile::WriteRegFile(operations, [&pieces](std::string_view piece) {
        // The piece is copied, as a string_view does not own its text. Returning true asks for the
        // next one.
        pieces.emplace_back(piece);
        return true;
    }));
    ASSERT_GT(pieces.size(), 3u);
    std::string whole;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        whole += pieces[i];
        // The first piece is joined like the others, but its end is not checked.
        if (i > 0) {
            ASSERT_GE(pieces[i].size(), 4u);
            // CR and LF as little-endian UTF-16. The length is given because the literal has NULs
            // in it.
            EXPECT_EQ(std::string("\r\0\n\0", 4), pieces[i].substr(pieces[i].size() - 4));
        }
    }
    EXPECT_EQ(regfile::FormatRegFile(operations), whole);

    // The last key and its value, as a file of their own gives them.
    const std::string alone = regfile::FormatRegFile({Key("Software\\Stream\\Last"), wide});
    // An empty list gives just the start that both files share. Its last four bytes are a line
    // end, so the tail cut out below begins with the line end before the key line and holds the
    // key and its wrapped value.
    const std::string header = regfile::FormatRegFile({});
    const std::string tail = alone.substr(header.size() - 4);
    ASSERT_GE(whole.size(), tail.size());
    EXPECT_EQ(tail, whole.substr(whole.size() - tail.size()));
}

// A writer that fails stops the stream: nothing more is handed to it.
TEST(RegFileStreamTest, AFailedWriteStopsTheStream)
{
    std::vector<Operation> operations;
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "Software\\Stream\\" + std::to_string(i);
        operations.push_back(Key(path.c_str()));
    }
    // Failing at the first, second and third write in turn covers a stream that stops at once as
    // well as one that stops partway.
    for (int failAt = 0; failAt < 3; ++failAt) {
        SCOPED_TRACE("failing write " + std::to_string(failAt));
        int calls = 0;
        EXPECT_FALSE(regfile::WriteRegFile(operations, [&](std::string_view) {
            // Compares before counting: with failAt at 2, calls 0 and 1 succeed and the third
            // returns false. The count then stands at 3, and any further call would raise it above
            // the failAt + 1 expected below.
            return calls++ < failAt;
        }));
        EXPECT_EQ(failAt + 1, calls);
    }
}

}  // namespace
