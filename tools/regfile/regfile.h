// Registry editor (.reg) files: read into a list of operations, checked,
// applied through the Win32 registry calls, and written back; and a subtree
// of the registry read through the same calls into operations.
//
// Only HKEY_LOCAL_MACHINE is read and written (the 64-bit view on Windows).
// Key paths in operations are below it, their components joined by single
// separators, with no separator at either end ("" is the root itself).
//
// Files are read as Windows' importer reads them (docs/regfile-rules.md): a
// byte order mark FF FE makes UTF-16LE text, anything else 8-bit text in the
// ANSI code page (taken as Windows-1252); the header, "Windows Registry Editor
// Version 5.00" or "REGEDIT4", is read in either. Files are written as
// version 5, UTF-16LE with the byte order mark and CRLF line ends. Values
// keep their exact bytes both ways: what cannot be written as "text" or
// dword: (a string without its terminator, with an embedded NUL or a control
// character, of odd or zero length; a number of other than 4 bytes) is
// written as hex(T):.
#ifndef TOOLS_REGFILE_REGFILE_H
#define TOOLS_REGFILE_REGFILE_H

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace regfile {

// UTF-16 text in the platform's unit type (WCHAR).
using Utf16Text = std::basic_string<WCHAR>;
using Utf16View = std::basic_string_view<WCHAR>;

// ---- UTF-8 and UTF-16 ------------------------------------------------------

// Each unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(Utf16View text);
// false for bytes that are not well-formed UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF included); *out is then unspecified.
bool Utf8ToUtf16(std::string_view text, Utf16Text* out);
// Windows-1252: bytes 0x80..0x9F that it leaves unassigned stand for the
// control characters of the same number.
Utf16Text Windows1252ToUtf16(std::string_view bytes);

// ---- UTF-16LE and numbers in bytes ------------------------------------------
// Registry data and .reg files hold UTF-16 and numbers as little-endian bytes
// whatever the host's order.

// The unit at index: bytes 2 * index and 2 * index + 1.
inline WCHAR Utf16UnitAt(const BYTE* bytes, size_t index)
{
    return static_cast<WCHAR>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}
inline WCHAR Utf16UnitAt(const std::vector<BYTE>& bytes, size_t index)
{
    return Utf16UnitAt(bytes.data(), index);
}
// The whole units of count bytes (an odd last byte is left out).
Utf16Text Utf16FromBytes(const BYTE* bytes, size_t count);
// text's units appended to bytes, two bytes each.
void AppendUtf16Bytes(Utf16View text, std::string* bytes);
void AppendUtf16Bytes(Utf16View text, std::vector<BYTE>* bytes);
// The 32-bit number in bytes 0..3.
inline DWORD DwordAt(const BYTE* bytes)
{
    return static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
           (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
}

// ---- Operations --------------------------------------------------------------

// A key path, shared by the operations that copy it: the values under one
// key line, the key and values of one exported key. A file's many values
// under one long path hold that path once, so the memory a file takes
// follows its size.
class KeyPath {
public:
    KeyPath() : text_(Empty()) {}
    KeyPath(Utf16Text text) : text_(std::make_shared<const Utf16Text>(std::move(text))) {}
    KeyPath(const WCHAR* text) : text_(std::make_shared<const Utf16Text>(text)) {}

    const Utf16Text& Text() const { return *text_; }
    operator const Utf16Text&() const { return *text_; }
    operator Utf16View() const { return *text_; }
    const WCHAR* c_str() const { return text_->c_str(); }
    bool empty() const { return text_->empty(); }

    friend bool operator==(const KeyPath& a, const KeyPath& b)
    {
        return a.text_ == b.text_ || *a.text_ == *b.text_;
    }
    friend bool operator!=(const KeyPath& a, const KeyPath& b) { return !(a == b); }

private:
    // One empty path for every operation made before its key is known.
    static const std::shared_ptr<const Utf16Text>& Empty()
    {
        static const std::shared_ptr<const Utf16Text> empty = std::make_shared<const Utf16Text>();
        return empty;
    }

    std::shared_ptr<const Utf16Text> text_;
};

enum class OperationKind {
    CreateKey,    // [HKEY_LOCAL_MACHINE\path]
    DeleteKey,    // [-HKEY_LOCAL_MACHINE\path]: the key and everything below it
    SetValue,     // "name"=... or @=...
    DeleteValue,  // "name"=-
};

struct Operation {
    OperationKind kind = OperationKind::CreateKey;
    KeyPath keyPath;
    Utf16Text valueName;  // empty: the key's unnamed value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    int line = 0;  // where a parsed operation stands in its file; not compared

    bool operator==(const Operation& other) const
    {
        return kind == other.kind && keyPath == other.keyPath && valueName == other.valueName &&
               type == other.type && data == other.data;
    }
    bool operator!=(const Operation& other) const { return !(*this == other); }
};

struct ParseError {
    int line = 0;
    std::string message;
};

// ---- Reading and writing files -------------------------------------------------

// A part of the file a reader needs: the key at root and every key below
// it, with their values, or only the values named in valueNames (compared
// without case for ASCII) when it lists any.
struct KeptSection {
    Utf16Text root;
    std::vector<Utf16Text> valueNames;
};

struct ParseOptions {
    // false: the first faulty line refuses the whole file. true: each faulty
    // line (with the lines a continued value took) is left out and listed,
    // and the rest is read, as Windows' importer does. A file whose encoding
    // or header is wrong is refused in both modes.
    bool lenient = false;
    // Empty: every operation is kept. Else only the operations of the
    // sections, and the key lines of the keys above their roots; the rest of
    // the file is still checked line by line, with the same faults, but
    // nothing of it is kept, so a reader of a few keys of a large file
    // builds only those. A key above a root that the file holds, as a key
    // line of its own or as the parent of one, is kept as well (a key line
    // of its part of the root's path, where the file first reaches it), so
    // that it exists, spelt as the file spells it, as in the whole file.
    std::vector<KeptSection> sections;
    // Report every key line's span of the file (ParseReport::spans).
    bool spans = false;
};

// A key line with what follows it up to the next key line (its values and
// any blank and comment lines), in bytes of the file: for a host that writes
// back only some keys of a file and copies the others as they were.
struct SectionSpan {
    Utf16Text keyPath;
    size_t begin = 0;        // the key line's first byte
    size_t end = 0;          // the next key line's first byte, or the file's size
    bool deleting = false;   // [-key]
    bool hasValues = false;  // a value line follows the key line
    // Its last value goes on with '\' to the end of the file: a line put
    // after it would be read as more of the value.
    bool openAtEnd = false;
};

struct ParseReport {
    std::vector<ParseError> warnings;  // the file was read, but perhaps not as meant
    std::vector<ParseError> skipped;   // lenient mode: the lines left out, and why
    std::vector<SectionSpan> spans;    // ParseOptions::spans: every key line's, in order
};

// Parses a whole file's bytes. false with the first fault's line and a
// description; the operations are then incomplete.
bool ParseRegFile(std::string_view bytes, const ParseOptions& options,
                  std::vector<Operation>* operations, ParseReport* report, ParseError* error);
// The same, refusing the whole file at its first fault, without warnings.
bool ParseRegFile(std::string_view bytes, std::vector<Operation>* operations, ParseError* error);

// The operations as a version 5 file: UTF-16LE bytes with the byte order mark.
// A value whose key differs from the key line before it gets a key line of
// its own.
std::string FormatRegFile(const std::vector<Operation>& operations);
// The same bytes handed to write in pieces of some 64 KiB, each ending at a
// line's end, so that a large file is never whole in memory. false as soon
// as write returns false.
bool WriteRegFile(const std::vector<Operation>& operations,
                  const std::function<bool(std::string_view)>& write);
// The two halves of WriteRegFile, for a file written a part at a time: the
// byte order mark, the header and the blank line after it; and each key
// line with its values and the blank line after them.
bool WriteRegHeader(const std::function<bool(std::string_view)>& write);
bool WriteRegSections(const std::vector<Operation>& operations,
                      const std::function<bool(std::string_view)>& write);

// One value's data as it stands after `=` (for a human display as well).
std::string FormatValueData(DWORD type, const std::vector<BYTE>& data);

// ---- Keys ------------------------------------------------------------------------

// keyPath is root or lies below it ("" is HKEY_LOCAL_MACHINE, which holds
// every key). Compares without case for ASCII only, which the store's roots
// are.
bool KeyIsWithin(Utf16View keyPath, Utf16View root);
// Every operation's key lies within one of the roots; false names the first
// that does not.
bool CheckKeysWithin(const std::vector<Operation>& operations, const std::vector<Utf16Text>& roots,
                     ParseError* error);

// ---- Keys held open ----------------------------------------------------------------

// Holds one open key and closes it on every path (HKEY_LOCAL_MACHINE itself
// is never closed). Moves, never copies.
class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    OpenKey(OpenKey&& other) noexcept : handle_(other.handle_) { other.handle_ = NULL; }
    OpenKey& operator=(OpenKey&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = NULL;
        }
        return *this;
    }
    ~OpenKey() { Close(); }

    HKEY* Out() { return &handle_; }
    HKEY Get() const { return handle_; }
    void Close()
    {
        if (handle_ != NULL && handle_ != HKEY_LOCAL_MACHINE) {
            RegCloseKey(handle_);
        }
        handle_ = NULL;
    }

private:
    HKEY handle_ = NULL;
};

// Opens the key at path below HKEY_LOCAL_MACHINE (64-bit view) with access.
// The Win32 code; *key holds NULL when it fails.
DWORD OpenMachineKey(const WCHAR* path, REGSAM access, OpenKey* key);
// The key open for reading, or NULL when it does not exist or cannot be
// opened.
OpenKey OpenForReading(const WCHAR* path);
// The key exists (it can be opened for reading).
bool KeyExists(const WCHAR* path);

// ---- The registry ------------------------------------------------------------------

// Applies the operations in order below HKEY_LOCAL_MACHINE. Deleting a key or
// a value that is absent succeeds. Stops at the first failure: its Win32
// code, and *pFailed its index.
DWORD ApplyOperations(const std::vector<Operation>& operations, size_t* pFailed);

struct ApplyFailure {
    DWORD status = ERROR_SUCCESS;  // the failed operation's code
    size_t index = 0;              // the failed operation
    // What the operations before it changed and the undo could not put back,
    // one line each; empty when the registry is as it was before.
    std::vector<std::string> notRestored;
};

// ApplyOperations that leaves the registry as it found it when an operation
// fails: before each change it notes what stood there (a value's type and
// bytes, whether a key existed, a subtree about to be deleted), and after a
// failure it puts that back, newest first. A restored subtree gets its keys,
// values and order back, not its keys' security or class. Another writer's
// changes made meanwhile to the same values are overwritten by the undo.
DWORD ApplyOperationsOrRestore(const std::vector<Operation>& operations, ApplyFailure* failure);

// Appends the key at keyPath and everything below it: a CreateKey for each
// key, then its values in the registry's order, then its subkeys, depth
// first. The walk keeps its own stack, so a deep tree costs no call depth.
// The registry's code (ERROR_FILE_NOT_FOUND for a missing key).
DWORD ExportTree(Utf16View keyPath, std::vector<Operation>* operations);
// The same walk a key at a time, so that a large tree is never whole in
// memory: each gets one key's operations (its CreateKey and its values),
// which it may take, as soon as they are read. each returning false stops
// the walk (which the caller then knows), with ERROR_SUCCESS.
DWORD ExportTree(Utf16View keyPath, const std::function<bool(std::vector<Operation>*)>& each);

// One value of an open key: *present, and then its type and exact bytes.
// A value absent is a success with *present false; a value that keeps
// growing while it is read gives ERROR_MORE_DATA. The first query uses the
// room *data already has, so one buffer kept for many values is queried
// once for each that fits.
DWORD ReadValue(HKEY key, const WCHAR* name, bool* present, DWORD* type, std::vector<BYTE>* data);
inline DWORD ReadValue(HKEY key, const Utf16Text& name, bool* present, DWORD* type,
                       std::vector<BYTE>* data)
{
    return ReadValue(key, name.c_str(), present, type, data);
}

}  // namespace regfile

#endif  // TOOLS_REGFILE_REGFILE_H
