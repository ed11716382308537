// The agent at work: a reconcile at start, then the session changes in the
// order they arrive, all on one worker thread. The control handler only
// queues; it returns at once.
#ifndef TOOLS_AGENT_WORKER_H
#define TOOLS_AGENT_WORKER_H

#include "tools/agent/records.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace agent {

// Where the worker reports: the event log in the service, the test's
// collection in the tests. Called on the worker thread.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void Started() = 0;
    virtual void Stopped() = 0;
    virtual void SessionDone(const SessionOutcome& outcome) = 0;
    virtual void ReconcileDone(const ReconcileOutcome& outcome) = 0;
};

// What a session-change event asks of the agent.
enum class EventWork { Refresh, Remove, None };
EventWork WorkForEvent(DWORD eventType);

class Worker {
public:
    explicit Worker(Reporter* reporter);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread, which reconciles before it takes any event.
    void Start();
    // Ends the thread after the work in hand; events still queued are
    // dropped (the next start reconciles).
    void Stop();
    // Queues a session-change event.
    void Post(DWORD eventType, DWORD sessionId);
    // Waits until the queue is empty and nothing is in hand (for tests and
    // the foreground command).
    void WaitIdle();
    // Events queued and not yet taken.
    size_t QueuedCount();

    // Called (on the handler's thread) for SERVICE_CONTROL_STOP and
    // SERVICE_CONTROL_SHUTDOWN; the service shell sets it.
    std::function<void()> onStopRequest;

    // A service control handler (LPHANDLER_FUNCTION_EX); context is the
    // Worker. Session changes are queued; stop and shutdown go to
    // onStopRequest; interrogate is answered; anything else is not
    // implemented.
    static DWORD WINAPI ControlHandler(DWORD control, DWORD eventType, LPVOID eventData,
                                       LPVOID context);

private:
    struct Event {
        EventWork work;  // Refresh or Remove
        DWORD sessionId;
    };
    void Run();

    Reporter* reporter_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Event> queue_;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace agent

#endif  // TOOLS_AGENT_WORKER_H
