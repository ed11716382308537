// The stand-in for the Win32 services the store uses, for every target that is
// not Windows: the Win32 names, types, constants and error codes, so that the
// store compiles unchanged. Implemented by the tolvane_platform shared library,
// which plays the part of advapi32 and kernel32: an application, the module and
// the tests in one process share its registry, token state and last error.
//
// Only HKEY_LOCAL_MACHINE exists; any other root key gives
// ERROR_INVALID_HANDLE. Text is UTF-16 in char16_t units.
#ifndef PLATFORM_STANDIN_WIN32_H
#define PLATFORM_STANDIN_WIN32_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
// C11 names the UTF-16 unit type here; C++ has it built in.
#  include <uchar.h>
#endif

// Default visibility exports the function from the shared library even when the rest is built with
// hidden symbols. On Windows win32.h defines the same name as nothing.
#define PLATFORM_API __attribute__((visibility("default")))
#define WINAPI

// Fixed at 32 bits on purpose: unsigned long is 64 bits on many non-Windows targets, which would
// change sizeof(DWORD), struct layouts and the size of registry numbers.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Not wchar_t, which is usually 32 bits outside Windows. One unit is two bytes, which matters
// wherever an interface counts bytes instead of units.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef DWORD REGSAM;
// HKEY__ stays an incomplete type, so the compiler rejects a HANDLE passed as an HKEY in C++,
// where void* does not convert implicitly.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

#define TRUE 1
#define FALSE 0
// The prefix is pasted on, so the argument must already be a literal: TEXT('0') gives u'0', but
// the name of a macro would be pasted unexpanded. An outer macro may pass #Name, because that has
// become a literal by the time TEXT is expanded.
#define TEXT(s) u##s

#define S_OK ((HRESULT)0)
// Success is decided by the sign, so positive codes succeed as well as S_OK. The cast to the
// signed type is needed: an unsigned argument would never compare below 0.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// These constants have type long, while most callers hold codes in a DWORD. Cast them when both
// meet in a conditional expression, as LastErrorOfFailedCall does, to keep the result a DWORD.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_BAD_LENGTH 24L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_MORE_DATA 234L
#define ERROR_NOACCESS 998L
// GetCallerSessionId depends on this exact code: it alone means that the thread does not
// impersonate, and permits the fallback to the process's session.
#define ERROR_NO_TOKEN 1008L
#define ERROR_KEY_DELETED 1018L
#define ERROR_BAD_IMPERSONATION_LEVEL 1346L
#define ERROR_INTERNAL_ERROR 1359L

// A reserved handle value, not a pointer to follow. Going through LONG makes it negative, so a
// 64-bit target sign-extends it to 0xFFFFFFFF80000002, as Windows does.
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define DELETE 0x00010000
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// The two WOW64 flags are combined with the access rights in samDesired, but on Windows they
// choose the registry view and grant nothing.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// Query, enumerate and notify (0x0001 + 0x0008 + 0x0010 = 0x0019) plus the standard read right
// 0x20000.
#define KEY_READ 0x20019
// Set value and create subkey (0x0002 + 0x0004) plus 0x20000. It lacks KEY_QUERY_VALUE, so code
// that also reads through the handle must ask for that right too.
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_SESSIONID 0x0100

#define HEAP_ZERO_MEMORY 0x00000008

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenSessionId = 12
} TOKEN_INFORMATION_CLASS;


// Remote Desktop Services (wtsapi32) and the service control handler
// (advapi32): what the session agent uses.
typedef uint16_t USHORT;
typedef void* PVOID;
typedef struct HWND__* HWND;
// For SERVICE_CONTROL_SESSIONCHANGE, dwEventType holds one of the WTS_ event codes below and
// lpEventData points to a WTSSESSION_NOTIFICATION. Check dwControl before casting lpEventData.
typedef DWORD(WINAPI* LPHANDLER_FUNCTION_EX)(DWORD dwControl, DWORD dwEventType,
                                             LPVOID lpEventData, LPVOID lpContext);

#define NO_ERROR 0L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_CTX_WINSTATION_NOT_FOUND 7022L

#define WTS_CURRENT_SERVER_HANDLE ((HANDLE)NULL)
// The cast wraps -1 to 0xFFFFFFFF, so comparisons with a DWORD session number work without a sign
// mismatch.
#define WTS_CURRENT_SESSION ((DWORD)-1)

// The class decides what the returned buffer holds: text, a number or one of the structs below.
// The numbers are explicit because the test controls take the class as a plain DWORD.
typedef enum _WTS_INFO_CLASS {
    WTSInitialProgram = 0,
    WTSApplicationName = 1,
    WTSWorkingDirectory = 2,
    WTSOEMId = 3,
    WTSSessionId = 4,
    WTSUserName = 5,
    WTSWinStationName = 6,
    WTSDomainName = 7,
    WTSConnectState = 8,
    WTSClientBuildNumber = 9,
    WTSClientName = 10,
    WTSClientDirectory = 11,
    WTSClientProductId = 12,
    WTSClientHardwareId = 13,
    WTSClientAddress = 14,
    WTSClientDisplay = 15,
    WTSClientProtocolType = 16,
    WTSIdleTime = 17,
    WTSLogonTime = 18,
    WTSIncomingBytes = 19,
    WTSOutgoingBytes = 20,
    WTSIncomingFrames = 21,
    WTSOutgoingFrames = 22,
    WTSClientInfo = 23,
    WTSSessionInfo = 24
} WTS_INFO_CLASS;

// Values follow from position, counting from 0: WTSActive is 0, WTSDisconnected 4 and WTSInit 9.
// Inserting or reordering a state would change the numbers of those after it.
typedef enum _WTS_CONNECTSTATE_CLASS {
    WTSActive,
    WTSConnected,
    WTSConnectQuery,
    WTSShadow,
    WTSDisconnected,
    WTSIdle,
    WTSListen,
    WTSReset,
    WTSDown,
    WTSInit
} WTS_CONNECTSTATE_CLASS;

// The name is only pointed to. Copy it if it is needed after the array has gone to WTSFreeMemory.
typedef struct _WTS_SESSION_INFOW {
    DWORD SessionId;
    LPWSTR pWinStationName;
    WTS_CONNECTSTATE_CLASS State;
} WTS_SESSION_INFOW, *PWTS_SESSION_INFOW;

typedef struct _WTS_CLIENT_ADDRESS {
    DWORD AddressFamily;
    BYTE Address[20];
} WTS_CLIENT_ADDRESS, *PWTS_CLIENT_ADDRESS;

typedef struct _WTS_CLIENT_DISPLAY {
    DWORD HorizontalResolution;
    DWORD VerticalResolution;
    DWORD ColorDepth;
} WTS_CLIENT_DISPLAY, *PWTS_CLIENT_DISPLAY;

#define MAX_PATH 260
// These lengths leave out the terminator, so the arrays below add one: CLIENTNAME_LENGTH 20 gives
// 21 units, 42 bytes.
#define USERNAME_LENGTH 20
#define CLIENTNAME_LENGTH 20
#define CLIENTADDRESS_LENGTH 30
#define DOMAIN_LENGTH 17

// Answers are handed out as raw bytes, so field order, widths and padding are part of the
// interface. The five leading texts take 582 units, 1164 bytes; EncryptionLevel sits at 1164, and
// three padding bytes put ClientAddressFamily at 1168.
typedef struct _WTSCLIENTW {
    WCHAR ClientName[CLIENTNAME_LENGTH + 1];
    WCHAR Domain[DOMAIN_LENGTH + 1];
    WCHAR UserName[USERNAME_LENGTH + 1];
    WCHAR WorkDirectory[MAX_PATH + 1];
    WCHAR InitialProgram[MAX_PATH + 1];
    BYTE EncryptionLevel;
    ULONG ClientAddressFamily;
    USHORT ClientAddress[CLIENTADDRESS_LENGTH + 1];
    USHORT HRes;
    USHORT VRes;
    USHORT ColorDepth;
    WCHAR ClientDirectory[MAX_PATH + 1];
    ULONG ClientBuildNumber;
    ULONG ClientHardwareId;
    USHORT ClientProductId;
    USHORT OutBufCountHost;
    USHORT OutBufCountClient;
    USHORT OutBufLength;
    WCHAR DeviceId[MAX_PATH + 1];
} WTSCLIENTW, *PWTSCLIENTW;

// Session-change notifications, as a service's control handler receives them.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005
#define SERVICE_CONTROL_SESSIONCHANGE 0x0000000E

#define WTS_CONSOLE_CONNECT 0x1
#define WTS_CONSOLE_DISCONNECT 0x2
#define WTS_REMOTE_CONNECT 0x3
#define WTS_REMOTE_DISCONNECT 0x4
#define WTS_SESSION_LOGON 0x5
#define WTS_SESSION_LOGOFF 0x6
#define WTS_SESSION_LOCK 0x7
#define WTS_SESSION_UNLOCK 0x8
#define WTS_SESSION_REMOTE_CONTROL 0x9
#define WTS_SESSION_CREATE 0xa
#define WTS_SESSION_TERMINATE 0xb

// Read dwSessionId inside the handler and pass on the number, not this pointer, if the work
// continues after the handler returns.
typedef struct tagWTSSESSION_NOTIFICATION {
    DWORD cbSize;
    DWORD dwSessionId;
} WTSSESSION_NOTIFICATION, *PWTSSESSION_NOTIFICATION;

#ifdef __cplusplus
extern "C" {
#endif

// Registry (advapi32).
PLATFORM_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions,
                                          REGSAM samDesired, PHKEY phkResult);
PLATFORM_API LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved,
                                            LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                                            LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                            PHKEY phkResult, LPDWORD lpdwDisposition);
// lpcbData is in bytes and works both ways: buffer size in, data size out. A NULL lpData asks only
// for the size. The value may grow before the second call, so that call can still give
// ERROR_MORE_DATA, after which the buffer's contents must not be used.
PLATFORM_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// cbData counts bytes and, for text, should include the terminator: u"ab" is 6 bytes.
PLATFORM_API LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved,
                                           DWORD dwType, const BYTE* lpData, DWORD cbData);
PLATFORM_API LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
PLATFORM_API LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Each handle obtained by open or create is closed once. PlatformTest_Reset refuses to run while
// one is still open.
PLATFORM_API LSTATUS WINAPI RegCloseKey(HKEY hKey);
// Enumeration and key deletion. Subkeys and values are enumerated in the
// order of their names compared without case; the stand-in keeps no classes,
// security descriptors or write times (class lengths and times come back 0).
PLATFORM_API LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName,
                                          LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                                          LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// lpcchValueName counts units and lpcbData bytes; both are overwritten, so set them again before
// each call. Deleting while enumerating shifts the indexes: with a, b and c, removing index 0
// moves b there, and asking for index 1 next skips it.
PLATFORM_API LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                          LPDWORD lpcchValueName, LPDWORD lpReserved,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Despite their cb prefix, the maximum name lengths are in units without the terminator, so a name
// buffer needs one more. The maximum value length is in bytes.
PLATFORM_API LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass,
                                             LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                             LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                             LPDWORD lpcbMaxValueLen,
                                             LPDWORD lpcbSecurityDescriptor,
                                             PFILETIME lpftLastWriteTime);
PLATFORM_API LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Thread token and process session (advapi32, kernel32).
PLATFORM_API HANDLE WINAPI GetCurrentThread(void);
PLATFORM_API DWORD WINAPI GetCurrentProcessId(void);
// A token obtained here must go back through CloseHandle on every path, including the one where
// GetTokenInformation fails.
PLATFORM_API BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                                         PHANDLE TokenHandle);
PLATFORM_API BOOL WINAPI GetTokenInformation(HANDLE TokenHandle,
                                             TOKEN_INFORMATION_CLASS TokenInformationClass,
                                             LPVOID TokenInformation, DWORD TokenInformationLength,
                                             PDWORD ReturnLength);
PLATFORM_API BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);

// Process heap (kernel32).
PLATFORM_API HANDLE WINAPI GetProcessHeap(void);
// Returns NULL on failure. The contents are undefined unless HEAP_ZERO_MEMORY is given, and the
// block goes back through HeapFree with the same heap.
PLATFORM_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
PLATFORM_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

// Thread last-error slot (kernel32).
PLATFORM_API DWORD WINAPI GetLastError(void);
PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);


// Remote Desktop Services sessions (wtsapi32). Sessions exist only through
// the test controls; hServer must be WTS_CURRENT_SERVER_HANDLE. Buffers come
// from the process heap and go back with WTSFreeMemory.
PLATFORM_API BOOL WINAPI WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version,
                                               PWTS_SESSION_INFOW* ppSessionInfo,
                                               DWORD* pCount);
// ppBuffer is typed as text for all classes; cast it to suit the class and check pBytesReturned,
// which counts bytes, before reading a struct from it.
PLATFORM_API BOOL WINAPI WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId,
                                                     WTS_INFO_CLASS WTSInfoClass,
                                                     LPWSTR* ppBuffer, DWORD* pBytesReturned);
PLATFORM_API void WINAPI WTSFreeMemory(PVOID pMemory);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_STANDIN_WIN32_H
