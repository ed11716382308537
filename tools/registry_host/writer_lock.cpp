// The writers' lock: the wait, in slices that look at the stop flag; taking
// and releasing are each platform's (writer_lock_windows.cpp,
// writer_lock_standin.cpp).
#include "tools/registry_host/writer_lock.h"

#include "tools/cli/cli.h"

#include <algorithm>

namespace registry_host {

namespace {

// How often a wait looks at its stop flag.
const std::chrono::milliseconds kStopPoll{50};

}  // namespace

bool TakeWriterLock(std::chrono::milliseconds limit, const std::atomic<bool>* stop,
                   unsigned long* error)
{
    *error = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stop != nullptr && stop->load()) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (TryTakeWriterLock(std::max(std::chrono::milliseconds(0), std::min(left, kStopPoll)),
                             error)) {
            return true;
        }
        if (*error != 0 || left <= kStopPoll) {
            return false;
        }
    }
}

std::unique_ptr<WriterLockHeld> TakeWriterLockOrWait(double waitSeconds,
                                                     const std::string& waitingNote)
{
    auto lock = std::make_unique<WriterLockHeld>(std::chrono::milliseconds(0), nullptr);
    if (lock->held() || lock->error() != 0) {
        return lock;
    }
    cli::Note(waitingNote);
    const auto limit = std::chrono::milliseconds(static_cast<long long>(waitSeconds * 1000));
    return std::make_unique<WriterLockHeld>(limit, nullptr);
}

}  // namespace registry_host
