// The agent as a Windows service: one file per platform. On Windows it is
// run by the service controller (the `service` command); elsewhere there is
// no service controller and the command says so.
#ifndef TOOLS_AGENT_SERVICE_H
#define TOOLS_AGENT_SERVICE_H

#include <string>

namespace agent {

// The service's name, and its event source in the Application log.
#define AGENT_SERVICE_NAME TEXT("TolvaneAgent")

// Runs the service until the service controller stops it; the exit status.
int RunService();

// The service's state as the service controller reports it ("running",
// "stopped", "not installed", ...), or what stands for it off Windows.
std::string ServiceStateText();

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_H
