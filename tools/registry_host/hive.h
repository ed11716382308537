// The hive file's parts on the stand-in, each in a file of its own: where
// the hive is (hive_location.cpp), its lock (hive_lock.cpp), the process's
// session (standin_session.cpp); hive_file.cpp loads and saves it.
#ifndef TOOLS_REGISTRY_HOST_HIVE_H
#define TOOLS_REGISTRY_HOST_HIVE_H

#include "tools/registry_host/registry_host.h"

#include <sys/stat.h>

#include <string>

namespace registry_host {

// ---- Where the hive is -----------------------------------------------------------

struct HiveLocation {
    std::string named;       // as the caller named it
    std::string target;      // where the data lives: links followed
    bool isDefault = false;  // the default place, whose folders are made on first write
};

// The hive's path from --hive, TOLVANE_HIVE or the user's state directory,
// its links followed to the file where the data lives (which need not exist
// yet).
HiveLocation FindHive(const HostOptions& options);
// mkdir -p, for the default place on first write.
void MakeDirectories(const std::string& hive, const std::string& path);
std::string Directory(const std::string& path);
std::string BaseName(const std::string& path);
// "HIVE: what", a failure of the hive named so.
HostError HiveError(const std::string& hive, const std::string& what);
std::string Reason(int error);

// ---- Its lock ------------------------------------------------------------------------

// Opens (or makes) HIVE.lock beside the hive's target, never through a link,
// and takes it, waiting at most waitSeconds for another writer's; says who
// holds it while waiting. The lock's descriptor.
int TakeHiveLock(const HiveLocation& hive, const struct stat* info, bool hiveExists,
                 double waitSeconds);
// Temporary files of writers that were killed before their rename; only the
// lock's holder makes them, so any found while holding it are leftovers.
void RemoveLeftovers(const std::string& target);

// ---- The process ---------------------------------------------------------------------

// The process's session: 0 unless TOLVANE_PROCESS_SESSION says otherwise.
void SetProcessSession();

}  // namespace registry_host

#endif  // TOOLS_REGISTRY_HOST_HIVE_H
