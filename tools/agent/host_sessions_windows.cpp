// On Windows the sessions are the host's: there is nothing to prepare.
#include "tools/agent/host_sessions.h"

namespace agent {

void PrepareHostSessions() {}

}  // namespace agent
