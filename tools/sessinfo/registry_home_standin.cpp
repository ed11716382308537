// The registry on the stand-in: a hive file in .reg form (version 5), found
// from --hive, TOLVANE_HIVE or the user's state directory, read into the
// stand-in at start and written back after a change.
//
// A command that changes the registry holds a lock file beside the hive
// (HIVE.lock, flock) from before it reads the hive until after it wrote it
// back, so that two changes never start from the same hive and one is lost.
// The write goes to a temporary file beside the hive, is flushed and renamed
// over it, so a reader (which takes no lock) sees the old hive or the new one
// whole.
#include "tools/sessinfo/registry_home.h"

#include "platform/test_controls.h"
#include "tools/regfile/regfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sessinfo {

namespace {

std::string g_hivePath;
int g_lockFd = -1;

std::string HivePath(const std::string& option)
{
    if (!option.empty()) {
        return option;
    }
    if (const char* env = getenv("TOLVANE_HIVE"); env != nullptr && *env != 0) {
        return env;
    }
    std::string state;
    if (const char* xdg = getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
        state = xdg;
    } else if (const char* home = getenv("HOME"); home != nullptr && *home != 0) {
        state = std::string(home) + "/.local/state";
    } else {
        return "";
    }
    return state + "/tolvane/registry.reg";
}

std::string Directory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p, for the default place on first write.
bool MakeDirectories(const std::string& path)
{
    if (path.empty() || path == "/" || path == ".") {
        return true;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    if (!MakeDirectories(Directory(path))) {
        return false;
    }
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The process's session: 0 unless TOLVANE_PROCESS_SESSION says otherwise.
bool SetProcessSession()
{
    const char* text = getenv("TOLVANE_PROCESS_SESSION");
    if (text == nullptr || *text == 0) {
        return true;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long session = strtoull(text, &end, 10);
    if (errno != 0 || *end != 0 || *text == '-' || session >= 0xFFFFFFFFull) {
        fprintf(stderr, "sessinfo: TOLVANE_PROCESS_SESSION is not a session number: %s\n", text);
        return false;
    }
    PlatformTest_SetProcessSessionId(static_cast<DWORD>(session));
    return true;
}

}  // namespace

int OpenRegistryHome(const std::string& hive, bool forWriting)
{
    if (!SetProcessSession()) {
        return kExitUsage;
    }
    g_hivePath = HivePath(hive);
    if (g_hivePath.empty()) {
        fprintf(stderr, "sessinfo: no hive file: give --hive or TOLVANE_HIVE, or set HOME\n");
        return kExitUsage;
    }
    struct stat info;
    const bool exists = stat(g_hivePath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        fprintf(stderr, "sessinfo: %s: the hive is a directory\n", g_hivePath.c_str());
        return kExitFailure;
    }
    const std::string directory = Directory(g_hivePath);
    if (forWriting && !MakeDirectories(directory)) {
        fprintf(stderr, "sessinfo: %s: cannot create the hive's directory\n", directory.c_str());
        return kExitFailure;
    }
    if (forWriting) {
        const std::string lockPath = g_hivePath + ".lock";
        g_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (g_lockFd < 0) {
            fprintf(stderr, "sessinfo: %s: %s\n", lockPath.c_str(), strerror(errno));
            return kExitFailure;
        }
        while (flock(g_lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                fprintf(stderr, "sessinfo: %s: %s\n", lockPath.c_str(), strerror(errno));
                return kExitFailure;
            }
        }
    }
    if (stat(g_hivePath.c_str(), &info) != 0) {
        return kExitSuccess;  // created on first write
    }
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(g_hivePath, &bytes, &error)) {
        fprintf(stderr, "sessinfo: %s: cannot read the hive: %s\n", g_hivePath.c_str(),
                error.c_str());
        return kExitFailure;
    }
    std::vector<regfile::Operation> operations;
    regfile::ParseError parseError;
    if (!regfile::ParseRegFile(bytes, &operations, &parseError)) {
        fprintf(stderr, "sessinfo: %s:%d: %s (the hive is left as it is)\n", g_hivePath.c_str(),
                parseError.line, parseError.message.c_str());
        return kExitFailure;
    }
    size_t failed = 0;
    const DWORD status = regfile::ApplyOperations(operations, &failed);
    if (status != ERROR_SUCCESS) {
        fprintf(stderr, "sessinfo: %s:%d: %s\n", g_hivePath.c_str(), operations[failed].line,
                regfile::DescribeWin32Error(status).c_str());
        return kExitFailure;
    }
    return kExitSuccess;
}

int SaveRegistryHome()
{
    std::vector<regfile::Operation> operations;
    DWORD status = regfile::ExportTree(regfile::Utf16Text(), &operations);
    if (status != ERROR_SUCCESS) {
        fprintf(stderr, "sessinfo: reading the registry back: %s\n",
                regfile::DescribeWin32Error(status).c_str());
        return kExitFailure;
    }
    // A key with neither values nor anything else to say is left out when
    // its first subkey follows: creating the subkey creates it.
    std::vector<regfile::Operation> kept;
    for (size_t i = 0; i < operations.size(); ++i) {
        const regfile::Operation& operation = operations[i];
        if (operation.kind == regfile::OperationKind::CreateKey && i + 1 < operations.size() &&
            operations[i + 1].kind == regfile::OperationKind::CreateKey &&
            regfile::KeyIsWithin(operations[i + 1].keyPath, operation.keyPath)) {
            continue;
        }
        kept.push_back(operation);
    }
    const std::string bytes = regfile::FormatRegFile(kept);
    std::string temporary = g_hivePath + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back(0);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "sessinfo: %s: cannot write beside the hive: %s\n", g_hivePath.c_str(),
                strerror(errno));
        return kExitFailure;
    }
    temporary = name.data();
    // The new hive keeps the old one's permissions (a new one gets 0600).
    struct stat info;
    if (stat(g_hivePath.c_str(), &info) == 0) {
        fchmod(fd, info.st_mode & 07777);
    }
    if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
        fprintf(stderr, "sessinfo: %s: %s\n", temporary.c_str(), strerror(errno));
        close(fd);
        unlink(temporary.c_str());
        return kExitFailure;
    }
    close(fd);
    if (rename(temporary.c_str(), g_hivePath.c_str()) != 0) {
        fprintf(stderr, "sessinfo: %s: %s\n", g_hivePath.c_str(), strerror(errno));
        unlink(temporary.c_str());
        return kExitFailure;
    }
    // The rename itself reaches the disk with the directory.
    const int dirFd = open(Directory(g_hivePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return kExitSuccess;
}

void CloseRegistryHome()
{
    if (g_lockFd >= 0) {
        close(g_lockFd);
        g_lockFd = -1;
    }
}

void UseBinaryMode(FILE* stream)
{
    (void)stream;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace sessinfo
