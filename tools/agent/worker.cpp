// The worker thread and the control handler.
#include "tools/agent/worker.h"

#include "tools/registry_host/writer_lock.h"

#include <algorithm>

namespace agent {

namespace {

constexpr std::chrono::seconds kDefaultSweep{300};
constexpr std::chrono::seconds kShortestSweep{60};
constexpr std::chrono::seconds kLongestSweep{86400};

// A reconcile or event whose work threw (allocation is all that can): the
// outcome says so and the worker goes on.
Problem WorkFailed(DWORD sessionId, const char* what)
{
    return {ProblemKind::RecordWrite, sessionId, what, ERROR_NOT_ENOUGH_MEMORY};
}

// The jitter's seed: the system's randomness, or the clock where it has none.
unsigned JitterSeed()
{
    try {
        return std::random_device()();
    } catch (...) {
        return static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// The wait before a retry (the first is attempt 0): firstRetry, doubling up
// to lastRetry.
std::chrono::milliseconds RetryDelay(const WorkerOptions& options, int attempt)
{
    std::chrono::milliseconds delay = options.firstRetry;
    for (int i = 0; i < attempt && delay < options.lastRetry; ++i) {
        delay *= 2;
    }
    return std::min(delay, options.lastRetry);
}

}  // namespace

// A single worker thread does the session work that the service's control handler hands over.
// ControlHandler passes a session change to Post, which maps it to a refresh or a removal and
// queues it. Run reconciles first, then takes the queue from the front, one event at a time. The
// queue, stopping_ and busy_ are shared under mutex_; wake_ tells the thread of work or a stop,
// and idle_ tells WaitIdle that the work is done.
EventWork WorkForEvent(DWORD eventType)
{
    switch (eventType) {
    case WTS_SESSION_LOGON:
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
        return EventWork::Refresh;
    case WTS_SESSION_LOGOFF:
    case WTS_SESSION_TERMINATE:
        return EventWork::Remove;
    }
    // A disconnect leaves the record as the last client left it; lock,
    // unlock and the rest change nothing it holds.
    return EventWork::None;
}

std::chrono::seconds SweepIntervalFromPolicy()
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, AGENT_POLICY_KEY, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return kDefaultSweep;
    }
    DWORD type = 0;
    DWORD seconds = 0;
    DWORD size = sizeof(seconds);
    const LSTATUS status =
        RegQueryValueExW(key, AGENT_POLICY_SWEEP_INTERVAL, NULL, &type,
                         reinterpret_cast<BYTE*>(&seconds), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(seconds) || seconds == 0) {
        return kDefaultSweep;
    }
    return std::min(std::max(std::chrono::seconds(seconds), kShortestSweep), kLongestSweep);
}

Worker::Worker(Reporter* reporter, WorkerOptions options)
    : reporter_(reporter), options_(options), jitter_(JitterSeed())
{
}

Worker::~Worker()
{
    if (!Stop() && thread_.joinable()) {
        thread_.join();
    }
}

void Worker::Start()
{
    if (thread_.joinable()) {
        Stop();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        stopFlag_ = false;
        busy_ = true;  // the reconcile
        running_ = true;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        running_ = false;
        throw;
    }
}

void Worker::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        stopFlag_ = true;
        order_.clear();
        pending_.clear();
        reconcileAsked_ = false;
    }
    wake_.notify_all();
}

bool Worker::WaitStopped(std::chrono::milliseconds limit)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ended_.wait_for(lock, limit, [this] { return !running_; })) {
            return false;
        }
    }
    // The thread has nothing left to do but return.
    if (thread_.joinable()) {
        thread_.join();
    }
    idle_.notify_all();
    return true;
}

bool Worker::Stop(std::chrono::milliseconds limit)
{
    RequestStop();
    return WaitStopped(limit);
}

void Worker::Post(DWORD eventType, DWORD sessionId)
{
    const EventWork work = WorkForEvent(eventType);
    if (work == EventWork::None) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        auto queued = pending_.find(sessionId);
        if (queued != pending_.end()) {
            queued->second = work;
        } else if (pending_.size() < kQueueLimit) {
            pending_.emplace(sessionId, work);
            order_.push_back(sessionId);
        } else {
            // A reconcile refreshes and removes whatever the dropped events
            // asked for.
            order_.clear();
            pending_.clear();
            reconcileAsked_ = true;
        }
    }
    wake_.notify_one();
}

void Worker::RequestReconcile()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        reconcileAsked_ = true;
    }
    wake_.notify_one();
}

void Worker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock,
               [this] { return (order_.empty() && !reconcileAsked_ && !busy_) || !running_; });
}

size_t Worker::QueuedCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
}

std::chrono::steady_clock::time_point Worker::NextSweep()
{
    std::chrono::milliseconds interval = options_.sweepInterval;
    if (interval.count() <= 0) {
        interval = SweepIntervalFromPolicy();
    }
    // Up to a tenth either way, so that hosts started together do not sweep
    // together.
    const long long spread = std::max<long long>(interval.count() / 10, 1);
    std::uniform_int_distribution<long long> jitter(-spread, spread);
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(std::max<long long>(interval.count() + jitter(jitter_), 1));
}

void Worker::RunReconcile(ReconcileReason reason, ReconcileOutcome* outcome)
{
    try {
        // Never beside a `sync`: the wait for its lock ends with a stop.
        const registry_host::WriterLockHeld lock(kLockWait, &stopFlag_);
        const SessionSink sink = [this](const SessionOutcome& session) {
            NoteRetry(session);
            try {
                reporter_->SessionReconciled(session);
            } catch (...) {
            }
        };
        if (!lock.held() && lock.error() == 0) {
            *outcome = ReconcileOutcome();
            outcome->stopped = true;  // stopped before its first session
        } else if (reason == ReconcileReason::Sweep) {
            *outcome = Sweep(sink, &stopFlag_);
        } else {
            *outcome = Reconcile(sink, &stopFlag_);
        }
    } catch (...) {
        *outcome = ReconcileOutcome();
        outcome->stopped = stopFlag_.load();
        try {
            outcome->problems.push_back(WorkFailed(WTS_CURRENT_SESSION, "the reconcile"));
        } catch (...) {
        }
    }
    try {
        reporter_->ReconcileDone(*outcome, reason);
    } catch (...) {
    }
}

void Worker::NoteRetry(const SessionOutcome& outcome)
{
    const auto found = retries_.find(outcome.sessionId);
    const int attempt = found == retries_.end() ? 0 : found->second.attempt;
    if (!HasPassingFailure(outcome) || attempt >= options_.passingRetries) {
        if (found != retries_.end()) {
            retries_.erase(found);
        }
        return;
    }
    retries_[outcome.sessionId] = {attempt + 1,
                                   std::chrono::steady_clock::now() + RetryDelay(options_, attempt)};
}

std::chrono::steady_clock::time_point Worker::NextWake(
    std::chrono::steady_clock::time_point sweepAt)
{
    for (const auto& retry : retries_) {
        sweepAt = std::min(sweepAt, retry.second.due);
    }
    return sweepAt;
}

void Worker::RunEvent(DWORD sessionId, EventWork work)
{
    try {
        const registry_host::WriterLockHeld lock(kLockWait, &stopFlag_);
        if (!lock.held() && lock.error() == 0) {
            return;  // stopping: the next start reconciles
        }
        const SessionOutcome outcome =
            work == EventWork::Refresh ? RefreshSession(sessionId) : RemoveSession(sessionId);
        NoteRetry(outcome);
        reporter_->SessionDone(outcome);
    } catch (...) {
        try {
            SessionOutcome outcome;
            outcome.sessionId = sessionId;
            outcome.removed = work == EventWork::Remove;
            outcome.problems.push_back(WorkFailed(sessionId, "the session's work"));
            reporter_->SessionDone(outcome);
        } catch (...) {
        }
    }
}

void Worker::Run()
{
    try {
        reporter_->Started();
    } catch (...) {
    }
    // The start's reconcile, tried again while the sessions cannot be listed
    // (at boot the session manager may not answer yet).
    for (int attempt = 0;; ++attempt) {
        ReconcileOutcome outcome;
        RunReconcile(ReconcileReason::Start, &outcome);
        if (outcome.listed || outcome.stopped || attempt >= options_.startRetries) {
            break;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, RetryDelay(options_, attempt), [this] { return stopping_; })) {
            break;
        }
    }
    std::chrono::steady_clock::time_point sweepAt = NextSweep();

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        busy_ = false;
        if (order_.empty() && !reconcileAsked_) {
            idle_.notify_all();
        }
        const bool woken = wake_.wait_until(lock, NextWake(sweepAt), [this] {
            return stopping_ || reconcileAsked_ || !order_.empty();
        });
        if (stopping_) {
            break;
        }
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        const bool due = !woken && now >= sweepAt;
        if (!woken && !due) {
            // A retry's time: refreshed as an event would have it, unless an
            // event for the session is queued.
            const auto retry = std::find_if(retries_.begin(), retries_.end(), [&](const auto& entry) {
                return entry.second.due <= now;
            });
            if (retry != retries_.end()) {
                const DWORD sessionId = retry->first;
                if (pending_.count(sessionId) == 0) {
                    pending_.emplace(sessionId, EventWork::Refresh);
                    order_.push_back(sessionId);
                }
                retry->second.due = std::chrono::steady_clock::time_point::max();
            }
            continue;
        }
        busy_ = true;
        if (due || reconcileAsked_) {
            const ReconcileReason reason =
                reconcileAsked_ ? ReconcileReason::Requested : ReconcileReason::Sweep;
            // The reconcile does what the queued events ask, and more.
            reconcileAsked_ = false;
            order_.clear();
            pending_.clear();
            lock.unlock();
            ReconcileOutcome outcome;
            RunReconcile(reason, &outcome);
            sweepAt = NextSweep();
            lock.lock();
            continue;
        }
        const DWORD sessionId = order_.front();
        order_.pop_front();
        const auto queued = pending_.find(sessionId);
        const EventWork work = queued->second;
        pending_.erase(queued);
        lock.unlock();
        RunEvent(sessionId, work);
        lock.lock();
    }
    busy_ = false;
    lock.unlock();
    try {
        reporter_->Stopped();
    } catch (...) {
    }
    lock.lock();
    running_ = false;
    ended_.notify_all();
    idle_.notify_all();
}

DWORD WINAPI Worker::ControlHandler(DWORD control, DWORD eventType, LPVOID eventData,
                                    LPVOID context)
{
    Worker* worker = static_cast<Worker*>(context);
    switch (control) {
    case SERVICE_CONTROL_SESSIONCHANGE:
        if (eventData != NULL) {
            const WTSSESSION_NOTIFICATION* notification =
                static_cast<const WTSSESSION_NOTIFICATION*>(eventData);
            worker->Post(eventType, notification->dwSessionId);
        }
        return NO_ERROR;
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        if (worker->onStopRequest) {
            worker->onStopRequest();
        }
        return NO_ERROR;
    case AGENT_CONTROL_RECONCILE:
        worker->RequestReconcile();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace agent
