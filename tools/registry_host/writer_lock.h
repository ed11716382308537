// The lock the writers of the session records share, so that no two work on
// them at once: the agent's service holds it for each session's work and
// for each reconcile, the agent's `sync` for its whole run, and on Windows a
// sessinfo command that changes the registry while it runs (OpenRegistry
// to CloseRegistry). On Windows it is the named mutex Global\TolvaneAgent,
// seen by every session's processes; on the stand-in, where there is no
// service and every writer holds the hive's own lock, it is the process's,
// which keeps the agent's worker and a foreground refresh apart. Taken again
// by the thread that holds it, it nests, as a Windows mutex does.
#ifndef TOOLS_REGISTRY_HOST_WRITER_LOCK_H
#define TOOLS_REGISTRY_HOST_WRITER_LOCK_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace registry_host {

// Takes the lock, waiting at most limit; with stop, the wait ends early once
// *stop is set. false when the lock was not taken (or could not be made: on
// Windows GetLastError's code is in *error, else 0).
bool TakeWriterLock(std::chrono::milliseconds limit, const std::atomic<bool>* stop,
                   unsigned long* error);
// Releases one taking of the lock, on the thread that took it.
void ReleaseWriterLock();

// One platform's attempt: waits at most wait; false when not taken, with the
// error (else 0) when the lock could not be made or waited for.
bool TryTakeWriterLock(std::chrono::milliseconds wait, unsigned long* error);

// The lock held for a scope.
class WriterLockHeld {
public:
    WriterLockHeld(std::chrono::milliseconds limit, const std::atomic<bool>* stop)
        : held_(TakeWriterLock(limit, stop, &error_))
    {
    }
    ~WriterLockHeld()
    {
        if (held_) {
            ReleaseWriterLock();
        }
    }
    WriterLockHeld(const WriterLockHeld&) = delete;
    WriterLockHeld& operator=(const WriterLockHeld&) = delete;

    bool held() const { return held_; }
    unsigned long error() const { return error_; }

private:
    unsigned long error_ = 0;
    bool held_;
};

// A foreground command's take: at once when the lock is free; else
// waitingNote goes to standard error (cli::Note) and the wait lasts at most
// waitSeconds. The lock is not held when it could not be made or opened
// (error() says why) or was not free in time (error() 0).
std::unique_ptr<WriterLockHeld> TakeWriterLockOrWait(double waitSeconds,
                                                     const std::string& waitingNote);

}  // namespace registry_host

#endif  // TOOLS_REGISTRY_HOST_WRITER_LOCK_H
