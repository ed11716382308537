// The Windows service: registered for session-change notifications, its
// control handler queues them to the worker; every start, stop and failure
// goes to the Application event log under the service's own source.
#include "tools/agent/service.h"

#include "tools/agent/messages.h"
#include "tools/agent/worker.h"
#include "tools/regfile/regfile.h"

#include <cstdio>
#include <string>

namespace agent {

namespace {

// Runs the agent under the service controller. RunService hands ServiceMain to the dispatcher;
// ServiceMain ties a Worker to an EventLogReporter, registers the worker's control handler and
// then waits on g_stopEvent until the worker's stop callback sets it. The globals here carry the
// status handle, the last reported status and that event between ServiceMain, SetState and the
// callback. The handler has to be registered before any state is reported, since SetState needs
// the handle that registration returns.
SERVICE_STATUS_HANDLE g_statusHandle = NULL;
SERVICE_STATUS g_status = {};
HANDLE g_stopEvent = NULL;

void SetState(DWORD state, DWORD exitCode = NO_ERROR)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    // Controls are accepted only while running, so none of these three is delivered before
    // worker.Start() has returned.
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE
            : 0;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 30000;
    // The controller takes a rising checkpoint as progress during a pending state. A normal run
    // reports 1 for START_PENDING, 0 for RUNNING, 1 for STOP_PENDING and 0 for STOPPED.
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
        ++g_status.dwCheckPoint;
    } else {
        g_status.dwCheckPoint = 0;
    }
    SetServiceStatus(g_statusHandle, &g_status);
}

std::wstring Wide(const std::string& utf8)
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

    void SessionDone(const SessionOutcome& outcome) override
    {
        for (const Problem& problem : outcome.problems) {
            WriteProblem(problem);
        }
    }

    // The summary comes last, after the problems it sums up. Its counts include sessions that had
    // problems: three outcomes, one of them a removal, log 2 and 1.
    void ReconcileDone(const ReconcileOutcome& outcome) override
    {
        size_t refreshed = 0;
        size_t removed = 0;
        for (const SessionOutcome& session : outcome.sessions) {
            (session.removed ? removed : refreshed) += 1;
            SessionDone(session);
        }
        for (const Problem& problem : outcome.problems) {
            WriteProblem(problem);
        }
        Write(EVENTLOG_INFORMATION_TYPE, MSG_RECONCILED,
              {std::to_wstring(refreshed), std::to_wstring(removed)});
    }

private:
    void WriteProblem(const Problem& problem)
    {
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
        }
        // Insertion strings are matched by position, so this order is part of the message
        // definitions' contract. The session id is printed unsigned, unlike in SessionText.
        Write(type, id,
              {std::to_wstring(problem.sessionId), Wide(problem.subject),
               std::to_wstring(problem.code), Wide(regfile::DescribeWin32Error(problem.code))});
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
};

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv)
{
    (void)argc;
    (void)argv;
    EventLogReporter reporter;
    Worker worker(&reporter);
    // Set before the handler is registered, because a control can arrive from then on.
    // STOP_PENDING is reported before the event is set; the other way round, ServiceMain could
    // report STOPPED first and this call would turn it back to pending.
    worker.onStopRequest = [] {
        SetState(SERVICE_STOP_PENDING);
        SetEvent(g_stopEvent);
    };
    g_stopEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    g_statusHandle =
        RegisterServiceCtrlHandlerExW(AGENT_SERVICE_NAME, Worker::ControlHandler, &worker);
    if (g_statusHandle == NULL || g_stopEvent == NULL) {
        return;
    }
    SetState(SERVICE_START_PENDING);
    worker.Start();
    SetState(SERVICE_RUNNING);
    WaitForSingleObject(g_stopEvent, INFINITE);
    worker.Stop();
    CloseHandle(g_stopEvent);
    g_stopEvent = NULL;
    // Reported last: the process may end soon after the controller sees STOPPED, so the worker
    // must be finished by then.
    SetState(SERVICE_STOPPED);
}

}  // namespace

int RunService()
{
    // A writable array, because the service table takes a non-const string pointer.
    static WCHAR name[] = AGENT_SERVICE_NAME;
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {NULL, NULL}};
    if (!StartServiceCtrlDispatcherW(table)) {
        // Saved at once, since the printing below may change the last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            fprintf(stderr, "tolvane-agent: `service` is run by the service controller "
                            "(service TolvaneAgent); use `tolvane-agent sync` from a console\n");
            return 2;
        }
        fprintf(stderr, "tolvane-agent: the service could not start: %s\n",
                regfile::DescribeWin32Error(code).c_str());
        return 1;
    }
    return 0;
}

}  // namespace agent
