// Reading .reg files: the encoding from the first bytes, then line by line
// into operations, the first fault stopping the whole file.
#include "tools/regfile/regfile.h"

#include <cstring>
#include <utility>

namespace regfile {

namespace {

const char kVersion5Header[] = "Windows Registry Editor Version 5.00";
const char kRegedit4Header[] = "REGEDIT4";
const char kRootName[] = "HKEY_LOCAL_MACHINE";
const size_t kMaxKeyNameCch = 255;
const size_t kMaxValueNameCch = 16383;

enum class Encoding { Utf16, Ansi };

bool IsBlank(WCHAR unit)
{
    return unit == u' ' || unit == u'\t';
}

WCHAR LowerAscii(WCHAR unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<WCHAR>(unit - u'A' + u'a') : unit;
}

// text starts with the ASCII word, compared without case.
bool StartsWithWord(Utf16View text, const char* word)
{
    size_t i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= text.size() || LowerAscii(text[i]) != LowerAscii(static_cast<WCHAR>(word[i]))) {
            return false;
        }
    }
    return true;
}

Utf16View TrimRight(Utf16View text)
{
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

Utf16View TrimLeft(Utf16View text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// Nothing, or a comment, is left on the line.
bool OnlyCommentLeft(Utf16View rest)
{
    rest = TrimLeft(rest);
    return rest.empty() || rest.front() == u';';
}

int HexDigit(WCHAR unit)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    if (unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    return -1;
}

class Parser {
public:
    Parser(std::vector<Operation>* operations, ParseError* error)
        : operations_(operations), error_(error)
    {
    }

    bool Run(std::string_view bytes);

private:
    bool Fail(int line, std::string message)
    {
        error_->line = line;
        error_->message = std::move(message);
        return false;
    }

    bool Decode(std::string_view bytes);
    bool ParseLine(Utf16View line);
    bool ParseKeyLine(Utf16View line);
    bool ParseValueLine(Utf16View line);
    bool ParseQuoted(Utf16View* text, Utf16Text* out);
    bool ParseHexData(Utf16View text, DWORD type);
    bool NextLine(Utf16View* line);

    std::vector<Operation>* operations_;
    ParseError* error_;
    Encoding encoding_ = Encoding::Utf16;
    Utf16Text text_;
    size_t cursor_ = 0;
    int lineNumber_ = 0;
    bool inKey_ = false;
    bool keyDeleted_ = false;
    Utf16Text keyPath_;
};

bool Parser::Decode(std::string_view bytes)
{
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) {
            return Fail(1, "UTF-16 text of an odd number of bytes (the file is cut short)");
        }
        encoding_ = Encoding::Utf16;
        text_.reserve(bytes.size() / 2);
        for (size_t i = 2; i < bytes.size(); i += 2) {
            text_.push_back(static_cast<WCHAR>(static_cast<uint8_t>(bytes[i]) |
                                               (static_cast<uint8_t>(bytes[i + 1]) << 8)));
        }
        return true;
    }
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE &&
        static_cast<uint8_t>(bytes[1]) == 0xFF) {
        return Fail(1, "UTF-16 big-endian text; version 5 files are UTF-16LE with a byte order mark");
    }
    if (bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
        static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF) {
        return Fail(1, "UTF-8 text; version 5 files are UTF-16LE with a byte order mark, "
                       "REGEDIT4 files ANSI");
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return Fail(1, "NUL bytes in an ANSI file (UTF-16 without a byte order mark?)");
    }
    encoding_ = Encoding::Ansi;
    text_ = Windows1252ToUtf16(bytes);
    return true;
}

// The next line without its line end; false at the end of the text.
bool Parser::NextLine(Utf16View* line)
{
    if (cursor_ >= text_.size()) {
        return false;
    }
    size_t end = text_.find(u'\n', cursor_);
    if (end == Utf16Text::npos) {
        end = text_.size();
    }
    Utf16View view(text_.data() + cursor_, end - cursor_);
    if (!view.empty() && view.back() == u'\r') {
        view.remove_suffix(1);
    }
    cursor_ = end + 1;
    ++lineNumber_;
    *line = view;
    return true;
}

bool Parser::Run(std::string_view bytes)
{
    if (!Decode(bytes)) {
        return false;
    }
    Utf16View header;
    if (!NextLine(&header)) {
        return Fail(1, "empty file: no header line");
    }
    header = TrimRight(header);
    const char* expected = encoding_ == Encoding::Utf16 ? kVersion5Header : kRegedit4Header;
    if (header != Utf16Text(expected, expected + strlen(expected))) {
        if (encoding_ == Encoding::Ansi && StartsWithWord(header, kVersion5Header)) {
            return Fail(1, "a version 5 file must be UTF-16LE with a byte order mark");
        }
        if (StartsWithWord(header, "Windows Registry Editor Version")) {
            return Fail(1, "unknown version: \"" + Utf16ToUtf8(header) + "\" (version 5.00 and "
                           "REGEDIT4 are read)");
        }
        return Fail(1, std::string("not a .reg file: the first line is not \"") + expected + "\"");
    }
    Utf16View line;
    while (NextLine(&line)) {
        if (!ParseLine(line)) {
            return false;
        }
    }
    return true;
}

bool Parser::ParseLine(Utf16View line)
{
    line = TrimLeft(line);
    if (line.empty() || line.front() == u';' || line.front() == u'#') {
        return true;
    }
    if (line.front() == u'[') {
        return ParseKeyLine(line);
    }
    if (line.front() == u'"' || line.front() == u'@') {
        return ParseValueLine(line);
    }
    return Fail(lineNumber_, "neither a key, a value nor a comment");
}

bool Parser::ParseKeyLine(Utf16View line)
{
    line = TrimRight(line);
    if (line.back() != u']') {
        return Fail(lineNumber_, "a key line must end with ']'");
    }
    Utf16View name = line.substr(1, line.size() - 2);
    const bool deleting = !name.empty() && name.front() == u'-';
    if (deleting) {
        name.remove_prefix(1);
    }
    const size_t rootLength = strlen(kRootName);
    if (!StartsWithWord(name, kRootName) ||
        (name.size() > rootLength && name[rootLength] != u'\\')) {
        return Fail(lineNumber_, "only keys of HKEY_LOCAL_MACHINE are read");
    }
    name.remove_prefix(rootLength);
    Utf16Text path;
    while (!name.empty()) {
        const size_t separator = name.find(u'\\');
        Utf16View component = name.substr(0, separator);
        name.remove_prefix(separator == Utf16View::npos ? name.size() : separator + 1);
        if (component.empty()) {
            continue;
        }
        if (component.size() > kMaxKeyNameCch) {
            return Fail(lineNumber_, "a key name longer than 255 characters");
        }
        if (!path.empty()) {
            path += u'\\';
        }
        path.append(component.begin(), component.end());
    }
    if (deleting && path.empty()) {
        return Fail(lineNumber_, "HKEY_LOCAL_MACHINE itself cannot be deleted");
    }
    Operation operation;
    operation.kind = deleting ? OperationKind::DeleteKey : OperationKind::CreateKey;
    operation.keyPath = path;
    operation.line = lineNumber_;
    operations_->push_back(std::move(operation));
    inKey_ = true;
    keyDeleted_ = deleting;
    keyPath_ = std::move(path);
    return true;
}

// A quoted text at the start of *text, its escapes resolved; *text is left
// after the closing quote.
bool Parser::ParseQuoted(Utf16View* text, Utf16Text* out)
{
    out->clear();
    size_t i = 1;
    for (; i < text->size(); ++i) {
        WCHAR unit = (*text)[i];
        if (unit == u'"') {
            text->remove_prefix(i + 1);
            return true;
        }
        if (unit == u'\\') {
            if (i + 1 >= text->size()) {
                break;
            }
            const WCHAR escaped = (*text)[++i];
            switch (escaped) {
            case u'\\': unit = u'\\'; break;
            case u'"': unit = u'"'; break;
            case u'n': unit = u'\n'; break;
            case u'r': unit = u'\r'; break;
            case u'0': unit = 0; break;
            default:
                return Fail(lineNumber_, "unknown escape \\" + Utf16ToUtf8(Utf16View(&escaped, 1)) +
                                             " in a quoted text");
            }
        }
        out->push_back(unit);
    }
    return Fail(lineNumber_, "a quoted text without its closing quote");
}

bool Parser::ParseValueLine(Utf16View line)
{
    if (!inKey_) {
        return Fail(lineNumber_, "a value before the first key");
    }
    if (keyDeleted_) {
        return Fail(lineNumber_, "a value under a key that is being deleted");
    }
    Operation operation;
    operation.keyPath = keyPath_;
    operation.line = lineNumber_;
    Utf16View rest = line;
    // @ and "" both name the unnamed value.
    if (rest.front() == u'@') {
        rest.remove_prefix(1);
    } else {
        if (!ParseQuoted(&rest, &operation.valueName)) {
            return false;
        }
        if (operation.valueName.size() > kMaxValueNameCch) {
            return Fail(lineNumber_, "a value name longer than 16383 characters");
        }
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != u'=') {
        return Fail(lineNumber_, "'=' expected after the value name");
    }
    rest = TrimLeft(rest.substr(1));
    if (!rest.empty() && rest.front() == u'-') {
        if (!OnlyCommentLeft(rest.substr(1))) {
            return Fail(lineNumber_, "text after a value's deletion");
        }
        operation.kind = OperationKind::DeleteValue;
        operations_->push_back(std::move(operation));
        return true;
    }
    operation.kind = OperationKind::SetValue;
    if (!rest.empty() && rest.front() == u'"') {
        Utf16Text text;
        if (!ParseQuoted(&rest, &text)) {
            return false;
        }
        if (!OnlyCommentLeft(rest)) {
            return Fail(lineNumber_, "text after a quoted value");
        }
        operation.type = REG_SZ;
        text.push_back(0);
        for (WCHAR unit : text) {
            operation.data.push_back(static_cast<BYTE>(unit & 0xFF));
            operation.data.push_back(static_cast<BYTE>((unit >> 8) & 0xFF));
        }
        operations_->push_back(std::move(operation));
        return true;
    }
    if (StartsWithWord(rest, "dword:")) {
        rest.remove_prefix(6);
        uint32_t number = 0;
        size_t digits = 0;
        while (digits < rest.size() && HexDigit(rest[digits]) >= 0) {
            if (digits == 8) {
                return Fail(lineNumber_, "a dword of more than 8 hex digits");
            }
            number = (number << 4) | static_cast<uint32_t>(HexDigit(rest[digits]));
            ++digits;
        }
        if (digits == 0 || !OnlyCommentLeft(rest.substr(digits))) {
            return Fail(lineNumber_, "dword: takes 1 to 8 hex digits");
        }
        operation.type = REG_DWORD;
        for (int shift = 0; shift < 32; shift += 8) {
            operation.data.push_back(static_cast<BYTE>(number >> shift));
        }
        operations_->push_back(std::move(operation));
        return true;
    }
    DWORD type = REG_BINARY;
    if (StartsWithWord(rest, "hex:")) {
        rest.remove_prefix(4);
    } else if (StartsWithWord(rest, "hex(")) {
        rest.remove_prefix(4);
        uint32_t number = 0;
        size_t digits = 0;
        while (digits < rest.size() && HexDigit(rest[digits]) >= 0) {
            if (digits == 8) {
                return Fail(lineNumber_, "a type of more than 8 hex digits in hex(T):");
            }
            number = (number << 4) | static_cast<uint32_t>(HexDigit(rest[digits]));
            ++digits;
        }
        if (digits == 0 || digits + 1 >= rest.size() || rest[digits] != u')' ||
            rest[digits + 1] != u':') {
            return Fail(lineNumber_, "hex(T): needs a type of 1 to 8 hex digits");
        }
        type = number;
        rest.remove_prefix(digits + 2);
    } else {
        return Fail(lineNumber_, "a value is \"text\", dword:, hex:, hex(T): or -");
    }
    operation.type = type;
    operations_->push_back(std::move(operation));
    return ParseHexData(rest, type);
}

// Bytes as two hex digits each, separated by commas; a line that ends in a
// backslash goes on in the next one. Appends to the last operation.
bool Parser::ParseHexData(Utf16View text, DWORD type)
{
    std::vector<BYTE> bytes;
    bool expectByte = true;  // a byte may follow (start, or after a comma)
    for (;;) {
        text = TrimLeft(text);
        if (text.empty() || text.front() == u';') {
            break;
        }
        if (text.front() == u'\\') {
            if (!OnlyCommentLeft(text.substr(1))) {
                return Fail(lineNumber_, "text after the line's continuation mark '\\'");
            }
            Utf16View next;
            if (!NextLine(&next)) {
                return Fail(lineNumber_, "the file ends in a continued line");
            }
            text = next;
            continue;
        }
        if (text.front() == u',') {
            if (expectByte) {
                return Fail(lineNumber_, "an empty byte between commas");
            }
            expectByte = true;
            text.remove_prefix(1);
            continue;
        }
        if (!expectByte) {
            return Fail(lineNumber_, "',' expected between bytes");
        }
        const int high = HexDigit(text.front());
        const int low = text.size() >= 2 ? HexDigit(text[1]) : -1;
        if (high < 0 || low < 0) {
            return Fail(lineNumber_, "a byte is two hex digits");
        }
        bytes.push_back(static_cast<BYTE>(high * 16 + low));
        text.remove_prefix(2);
        expectByte = false;
    }
    if (expectByte && !bytes.empty()) {
        return Fail(lineNumber_, "the bytes end in a comma");
    }
    // A REGEDIT4 file holds expandable and multi-strings in its own code
    // page, one byte per character.
    if (encoding_ == Encoding::Ansi && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        const Utf16Text wide = Windows1252ToUtf16(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        bytes.clear();
        for (WCHAR unit : wide) {
            bytes.push_back(static_cast<BYTE>(unit & 0xFF));
            bytes.push_back(static_cast<BYTE>((unit >> 8) & 0xFF));
        }
    }
    operations_->back().data = std::move(bytes);
    return true;
}

}  // namespace

bool ParseRegFile(std::string_view bytes, std::vector<Operation>* operations, ParseError* error)
{
    operations->clear();
    Parser parser(operations, error);
    return parser.Run(bytes);
}

}  // namespace regfile
