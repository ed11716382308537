// Where a tool's registry comes from, one body per platform: on Windows the
// system's registry (nothing to load or save); on the stand-in a hive file
// in .reg form, loaded at start and written back after a change, under a
// lock. Every failure is thrown as a HostError.
#ifndef TOOLS_REGISTRY_HOST_REGISTRY_HOST_H
#define TOOLS_REGISTRY_HOST_REGISTRY_HOST_H

#include "tools/cli/cli.h"
#include "tools/regfile/regfile.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace registry_host {

// A failure of the host: the hive cannot be found, locked, read or written,
// or a file cannot be written whole. Its status is cli::kExitUsage for what
// the command line or the environment got wrong, else cli::kExitFailure.
struct HostError : cli::Failure {
    using cli::Failure::Failure;
};

// Where the registry comes from, as the command line gave it.
struct HostOptions {
    std::string hive;          // --hive's argument
    bool hiveGiven = false;    // --hive was given (even as "")
    double waitSeconds = 30;   // --wait: how long a writer waits for the lock
    // A reader of records is refused a hive that does not exist (it would read
    // as empty, like lost data); set for the commands that need no record.
    bool missingHiveIsEmpty = false;
    // A command may name the parts of the hive it reads, once the process's
    // session is known: only those are loaded (the rest is still checked).
    // A change names whole subtrees (no valueNames), which are all it may
    // read or change, and which are all a save writes again. Unset, or
    // empty, loads the whole hive; so does a failure it throws, which the
    // command then meets itself. The system's registry ignores it.
    std::function<std::vector<regfile::KeptSection>()> sections;
};

// The help text of --hive, or nullptr where the registry is the system's.
const char* HiveOptionHelp();

// Prepares the registry before a command; forWriting takes the lock for a
// change and checks that the hive may be written.
void OpenRegistry(const HostOptions& options, bool forWriting);
// After a command changed the registry: writes it back where it came from.
// A HostError when a change that named its keys went outside them (nothing
// is written then).
void SaveRegistry();
// As SaveRegistry, but a hive whose text would come out as it was read is
// left alone (the same file, not rewritten), and none is created for an
// empty registry; true when the hive was written.
bool SaveRegistryIfChanged();
// Releases what OpenRegistry took, without saving.
void CloseRegistry();
// The registry in use, for a person: the hive file's path, or the system's.
std::string RegistryInUse();

// What goes into a file: content hands its bytes, in order, to write (which
// returns false when it failed) and returns false when it could not finish.
using FileWriter = std::function<bool(std::string_view)>;
using FileContent = std::function<bool(const FileWriter& write)>;

// Writes the file at path whole or not at all: never a cut file, and an
// existing file is replaced only when replace is set.
void WriteWholeFile(const std::string& path, const FileContent& content, bool replace);

}  // namespace registry_host

#endif  // TOOLS_REGISTRY_HOST_REGISTRY_HOST_H
