// The atomic file on Windows: a new file beside the target (CREATE_NEW),
// flushed, then moved over it with the move's own write-through.
#include "tools/registry_host/atomic_file.h"

namespace registry_host {

const char kTemporarySuffix[] = ".tmp.";

bool WriteFileAtomically(const std::string& path, const FileContent& content,
                         const AtomicFileOptions& options, AtomicFileFailure* failure)
{
    const std::string temporaryName =
        path + kTemporarySuffix + std::to_string(GetCurrentProcessId());
    regfile::Utf16Text target;
    regfile::Utf16Text temporary;
    if (!regfile::Utf8ToUtf16(path, &target) || !regfile::Utf8ToUtf16(temporaryName, &temporary)) {
        throw HostError{cli::kExitUsage, "not UTF-8 text: " + path};
    }
    failure->temporary = temporaryName;
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        failure->step = AtomicStep::MakeTemporary;
        failure->reason = cli::DescribeWin32Error(GetLastError());
        return false;
    }
    DWORD writeError = ERROR_SUCCESS;
    const bool wrote = content([&](std::string_view piece) {
        DWORD written = 0;
        if (!WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, NULL) ||
            written != piece.size()) {
            writeError = GetLastError();
            return false;
        }
        return true;
    }) && FlushFileBuffers(file);
    if (!wrote && writeError == ERROR_SUCCESS) {
        writeError = GetLastError();
    }
    CloseHandle(file);
    if (!wrote) {
        DeleteFileW(temporary.c_str());
        failure->step = AtomicStep::Write;
        failure->reason = cli::DescribeWin32Error(writeError);
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_WRITE_THROUGH | (options.replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        failure->step = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                            ? AtomicStep::Exists
                            : AtomicStep::Replace;
        failure->reason = cli::DescribeWin32Error(error);
        return false;
    }
    return true;
}

}  // namespace registry_host
