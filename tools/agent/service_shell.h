// The service's life from the service controller's point of view, apart from
// the calls that reach it: the states reported and when, the bounded stop,
// the failures. service_windows.cpp gives it the real calls; the tests give
// it their own and drive every path.
#ifndef TOOLS_AGENT_SERVICE_SHELL_H
#define TOOLS_AGENT_SERVICE_SHELL_H

#include "tools/agent/worker.h"

#include <chrono>

namespace agent {

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// What the service controller gives the service.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // Registers the worker's control handler; false when that fails (then
    // nothing can be reported: there is no status handle).
    virtual bool RegisterHandler(Worker* worker) = 0;
    // SetServiceStatus. checkPoint and waitHint matter for the pending states.
    virtual void Report(ServiceState state, DWORD checkPoint, std::chrono::milliseconds waitHint,
                        DWORD exitCode) = 0;
};

struct StopTimes {
    // A new STOP_PENDING checkpoint at least this often...
    std::chrono::milliseconds checkPointEvery{1000};
    // ...each with this wait hint, well beyond the next checkpoint.
    std::chrono::milliseconds waitHint{3000};
    // Past this after the stop was asked, SERVICE_STOPPED is reported
    // whatever the worker is doing, and the service ends.
    std::chrono::milliseconds limit{15000};
};

// The exit code reported with SERVICE_STOPPED when the worker did not end
// within the limit (ERROR_TIMEOUT), and when its thread could not be started
// (ERROR_NOT_ENOUGH_MEMORY).
constexpr DWORD kStopTimedOut = 1460;
constexpr DWORD kStartFailed = ERROR_NOT_ENOUGH_MEMORY;

enum class ServiceEnd {
    NotRegistered,  // no handler: nothing reported
    StartFailed,    // SERVICE_STOPPED with kStartFailed
    Stopped,        // the worker ended; SERVICE_STOPPED with NO_ERROR
    TimedOut,       // SERVICE_STOPPED with kStopTimedOut; the worker's thread
                    // still runs and the process must end without waiting for it
};

// Registers the handler, starts the worker, reports RUNNING, waits for the
// stop or shutdown control, then stops the worker within times.limit. Every
// path after the registration reports SERVICE_STOPPED.
ServiceEnd RunServiceShell(ServiceHost* host, Worker* worker, const StopTimes& times);

}  // namespace agent

#endif  // TOOLS_AGENT_SERVICE_SHELL_H
