// The registry on Windows: the system's own, 64-bit view, as the module reads
// it. Nothing is loaded or saved, and there is no hive file to name. A change
// holds the writers' lock while it runs, so that it never lands between the
// session agent's read of a value and its write.
#include "tools/registry_host/registry_host.h"

#include "tools/registry_host/writer_lock.h"

#include <windows.h>

#include <memory>

namespace registry_host {

namespace {

std::unique_ptr<WriterLockHeld> g_writerLock;

// Waits for the agent when it is working on the records. A lock that cannot
// be made or opened (a user the service's mutex does not let in) is not
// waited for: the change then stands or falls on its own access to the
// registry.
void TakeTheWritersLock(double waitSeconds)
{
    g_writerLock = TakeWriterLockOrWait(
        waitSeconds, "waiting for the session agent, which is working on the records");
    if (g_writerLock->held() || g_writerLock->error() != 0) {
        return;
    }
    g_writerLock.reset();
    throw HostError{cli::kExitFailure,
                    "the session agent kept working on the records for " +
                        std::to_string(static_cast<long long>(waitSeconds)) +
                        " seconds; nothing was changed (try again)"};
}

}  // namespace

const char* HiveOptionHelp()
{
    return nullptr;
}

void OpenRegistry(const HostOptions& options, bool forWriting)
{
    if (forWriting) {
        TakeTheWritersLock(options.waitSeconds);
    }
}

void SaveRegistry()
{
}

bool SaveRegistryIfChanged()
{
    return false;
}

void CloseRegistry()
{
    g_writerLock.reset();
}

std::string RegistryInUse()
{
    // The tools open HKEY_LOCAL_MACHINE with KEY_WOW64_64KEY: the 64-bit view
    // on 64-bit Windows, from a 32-bit build too. 32-bit Windows ignores the
    // flag: it has the one view, which is not called 64-bit.
#if !defined(_WIN64)
    BOOL underWow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &underWow64) || !underWow64) {
        return "the system registry (HKEY_LOCAL_MACHINE; 32-bit Windows has one view)";
    }
#endif
    return "the system registry (HKEY_LOCAL_MACHINE, 64-bit view)";
}

}  // namespace registry_host
