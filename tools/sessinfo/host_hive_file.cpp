// The registry on the stand-in: a hive file in .reg form (version 5), found
// from --hive, TOLVANE_HIVE or the user's state directory, read into the
// stand-in at start and written back after a change.
//
// A symbolic link to the hive is followed to the file where the data lives,
// and that file is the one replaced. A command that changes the registry
// holds a lock file beside it (HIVE.lock, flock) from before it reads the
// hive until after it wrote it back, so that two changes never start from
// the same hive and one is lost. The write goes to a temporary file beside
// the hive (HIVE.tmp.XXXXXX), is flushed and renamed over it, so a reader
// (which takes no lock and creates nothing) sees the old hive or the new one
// whole. Only the lock's holder makes temporary files, so any found while
// holding it were left by a writer that was killed, and are removed.
//
// The new hive keeps the old one's owner, group and permission bits, never
// set-user-ID, set-group-ID or sticky. Neither the lock nor the temporary
// file is opened through a symbolic link.
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/host.h"
#include "tools/sessinfo/piecewise_format.h"

#include "platform/test_controls.h"
#include "tools/regfile/regfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sessinfo {

namespace {

const char kTemporarySuffix[] = ".tmp.";
const int kMaxLinks = 40;

std::string g_hivePath;  // as the caller named it
std::string g_target;    // where the data lives: links followed
int g_lockFd = -1;
size_t g_loadedOperations = 0;  // what the hive held: the size of its write-back

std::string Reason(int error)
{
    return strerror(error);
}

Failure HiveFailure(const std::string& what)
{
    return Failure{kExitFailure, g_hivePath + ": " + what};
}

std::string Directory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The hive's path, and whether it is the default one (whose folders are
// made on first write).
std::string HivePath(const HostOptions& options, bool* isDefault)
{
    *isDefault = false;
    if (options.hiveGiven) {
        if (options.hive.empty()) {
            throw Failure{kExitUsage, "--hive needs the hive file's name, not an empty one"};
        }
        return options.hive;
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
        throw Failure{kExitUsage, "no hive file: give --hive or TOLVANE_HIVE, or set HOME"};
    }
    *isDefault = true;
    return state + "/tolvane/registry.reg";
}

// The file a chain of symbolic links ends at (which need not exist yet).
std::string FollowLinks(std::string path)
{
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (length < 0) {
            throw HiveFailure("cannot follow the link " + path + ": " + Reason(errno));
        }
        const std::string link(buffer.data(), static_cast<size_t>(length));
        path = link[0] == '/' ? link : Directory(path) + "/" + link;
    }
    throw HiveFailure("cannot follow the links: " + Reason(ELOOP));
}

// mkdir -p, for the default place on first write.
void MakeDirectories(const std::string& path)
{
    if (path.empty() || path == "/" || path == ".") {
        return;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            throw HiveFailure("cannot create the hive's folder " + path + ": " + Reason(ENOTDIR));
        }
        return;
    }
    MakeDirectories(Directory(path));
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw HiveFailure("cannot create the hive's folder " + path + ": " + Reason(errno));
    }
}

bool WriteAll(int fd, std::string_view bytes)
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
void SetProcessSession()
{
    const char* text = getenv("TOLVANE_PROCESS_SESSION");
    if (text == nullptr || *text == 0) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long session = strtoull(text, &end, 10);
    if (errno != 0 || *end != 0 || *text == '-' || session >= 0xFFFFFFFFull) {
        throw Failure{kExitUsage, std::string("TOLVANE_PROCESS_SESSION is not a session number: ") +
                                      text};
    }
    PlatformTest_SetProcessSessionId(static_cast<DWORD>(session));
}

// "process 123 (sessinfo)" for the holder of the flock on the open file, as
// the kernel lists it; empty when it cannot tell.
std::string LockHolder(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return "";
    }
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; waiters have "->".
        unsigned long pid = 0;
        unsigned int devMajor = 0;
        unsigned int devMinor = 0;
        unsigned long long inode = 0;
        char kind[16];
        char mode[16];
        char access[16];
        if (line.find("->") != std::string::npos ||
            sscanf(line.c_str(), "%*d: %15s %15s %15s %lu %x:%x:%llu", kind, mode, access, &pid,
                   &devMajor, &devMinor, &inode) != 7 ||
            strcmp(kind, "FLOCK") != 0 || inode != info.st_ino || devMajor != major(info.st_dev) ||
            devMinor != minor(info.st_dev)) {
            continue;
        }
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
        return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
    }
    return "";
}

// Takes the lock, waiting at most waitSeconds for another writer's; says
// who holds it while waiting.
void TakeLock(const std::string& lockPath, double waitSeconds)
{
    if (flock(g_lockFd, LOCK_EX | LOCK_NB) == 0) {
        return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
        throw HiveFailure("cannot lock " + lockPath + ": " + Reason(errno));
    }
    std::string holder = LockHolder(g_lockFd);
    const std::string held = holder.empty() ? "another writer" : holder;
    if (waitSeconds > 0) {
        Note(g_hivePath + ": waiting for the lock " + lockPath + ", held by " + held);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double waited =
            static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        if (waited >= waitSeconds) {
            char seconds[32];
            snprintf(seconds, sizeof(seconds), "%g", waitSeconds);
            throw HiveFailure("gave up after " + std::string(seconds) +
                              " s waiting for the lock " + lockPath + ", held by " + held +
                              " (--wait sets how long)");
        }
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        if (flock(g_lockFd, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            throw HiveFailure("cannot lock " + lockPath + ": " + Reason(errno));
        }
    }
}

// Opens (or makes) the lock file beside the hive, never through a link.
void OpenLock(const struct stat* hive, bool hiveExists)
{
    const std::string lockPath = g_target + ".lock";
    // flock needs no write access: read-only, so that everyone who may
    // change the hive may lock it.
    g_lockFd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
    if (g_lockFd < 0) {
        const int error = errno;
        throw HiveFailure("cannot open the lock " + lockPath + ": " +
                          (error == ELOOP ? "it is a symbolic link, which is not followed"
                                          : Reason(error)));
    }
    struct stat info;
    if (fstat(g_lockFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw HiveFailure("the lock " + lockPath + " is not a regular file");
    }
    // A lock root made beside a user's hive stays the user's to take.
    if (hiveExists && info.st_size == 0 && info.st_uid == geteuid() &&
        (info.st_uid != hive->st_uid || info.st_gid != hive->st_gid)) {
        if (fchown(g_lockFd, hive->st_uid, hive->st_gid) == 0) {
            fchmod(g_lockFd, hive->st_mode & 0666);
        }
    }
}

// Temporary files of writers that were killed before their rename.
void RemoveLeftovers()
{
    const std::string directory = Directory(g_target);
    const std::string prefix = BaseName(g_target) + kTemporarySuffix;
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) {
        return;
    }
    while (const struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            unlinkat(dirfd(folder), name.c_str(), 0);
        }
    }
    closedir(folder);
}

// A new file beside path, named path.tmp.XXXXXX, made with O_EXCL (never
// through a link); its name in *name. -1 with errno on failure.
int MakeTemporaryBeside(const std::string& path, std::string* name)
{
    std::vector<char> pattern(path.begin(), path.end());
    for (const char* c = kTemporarySuffix; *c != 0; ++c) {
        pattern.push_back(*c);
    }
    pattern.insert(pattern.end(), {'X', 'X', 'X', 'X', 'X', 'X', 0});
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    *name = pattern.data();
    return fd;
}

// The caller may replace the hive: refuses one without write permission
// (root included, who would otherwise replace a read-only hive).
void CheckWritable(const struct stat& info)
{
    if (!S_ISREG(info.st_mode)) {
        throw HiveFailure("not a regular file");
    }
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (geteuid() == 0 ? (info.st_mode & 0222) == 0
                       : faccessat(AT_FDCWD, g_target.c_str(), W_OK, AT_EACCESS) != 0) {
        throw HiveFailure(std::string("the hive may not be written (mode ") + mode +
                          "): " + Reason(EACCES) + "; nothing was changed");
    }
}

}  // namespace

const char* HiveOptionHelp()
{
    return "The hive file (else TOLVANE_HIVE, else $XDG_STATE_HOME/tolvane/registry.reg or "
           "~/.local/state/tolvane/registry.reg)";
}

void OpenRegistry(const HostOptions& options, bool forWriting)
{
    // A command makes the hive's every key, value and line a few small heap
    // blocks, several times over, and frees them in bulk: without the fast
    // bins, whose consolidation then dominates, and with the freed memory
    // kept for the next copy instead of returned and faulted in again, a
    // change of a large hive takes a third less time.
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest it takes
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    SetProcessSession();
    bool isDefault = false;
    g_hivePath = HivePath(options, &isDefault);
    g_target = FollowLinks(g_hivePath);
    struct stat info;
    bool exists = stat(g_target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        throw HiveFailure("the hive is a directory");
    }
    if (forWriting) {
        const std::string directory = Directory(g_target);
        if (isDefault) {
            MakeDirectories(directory);
        } else {
            struct stat folder;
            const int error = stat(directory.c_str(), &folder) != 0 ? errno
                              : S_ISDIR(folder.st_mode)             ? 0
                                                                    : ENOTDIR;
            if (error != 0) {
                throw HiveFailure("the hive's folder " + directory + " is missing (" +
                                  Reason(error) + "); folders are made only for the default hive");
            }
        }
        OpenLock(&info, exists);
        TakeLock(g_target + ".lock", options.waitSeconds);
        RemoveLeftovers();
        exists = stat(g_target.c_str(), &info) == 0;
        if (exists) {
            CheckWritable(info);
        }
    }
    if (!exists) {
        return;  // created on first write
    }
    std::string bytes;
    {
        const int fd = open(g_target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw HiveFailure("cannot read the hive: " + Reason(errno));
        }
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                const int error = errno;
                close(fd);
                throw HiveFailure("cannot read the hive: " + Reason(error));
            }
            if (got == 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
    }
    std::vector<regfile::Operation> operations;
    // A line of a written hive (an operation) takes some 80 bytes.
    operations.reserve(bytes.size() / 64 + 16);
    regfile::ParseError parseError;
    if (!regfile::ParseRegFile(bytes, &operations, &parseError)) {
        throw Failure{kExitFailure, g_hivePath + ":" + std::to_string(parseError.line) + ": " +
                                        parseError.message + " (the hive is left as it is)"};
    }
    std::string().swap(bytes);  // the file's bytes are not needed past here
    g_loadedOperations = operations.size();
    size_t failed = 0;
    const DWORD status = regfile::ApplyOperations(operations, &failed);
    if (status != ERROR_SUCCESS) {
        throw Failure{kExitFailure, g_hivePath + ":" + std::to_string(operations[failed].line) +
                                        ": " + regfile::DescribeWin32Error(status)};
    }
}

void SaveRegistry()
{
    std::vector<regfile::Operation> operations;
    operations.reserve(g_loadedOperations + g_loadedOperations / 8 + 16);
    DWORD status = regfile::ExportTree(regfile::Utf16Text(), &operations);
    if (status != ERROR_SUCCESS) {
        throw HiveFailure("reading the registry back: " + regfile::DescribeWin32Error(status));
    }
    // A key with neither values nor anything else to say is left out when
    // its first subkey follows: creating the subkey creates it. Filtered in
    // place, as the registry's copy is the hive's whole size.
    size_t kept = 0;
    for (size_t i = 0; i < operations.size(); ++i) {
        const regfile::Operation& operation = operations[i];
        if (operation.kind == regfile::OperationKind::CreateKey && i + 1 < operations.size() &&
            operations[i + 1].kind == regfile::OperationKind::CreateKey &&
            regfile::KeyIsWithin(operations[i + 1].keyPath, operation.keyPath)) {
            continue;
        }
        if (kept != i) {
            operations[kept] = std::move(operations[i]);
        }
        ++kept;
    }
    operations.resize(kept);

    std::string temporary;
    const int fd = MakeTemporaryBeside(g_target, &temporary);
    if (fd < 0) {
        throw HiveFailure("cannot write beside the hive: " + Reason(errno) +
                          "; nothing was changed");
    }
    auto fail = [&](const std::string& what) {
        const std::string reason = Reason(errno);
        close(fd);
        unlink(temporary.c_str());
        return HiveFailure(what + ": " + reason + "; nothing was changed");
    };
    // The new hive is the old one's: owner, group and permission bits, but
    // never set-user-ID, set-group-ID or sticky. A new one gets 0600.
    struct stat info;
    if (stat(g_target.c_str(), &info) == 0) {
        if ((info.st_uid != geteuid() || info.st_gid != getegid()) &&
            fchown(fd, info.st_uid, info.st_gid) != 0) {
            throw fail("cannot keep the hive's owner " + std::to_string(info.st_uid) + ":" +
                       std::to_string(info.st_gid));
        }
        if (fchmod(fd, info.st_mode & 0777) != 0) {
            throw fail("cannot keep the hive's permissions");
        }
    }
    const bool written =
        FormatInPieces(&operations, [fd](std::string_view piece) { return WriteAll(fd, piece); });
    if (!written || fsync(fd) != 0) {
        throw fail("cannot write the new hive " + temporary);
    }
    std::vector<regfile::Operation>().swap(operations);
    if (close(fd) != 0) {
        const std::string reason = Reason(errno);
        unlink(temporary.c_str());
        throw HiveFailure("cannot write the new hive " + temporary + ": " + reason +
                          "; nothing was changed");
    }
    if (rename(temporary.c_str(), g_target.c_str()) != 0) {
        const std::string reason = Reason(errno);
        unlink(temporary.c_str());
        throw HiveFailure("cannot replace the hive: " + reason + "; nothing was changed");
    }
    // The rename itself reaches the disk with the directory.
    const int dirFd = open(Directory(g_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

void CloseRegistry()
{
    if (g_lockFd >= 0) {
        close(g_lockFd);
        g_lockFd = -1;
    }
}

std::string RegistryInUse()
{
    return g_target == g_hivePath ? g_hivePath : g_hivePath + " (a link to " + g_target + ")";
}

void WriteWholeFile(const std::string& path, const FileContent& content, bool replace)
{
    std::string temporary;
    const int fd = MakeTemporaryBeside(path, &temporary);
    if (fd < 0) {
        throw Failure{kExitFailure, path + ": cannot write the file: " + Reason(errno)};
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    const bool written =
        content([fd](std::string_view piece) { return WriteAll(fd, piece); }) && fsync(fd) == 0;
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        const std::string reason = Reason(written ? errno : writeError);
        unlink(temporary.c_str());
        throw Failure{kExitFailure, path + ": cannot write the file: " + reason +
                                        "; nothing was written"};
    }
    if (replace) {
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            const std::string reason = Reason(errno);
            unlink(temporary.c_str());
            throw Failure{kExitFailure, path + ": cannot write the file: " + reason};
        }
        return;
    }
    // A hard link never replaces what is there.
    const int linked = link(temporary.c_str(), path.c_str());
    const int error = errno;
    unlink(temporary.c_str());
    if (linked != 0) {
        throw Failure{kExitFailure,
                      path + (error == EEXIST ? std::string(": the file exists (--force replaces it)")
                                              : ": cannot write the file: " + Reason(error))};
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
