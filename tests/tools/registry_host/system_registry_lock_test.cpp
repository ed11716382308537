// On Windows a command that changes the registry holds the writers' lock the
// session agent holds while it works: it waits for the agent (up to its
// limit, then fails with nothing changed), holds the lock until the registry
// is closed, and a reader never waits.
#include "tools/registry_host/registry_host.h"
#include "tools/registry_host/writer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

// Whether another thread (as another process would) can take the lock now.
bool AnotherCanTakeTheLock()
{
    bool taken = false;
    std::thread other([&taken] {
        unsigned long error = 0;
        taken = registry_host::TakeWriterLock(milliseconds(50), nullptr, &error);
        if (taken) {
            registry_host::ReleaseWriterLock();
        }
    });
    other.join();
    return taken;
}

TEST(SystemRegistryLock, AChangeWaitsForTheAgentAndHoldsTheLockUntilClosed)
{
    // The agent's thread, as the service's in its own process.
    std::atomic<int> agentHolds{-1};  // unknown yet, then 0 or 1
    std::atomic<bool> agentDone{false};
    std::thread agent([&] {
        unsigned long error = 0;
        const bool taken = registry_host::TakeWriterLock(milliseconds(0), nullptr, &error);
        agentHolds = taken ? 1 : 0;
        while (!agentDone) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        if (taken) {
            registry_host::ReleaseWriterLock();
        }
    });
    while (agentHolds < 0) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (agentHolds != 1) {
        agentDone = true;
        agent.join();
        FAIL() << "the agent's thread could not take the lock";
    }

    registry_host::HostOptions options;
    options.waitSeconds = 0.2;
    const auto asked = std::chrono::steady_clock::now();
    try {
        registry_host::OpenRegistry(options, true);
        ADD_FAILURE() << "a change did not wait for the agent";
    } catch (const registry_host::HostError& error) {
        EXPECT_EQ(error.status, cli::kExitFailure);
        EXPECT_NE(error.message.find("the session agent kept working on the records"),
                  std::string::npos)
            << error.message;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - asked, milliseconds(150));
    registry_host::CloseRegistry();

    // A reader does not wait for the agent.
    EXPECT_NO_THROW(registry_host::OpenRegistry(options, false));
    registry_host::CloseRegistry();

    agentDone = true;
    agent.join();
    registry_host::OpenRegistry(options, true);
    EXPECT_FALSE(AnotherCanTakeTheLock()) << "the change does not hold the lock";
    registry_host::CloseRegistry();
    EXPECT_TRUE(AnotherCanTakeTheLock()) << "closing the registry kept the lock";
}

}  // namespace
