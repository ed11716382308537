// Where the hive is: --hive, else TOLVANE_HIVE, else the user's state
// directory. A symbolic link to the hive is followed to the file where the
// data lives, and that file is the one replaced.
#include "tools/registry_host/hive.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace registry_host {

namespace {

const int kMaxLinks = 40;

std::string HivePath(const HostOptions& options, bool* isDefault)
{
    *isDefault = false;
    if (options.hiveGiven) {
        if (options.hive.empty()) {
            throw HostError{cli::kExitUsage, "--hive needs the hive file's name, not an empty one"};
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
        throw HostError{cli::kExitUsage, "no hive file: give --hive or TOLVANE_HIVE, or set HOME"};
    }
    *isDefault = true;
    return state + "/tolvane/registry.reg";
}

// The links are followed here, in user space, so the kernel's rule for
// links in shared folders (fs.protected_symlinks) is applied here too: in a
// sticky folder anyone may write in (/tmp), a link is followed only when it
// is the caller's or the folder owner's. Another user's link there could
// otherwise steer root's write to a file of that user's choosing.
void CheckLinkMayBeFollowed(const std::string& hive, const std::string& path,
                            const struct stat& link)
{
    if (link.st_uid == geteuid()) {
        return;
    }
    const std::string directory = Directory(path);
    struct stat folder;
    if (stat(directory.c_str(), &folder) != 0) {
        return;  // the link was just read in it: gone since, and the open will say so
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != folder.st_uid) {
        throw HiveError(hive, "refusing to follow the link " + path + ": it belongs to user " +
                                  std::to_string(link.st_uid) + ", neither the caller nor the "
                                  "owner of the sticky, world-writable folder " + directory +
                                  "; nothing was changed");
    }
}

std::string FollowLinks(const std::string& hive, std::string path)
{
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        CheckLinkMayBeFollowed(hive, path, info);
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (length < 0) {
            throw HiveError(hive, "cannot follow the link " + path + ": " + Reason(errno));
        }
        const std::string link(buffer.data(), static_cast<size_t>(length));
        path = link[0] == '/' ? link : Directory(path) + "/" + link;
    }
    throw HiveError(hive, "cannot follow the links: " + Reason(ELOOP));
}

}  // namespace

std::string Reason(int error)
{
    return strerror(error);
}

HostError HiveError(const std::string& hive, const std::string& what)
{
    return HostError{cli::kExitFailure, hive + ": " + what};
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

HiveLocation FindHive(const HostOptions& options)
{
    HiveLocation location;
    location.named = HivePath(options, &location.isDefault);
    location.target = FollowLinks(location.named, location.named);
    return location;
}

void MakeDirectories(const std::string& hive, const std::string& path)
{
    if (path.empty() || path == "/" || path == ".") {
        return;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            throw HiveError(hive, "cannot create the hive's folder " + path + ": " + Reason(ENOTDIR));
        }
        return;
    }
    MakeDirectories(hive, Directory(path));
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw HiveError(hive, "cannot create the hive's folder " + path + ": " + Reason(errno));
    }
}

}  // namespace registry_host
