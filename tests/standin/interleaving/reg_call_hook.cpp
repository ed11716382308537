/*
 * Runs an installed function after each registry call that goes through the six wrappers below. A
 * wrapper looks up the next definition of its own name once, forwards its arguments to it, and
 * passes the status to AfterCall, which runs the hook and returns that status unchanged.
 * SetRegCallHook installs the hook and restarts the count that the hook receives as its index.
 */
#include "standin/interleaving/reg_call_hook.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/test_controls.h"

namespace {

RegCallHook g_hook;
DWORD g_index = 0;
// Set while the hook runs on this thread. Registry calls made by the hook come back through these
// wrappers and would otherwise run it again and use up indexes.
thread_local bool t_inHook = false;

// The stand-in's definition of a function this program also defines.
template <typename Function>
Function* Next(const char* name)
{
    // RTLD_NEXT searches only the objects after this one in the lookup order. A default lookup
    // could find the wrapper itself, which would then call itself without end.
    void* address = dlsym(RTLD_NEXT, name);
    if (address == NULL) {
        fprintf(stderr, "the stand-in has no %s\n", name);
        abort();
    }
    return reinterpret_cast<Function*>(address);
}

LSTATUS AfterCall(DWORD operation, LSTATUS status)
{
    if (g_hook && !t_inHook) {
        t_inHook = true;
        // The forwarded call has finished by now, so the hook can change what later calls see but
        // not this status.
        g_hook(operation, g_index++);
        t_inHook = false;
    }
    return status;
}

}  // namespace

void SetRegCallHook(RegCallHook hook)
{
    g_hook = hook;
    g_index = 0;
}

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult)
{
    // Resolved on the first call and kept; decltype takes the signature from the declaration, so
    // the two cannot differ.
    static auto* next = Next<decltype(RegOpenKeyExW)>("RegOpenKeyExW");
    return AfterCall(PLATFORM_REG_OPEN, next(hKey, lpSubKey, ulOptions, samDesired, phkResult));
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    static auto* next = Next<decltype(RegCreateKeyExW)>("RegCreateKeyExW");
    return AfterCall(PLATFORM_REG_CREATE,
                     next(hKey, lpSubKey, Reserved, lpClass, dwOptions, samDesired,
                          lpSecurityAttributes, phkResult, lpdwDisposition));
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
    static auto* next = Next<decltype(RegQueryValueExW)>("RegQueryValueExW");
    return AfterCall(PLATFORM_REG_QUERY,
                     next(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData));
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData)
{
    static auto* next = Next<decltype(RegSetValueExW)>("RegSetValueExW");
    return AfterCall(PLATFORM_REG_SET, next(hKey, lpValueName, Reserved, dwType, lpData, cbData));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    static auto* next = Next<decltype(RegDeleteValueW)>("RegDeleteValueW");
    return AfterCall(PLATFORM_REG_DELETE, next(hKey, lpValueName));
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    static auto* next = Next<decltype(RegCloseKey)>("RegCloseKey");
    return AfterCall(PLATFORM_REG_CLOSE, next(hKey));
}

}  // extern "C"
