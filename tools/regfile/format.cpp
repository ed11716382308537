// Writing version 5 .reg files, and the key checks.
#include "tools/regfile/regfile.h"

namespace regfile {

namespace {

// Turns a list of operations into the bytes of a version 5 .reg file, and tells whether operations
// stay inside given keys. FormatRegFile builds the text in UTF-16 units, opening a key line when a
// value belongs to another key than the one before, and turns it into little-endian bytes at the
// end. AppendData chooses the form of a value's data: quoted text, dword or hex. FormatValueData
// gives that same form alone, as UTF-8. CheckKeysWithin works apart from the writing and stops at
// the first key outside the roots.
const char kVersion5Header[] = "Windows Registry Editor Version 5.00";
const size_t kLineLimit = 80;

void AppendAscii(Utf16Text* out, const char* text)
{
    for (; *text != 0; ++text) {
        // The step through unsigned char keeps a byte above 0x7F from being sign-extended into a
        // unit of 0xFF80 or more.
        out->push_back(static_cast<WCHAR>(static_cast<unsigned char>(*text)));
    }
}

// A quoted name or text: the backslash and the quote escaped, and the units
// a line cannot hold written as \n, \r and \0.
void AppendQuoted(Utf16Text* out, Utf16View text)
{
    out->push_back(u'"');
    for (WCHAR unit : text) {
        switch (unit) {
        case u'\\': AppendAscii(out, "\\\\"); break;
        case u'"': AppendAscii(out, "\\\""); break;
        case u'\n': AppendAscii(out, "\\n"); break;
        case u'\r': AppendAscii(out, "\\r"); break;
        case 0: AppendAscii(out, "\\0"); break;
        default: out->push_back(unit); break;
        }
    }
    out->push_back(u'"');
}

// A REG_SZ that "text" gives back with the same bytes: whole units, one NUL
// unit at the end and none before it, and nothing a line or the quoted form
// would change (control characters).
bool IsPlainText(const std::vector<BYTE>& data)
{
    if (data.size() < 2 || data.size() % 2 != 0) {
        return false;
    }
    const size_t units = data.size() / 2;
    if (Utf16UnitAt(data, units - 1) != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < units; ++i) {
        if (Utf16UnitAt(data, i) < 0x20) {
            return false;
        }
    }
    return true;
}

const char kHexDigits[] = "0123456789abcdef";

// digits lowercase hex digits of number, the leading ones zero.
void AppendHex(Utf16Text* out, uint32_t number, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out->push_back(static_cast<WCHAR>(kHexDigits[(number >> shift) & 0xF]));
    }
}

void AppendKeyLine(Utf16Text* out, const Operation& operation, bool deleting)
{
    AppendAscii(out, deleting ? "[-HKEY_LOCAL_MACHINE" : "[HKEY_LOCAL_MACHINE");
    if (!operation.keyPath.empty()) {
        out->push_back(u'\\');
        out->append(operation.keyPath.Text());
    }
    AppendAscii(out, "]\r\n");
}

// The value's data after `=`; hex bytes wrapped as regedit wraps them, a
// line kept under kLineLimit characters, continued after two spaces.
void AppendData(Utf16Text* out, size_t lineStart, DWORD type, const std::vector<BYTE>& data)
{
    if (type == REG_SZ && IsPlainText(data)) {
        Utf16Text text;
        for (size_t i = 0; i + 1 < data.size() / 2; ++i) {
            text.push_back(Utf16UnitAt(data, i));
        }
        AppendQuoted(out, text);
        return;
    }
    if (type == REG_DWORD && data.size() == 4) {
        AppendAscii(out, "dword:");
        AppendHex(out, DwordAt(data.data()), 8);
        return;
    }
    if (type == REG_BINARY) {
        AppendAscii(out, "hex:");
    } else {
        // The type in as few digits as it takes.
        int digits = 1;
        while (digits < 8 && (type >> (4 * digits)) != 0) {
            ++digits;
        }
        AppendAscii(out, "hex(");
        AppendHex(out, type, digits);
        AppendAscii(out, "):");
    }
    for (size_t i = 0; i < data.size(); ++i) {
        AppendHex(out, data[i], 2);
        if (i + 1 < data.size()) {
            out->push_back(u',');
            if (out->size() - lineStart > kLineLimit - 5) {
                AppendAscii(out, "\\\r\n  ");
                lineStart = out->size() - 2;
            }
        }
    }
}

}  // namespace

std::string FormatValueData(DWORD type, const std::vector<BYTE>& data)
{
    Utf16Text text;
    // With a line start of 0 the wrapping counts from the data itself, as no name stands before
    // it.
    AppendData(&text, 0, type, data);
    return Utf16ToUtf8(text);
}

bool WriteRegHeader(const std::function<bool(std::string_view)>& write)
{
    static const std::string bytes = [] {
        Utf16Text text;
        AppendAscii(&text, kVersion5Header);
        AppendAscii(&text, "\r\n\r\n");
        std::string header("\xFF\xFE", 2);
        AppendUtf16Bytes(text, &header);
        return header;
    }();
    return write(bytes);
}

bool WriteRegSections(const std::vector<Operation>& operations,
                      const std::function<bool(std::string_view)>& write)
{
    const size_t kPieceUnits = 32 * 1024;
    Utf16Text text;
    std::string bytes;
    // Hands over the text so far as UTF-16LE; a piece always ends at a
    // line's end, so no line is ever formatted across two.
    auto flush = [&]() {
        bytes.clear();
        AppendUtf16Bytes(text, &bytes);
        text.clear();
        return bytes.empty() || write(bytes);
    };
    const KeyPath* currentKey = nullptr;
    // Each key's blank line goes after its values, once the next key line
    // (or the end) shows that they are done.
    bool open = false;
    for (const Operation& operation : operations) {
        switch (operation.kind) {
        case OperationKind::CreateKey:
        case OperationKind::DeleteKey:
            if (open) {
                AppendAscii(&text, "\r\n");
            }
            AppendKeyLine(&text, operation, operation.kind == OperationKind::DeleteKey);
            open = true;
            currentKey = operation.kind == OperationKind::CreateKey ? &operation.keyPath : nullptr;
            break;
        case OperationKind::SetValue:
        case OperationKind::DeleteValue: {
            if (currentKey == nullptr || *currentKey != operation.keyPath) {
                if (open) {
                    AppendAscii(&text, "\r\n");
                }
                AppendKeyLine(&text, operation, false);
                open = true;
                currentKey = &operation.keyPath;
            }
            const size_t lineStart = text.size();
            if (operation.valueName.empty()) {
                text.push_back(u'@');
            } else {
                AppendQuoted(&text, operation.valueName);
            }
            text.push_back(u'=');
            if (operation.kind == OperationKind::DeleteValue) {
                text.push_back(u'-');
            } else {
                AppendData(&text, lineStart, operation.type, operation.data);
            }
            AppendAscii(&text, "\r\n");
            break;
        }
        }
        if (text.size() >= kPieceUnits && !flush()) {
            return false;
        }
    }
    if (open) {
        AppendAscii(&text, "\r\n");
    }
    return flush();
}

bool WriteRegFile(const std::vector<Operation>& operations,
                  const std::function<bool(std::string_view)>& write)
{
    return WriteRegHeader(write) && WriteRegSections(operations, write);
}

std::string FormatRegFile(const std::vector<Operation>& operations)
{
    std::string bytes;
    WriteRegFile(operations, [&bytes](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

// Compares as a prefix that must end at a key boundary, with a to z folded to upper case and other
// units compared exactly. Under the root Software\Store, SOFTWARE\store\X is within and
// Software\Stores is not.
bool KeyIsWithin(Utf16View keyPath, Utf16View root)
{
    if (root.empty()) {
        return true;  // HKEY_LOCAL_MACHINE itself
    }
    if (keyPath.size() < root.size()) {
        return false;
    }
    for (size_t i = 0; i < root.size(); ++i) {
        WCHAR a = keyPath[i];
        WCHAR b = root[i];
        a = a >= u'a' && a <= u'z' ? static_cast<WCHAR>(a - u'a' + u'A') : a;
        b = b >= u'a' && b <= u'z' ? static_cast<WCHAR>(b - u'a' + u'A') : b;
        if (a != b) {
            return false;
        }
    }
    // The size test comes first, as there is no unit at root.size() when both paths are equally
    // long.
    return keyPath.size() == root.size() || keyPath[root.size()] == u'\\';
}

bool CheckKeysWithin(const std::vector<Operation>& operations, const std::vector<Utf16Text>& roots,
                     ParseError* error)
{
    for (const Operation& operation : operations) {
        bool within = false;
        // With no roots at all, each operation counts as outside; an empty root admits them all.
        for (const Utf16Text& root : roots) {
            within = within || KeyIsWithin(operation.keyPath, root);
        }
        if (!within) {
            error->line = operation.line;
            error->message = "HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(operation.keyPath) +
                             " lies outside the store's keys";
            return false;
        }
    }
    return true;
}

}  // namespace regfile
