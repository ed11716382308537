// The lock that `sync` and the service share, so that the two never work on
// the records at once: the service holds it for each session's work and for
// each reconcile, `sync` for its whole run. On Windows it is the named mutex
// Global\TolvaneAgent, seen by every session's processes; on the stand-in,
// where there is no service and `sync` holds the hive's own lock, it is the
// process's, which keeps the worker and a foreground refresh apart. Taken
// again by the thread that holds it, it nests, as a Windows mutex does.
#ifndef TOOLS_AGENT_AGENT_LOCK_H
#define TOOLS_AGENT_AGENT_LOCK_H

#include <atomic>
#include <chrono>

namespace agent {

// Takes the lock, waiting at most limit; with stop, the wait ends early once
// *stop is set. false when the lock was not taken (or could not be made: on
// Windows GetLastError's code is in *error, else 0).
bool TakeAgentLock(std::chrono::milliseconds limit, const std::atomic<bool>* stop,
                   unsigned long* error);
// Releases one taking of the lock, on the thread that took it.
void ReleaseAgentLock();

// One platform's attempt: waits at most wait; false when not taken, with the
// error (else 0) when the lock could not be made or waited for.
bool TryTakeAgentLock(std::chrono::milliseconds wait, unsigned long* error);

// The lock held for a scope.
class AgentLockHeld {
public:
    AgentLockHeld(std::chrono::milliseconds limit, const std::atomic<bool>* stop)
        : held_(TakeAgentLock(limit, stop, &error_))
    {
    }
    ~AgentLockHeld()
    {
        if (held_) {
            ReleaseAgentLock();
        }
    }
    AgentLockHeld(const AgentLockHeld&) = delete;
    AgentLockHeld& operator=(const AgentLockHeld&) = delete;

    bool held() const { return held_; }
    unsigned long error() const { return error_; }

private:
    unsigned long error_ = 0;
    bool held_;
};

}  // namespace agent

#endif  // TOOLS_AGENT_AGENT_LOCK_H
