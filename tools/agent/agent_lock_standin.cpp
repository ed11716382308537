// The agent's lock on the stand-in: the process's own.
#include "tools/agent/agent_lock.h"

#include <algorithm>
#include <mutex>

namespace agent {

namespace {

std::recursive_timed_mutex g_lock;

// How often a wait looks at its stop flag.
const std::chrono::milliseconds kStopPoll{50};

}  // namespace

bool TakeAgentLock(std::chrono::milliseconds limit, const std::atomic<bool>* stop,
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
        if (g_lock.try_lock_for(std::max(std::chrono::milliseconds(0), std::min(left, kStopPoll)))) {
            return true;
        }
        if (left <= kStopPoll) {
            return false;
        }
    }
}

void ReleaseAgentLock()
{
    g_lock.unlock();
}

}  // namespace agent
