// The writers' lock on Windows: the named mutex Global\TolvaneAgent, made by
// whichever of its takers comes first (the service, `sync`, sessinfo). A mutex whose holder
// ended without releasing it (WAIT_ABANDONED) is taken: the records are
// written value by value, so what the holder left is still consistent.
#include "tools/registry_host/writer_lock.h"

#include "platform/win32.h"

#include <mutex>

namespace registry_host {

namespace {

HANDLE g_mutex = NULL;
DWORD g_mutexError = ERROR_SUCCESS;
std::once_flag g_made;
const WCHAR kMutexName[] = L"Global\\TolvaneAgent";

}  // namespace

bool TryTakeWriterLock(std::chrono::milliseconds wait, unsigned long* error)
{
    *error = 0;
    std::call_once(g_made, [] {
        g_mutex = CreateMutexW(NULL, FALSE, kMutexName);
        // Made by the service, the mutex grants an administrator less than
        // the full access CreateMutexW asks for an existing one; waiting
        // and releasing need only SYNCHRONIZE.
        if (g_mutex == NULL && GetLastError() == ERROR_ACCESS_DENIED) {
            g_mutex = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
        }
        g_mutexError = g_mutex == NULL ? GetLastError() : ERROR_SUCCESS;
    });
    if (g_mutex == NULL) {
        *error = g_mutexError;
        return false;
    }
    const DWORD waited = WaitForSingleObject(g_mutex, static_cast<DWORD>(wait.count()));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        return true;
    }
    if (waited == WAIT_FAILED) {
        *error = GetLastError();
    }
    return false;
}

void ReleaseWriterLock()
{
    ReleaseMutex(g_mutex);
}

}  // namespace registry_host
