// Public interface of the tolvane module, for applications running inside a
// remote session.
//
//   Tolvane_GetSerialNumber: the hardware id of the client device connected
//     to the caller's session (the session of the calling thread's
//     impersonation token, else of the process), or 0 when it cannot be found.
//   Tolvane_GetSerialNumber2: not supported; returns 0 and sets the thread's
//     last error to ERROR_NOT_SUPPORTED (50). Its argument is ignored.
//
// Windows exports them undecorated, Tolvane_GetSerialNumber2 at ordinal 1 and
// Tolvane_GetSerialNumber at ordinal 2.
#ifndef TOLVANE_H
#define TOLVANE_H

// An application on Windows needs only the system's types; the module and
// the builds over the stand-in take them from the platform layer.
#if defined(_WIN32) && !defined(TOLVANE_BUILDING_MODULE)
#  include <windows.h>
#else
#  include "platform/win32.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(TOLVANE_BUILDING_MODULE)
#  define TOLVANE_API
#elif defined(_WIN32)
#  define TOLVANE_API __declspec(dllimport)
#else
#  define TOLVANE_API __attribute__((visibility("default")))
#endif

TOLVANE_API DWORD WINAPI Tolvane_GetSerialNumber(void);
TOLVANE_API DWORD WINAPI Tolvane_GetSerialNumber2(DWORD reserved);

// Types for callers that find the functions at run time.
typedef DWORD(WINAPI* TOLVANE_GET_SERIAL_NUMBER)(void);
typedef DWORD(WINAPI* TOLVANE_GET_SERIAL_NUMBER2)(DWORD);

#ifdef __cplusplus
}
#endif

#endif  // TOLVANE_H
