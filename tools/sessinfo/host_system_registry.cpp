// The registry on Windows: the system's own, 64-bit view, as the module reads
// it. Nothing is loaded or saved, and there is no hive file to name.
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/host.h"

#include "tools/regfile/regfile.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sessinfo {

namespace {

std::string SystemReason(DWORD code)
{
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address, so the pointer's
    // own address is passed in the LPSTR argument. LocalFree below releases the block, and accepts
    // the null that stays when no message was found.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        NULL, code, 0, reinterpret_cast<LPSTR>(&text), 0, NULL);
    std::string reason = length == 0 ? "error " + std::to_string(code) : std::string(text, length);
    LocalFree(text);
    // System messages end in a full stop and CR LF; these go so that callers can continue the
    // sentence.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

Utf16Text WidePath(const std::string& path)
{
    Utf16Text wide;
    if (!regfile::Utf8ToUtf16(path, &wide)) {
        throw Failure{kExitUsage, "not UTF-8 text: " + path};
    }
    return wide;
}

}  // namespace

const char* HiveOptionHelp()
{
    // Null makes main leave out both --hive and --wait.
    return nullptr;
}

void OpenRegistry(const HostOptions& options, bool forWriting)
{
    (void)options;
    (void)forWriting;
}

void SaveRegistry()
{
}

void CloseRegistry()
{
}

std::string RegistryInUse()
{
    return "the system registry (HKEY_LOCAL_MACHINE, 64-bit view)";
}

void WriteWholeFile(const std::string& path, const FileContent& content, bool replace)
{
    const Utf16Text target = WidePath(path);
    // The process id keeps two processes off each other's temporary: process 1234 writing out.reg
    // uses out.reg.tmp.1234. Being beside the target, it can be renamed within one volume.
    const Utf16Text temporary = target + WidePath(".tmp." + std::to_string(GetCurrentProcessId()));
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(temporary.c_str()), GENERIC_WRITE, 0, NULL,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        throw Failure{kExitFailure, path + ": cannot write the file: " + SystemReason(GetLastError())};
    }
    DWORD writeError = ERROR_SUCCESS;
    // The flush runs only once content has delivered everything, and must succeed before the file
    // may take the target's name.
    const bool wrote = content([&](std::string_view piece) {
        DWORD written = 0;
        if (!WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, NULL) ||
            written != piece.size()) {
            writeError = GetLastError();
            return false;
        }
        return true;
    }) && FlushFileBuffers(file);
    // No WriteFile failed, so content or the flush did. The code is read before CloseHandle can
    // change it.
    if (!wrote && writeError == ERROR_SUCCESS) {
        writeError = GetLastError();
    }
    CloseHandle(file);
    if (!wrote) {
        // The handle was opened without sharing, so it must be closed before the file can be
        // deleted.
        DeleteFileW(reinterpret_cast<LPCWSTR>(temporary.c_str()));
        throw Failure{kExitFailure, path + ": cannot write the file: " + SystemReason(writeError) +
                                        "; nothing was written"};
    }
    // Without the replace flag the move itself fails on an existing target, so no separate check
    // can be overtaken by another process.
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(temporary.c_str()),
                     reinterpret_cast<LPCWSTR>(target.c_str()),
                     MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        // Saved first, because DeleteFileW may set the last error anew.
        const DWORD error = GetLastError();
        DeleteFileW(reinterpret_cast<LPCWSTR>(temporary.c_str()));
        throw Failure{kExitFailure,
                      path + (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                                  ? std::string(": the file exists (--force replaces it)")
                                  : ": cannot write the file: " + SystemReason(error))};
    }
}

void UseBinaryMode(FILE* stream)
{
    // Text mode would turn every LF byte written into CR LF, which breaks UTF-16 output.
    _setmode(_fileno(stream), _O_BINARY);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    int count = 0;
    // The wide command line keeps characters that argv, in the ANSI code page, may have lost; argv
    // serves only when the split fails.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == NULL) {
        arguments.assign(argv, argv + argc);
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(regfile::Utf16ToUtf8(wide[i]));
    }
    // The pointers and their strings are one block, released by one call.
    LocalFree(wide);
    // What the tool prints is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
}

}  // namespace sessinfo
