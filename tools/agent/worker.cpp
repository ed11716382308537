// The worker thread and the control handler.
#include "tools/agent/worker.h"

namespace agent {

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

Worker::Worker(Reporter* reporter) : reporter_(reporter)
{
}

Worker::~Worker()
{
    Stop();
}

void Worker::Start()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        // Set before the thread exists, so that a WaitIdle right after Start waits for the
        // reconcile and does not find an empty, idle worker.
        busy_ = true;  // the reconcile
    }
    thread_ = std::thread([this] { Run(); });
}

void Worker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    // Not joinable when the thread was not started or has already been joined, so the destructor
    // may follow an explicit Stop.
    if (thread_.joinable()) {
        thread_.join();
    }
    idle_.notify_all();
}

void Worker::Post(DWORD eventType, DWORD sessionId)
{
    const EventWork work = WorkForEvent(eventType);
    if (work == EventWork::None) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a stop no thread would take the event, and it would stay queued into the next
        // Start.
        if (stopping_) {
            return;
        }
        queue_.push_back({work, sessionId});
    }
    wake_.notify_one();
}

void Worker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a thread to wait for, nothing would empty the queue, so the wait ends at once.
    idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !thread_.joinable(); });
}

size_t Worker::QueuedCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void Worker::Run()
{
    reporter_->Started();
    reporter_->ReconcileDone(Reconcile());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        busy_ = false;
        if (queue_.empty()) {
            idle_.notify_all();
        }
        // The wait gives up the mutex while it sleeps, which lets Post queue and WaitIdle look at
        // busy_.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            break;
        }
        const Event event = queue_.front();
        queue_.pop_front();
        busy_ = true;
        // The work runs unlocked, so that Post on the handler's thread does not wait for a session
        // to be read.
        lock.unlock();
        // A failure is reported and the next event taken: nothing here
        // throws but allocation, and that ends only this event's work.
        try {
            if (event.work == EventWork::Refresh) {
                reporter_->SessionDone(RefreshSession(event.sessionId));
            } else {
                reporter_->SessionDone(RemoveSession(event.sessionId));
            }
        } catch (const std::exception&) {
            SessionOutcome outcome;
            outcome.sessionId = event.sessionId;
            outcome.problems.push_back({ProblemKind::RecordWrite, event.sessionId,
                                        "the session's work", ERROR_NOT_ENOUGH_MEMORY});
            reporter_->SessionDone(outcome);
        }
        lock.lock();
    }
    busy_ = false;
    lock.unlock();
    idle_.notify_all();
    reporter_->Stopped();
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
        // The callback runs on the handler's thread; the worker thread is not joined here.
        if (worker->onStopRequest) {
            worker->onStopRequest();
        }
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace agent
