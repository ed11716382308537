// The service's states around the worker.
#include "tools/agent/service_shell.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace agent {

namespace {

// The stop or shutdown control, from the handler's thread to the service's.
struct StopSignal {
    std::mutex mutex;
    std::condition_variable asked;
    bool set = false;
};

constexpr std::chrono::milliseconds kStartHint{30000};

}  // namespace

ServiceEnd RunServiceShell(ServiceHost* host, Worker* worker, const StopTimes& times)
{
    // Shared with the handler, which the service controller may still call
    // after this function returns.
    const std::shared_ptr<StopSignal> signal = std::make_shared<StopSignal>();
    worker->onStopRequest = [signal] {
        {
            std::lock_guard<std::mutex> lock(signal->mutex);
            signal->set = true;
        }
        signal->asked.notify_all();
    };
    StopSignal& stop = *signal;
    if (!host->RegisterHandler(worker)) {
        return ServiceEnd::NotRegistered;
    }
    DWORD checkPoint = 1;
    host->Report(ServiceState::StartPending, checkPoint, kStartHint, NO_ERROR);
    try {
        worker->Start();
    } catch (...) {
        host->Report(ServiceState::Stopped, 0, std::chrono::milliseconds(0), kStartFailed);
        return ServiceEnd::StartFailed;
    }
    host->Report(ServiceState::Running, 0, std::chrono::milliseconds(0), NO_ERROR);
    {
        std::unique_lock<std::mutex> lock(stop.mutex);
        stop.asked.wait(lock, [&stop] { return stop.set; });
    }
    checkPoint = 1;
    host->Report(ServiceState::StopPending, checkPoint, times.waitHint, NO_ERROR);
    worker->RequestStop();
    const auto deadline = std::chrono::steady_clock::now() + times.limit;
    ServiceEnd end = ServiceEnd::Stopped;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end = ServiceEnd::TimedOut;
            break;
        }
        if (worker->WaitStopped(std::min(left, times.checkPointEvery))) {
            break;
        }
        host->Report(ServiceState::StopPending, ++checkPoint, times.waitHint, NO_ERROR);
    }
    host->Report(ServiceState::Stopped, 0, std::chrono::milliseconds(0),
                 end == ServiceEnd::TimedOut ? kStopTimedOut : NO_ERROR);
    return end;
}

}  // namespace agent
