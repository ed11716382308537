// The atomic file on POSIX systems. Neither the temporary file nor its link
// is made through a symbolic link (mkostemp's O_EXCL, link(2)), and the
// rename reaches the disk with the folder's own flush.
#include "tools/registry_host/atomic_file.h"
#include "tools/registry_host/hive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace registry_host {

const char kTemporarySuffix[] = ".tmp.";

namespace {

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

// The owner, group and permission bits the new file takes.
bool SetOwnerAndMode(int fd, const std::string& path, const AtomicFileOptions& options,
                     AtomicFileFailure* failure)
{
    if (!options.keepOwnerAndMode) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        return true;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return true;  // a new file keeps mkostemp's 0600
    }
    if ((info.st_uid != geteuid() || info.st_gid != getegid()) &&
        fchown(fd, info.st_uid, info.st_gid) != 0) {
        failure->step = AtomicStep::KeepOwner;
        failure->owner = std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
        return false;
    }
    if (fchmod(fd, info.st_mode & 0777) != 0) {
        failure->step = AtomicStep::KeepMode;
        return false;
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const FileContent& content,
                         const AtomicFileOptions& options, AtomicFileFailure* failure)
{
    std::vector<char> pattern(path.begin(), path.end());
    pattern.insert(pattern.end(), kTemporarySuffix, kTemporarySuffix + strlen(kTemporarySuffix));
    pattern.insert(pattern.end(), {'X', 'X', 'X', 'X', 'X', 'X', 0});
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        failure->step = AtomicStep::MakeTemporary;
        failure->reason = strerror(errno);
        return false;
    }
    const std::string temporary = pattern.data();
    failure->temporary = temporary;
    auto discard = [&](AtomicStep step, int error) {
        failure->step = step;
        failure->reason = strerror(error);
        unlink(temporary.c_str());
        return false;
    };
    if (!SetOwnerAndMode(fd, path, options, failure)) {
        const int error = errno;
        close(fd);
        return discard(failure->step, error);
    }
    int writeError = 0;
    bool written = content([fd, &writeError](std::string_view piece) {
        if (!WriteAll(fd, piece)) {
            writeError = errno;
            return false;
        }
        return true;
    });
    if (written && fsync(fd) != 0) {
        writeError = errno;
        written = false;
    }
    if (close(fd) != 0 && written) {
        writeError = errno;
        written = false;
    }
    if (!written) {
        return discard(AtomicStep::Write, writeError != 0 ? writeError : EIO);
    }
    if (options.replace) {
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            return discard(AtomicStep::Replace, errno);
        }
    } else {
        // A hard link never replaces what is there.
        const int linked = link(temporary.c_str(), path.c_str());
        const int error = errno;
        unlink(temporary.c_str());
        if (linked != 0) {
            failure->step = error == EEXIST ? AtomicStep::Exists : AtomicStep::Replace;
            failure->reason = strerror(error);
            return false;
        }
    }
    const int folder = open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

}  // namespace registry_host
