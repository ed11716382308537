// The hive file's parts on the stand-in, each in a file of its own: where
// the hive is (hive_location.cpp), its lock (hive_lock.cpp), the process's
// session (standin_session.cpp), a save of only the keys a change named
// (hive_splice.cpp); hive_file.cpp loads and saves it.
#ifndef TOOLS_REGISTRY_HOST_HIVE_H
#define TOOLS_REGISTRY_HOST_HIVE_H

#include "tools/registry_host/registry_host.h"

#include <sys/stat.h>

#include <string>
#include <vector>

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

// ---- Writing back only the named keys (hive_splice.cpp) -------------------------------

// The registry's order of key paths (a key before its subkeys, subkeys in
// the order the registry lists them), and a path at or below root as the
// registry names keys alike.
int ComparePaths(regfile::Utf16View a, regfile::Utf16View b);
bool WithinAsRegistry(regfile::Utf16View path, regfile::Utf16View root);

// Whether the file's sections stand alone, so that a save may copy those
// outside the roots as they are: the header the export writes (UTF-16LE,
// version 5) and nothing more before the first key, no deletions, every
// key once (in any order), the roots matched alike by the parser and the
// registry, and a last line that ends.
bool SectionsStandAlone(const std::string& bytes, const regfile::ParseReport& report,
                        const std::vector<regfile::Utf16Text>& roots);

// The calls made on the registry since the record was started stayed within
// the roots, or only opened or created a key above them on the way; else a
// HostError. Stops and clears the record.
void CheckCallsWithin(const std::vector<regfile::Utf16Text>& roots, const std::string& hive);

// The file as a save writes it: after the header, runs of the loaded bytes
// and the registry's keys in the roots, formatted.
struct SplicePlan {
    struct Piece {
        bool copy;        // bytes [begin, end) of the loaded file; else operations
        size_t begin;
        size_t end;
        std::vector<regfile::Operation> operations;
    };
    const std::string* bytes = nullptr;
    std::vector<Piece> pieces;
};
// registry: the loaded registry's export from HKEY_LOCAL_MACHINE (the roots,
// and the keys above them).
SplicePlan PlanSplice(const std::string& bytes, const std::vector<regfile::SectionSpan>& spans,
                      const std::vector<regfile::Utf16Text>& roots,
                      std::vector<regfile::Operation> registry);
bool WriteSplice(const SplicePlan& plan, const FileWriter& write);

// ---- The process ---------------------------------------------------------------------

// The process's session: 0 unless TOLVANE_PROCESS_SESSION says otherwise.
void SetProcessSession();

}  // namespace registry_host

#endif  // TOOLS_REGISTRY_HOST_HIVE_H
