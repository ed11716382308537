// A file replaced whole or not at all: its bytes go to a new temporary file
// beside it (PATH.tmp.XXXXXX), which is flushed and then renamed over it (or,
// when it may not be replaced, linked to its name). Used for the hive and
// for the files the tools write.
#ifndef TOOLS_REGISTRY_HOST_ATOMIC_FILE_H
#define TOOLS_REGISTRY_HOST_ATOMIC_FILE_H

#include "tools/registry_host/registry_host.h"

#include <string>

namespace registry_host {

// The temporary files' names: the file's own, this, and six characters.
extern const char kTemporarySuffix[];

struct AtomicFileOptions {
    // An existing file is replaced; else its presence is AtomicStep::Exists.
    bool replace = true;
    // The new file takes the existing one's owner, group and permission bits
    // (never set-user-ID, set-group-ID or sticky), and 0600 when there is
    // none; else the permissions a new file gets. Ignored on Windows.
    bool keepOwnerAndMode = false;
};

// The step that failed, and the system's reason.
enum class AtomicStep { MakeTemporary, KeepOwner, KeepMode, Write, Replace, Exists };
struct AtomicFileFailure {
    AtomicStep step = AtomicStep::MakeTemporary;
    std::string reason;
    std::string temporary;  // the temporary file's name (removed again)
    std::string owner;      // KeepOwner: "uid:gid" of the existing file
};

// false with *failure when the file was left as it was.
bool WriteFileAtomically(const std::string& path, const FileContent& content,
                         const AtomicFileOptions& options, AtomicFileFailure* failure);

}  // namespace registry_host

#endif  // TOOLS_REGISTRY_HOST_ATOMIC_FILE_H
