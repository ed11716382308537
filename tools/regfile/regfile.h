// Registry editor (.reg) files: read into a list of operations, checked,
// applied through the Win32 registry calls, and written back; and a subtree
// of the registry read through the same calls into operations.
//
// Only HKEY_LOCAL_MACHINE is read and written (the 64-bit view on Windows).
// Key paths in operations are below it, their components joined by single
// separators, with no separator at either end ("" is the root itself).
//
// Version 5 files are UTF-16LE with a byte order mark and CRLF line ends;
// REGEDIT4 files are in the ANSI code page (taken as Windows-1252). Values
// keep their exact bytes both ways: what cannot be written as "text" or
// dword: (a string without its terminator, with an embedded NUL or a control
// character, of odd or zero length; a number of other than 4 bytes) is
// written as hex(T):.
#ifndef TOOLS_REGFILE_REGFILE_H
#define TOOLS_REGFILE_REGFILE_H

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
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

// ---- Operations --------------------------------------------------------------

enum class OperationKind {
    CreateKey,    // [HKEY_LOCAL_MACHINE\path]
    DeleteKey,    // [-HKEY_LOCAL_MACHINE\path]: the key and everything below it
    SetValue,     // "name"=... or @=...
    DeleteValue,  // "name"=-
};

struct Operation {
    OperationKind kind = OperationKind::CreateKey;
    Utf16Text keyPath;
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

// Parses a whole file's bytes. false with the first fault's line and a
// description; the operations are then incomplete.
bool ParseRegFile(std::string_view bytes, std::vector<Operation>* operations, ParseError* error);

// The operations as a version 5 file: UTF-16LE bytes with the byte order mark.
// A value whose key differs from the key line before it gets a key line of
// its own.
std::string FormatRegFile(const std::vector<Operation>& operations);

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

// ---- The registry ------------------------------------------------------------------

// Applies the operations in order below HKEY_LOCAL_MACHINE. Deleting a key or
// a value that is absent succeeds. Stops at the first failure: its Win32
// code, and *pFailed its index.
DWORD ApplyOperations(const std::vector<Operation>& operations, size_t* pFailed);

// Appends the key at keyPath and everything below it: a CreateKey for each
// key, then its values in the registry's order, then its subkeys. The
// registry's code (ERROR_FILE_NOT_FOUND for a missing key).
DWORD ExportTree(Utf16View keyPath, std::vector<Operation>* operations);

// A Win32 code as "access denied (5)".
std::string DescribeWin32Error(DWORD code);

}  // namespace regfile

#endif  // TOOLS_REGFILE_REGFILE_H
