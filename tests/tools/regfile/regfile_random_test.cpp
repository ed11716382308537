// The .reg parser on random input: valid files mutated byte by byte and line
// by line, and files built at random from the format's pieces. Every input
// is either rejected with a line number inside the file and a message, or
// parses into operations that are written back and parse again into the
// same operations (and the same bytes once more). The sanitizer builds run
// this too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/regfile/regfile.h"

using regfile::Operation;

namespace {

const char* const kSeeds[] = {
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Orn\\Session\\3\\Connection]\n"
    "@=\"unnamed\"\n"
    "\"ClientName\"=\"pc \\\"17\\\" \\\\ x\" ; comment\n"
    "\"ClientHardwareId\"=dword:00001234\n"
    "\"AppNames\"=hex(7):61,00,00,00,62,00,00,00,\\\n  00,00\n"
    "\"Marker\"=hex(0):\n"
    "\"Odd\"=hex(1):61,00,62\n"
    "\"Gone\"=-\n\n"
    "[-HKEY_LOCAL_MACHINE\\Software\\Velmora\\Old]\n",
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Velmora\\GroupPolicy\\Defaults]\n"
    "\"ColorDepth\"=dword:18\n\"Expand\"=hex(2):25,00,41,00,00,00\n# comment\n"
    "\"Big\"=hex(ffff):01,02,03\n\"Bin\"=hex:00,FF,7f\n",
};

// Pieces the format is made of, for insertions that reach deeper than
// random bytes do.
const char* const kPieces[] = {
    "[", "]", "[-", "\"", "\\", "\\\\", "\\\"", "=", ",", ":", "-", "@", ";", "#", "\r\n", "\n",
    " ", "\t", "dword:", "hex:", "hex(", "hex(7):", "hex(b):", ")", ",\\\n  ", "00", "ff", "0",
    "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\", "\\n", "\\0", "\xC3\xA4", "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80", "\x80", "\xFF", "\x00", "Windows Registry Editor Version 5.00",
};

size_t Below(std::mt19937& random, size_t bound)
{
    return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(random);
}

// A version 5 file from UTF-8 text (CRLF line ends), or the text as an ANSI
// file when it opens with REGEDIT4.
std::string Encode(const std::string& utf8)
{
    if (utf8.rfind("REGEDIT4", 0) == 0) {
        return utf8;
    }
    regfile::Utf16Text text;
    if (!regfile::Utf8ToUtf16(utf8, &text)) {
        text = regfile::Windows1252ToUtf16(utf8);
    }
    std::string bytes("\xFF\xFE", 2);
    for (WCHAR unit : text) {
        if (unit == u'\n') {
            bytes += std::string("\r\0", 2);
        }
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string Mutate(std::mt19937& random, std::string text)
{
    const size_t mutations = 1 + Below(random, 4);
    for (size_t m = 0; m < mutations; ++m) {
        const size_t at = Below(random, text.size() + 1);
        switch (Below(random, 6)) {
        case 0:  // a piece of the format
            text.insert(at, kPieces[Below(random, sizeof(kPieces) / sizeof(kPieces[0]))]);
            break;
        case 1:  // any byte
            text.insert(at, 1, static_cast<char>(Below(random, 256)));
            break;
        case 2:  // a byte changed
            if (at < text.size()) {
                text[at] = static_cast<char>(Below(random, 256));
            }
            break;
        case 3:  // a run removed
            text.erase(at, Below(random, 12));
            break;
        case 4: {  // a line repeated elsewhere
            const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
            const size_t lineStart = start == std::string::npos ? 0 : start + 1;
            const size_t end = text.find('\n', lineStart);
            const std::string line = text.substr(lineStart, end == std::string::npos ? end : end - lineStart + 1);
            text.insert(Below(random, text.size() + 1), line);
            break;
        }
        default:  // cut short
            text.resize(at);
            break;
        }
    }
    return text;
}

std::string RandomName(std::mt19937& random)
{
    static const char* const parts[] = {"a", "Z", "\\\\", "\\\"", " ", "\\n", "\\0", "]", "[",
                                        "=", ";", "\xC3\xA4", "x,y", "@", "-"};
    std::string name;
    for (size_t n = Below(random, 4); n > 0; --n) {
        name += parts[Below(random, sizeof(parts) / sizeof(parts[0]))];
    }
    return name;
}

std::string RandomHex(std::mt19937& random)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const size_t count = Below(random, 70);
    for (size_t i = 0; i < count; ++i) {
        text += digits[Below(random, 16)];
        text += digits[Below(random, 16)];
        if (i + 1 < count) {
            text += Below(random, 20) == 0 ? ",\\\n  " : ",";
        }
    }
    return text;
}

// A file built from valid pieces, with a few invalid ones at random.
std::string Generate(std::mt19937& random)
{
    std::string text = Below(random, 8) == 0 ? "REGEDIT4\n" : "Windows Registry Editor Version 5.00\n";
    for (size_t keys = Below(random, 4); keys > 0; --keys) {
        text += "\n[";
        if (Below(random, 6) == 0) {
            text += "-";
        }
        text += "HKEY_LOCAL_MACHINE";
        for (size_t depth = Below(random, 4); depth > 0; --depth) {
            text += "\\";
            std::string component = RandomName(random);
            for (char& c : component) {
                if (c == '\\') {
                    c = '_';
                }
            }
            text += component.empty() ? "k" : component;
        }
        text += "]\n";
        for (size_t values = Below(random, 5); values > 0; --values) {
            text += Below(random, 5) == 0 ? std::string("@") : "\"" + RandomName(random) + "\"";
            text += "=";
            switch (Below(random, 6)) {
            case 0: text += "\"" + RandomName(random) + "\""; break;
            case 1: text += "dword:" + RandomHex(random).substr(0, 8); break;
            case 2: text += "hex:" + RandomHex(random); break;
            case 3: text += "hex(" + std::to_string(Below(random, 12)) + "):" + RandomHex(random); break;
            case 4: text += "-"; break;
            default: text += kPieces[Below(random, sizeof(kPieces) / sizeof(kPieces[0]))]; break;
            }
            text += Below(random, 8) == 0 ? " ; note\n" : "\n";
        }
    }
    return text;
}

// Lines as Windows counts them: ended by CR LF, LF or a CR alone (in UTF-16
// text a unit's high byte may look like either, which only adds lines).
size_t LineCount(const std::string& bytes)
{
    size_t ends = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        ends += bytes[i] == '\n' || bytes[i] == '\r';
    }
    return ends + 1;
}

std::string Describe(const std::vector<Operation>& operations)
{
    std::string text;
    for (const Operation& operation : operations) {
        text += std::to_string(static_cast<int>(operation.kind)) + "|" +
                regfile::Utf16ToUtf8(operation.keyPath) + "|" +
                regfile::Utf16ToUtf8(operation.valueName) + "|" + std::to_string(operation.type) +
                "|" + std::to_string(operation.data.size()) + "\n";
    }
    return text;
}

// Lenient mode on the same input: refused only for its encoding or header
// (line 1), else every line left out lies inside the file, and what was read
// is written back and read again the same.
bool CheckLenient(const std::string& bytes)
{
    regfile::ParseOptions lenient;
    lenient.lenient = true;
    std::vector<Operation> operations;
    regfile::ParseReport report;
    regfile::ParseError error;
    if (!regfile::ParseRegFile(bytes, lenient, &operations, &report, &error)) {
        EXPECT_EQ(1, error.line) << error.message;
        return error.line == 1;
    }
    bool ok = true;
    for (const regfile::ParseError& skipped : report.skipped) {
        ok = ok && skipped.line >= 2 && static_cast<size_t>(skipped.line) <= LineCount(bytes) &&
             !skipped.message.empty();
    }
    EXPECT_TRUE(ok) << "a skipped line outside the file, or without a reason";
    std::vector<Operation> again;
    if (!regfile::ParseRegFile(regfile::FormatRegFile(operations), &again, &error)) {
        ADD_FAILURE() << "what lenient mode read is written so that it does not parse: "
                      << error.line << ": " << error.message;
        return false;
    }
    EXPECT_TRUE(again == operations) << Describe(operations) << "---\n" << Describe(again);
    return ok && again == operations;
}

// The rule, for one input; false (with a failure added) when it is broken.
bool CheckInput(const std::string& bytes, size_t* parsed)
{
    if (!CheckLenient(bytes)) {
        return false;
    }
    std::vector<Operation> operations;
    regfile::ParseError error;
    if (!regfile::ParseRegFile(bytes, &operations, &error)) {
        EXPECT_GE(error.line, 1);
        EXPECT_LE(static_cast<size_t>(error.line), LineCount(bytes));
        EXPECT_FALSE(error.message.empty());
        return error.line >= 1 && static_cast<size_t>(error.line) <= LineCount(bytes) &&
               !error.message.empty();
    }
    ++*parsed;
    for (const Operation& operation : operations) {
        EXPECT_GE(operation.line, 1);
        EXPECT_LE(static_cast<size_t>(operation.line), LineCount(bytes));
    }
    const std::string written = regfile::FormatRegFile(operations);
    std::vector<Operation> again;
    if (!regfile::ParseRegFile(written, &again, &error)) {
        ADD_FAILURE() << "what was written does not parse: " << error.line << ": " << error.message;
        return false;
    }
    if (again != operations) {
        EXPECT_EQ(Describe(operations), Describe(again));
        EXPECT_TRUE(again == operations) << "the same names and sizes, other bytes";
        return false;
    }
    EXPECT_EQ(written, regfile::FormatRegFile(again));
    return written == regfile::FormatRegFile(again);
}

TEST(RegFileRandomTest, EveryInputRoundTripsOrIsRejectedWithItsLine)
{
    std::mt19937 random(20261224);
    size_t parsed = 0;
    size_t inputs = 0;
    for (int trial = 0; trial < 12000; ++trial) {
        std::string text = trial % 3 == 0 ? Generate(random)
                                          : Mutate(random, kSeeds[trial % 2]);
        // Most inputs go through the encoding; some stay raw bytes.
        const std::string bytes = Below(random, 10) == 0 ? text : Encode(text);
        ++inputs;
        if (!CheckInput(bytes, &parsed)) {
            ADD_FAILURE() << "input " << trial << " (" << bytes.size() << " bytes)";
            break;
        }
    }
    // Both outcomes must have been reached often enough to mean something.
    EXPECT_GT(parsed, inputs / 10);
    EXPECT_LT(parsed, inputs - inputs / 10);
}

}  // namespace
