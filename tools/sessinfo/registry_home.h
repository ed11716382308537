// Where the tool's registry lives, one file per platform: on Windows the
// system's registry (nothing to load or save); on the stand-in a hive file in
// .reg form, loaded at start and written back after a change, under a lock.
#ifndef TOOLS_SESSINFO_REGISTRY_HOME_H
#define TOOLS_SESSINFO_REGISTRY_HOME_H

#include <cstdio>
#include <string>
#include <vector>

namespace sessinfo {

// Exit statuses of the tool.
const int kExitSuccess = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;

// Prepares the registry before a command: hive is --hive's argument (empty
// when not given); forWriting takes the lock for a change. kExitSuccess, or
// the exit status after the message was printed.
int OpenRegistryHome(const std::string& hive, bool forWriting);
// After a command changed the registry: writes it back where it came from.
int SaveRegistryHome();
// Releases what OpenRegistryHome took, without saving.
void CloseRegistryHome();

// Binary output for a file's bytes (no newline translation).
void UseBinaryMode(FILE* stream);

// The program's arguments as UTF-8 (Windows hands main() the ANSI code
// page's text, and the console expects it unless told otherwise).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace sessinfo

#endif  // TOOLS_SESSINFO_REGISTRY_HOME_H
