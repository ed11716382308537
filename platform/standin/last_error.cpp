// The thread's last-error slot.
#include "platform/standin/standin_internal.h"

namespace {

thread_local DWORD t_lastError = 0;

}  // namespace

extern "C" {

DWORD GetLastError(void)
{
    return t_lastError;
}

void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

}  // extern "C"
