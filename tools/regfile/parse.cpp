// Reading .reg files as Windows' importer reads them: the header decides the
// format, the first bytes the encoding; then line by line into operations.
// A faulty line stops the whole file, or in lenient mode is left out and
// listed, as Windows leaves it out.
#include "tools/regfile/regfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace regfile {

namespace {

const char kVersion5Header[] = "Windows Registry Editor Version 5.00";
const char kRegedit4Header[] = "REGEDIT4";
const char kRootName[] = "HKEY_LOCAL_MACHINE";
const size_t kMaxKeyNameCch = 255;
const size_t kMaxValueNameCch = 16383;
// The registry holds keys at most this many levels below a root.
const size_t kMaxKeyDepth = 512;
// The file's text is decoded this many bytes at a time (an even number, so
// that UTF-16 units are never cut).
const size_t kDecodeBytes = 128 * 1024;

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
        // The length is tested first, so a text shorter than the word is a mismatch and is not
        // read past its end. What follows the word is left to the caller to check.
        if (i >= text.size() || LowerAscii(text[i]) != LowerAscii(static_cast<WCHAR>(word[i]))) {
            return false;
        }
    }
    return true;
}

// text is the ASCII word, case included.
bool EqualsAscii(Utf16View text, const char* word)
{
    // Equal lengths are needed before std::equal, which takes the word's length from the text.
    return text.size() == strlen(word) &&
           std::equal(text.begin(), text.end(), word,
                      [](WCHAR unit, char c) { return unit == static_cast<WCHAR>(c); });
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

// Nothing, or a ';' comment, is left on the line ('#' opens a comment only
// at the start of a line).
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
    // Callers test for a negative result, since 0 is a digit's value.
    return -1;
}

// What ends a run of a quoted text's plain units: its closing quote, an
// escape, or a NUL. Most units lie above '"', where only the backslash does.
bool StopsQuotedRun(WCHAR unit)
{
    return unit > u'"' ? unit == u'\\' : unit == u'"' || unit == 0;
}

// The scan for a line's end passes over four units at a time, read as one
// word, while none of them is a line end or below; the unit that ends the
// line is then found one at a time.
const uint64_t kEveryUnit = 0x0001000100010001u;
const uint64_t kUnitTops = 0x8000800080008000u;

uint64_t FourUnits(const WCHAR* units)
{
    uint64_t four;
    memcpy(&four, units, sizeof(four));
    return four;
}

// Whether a unit of the four is below limit (at most 0x8000): when none is,
// no unit borrows from the next in the subtraction, and no top bit is left.
bool AnyUnitBelow(uint64_t four, WCHAR limit)
{
    return ((four - limit * kEveryUnit) & ~four & kUnitTops) != 0;
}

// 1 to 8 hex digits at the start of *text, taken off it.
bool TakeHexNumber(Utf16View* text, uint32_t* number)
{
    size_t digits = 0;
    *number = 0;
    while (digits < text->size() && HexDigit((*text)[digits]) >= 0) {
        // A ninth digit would push the first out of the 32 bits. Leading zeros count as well, so
        // 000000001 is refused.
        if (digits == 8) {
            return false;
        }
        *number = (*number << 4) | static_cast<uint32_t>(HexDigit((*text)[digits]));
        ++digits;
    }
    // Only the digits are taken off: from "2a ; x" the number is 0x2a and " ; x" is left for the
    // caller to judge.
    text->remove_prefix(digits);
    return digits > 0;
}

class Parser {
public:
    // The options are held by reference and the two results by pointer, so all three must outlive
    // the parser.
    Parser(const ParseOptions& options, std::vector<Operation>* operations, ParseReport* report)
        : options_(options), operations_(operations), report_(report)
    {
    }

    bool Run(std::string_view bytes, ParseError* error);

private:
    // A fault of the current line; the caller stops or skips the line.
    bool Bad(std::string message)
    {
        // The line is the one last read. Within continued hex data this is the continuation, not
        // the line on which the value began.
        fault_.line = lineNumber_;
        fault_.message = std::move(message);
        return false;
    }

    bool Decode(std::string_view bytes);
    void DecodeMore();
    bool ReadHeader();
    bool ParseLine(Utf16View line);
    bool ParseKeyLine(Utf16View line);
    bool ParseValueLine(Utf16View line);
    bool ParseQuoted(Utf16View* text, bool isName, Utf16Text* out);
    bool ParseHexData(Utf16View text, DWORD type, std::vector<BYTE>* data);
    bool NextLine(Utf16View* line);
    void NoteRootPrefixes(Utf16View path, bool deleting, bool kept);
    // The byte of the file where the window's unit at index starts.
    size_t ByteOffset(size_t unit) const
    {
        return fileBytes_ - undecoded_.size() - (utf16_ ? 2 : 1) * (text_.size() - unit);
    }

    const ParseOptions& options_;
    std::vector<Operation>* operations_;
    ParseReport* report_;
    ParseError fault_;
    // The text is decoded a window at a time as NextLine reaches it, so that
    // a large file's text is never whole in memory: text_ holds the window,
    // cursor_ where the next line starts in it, and undecoded_ the bytes
    // after it. A line's view lasts until the next NextLine.
    Utf16Text text_;
    size_t cursor_ = 0;
    std::string_view undecoded_;
    size_t fileBytes_ = 0;  // the whole file's
    size_t lineStart_ = 0;  // where the line NextLine gave last starts in the file's bytes
    int lineNumber_ = 0;
    // REGEDIT4 files hold expandable and multi-strings in hex as ANSI bytes.
    bool ansiStrings_ = false;
    bool utf16_ = false;  // else 8-bit text, a byte a unit
    bool inKey_ = false;
    bool keyDeleted_ = false;
    int skippedKeyLine_ = 0;  // lenient: the key line left out that values now fall under
    KeyPath keyPath_;  // shared by the operations of the current key line
    // With sections: the section the current key lies in (nullptr for a key
    // outside them or above them), and what a value that may be left out is
    // read into, reused.
    const KeptSection* section_ = nullptr;
    Utf16Text pathScratch_;
    Utf16Text quoted_;  // a quoted value's text, reused
    Operation scratch_;
    // With sections: how many components of each section's root the file
    // has made exist so far.
    std::vector<size_t> rootDepths_;

    void Keep(Operation&& operation, bool keptWhole);
    bool Kept(Utf16View valueName) const;
};

// Whether a key path lies below one of the sections (*within that one) or
// above one.
bool SectionOf(const std::vector<KeptSection>& sections, Utf16View path,
               const KeptSection** within)
{
    *within = nullptr;
    bool above = false;
    for (const KeptSection& section : sections) {
        if (KeyIsWithin(path, section.root)) {
            // The one that lets most values through wins.
            if (*within == nullptr || section.valueNames.empty()) {
                *within = &section;
            }
        } else if (KeyIsWithin(section.root, path)) {
            above = true;
        }
    }
    return *within != nullptr || above;
}

bool SameNameAscii(Utf16View a, Utf16View b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](WCHAR x, WCHAR y) { return LowerAscii(x) == LowerAscii(y); });
}

// Whether a value that may be left out is kept: its key lies in a section
// and the section names it. (A section that names no values keeps every one
// without asking.)
bool Parser::Kept(Utf16View valueName) const
{
    if (section_ == nullptr) {
        return false;  // a value of a key outside the sections, or above them
    }
    for (const Utf16Text& name : section_->valueNames) {
        if (SameNameAscii(name, valueName)) {
            return true;
        }
    }
    return false;
}

// The number of leading components two key paths share, compared without
// case for ASCII as KeyIsWithin compares them.
size_t CommonDepth(Utf16View a, Utf16View b)
{
    size_t depth = 0;
    size_t i = 0;
    for (;; ++i) {
        const bool aEnds = i == a.size() || a[i] == u'\\';
        const bool bEnds = i == b.size() || b[i] == u'\\';
        if (aEnds || bEnds) {
            if (aEnds && bEnds && i > 0) {
                ++depth;
            }
            if (!aEnds || !bEnds || i == a.size() || i == b.size()) {
                return depth;
            }
            continue;
        }
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return depth;
        }
    }
}

size_t Depth(Utf16View path)
{
    return path.empty() ? 0 : 1 + static_cast<size_t>(std::count(path.begin(), path.end(), u'\\'));
}

// A key line makes the keys of its path exist, and so the part of each
// root's path it shares: where that reaches further than the file reached
// before, a key line that is not kept still keeps a key line for that part,
// spelt as the file spells it. A deletion at or above a root takes the
// root's path back to the deleted key's parent.
void Parser::NoteRootPrefixes(Utf16View path, bool deleting, bool kept)
{
    size_t deepest = 0;
    for (size_t i = 0; i < options_.sections.size(); ++i) {
        const Utf16View root = options_.sections[i].root;
        if (deleting) {
            if (KeyIsWithin(root, path)) {
                rootDepths_[i] = std::min(rootDepths_[i], Depth(path) - 1);
            }
            continue;
        }
        const size_t common = CommonDepth(path, root);
        if (common > rootDepths_[i]) {
            rootDepths_[i] = common;
            deepest = std::max(deepest, common);
        }
    }
    if (kept || deleting || deepest == 0) {
        return;
    }
    size_t end = 0;
    for (size_t level = 0; level < deepest; ++level) {
        end = path.find(u'\\', end + (level == 0 ? 0 : 1));
    }
    Operation operation;
    operation.kind = OperationKind::CreateKey;
    operation.keyPath = KeyPath(Utf16Text(path.substr(0, end)));
    operation.line = lineNumber_;
    operations_->push_back(std::move(operation));
}

bool Parser::Decode(std::string_view bytes)
{
    lineNumber_ = 1;
    fileBytes_ = bytes.size();
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
        if (bytes.size() % 2 != 0) {
            return Bad("UTF-16 text of an odd number of bytes (the file is cut short)");
        }
        utf16_ = true;
        undecoded_ = bytes.substr(2);
        return true;
    }
    if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
        return Bad("UTF-16 big-endian text; .reg files are UTF-16LE with a byte order mark, "
                   "or 8-bit text");
    }
    if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) {
        return Bad("UTF-8 with a byte order mark, in which Windows finds no header; save the "
                   "file as UTF-16LE, or without the mark");
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return Bad("NUL bytes in 8-bit text (UTF-16 without a byte order mark?)");
    }
    // 8-bit text is in the ANSI code page, whatever its header says.
    undecoded_ = bytes;
    size_t high = 0;
    while (high < bytes.size() && byteAt(high) < 0x80) {
        ++high;
    }
    Utf16Text asUtf8;
    if (high < bytes.size() && Utf8ToUtf16(bytes, &asUtf8)) {
        const uint8_t lead = byteAt(high);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view character = bytes.substr(high, length);
        ParseError warning;
        warning.line = 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + high, '\n'));
        warning.message = "8-bit text that looks like UTF-8, read in the ANSI code page "
                          "(Windows-1252) as Windows reads it: \"" + std::string(character) +
                          "\" becomes \"" + Utf16ToUtf8(Windows1252ToUtf16(character)) +
                          "\"; save the file as UTF-16LE to keep such characters";
        report_->warnings.push_back(std::move(warning));
    }
    return true;
}

// The window's next units, appended: those of the next bytes of the file.
void Parser::DecodeMore()
{
    const std::string_view bytes = undecoded_.substr(0, kDecodeBytes);
    undecoded_.remove_prefix(bytes.size());
    if (utf16_) {
        // Decoded in place, not through a string of its own: the whole
        // file's text goes through here.
        const size_t start = text_.size();
        text_.resize(start + bytes.size() / 2);
        const BYTE* const data = reinterpret_cast<const BYTE*>(bytes.data());
        for (size_t i = start; i < text_.size(); ++i) {
            text_[i] = Utf16UnitAt(data, i - start);
        }
    } else {
        text_ += Windows1252ToUtf16(bytes);
    }
}

// The next line without its line end (CR LF, LF, or a CR alone, as Windows
// ends lines); false at the end of the text.
bool Parser::NextLine(Utf16View* line)
{
    if (cursor_ >= text_.size() && undecoded_.empty()) {
        return false;
    }
    size_t end = cursor_;
    for (;;) {
        const WCHAR* const units = text_.data();
        const size_t size = text_.size();
        // Nearly every unit lies above both line ends, which one comparison
        // tells; the window's terminating NUL (units[size]) fails it at its
        // end.
        while (end + 4 <= size && !AnyUnitBelow(FourUnits(units + end), u'\r' + 1)) {
            end += 4;
        }
        while (units[end] > u'\r' ||
               (end < size && units[end] != u'\n' && units[end] != u'\r')) {
            ++end;
        }
        // The line's end, and the unit after it (a CR's LF), in the window.
        if (end + 1 < size || undecoded_.empty()) {
            break;
        }
        // The window moves on, keeping the line begun.
        text_.erase(0, cursor_);
        end -= cursor_;
        cursor_ = 0;
        DecodeMore();
    }
    *line = Utf16View(text_.data() + cursor_, end - cursor_);
    lineStart_ = ByteOffset(cursor_);
    cursor_ = end + 1;
    if (end + 1 < text_.size() && text_[end] == u'\r' && text_[end + 1] == u'\n') {
        ++cursor_;
    }
    ++lineNumber_;
    return true;
}

// The first line names the format; blanks may stand before it, not lines.
bool Parser::ReadHeader()
{
    // Decode left 1 here for its own faults; NextLine counts the header up to 1 again.
    lineNumber_ = 0;
    Utf16View header;
    if (!NextLine(&header)) {
        // NextLine counts no line when there is none, so the number is set by hand for the
        // message.
        lineNumber_ = 1;
        return Bad("empty file: no header line");
    }
    header = TrimRight(TrimLeft(header));
    if (EqualsAscii(header, kVersion5Header)) {
        return true;
    }
    if (EqualsAscii(header, kRegedit4Header)) {
        // Matters later for the hex forms of REG_EXPAND_SZ and REG_MULTI_SZ, whose bytes are
        // widened to UTF-16.
        ansiStrings_ = true;
        return true;
    }
    if (header.empty()) {
        return Bad("the first line is blank; the header (\"Windows Registry Editor Version "
                   "5.00\" or \"REGEDIT4\") must be the first line");
    }
    if (StartsWithWord(header, "Windows Registry Editor Version") ||
        StartsWithWord(header, "REGEDIT")) {
        return Bad("unknown header \"" + Utf16ToUtf8(header) + "\": \"Windows Registry Editor "
                   "Version 5.00\" and \"REGEDIT4\" are read, with this case");
    }
    return Bad("not a .reg file: the first line is not \"Windows Registry Editor Version 5.00\" "
               "or \"REGEDIT4\"");
}

bool Parser::Run(std::string_view bytes, ParseError* error)
{
    if (!Decode(bytes) || !ReadHeader()) {
        *error = fault_;
        return false;
    }
    rootDepths_.assign(options_.sections.size(), 0);
    Utf16View line;
    while (NextLine(&line)) {
        if (ParseLine(line)) {
            continue;
        }
        if (!options_.lenient) {
            *error = fault_;
            return false;
        }
        report_->skipped.push_back(fault_);
    }
    if (!report_->spans.empty()) {
        report_->spans.back().end = bytes.size();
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
    return Bad("neither a key, a value nor a comment");
}

bool Parser::ParseKeyLine(Utf16View line)
{
    // Values that follow a key line left out have no key to go to.
    skippedKeyLine_ = lineNumber_;
    line = TrimRight(line);
    if (line.back() != u']') {
        return Bad("a key line must end with ']'");
    }
    Utf16View name = line.substr(1, line.size() - 2);
    const bool deleting = !name.empty() && name.front() == u'-';
    if (deleting) {
        name.remove_prefix(1);
    }
    if (!name.empty() && IsBlank(name.front())) {
        return Bad(deleting ? "a blank after '[-': the key's name must follow it directly"
                            : "a blank after '[': the key's name must follow it directly");
    }
    const size_t rootLength = strlen(kRootName);
    if (!StartsWithWord(name, kRootName) ||
        (name.size() > rootLength && name[rootLength] != u'\\')) {
        // Windows' importer knows the roots by their full names only.
        if (StartsWithWord(name, "HKLM") && (name.size() == 4 || name[4] == u'\\')) {
            return Bad("the root must be spelled out: HKEY_LOCAL_MACHINE, not HKLM");
        }
        return Bad("only keys of HKEY_LOCAL_MACHINE are read");
    }
    if (name.find(u'\0') != Utf16View::npos) {
        return Bad("a key name cannot hold NUL (U+0000)");
    }
    name.remove_prefix(rootLength);
    Utf16Text& path = pathScratch_;
    path.clear();
    size_t depth = 0;
    while (!name.empty()) {
        const size_t separator = name.find(u'\\');
        Utf16View component = name.substr(0, separator);
        name.remove_prefix(separator == Utf16View::npos ? name.size() : separator + 1);
        if (component.empty()) {
            continue;
        }
        if (component.size() > kMaxKeyNameCch) {
            return Bad("a key name longer than 255 characters");
        }
        if (++depth > kMaxKeyDepth) {
            return Bad("a key nested deeper than the registry's 512 levels");
        }
        if (!path.empty()) {
            path += u'\\';
        }
        path.append(component.begin(), component.end());
    }
    if (deleting && path.empty()) {
        return Bad("HKEY_LOCAL_MACHINE itself cannot be deleted");
    }
    if (options_.spans) {
        const size_t begin = lineStart_;
        if (!report_->spans.empty()) {
            report_->spans.back().end = begin;
        }
        SectionSpan span;
        span.keyPath = path;
        span.begin = begin;
        span.deleting = deleting;
        report_->spans.push_back(std::move(span));
    }
    const bool kept = options_.sections.empty() || SectionOf(options_.sections, path, &section_);
    if (!options_.sections.empty()) {
        NoteRootPrefixes(path, deleting, kept);
    }
    if (kept) {
        keyPath_ = KeyPath(path);
        Operation operation;
        operation.kind = deleting ? OperationKind::DeleteKey : OperationKind::CreateKey;
        operation.keyPath = keyPath_;
        operation.line = lineNumber_;
        operations_->push_back(std::move(operation));
    }
    inKey_ = true;
    keyDeleted_ = deleting;
    skippedKeyLine_ = 0;
    return true;
}

// A quoted text at the start of *text, its escapes resolved into *out
// (checked all the same, and kept nowhere, when out is NULL); *text is left
// after the closing quote. The escapes read are \\ and \", and \r and \n
// for the carriage return and line feed that Wine's exporters write so; a
// name holds no NUL.
bool Parser::ParseQuoted(Utf16View* text, bool isName, Utf16Text* out)
{
    const char* what = isName ? "a value name" : "a quoted text";
    if (out != nullptr) {
        out->clear();
    }
    const WCHAR* const units = text->data();
    const size_t size = text->size();
    for (size_t i = 1; i < size; ++i) {
        // A run of plain units at once.
        size_t plain = i;
        while (plain < size && !StopsQuotedRun(units[plain])) {
            ++plain;
        }
        if (plain > i) {
            if (out != nullptr) {
                out->append(units + i, plain - i);
            }
            i = plain;
            if (i >= size) {
                break;
            }
        }
        WCHAR unit = units[i];
        if (unit == u'"') {
            text->remove_prefix(i + 1);
            return true;
        }
        if (unit == 0) {
            return Bad(std::string(what) + " cannot hold NUL (U+0000)");
        }
        if (unit == u'\\') {
            if (i + 1 >= size) {
                break;
            }
            const WCHAR escaped = units[++i];
            if (escaped == u'r') {
                unit = u'\r';
            } else if (escaped == u'n') {
                unit = u'\n';
            } else if (escaped == u'\\' || escaped == u'"') {
                unit = escaped;
            } else {
                if (isName && escaped == u'0') {
                    return Bad("a value name cannot hold NUL (\\0)");
                }
                return Bad("unknown escape \\" + Utf16ToUtf8(Utf16View(&escaped, 1)) + " in " +
                           what + " (only \\\\, \\\", \\r and \\n are read)");
            }
        }
        if (out != nullptr) {
            out->push_back(unit);
        }
    }
    return Bad(std::string(what) + " without its closing quote");
}

bool Parser::ParseValueLine(Utf16View line)
{
    // A first key line that was left out still gives its values a key line.
    if (skippedKeyLine_ != 0) {
        return Bad("a value under the key line " + std::to_string(skippedKeyLine_) +
                   ", which was left out");
    }
    if (!inKey_) {
        return Bad("a value before the first key");
    }
    if (keyDeleted_) {
        return Bad("a value under a key that is being deleted");
    }
    if (!report_->spans.empty()) {
        report_->spans.back().hasValues = true;
    }
    // A value every one of which is kept is read into its own operation;
    // one that may be left out into the reused one, and copied if kept. A
    // value left out is checked as closely, but its text is never converted
    // to the bytes it would store.
    Operation fresh;
    const bool keepAll =
        options_.sections.empty() || (section_ != nullptr && section_->valueNames.empty());
    Operation& operation = keepAll ? fresh : scratch_;
    operation.line = lineNumber_;
    operation.valueName.clear();
    operation.type = REG_NONE;
    operation.data.clear();
    Utf16View rest = line;
    // @ and "" both name the unnamed value.
    if (rest.front() == u'@') {
        rest.remove_prefix(1);
    } else {
        if (!ParseQuoted(&rest, true, &operation.valueName)) {
            return false;
        }
        if (operation.valueName.size() > kMaxValueNameCch) {
            return Bad("a value name longer than 16383 characters");
        }
    }
    const bool kept = keepAll || Kept(operation.valueName);
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != u'=') {
        return Bad("'=' expected after the value name");
    }
    rest = TrimLeft(rest.substr(1));
    if (!rest.empty() && rest.front() == u'-') {
        if (!OnlyCommentLeft(rest.substr(1))) {
            return Bad("text after a value's deletion");
        }
        operation.kind = OperationKind::DeleteValue;
        if (kept) {
            Keep(std::move(operation), keepAll);
        }
        return true;
    }
    operation.kind = OperationKind::SetValue;
    if (!rest.empty() && rest.front() == u'"') {
        Utf16Text& text = quoted_;
        if (!ParseQuoted(&rest, false, kept ? &text : nullptr)) {
            return false;
        }
        if (!OnlyCommentLeft(rest)) {
            return Bad("text after a quoted value");
        }
        operation.type = REG_SZ;
        if (kept) {
            text.push_back(0);
            AppendUtf16Bytes(text, &operation.data);
            Keep(std::move(operation), keepAll);
        }
        return true;
    }
    if (StartsWithWord(rest, "dword:")) {
        rest = TrimLeft(rest.substr(6));
        uint32_t number = 0;
        if (!TakeHexNumber(&rest, &number) || !OnlyCommentLeft(rest)) {
            return Bad("dword: takes 1 to 8 hex digits");
        }
        operation.type = REG_DWORD;
        operation.data.resize(4);
        for (int i = 0; i < 4; ++i) {
            operation.data[i] = static_cast<BYTE>(number >> (8 * i));
        }
        if (kept) {
            Keep(std::move(operation), keepAll);
        }
        return true;
    }
    DWORD type = REG_BINARY;
    if (StartsWithWord(rest, "hex:")) {
        rest.remove_prefix(4);
    } else if (StartsWithWord(rest, "hex(")) {
        rest.remove_prefix(4);
        uint32_t number = 0;
        if (!TakeHexNumber(&rest, &number) || rest.size() < 2 || rest[0] != u')' ||
            rest[1] != u':') {
            return Bad("hex(T): needs a type of 1 to 8 hex digits");
        }
        type = number;
        rest.remove_prefix(2);
    } else {
        return Bad("a value is \"text\", dword:, hex:, hex(T): or -");
    }
    operation.type = type;
    if (!ParseHexData(rest, type, &operation.data)) {
        if (fault_.line != operation.line) {
            fault_.message += " (in the value begun on line " + std::to_string(operation.line) + ")";
        }
        return false;
    }
    if (kept) {
        Keep(std::move(operation), keepAll);
    }
    return true;
}

// A value kept into the list, under the current key: moved when it was read
// as one kept, else copied out of the reused operation.
void Parser::Keep(Operation&& operation, bool keptWhole)
{
    operation.keyPath = keyPath_;
    if (keptWhole) {
        operations_->push_back(std::move(operation));
    } else {
        operations_->push_back(operation);
    }
}

// Bytes as two hex digits each, separated by commas, a comma allowed after
// the last. A line that ends in ",\" (or ":\") goes on in the next line that
// is neither blank nor a ';' comment; at the end of the file the bytes so
// far are the value.
bool Parser::ParseHexData(Utf16View text, DWORD type, std::vector<BYTE>* data)
{
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() / 3 + 1);  // "xx," a byte
    bool afterByte = false;      // a byte was read and no comma yet
    bool continuation = false;   // on a line that goes on from the one before
    bool byteOnLine = false;
    for (;;) {
        text = TrimLeft(text);
        if (text.empty() || text.front() == u';') {
            break;
        }
        if (text.front() == u'\\') {
            if (afterByte) {
                return Bad("'\\' right after a byte: the line's continuation mark must follow "
                           "a comma");
            }
            if (continuation && !byteOnLine) {
                return Bad("a continued line that holds no byte before its '\\'");
            }
            if (!OnlyCommentLeft(text.substr(1))) {
                return Bad("text after the line's continuation mark '\\'");
            }
            Utf16View next;
            bool more = false;
            while (NextLine(&next)) {
                next = TrimLeft(next);
                if (!next.empty() && next.front() != u';') {
                    more = true;
                    break;
                }
            }
            if (!more) {
                if (!report_->spans.empty()) {
                    report_->spans.back().openAtEnd = true;
                }
                break;
            }
            text = next;
            continuation = true;
            byteOnLine = false;
            continue;
        }
        if (text.front() == u',') {
            if (!afterByte) {
                return Bad(bytes.empty() && !byteOnLine ? "a comma before the first byte"
                                                        : "an empty byte between commas");
            }
            afterByte = false;
            text.remove_prefix(1);
            continue;
        }
        if (afterByte) {
            return Bad("',' expected between bytes");
        }
        const int high = HexDigit(text.front());
        const int low = text.size() >= 2 ? HexDigit(text[1]) : -1;
        if (high < 0 || low < 0) {
            return Bad("a byte is two hex digits");
        }
        bytes.push_back(static_cast<BYTE>(high * 16 + low));
        text.remove_prefix(2);
        afterByte = true;
        byteOnLine = true;
    }
    if (ansiStrings_ && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        const Utf16Text wide = Windows1252ToUtf16(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        bytes.clear();
        AppendUtf16Bytes(wide, &bytes);
    }
    *data = std::move(bytes);
    return true;
}

}  // namespace

bool ParseRegFile(std::string_view bytes, const ParseOptions& options,
                  std::vector<Operation>* operations, ParseReport* report, ParseError* error)
{
    // The parser only appends, so results left from an earlier call are cleared first.
    operations->clear();
    report->warnings.clear();
    report->skipped.clear();
    Parser parser(options, operations, report);
    return parser.Run(bytes, error);
}

bool ParseRegFile(std::string_view bytes, std::vector<Operation>* operations, ParseError* error)
{
    // This report is dropped on return, so a caller who wants the warning about 8-bit text needs
    // the longer form.
    ParseReport report;
    return ParseRegFile(bytes, ParseOptions(), operations, &report, error);
}

}  // namespace regfile
