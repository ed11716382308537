// Test controls of the stand-in platform. Only tests, benchmarks and tools
// include this header; the store and the module never do.
//
// Every control is process-wide unless it says "calling thread". All of them
// return to their defaults with PlatformTest_Reset.
#ifndef PLATFORM_TEST_CONTROLS_H
#define PLATFORM_TEST_CONTROLS_H

#include "win32.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of access PlatformTest_DenyKeyAccess refuses.
#define PLATFORM_DENY_READ 1   // the calls that read the key: open it, query, enumerate
#define PLATFORM_DENY_WRITE 2  // the calls that change it: create it, set, delete

// The registry operations, one row each: the id by which the call record,
// PlatformTest_FailNextRegCall and PlatformTest_FailRegCallAfter name it, the
// call, and the kinds of access whose denial refuses it. Every one of them is
// recorded, can be failed, and (but for the close) is refused with
// ERROR_ACCESS_DENIED on a denied key: the key a path names (open, create,
// delete a key or a tree), or else the key of the handle.
//
// RegDeleteTreeW needs reading and writing of every key it deletes, as the
// handle it works through needs DELETE, KEY_ENUMERATE_SUB_KEYS and
// KEY_QUERY_VALUE: a denied key below the one named stops it there, after the
// subkeys enumerated before it were deleted.
#define PLATFORM_REG_OPERATIONS(OPERATION)                                                  \
    OPERATION(PLATFORM_REG_OPEN, 1, RegOpenKeyExW, PLATFORM_DENY_READ)                      \
    OPERATION(PLATFORM_REG_CREATE, 2, RegCreateKeyExW, PLATFORM_DENY_WRITE)                 \
    OPERATION(PLATFORM_REG_QUERY, 3, RegQueryValueExW, PLATFORM_DENY_READ)                  \
    OPERATION(PLATFORM_REG_SET, 4, RegSetValueExW, PLATFORM_DENY_WRITE)                     \
    OPERATION(PLATFORM_REG_DELETE, 5, RegDeleteValueW, PLATFORM_DENY_WRITE)                 \
    OPERATION(PLATFORM_REG_CLOSE, 6, RegCloseKey, 0)                                        \
    OPERATION(PLATFORM_REG_DELETE_KEY, 7, RegDeleteKeyW, PLATFORM_DENY_WRITE)               \
    OPERATION(PLATFORM_REG_DELETE_TREE, 8, RegDeleteTreeW,                                  \
              PLATFORM_DENY_READ | PLATFORM_DENY_WRITE)                                     \
    OPERATION(PLATFORM_REG_ENUM_KEY, 9, RegEnumKeyExW, PLATFORM_DENY_READ)                  \
    OPERATION(PLATFORM_REG_ENUM_VALUE, 10, RegEnumValueW, PLATFORM_DENY_READ)               \
    OPERATION(PLATFORM_REG_QUERY_INFO, 11, RegQueryInfoKeyW, PLATFORM_DENY_READ)
#define PLATFORM_REG_OPERATION_COUNT 11

#define PLATFORM_REG_OPERATION_ID(name, id, call, denied) name = id,
enum { PLATFORM_REG_OPERATIONS(PLATFORM_REG_OPERATION_ID) };
#undef PLATFORM_REG_OPERATION_ID

// Empties the registry and returns every control to its default: process
// session 0, no thread impersonating, no injected failure, no denied key, the
// call record off and empty, heap failures off. Fails (returns FALSE) while
// key handles are still open, leaving everything as it was.
PLATFORM_API BOOL PlatformTest_Reset(void);

// Session of the process, reported by ProcessIdToSessionId for
// GetCurrentProcessId().
PLATFORM_API void PlatformTest_SetProcessSessionId(DWORD sessionId);

// Calling thread: impersonate a client of the session, so that
// OpenThreadToken succeeds and its token reports that session; and revert.
PLATFORM_API void PlatformTest_ImpersonateSession(DWORD sessionId);
PLATFORM_API void PlatformTest_RevertToSelf(void);

// Make OpenThreadToken, GetTokenInformation(TokenSessionId) or
// ProcessIdToSessionId fail with the given code on every call, for every
// thread; 0 ends the failure. A failing OpenThreadToken fails even on a thread
// that impersonates. PLATFORM_FAIL_WITHOUT_ERROR fails the call and leaves the
// last error at 0, as a careless platform call might.
#define PLATFORM_FAIL_WITHOUT_ERROR 0xFFFFFFFFu
PLATFORM_API void PlatformTest_FailTokenOpen(DWORD errorCode);
PLATFORM_API void PlatformTest_FailTokenQuery(DWORD errorCode);
PLATFORM_API void PlatformTest_FailProcessQuery(DWORD errorCode);

// Deny read or write access on the key at keyPath (below HKEY_LOCAL_MACHINE,
// compared like any key name; the key need not exist). kinds is a mask of
// PLATFORM_DENY_READ and PLATFORM_DENY_WRITE; 0 lifts the denial. A denial
// reaches handles opened before it, too; only the key itself is denied, not
// its subkeys.
PLATFORM_API void PlatformTest_DenyKeyAccess(LPCWSTR keyPath, DWORD kinds);

// The next call of the given registry operation, by any thread, fails with
// errorCode and does nothing else; an output handle is set to NULL.
// Later calls behave normally. errorCode 0 cancels a pending failure.
// RegCloseKey is the exception: it returns errorCode but still closes the
// handle (when it is an open one), so that code under test sees the failure,
// a retried close gives ERROR_INVALID_HANDLE, and PlatformTest_Reset succeeds
// afterwards.
PLATFORM_API void PlatformTest_FailNextRegCall(DWORD operation, DWORD errorCode);
// The same, after callsToPass calls of the operation have passed: 1 fails the
// second call from now (for instance the read after a size query).
PLATFORM_API void PlatformTest_FailRegCallAfter(DWORD operation, DWORD callsToPass,
                                                DWORD errorCode);

// When set, every RegQueryValueExW that answers ERROR_MORE_DATA fills the
// caller's buffer with 0xA5 bytes, as the documentation allows, to catch code
// that relies on the buffer after that result.
PLATFORM_API void PlatformTest_ScribbleOnMoreData(BOOL enable);

// The call record: off by default (recording allocates). Each entry names the
// operation and the key path of the key it worked on, as given at open or
// create (for a handle-based operation, the path the handle was opened with).
PLATFORM_API void PlatformTest_RecordCalls(BOOL enable);
PLATFORM_API DWORD PlatformTest_CallCount(void);
// Entry index (0 = oldest): the operation, and the key path copied into
// keyPath (cchKeyPath units, cut and terminated). FALSE for an index past the
// end.
PLATFORM_API BOOL PlatformTest_GetCall(DWORD index, DWORD* pOperation, WCHAR* keyPath,
                                       DWORD cchKeyPath);
PLATFORM_API void PlatformTest_ClearCalls(void);

// The registry's order of two key or value names, the order RegEnumKeyExW
// lists subkeys in: negative when a comes first, 0 when they name the same
// key (they fold alike), positive when b comes first. For a tool that merges
// a file's keys with the registry's.
PLATFORM_API int PlatformTest_CompareNames(LPCWSTR a, DWORD cchA, LPCWSTR b, DWORD cchB);

// Number of key handles currently open (HKEY_LOCAL_MACHINE not counted).
PLATFORM_API DWORD PlatformTest_OpenKeyCount(void);
// Number of keys the registry holds, HKEY_LOCAL_MACHINE not counted: the
// keys of the tree, and deleted ones that an open handle to them or to one
// of their subkeys still holds.
PLATFORM_API DWORD PlatformTest_HeldKeyCount(void);

// The nth HeapAlloc from now (1 = the next one) returns NULL; 0 ends it.
// Only that one call fails.
PLATFORM_API void PlatformTest_FailAllocation(DWORD nth);
// Number of heap blocks allocated with HeapAlloc and not yet freed.
PLATFORM_API DWORD PlatformTest_LiveHeapBlocks(void);
// Number of HeapAlloc calls that returned a block since the last reset.
PLATFORM_API DWORD PlatformTest_HeapAllocCount(void);


// Remote Desktop Services sessions. There are none after a reset.
// PlatformTest_AddSession adds a session (or, for one that exists, sets its
// station name and state and keeps its answers); WTSEnumerateSessionsW lists
// the sessions by number. A class answers only once it is given its bytes:
// PlatformTest_SetSessionInfo stores cbData bytes of data for the class
// (NULL data takes the answer away); WTSQuerySessionInformationW hands out a
// copy, with a NUL unit appended for the text classes. Until then, and for a
// class that PlatformTest_FailSessionInfo fails (with errorCode, 0 ends it),
// the query fails; for a session that does not exist it fails with
// ERROR_CTX_WINSTATION_NOT_FOUND. WTS_CURRENT_SESSION stands for the
// process's session. FALSE for a control on a session that does not exist.
PLATFORM_API void PlatformTest_AddSession(DWORD sessionId, LPCWSTR winStationName, DWORD state);
PLATFORM_API BOOL PlatformTest_RemoveSession(DWORD sessionId);
PLATFORM_API BOOL PlatformTest_SetSessionInfo(DWORD sessionId, DWORD infoClass, const void* data,
                                              DWORD cbData);
PLATFORM_API BOOL PlatformTest_FailSessionInfo(DWORD sessionId, DWORD infoClass,
                                               DWORD errorCode);
// Makes the next WTSEnumerateSessionsW fail with errorCode (0 cancels).
PLATFORM_API void PlatformTest_FailNextSessionEnum(DWORD errorCode);
// Number of WTSQuerySessionInformationW calls since the last reset.
PLATFORM_API DWORD PlatformTest_SessionQueryCount(void);

// Delivers a session-change notification to a service's control handler as
// the service controller does: handler(SERVICE_CONTROL_SESSIONCHANGE,
// eventType, a WTSSESSION_NOTIFICATION for sessionId, context), on the
// calling thread. The handler's result.
PLATFORM_API DWORD PlatformTest_DeliverSessionChange(LPHANDLER_FUNCTION_EX handler,
                                                     LPVOID context, DWORD eventType,
                                                     DWORD sessionId);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_TEST_CONTROLS_H
