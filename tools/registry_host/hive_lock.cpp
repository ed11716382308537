// The hive's lock: a command that changes the registry holds HIVE.lock
// (flock) beside the hive from before it reads the hive until after it wrote
// it back, so that two changes never start from the same hive and one is
// lost. A reader takes no lock and creates nothing.
#include "tools/registry_host/atomic_file.h"
#include "tools/registry_host/hive.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace registry_host {

namespace {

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

int OpenLock(const HiveLocation& hive, const struct stat* info, bool hiveExists)
{
    const std::string lockPath = hive.target + ".lock";
    // flock needs no write access: read-only, so that everyone who may
    // change the hive may lock it.
    const int fd =
        open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        // The hive is named first; a lock the caller may not make means the
        // hive's folder is not the caller's to write in.
        const std::string hint =
            error == EACCES || error == EPERM || error == EROFS
                ? " (a change writes the hive's lock and its new copy in the hive's folder " +
                      Directory(hive.target) +
                      ": run it as a user who may write there, or as root)"
                : "";
        throw HiveError(hive.named, "cannot open the lock " + lockPath +
                                        ": " +
                                        (error == ELOOP ? "it is a symbolic link, which is not followed"
                                                        : Reason(error)) +
                                        hint);
    }
    struct stat lock;
    if (fstat(fd, &lock) != 0 || !S_ISREG(lock.st_mode)) {
        close(fd);
        throw HiveError(hive.named, "the lock " + lockPath + " is not a regular file");
    }
    // A lock root made beside a user's hive stays the user's to take.
    if (hiveExists && lock.st_size == 0 && lock.st_uid == geteuid() &&
        (lock.st_uid != info->st_uid || lock.st_gid != info->st_gid)) {
        if (fchown(fd, info->st_uid, info->st_gid) == 0) {
            fchmod(fd, info->st_mode & 0666);
        }
    }
    return fd;
}

bool TryLock(int fd, const HiveLocation& hive, const std::string& lockPath)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = errno;
        close(fd);
        throw HiveError(hive.named, "cannot lock " + lockPath + ": " + Reason(error));
    }
    return false;
}

}  // namespace

int TakeHiveLock(const HiveLocation& hive, const struct stat* info, bool hiveExists,
                 double waitSeconds)
{
    const int fd = OpenLock(hive, info, hiveExists);
    const std::string lockPath = hive.target + ".lock";
    if (TryLock(fd, hive, lockPath)) {
        return fd;
    }
    const std::string holder = LockHolder(fd);
    const std::string held = holder.empty() ? "another writer" : holder;
    if (waitSeconds > 0) {
        cli::Note(hive.named + ": waiting for the lock " + lockPath + ", held by " + held);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double waited =
            static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        if (waited >= waitSeconds) {
            close(fd);
            char seconds[32];
            snprintf(seconds, sizeof(seconds), "%g", waitSeconds);
            throw HiveError(hive.named, "gave up after " + std::string(seconds) +
                                            " s waiting for the lock " + lockPath + ", held by " +
                                            held + " (--wait sets how long)");
        }
        const struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        if (TryLock(fd, hive, lockPath)) {
            return fd;
        }
    }
}

void RemoveLeftovers(const std::string& target)
{
    const std::string directory = Directory(target);
    const std::string prefix = BaseName(target) + kTemporarySuffix;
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

}  // namespace registry_host
