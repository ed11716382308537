// The Windows service: registered for session-change notifications, its
// control handler queues them to the worker; every start, stop and failure
// goes to the Application event log under the service's own source.
#include "tools/agent/service.h"

#include "tools/agent/agent_status.h"
#include "tools/agent/messages.h"
#include "tools/agent/problem_limiter.h"
#include "tools/agent/service_shell.h"
#include "tools/agent/worker.h"
#include "tools/cli/cli.h"
#include "tools/regfile/regfile.h"

#include <cstdio>
#include <string>

namespace agent {

namespace {

SERVICE_STATUS_HANDLE g_statusHandle = NULL;

std::wstring Utf16OfUtf8(const std::string& utf8)
{
    regfile::Utf16Text text;
    regfile::Utf8ToUtf16(utf8, &text);
    return std::wstring(text.begin(), text.end());
}

class EventLogReporter : public Reporter {
public:
    EventLogReporter() : source_(RegisterEventSourceW(NULL, AGENT_SERVICE_NAME)) {}
    ~EventLogReporter() override
    {
        if (source_ != NULL) {
            DeregisterEventSource(source_);
        }
    }

    void Started() override { Write(EVENTLOG_INFORMATION_TYPE, MSG_AGENT_STARTED, {}); }
    void Stopped() override { Write(EVENTLOG_INFORMATION_TYPE, MSG_AGENT_STOPPED, {}); }

    // A refresh's unanswered classes are one event, which lists them.
    void SessionDone(const SessionOutcome& outcome) override
    {
        for (const Problem& problem : EventProblems(outcome.problems)) {
            WriteProblem(problem);
        }
    }

    // The problems of a reconcile's sessions go through the limit, so that
    // one class unanswered by every session is one event.
    void SessionReconciled(const SessionOutcome& outcome) override { SessionDone(outcome); }

    // One summary per reconcile, after its own problems.
    void ReconcileDone(const ReconcileOutcome& outcome, ReconcileReason reason) override
    {
        for (const Problem& problem : outcome.problems) {
            WriteProblem(problem);
        }
        DWORD id = MSG_RECONCILED;
        if (reason == ReconcileReason::Sweep) {
            id = MSG_SWEPT;
        } else if (reason == ReconcileReason::Requested) {
            id = MSG_RECONCILED_ON_REQUEST;
        }
        Write(EVENTLOG_INFORMATION_TYPE, id,
              {std::to_wstring(outcome.refreshed), std::to_wstring(outcome.removed),
               std::to_wstring(outcome.problems.size() + outcome.sessionProblems),
               std::to_wstring(limiter_.TakeSuppressed()),
               outcome.stopped ? L" It was cut short by the service's stop." : L""});
        // What `tolvane-agent status` reads; a failure to leave it costs
        // only the status.
        RecordReconcileStatus(outcome, reason, UtcTimeNow());
    }

private:
    void WriteProblem(const Problem& problem)
    {
        const ProblemLimiter::Verdict verdict =
            limiter_.Admit(problem, ProblemLimiter::Clock::now());
        if (!verdict.log) {
            return;
        }
        if (verdict.suppressed > 0) {
            Write(EVENTLOG_INFORMATION_TYPE, MSG_PROBLEMS_SUPPRESSED,
                  {std::to_wstring(verdict.suppressed)});
        }
        DWORD id = MSG_RECORD_WRITE_FAILED;
        WORD type = EVENTLOG_ERROR_TYPE;
        switch (problem.kind) {
        case ProblemKind::ClassUnanswered:
            id = MSG_CLASS_UNANSWERED;
            type = EVENTLOG_WARNING_TYPE;
            break;
        case ProblemKind::SessionMissing:
            id = MSG_SESSION_MISSING;
            type = EVENTLOG_WARNING_TYPE;
            break;
        case ProblemKind::RecordWrite: id = MSG_RECORD_WRITE_FAILED; break;
        case ProblemKind::OwnershipNote: id = MSG_NOTE_FAILED; break;
        case ProblemKind::Enumeration: id = MSG_ENUMERATION_FAILED; break;
        case ProblemKind::DeviceTable:
            id = MSG_DEVICE_ENTRY_LEFT_OUT;
            type = EVENTLOG_WARNING_TYPE;
            break;
        }
        if (problem.kind == ProblemKind::ClassUnanswered) {
            // The subject names each class with its own error.
            Write(type, id, {std::to_wstring(problem.sessionId), Utf16OfUtf8(problem.subject)});
            return;
        }
        Write(type, id,
              {std::to_wstring(problem.sessionId), Utf16OfUtf8(problem.subject),
               std::to_wstring(problem.code),
               Utf16OfUtf8(cli::DescribeWin32Error(problem.code))});
    }

    void Write(WORD type, DWORD id, const std::vector<std::wstring>& strings)
    {
        // Without an event source, reports are dropped silently and the service carries on.
        if (source_ == NULL) {
            return;
        }
        std::vector<LPCWSTR> pointers;
        for (const std::wstring& text : strings) {
            pointers.push_back(text.c_str());
        }
        ReportEventW(source_, type, 0, id, NULL, static_cast<WORD>(pointers.size()), 0,
                     pointers.empty() ? NULL : pointers.data(), NULL);
    }

    HANDLE source_;
    ProblemLimiter limiter_;
};

// The service controller's calls.
class ControllerHost : public ServiceHost {
public:
    bool RegisterHandler(Worker* worker) override
    {
        g_statusHandle =
            RegisterServiceCtrlHandlerExW(AGENT_SERVICE_NAME, Worker::ControlHandler, worker);
        return g_statusHandle != NULL;
    }

    void Report(ServiceState state, DWORD checkPoint, std::chrono::milliseconds waitHint,
                DWORD exitCode) override
    {
        SERVICE_STATUS status = {};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        switch (state) {
        case ServiceState::StartPending: status.dwCurrentState = SERVICE_START_PENDING; break;
        case ServiceState::Running:
            status.dwCurrentState = SERVICE_RUNNING;
            status.dwControlsAccepted =
                SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE;
            break;
        case ServiceState::StopPending: status.dwCurrentState = SERVICE_STOP_PENDING; break;
        case ServiceState::Stopped: status.dwCurrentState = SERVICE_STOPPED; break;
        }
        status.dwWin32ExitCode = exitCode;
        status.dwCheckPoint = checkPoint;
        status.dwWaitHint = static_cast<DWORD>(waitHint.count());
        SetServiceStatus(g_statusHandle, &status);
    }
};

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv)
{
    (void)argc;
    (void)argv;
    EventLogReporter reporter;
    Worker worker(&reporter);
    ControllerHost host;
    if (RunServiceShell(&host, &worker, StopTimes()) == ServiceEnd::TimedOut) {
        // A call the worker is in does not return: SERVICE_STOPPED is
        // reported, and the process ends with the thread in it.
        ExitProcess(kStopTimedOut);
    }
}

}  // namespace

int RunService()
{
    static WCHAR name[] = AGENT_SERVICE_NAME;
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {NULL, NULL}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            fprintf(stderr, "tolvane-agent: `service` is run by the service controller "
                            "(service TolvaneAgent); use `tolvane-agent sync` from a console\n");
            return 2;
        }
        fprintf(stderr, "tolvane-agent: the service could not start: %s\n",
                cli::DescribeWin32Error(code).c_str());
        return 1;
    }
    return 0;
}

std::string ServiceStateText()
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    if (manager == NULL) {
        return "unknown (the service controller: " + cli::DescribeWin32Error(GetLastError()) + ")";
    }
    SC_HANDLE service = OpenServiceW(manager, AGENT_SERVICE_NAME, SERVICE_QUERY_STATUS);
    if (service == NULL) {
        const DWORD error = GetLastError();
        CloseServiceHandle(manager);
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? "not installed"
                                                     : "unknown (" + cli::DescribeWin32Error(error) + ")";
    }
    SERVICE_STATUS status = {};
    const BOOL queried = QueryServiceStatus(service, &status);
    const DWORD error = queried ? ERROR_SUCCESS : GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!queried) {
        return "unknown (" + cli::DescribeWin32Error(error) + ")";
    }
    switch (status.dwCurrentState) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continuing";
    case SERVICE_PAUSE_PENDING: return "pausing";
    case SERVICE_PAUSED: return "paused";
    }
    return "state " + std::to_string(status.dwCurrentState);
}

}  // namespace agent
