// The module's two exported functions.
#include "exports/tolvane.h"
#include "session_store/session_info.h"

extern "C" DWORD WINAPI Tolvane_GetSerialNumber(void)
{
    DWORD result = 0;
    DWORD sessionId = 0;
    if (GetCallerSessionId(&sessionId) != ERROR_SUCCESS) {
        return 0;
    }
    // An explicit session, so that it is not resolved a second time. A
    // missing value leaves the built-in 0, the same answer as a stored 0.
    DWORD source = VALUE_SOURCE_PRIMARY;
    SessionInfo_GetClientHardwareId(sessionId, &result, &source);
    return result;
}

extern "C" DWORD WINAPI Tolvane_GetSerialNumber2(DWORD /*reserved*/)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}
