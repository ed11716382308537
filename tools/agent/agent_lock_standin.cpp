// The agent's lock on the stand-in: the process's own.
#include "tools/agent/agent_lock.h"

#include <mutex>

namespace agent {

namespace {

std::recursive_timed_mutex g_lock;

}  // namespace

bool TryTakeAgentLock(std::chrono::milliseconds wait, unsigned long* error)
{
    *error = 0;
    return g_lock.try_lock_for(wait);
}

void ReleaseAgentLock()
{
    g_lock.unlock();
}

}  // namespace agent
