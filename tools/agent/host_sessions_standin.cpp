// The stand-in's sessions come from the file TOLVANE_SESSIONS names, as the
// registry comes from the hive file; without it the host has no sessions.
#include "tools/agent/host_sessions.h"

#include "tools/agent/sessions_file.h"
#include "tools/cli/cli.h"

#include <cstdlib>

namespace agent {

void PrepareHostSessions()
{
    const char* path = getenv("TOLVANE_SESSIONS");
    if (path == nullptr || *path == 0) {
        return;
    }
    const std::string error = LoadSessionsFile(path);
    if (!error.empty()) {
        throw cli::Failure{cli::kExitUsage, "TOLVANE_SESSIONS: " + error};
    }
}

}  // namespace agent
