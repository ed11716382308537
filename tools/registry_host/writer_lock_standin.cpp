// The writers' lock on the stand-in: the process's own. It nests for the
// thread that holds it, as a Windows mutex does. Written over a plain mutex
// and a condition variable rather than std::recursive_timed_mutex, whose
// timed wait goes through a pthread call the thread sanitizer does not see,
// so that it then reports each release as one of a lock never taken.
#include "tools/registry_host/writer_lock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace registry_host {

namespace {

std::mutex g_guard;
std::condition_variable g_released;
std::thread::id g_owner;
unsigned g_depth = 0;

}  // namespace

bool TryTakeWriterLock(std::chrono::milliseconds wait, unsigned long* error)
{
    *error = 0;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(g_guard);
    if (g_depth > 0 && g_owner == self) {
        ++g_depth;
        return true;
    }
    if (!g_released.wait_for(guard, wait, [] { return g_depth == 0; })) {
        return false;
    }
    g_owner = self;
    g_depth = 1;
    return true;
}

void ReleaseWriterLock()
{
    std::lock_guard<std::mutex> guard(g_guard);
    if (g_depth == 0 || g_owner != std::this_thread::get_id()) {
        return;
    }
    if (--g_depth == 0) {
        g_owner = std::thread::id();
        g_released.notify_all();
    }
}

}  // namespace registry_host
