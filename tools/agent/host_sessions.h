// Where the program's sessions come from: on Windows, the host's own; on the
// stand-in, the file that TOLVANE_SESSIONS names (docs/agent.md, "On
// Linux"), and none without it.
#ifndef TOOLS_AGENT_HOST_SESSIONS_H
#define TOOLS_AGENT_HOST_SESSIONS_H

namespace agent {

// Before a command: makes the sessions ready, or throws cli::Failure
// (a sessions file that cannot be read or is malformed).
void PrepareHostSessions();

}  // namespace agent

#endif  // TOOLS_AGENT_HOST_SESSIONS_H
