// The agent at work: a reconcile at start, then the session changes as they
// arrive, a periodic sweep and the reconciles an administrator asks for, all
// on one worker thread. The control handler only queues; it returns at once.
#ifndef TOOLS_AGENT_WORKER_H
#define TOOLS_AGENT_WORKER_H

#include "tools/agent/records.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

// The user control code (sc control TolvaneAgent 128) that asks for a full
// reconcile now.
#define AGENT_CONTROL_RECONCILE 128

// The policy key and value of the sweep's interval, in seconds.
#define AGENT_POLICY_KEY TEXT("Software\\Policies\\Tolvane\\Agent")
#define AGENT_POLICY_SWEEP_INTERVAL TEXT("SweepIntervalSeconds")

namespace agent {

// Why a reconcile ran.
enum class ReconcileReason { Start, Sweep, Requested };

// Where the worker reports: the event log in the service, the test's
// collection in the tests. Called on the worker thread; what it throws is
// caught there and ends only that report.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void Started() = 0;
    virtual void Stopped() = 0;
    // A session-change event's work.
    virtual void SessionDone(const SessionOutcome& outcome) = 0;
    // Each session of a reconcile as soon as it is done (the reconcile keeps
    // none), then the reconcile's summary.
    virtual void SessionReconciled(const SessionOutcome& outcome) = 0;
    virtual void ReconcileDone(const ReconcileOutcome& outcome, ReconcileReason reason) = 0;
};

// What a session-change event asks of the agent.
enum class EventWork { Refresh, Remove, None };
EventWork WorkForEvent(DWORD eventType);

// The sweep's interval: the policy's SweepIntervalSeconds when it is a
// REG_DWORD, kept between a minute and a day; 5 minutes when there is none
// (or it is 0 or not a REG_DWORD). Read before each sweep is scheduled.
std::chrono::seconds SweepIntervalFromPolicy();

struct WorkerOptions {
    // The sweep's interval before jitter; zero: SweepIntervalFromPolicy().
    std::chrono::milliseconds sweepInterval{0};
    // The start's reconcile, when the sessions cannot be listed, is tried
    // again after firstRetry, doubling up to lastRetry, at most startRetries
    // times; the sweeps take over after that.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds lastRetry{60000};
    int startRetries = 8;
    // A session whose refresh met a failure that may pass (its values kept)
    // is refreshed again after firstRetry, doubling up to lastRetry, at most
    // passingRetries times; then its next event or reconcile does it.
    int passingRetries = 5;
};

class Worker {
public:
    // Sessions with work queued at once, at most: past this the queue is
    // dropped and one full reconcile is done instead.
    static constexpr size_t kQueueLimit = 4096;
    // How long Stop waits for the thread by default.
    static constexpr std::chrono::milliseconds kStopLimit{15000};
    // How long a piece of work waits for the lock a `sync` holds (a stop
    // ends the wait at once); past it the work is not done.
    static constexpr std::chrono::milliseconds kLockWait{std::chrono::hours(1)};

    explicit Worker(Reporter* reporter, WorkerOptions options = WorkerOptions());
    // Stops the thread; if it does not end within kStopLimit, waits for it
    // (the service never gets here with a hung thread: it exits instead).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread, which reconciles before it takes any event.
    void Start();
    // Asks the thread to end after the session in hand (a reconcile stops
    // between sessions); queued work is dropped (the next start
    // reconciles). Returns at once.
    void RequestStop();
    // Waits up to limit for the thread to end; true once it has (or never
    // ran).
    bool WaitStopped(std::chrono::milliseconds limit);
    // RequestStop, then WaitStopped(limit).
    bool Stop(std::chrono::milliseconds limit = kStopLimit);
    // Queues a session-change event. Events of one session coalesce: the
    // latest decides (a logoff supersedes the refreshes before it, a logon
    // after a logoff refreshes), and the session keeps its place.
    void Post(DWORD eventType, DWORD sessionId);
    // Asks for a full reconcile as soon as the work in hand is done.
    void RequestReconcile();
    // Waits until nothing is queued, asked or in hand (for tests and the
    // foreground command).
    void WaitIdle();
    // Sessions with work queued and not yet taken.
    size_t QueuedCount();

    // Called (on the handler's thread) for SERVICE_CONTROL_STOP and
    // SERVICE_CONTROL_SHUTDOWN; the service shell sets it.
    std::function<void()> onStopRequest;

    // A service control handler (LPHANDLER_FUNCTION_EX); context is the
    // Worker. Session changes are queued; stop and shutdown go to
    // onStopRequest; AGENT_CONTROL_RECONCILE asks for a reconcile;
    // interrogate is answered; anything else is not implemented.
    static DWORD WINAPI ControlHandler(DWORD control, DWORD eventType, LPVOID eventData,
                                       LPVOID context);

private:
    void Run();
    void RunReconcile(ReconcileReason reason, ReconcileOutcome* outcome);
    void RunEvent(DWORD sessionId, EventWork work);
    // Schedules (or drops) the session's retry after its work.
    void NoteRetry(const SessionOutcome& outcome);
    std::chrono::steady_clock::time_point NextWake(std::chrono::steady_clock::time_point sweepAt);
    std::chrono::steady_clock::time_point NextSweep();

    Reporter* reporter_;
    WorkerOptions options_;
    std::atomic<bool> stopFlag_{false};  // read by a reconcile between sessions
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<DWORD> order_;              // sessions in the order of their first event
    std::map<DWORD, EventWork> pending_;   // each queued session's latest work
    struct Retry {
        int attempt = 0;
        std::chrono::steady_clock::time_point due;
    };
    std::map<DWORD, Retry> retries_;  // worker thread only
    bool reconcileAsked_ = false;
    bool stopping_ = false;
    bool busy_ = false;
    bool running_ = false;  // the thread has not ended
    std::condition_variable ended_;
    std::thread thread_;
    std::minstd_rand jitter_;
};

}  // namespace agent

#endif  // TOOLS_AGENT_WORKER_H
