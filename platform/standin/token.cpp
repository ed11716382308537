// Thread tokens and process sessions. A thread impersonates a client of a
// session only through the test controls; its token is a tagged value that
// carries the session, so opening and closing one allocates nothing.
#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {

// Bits 8..39 carry the session; the rest is the tag.
const uintptr_t kTokenTag = static_cast<uintptr_t>(0x7E51000000000000ull) | 0x0B;
const uintptr_t kTokenTagMask = static_cast<uintptr_t>(0xFFFFFF00000000FFull);
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

static_assert(sizeof(uintptr_t) == 8, "token handles carry a 32-bit session in a 64-bit value");

struct ThreadIdentity {
    DWORD resetEpoch;  // impersonation ends with every reset, on every thread
    BOOL impersonating;
    DWORD sessionId;
};

thread_local ThreadIdentity t_identity = {0, FALSE, 0};

// getpid is a system call; the session lookup asks for the process id on
// every call, so it is kept, and renewed in a forked child.
std::atomic<DWORD> g_processId{0};

void RenewProcessId()
{
    g_processId.store(static_cast<DWORD>(getpid()), std::memory_order_relaxed);
}

bool InitProcessId()
{
    RenewProcessId();
    pthread_atfork(nullptr, nullptr, RenewProcessId);
    return true;
}

const bool g_processIdKept = InitProcessId();

std::atomic<DWORD> g_resetEpoch{1};
std::atomic<DWORD> g_processSessionId{0};
std::atomic<DWORD> g_failTokenOpen{0};
std::atomic<DWORD> g_failTokenQuery{0};
std::atomic<DWORD> g_failProcessQuery{0};

bool IsImpersonating()
{
    return t_identity.impersonating &&
           t_identity.resetEpoch == g_resetEpoch.load(std::memory_order_relaxed);
}

HANDLE MakeToken(DWORD sessionId)
{
    return reinterpret_cast<HANDLE>(kTokenTag | (static_cast<uintptr_t>(sessionId) << 8));
}

bool IsToken(HANDLE handle)
{
    return (reinterpret_cast<uintptr_t>(handle) & kTokenTagMask) == kTokenTag;
}

DWORD TokenSession(HANDLE token)
{
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(token) >> 8);
}

BOOL Fail(DWORD code)
{
    SetLastError(code == PLATFORM_FAIL_WITHOUT_ERROR ? 0 : code);
    return FALSE;
}

}  // namespace

namespace standin {

void ResetTokenState()
{
    g_resetEpoch.fetch_add(1, std::memory_order_relaxed);
    t_identity.impersonating = FALSE;
    g_processSessionId.store(0, std::memory_order_relaxed);
    g_failTokenOpen.store(0, std::memory_order_relaxed);
    g_failTokenQuery.store(0, std::memory_order_relaxed);
    g_failProcessQuery.store(0, std::memory_order_relaxed);
}

}  // namespace standin

extern "C" {

HANDLE GetCurrentThread(void)
{
    return kCurrentThreadPseudoHandle;
}

DWORD GetCurrentProcessId(void)
{
    return g_processId.load(std::memory_order_relaxed);
}

BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle)
{
    (void)DesiredAccess;
    (void)OpenAsSelf;
    if (TokenHandle == nullptr) {
        return Fail(ERROR_NOACCESS);
    }
    *TokenHandle = nullptr;
    const DWORD injected = g_failTokenOpen.load(std::memory_order_relaxed);
    if (injected != 0) {
        return Fail(injected);
    }
    if (ThreadHandle != kCurrentThreadPseudoHandle) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!IsImpersonating()) {
        return Fail(ERROR_NO_TOKEN);
    }
    *TokenHandle = MakeToken(t_identity.sessionId);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength)
{
    if (!IsToken(TokenHandle)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const DWORD injected = g_failTokenQuery.load(std::memory_order_relaxed);
    if (injected != 0) {
        return Fail(injected);
    }
    if (TokenInformationClass != TokenSessionId) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The length is reported before the buffer is looked at, so a caller can
    // learn it with an empty buffer.
    if (ReturnLength == nullptr) {
        return Fail(ERROR_NOACCESS);
    }
    *ReturnLength = sizeof(DWORD);
    if (TokenInformationLength < sizeof(DWORD)) {
        return Fail(ERROR_BAD_LENGTH);
    }
    if (TokenInformation == nullptr) {
        return Fail(ERROR_NOACCESS);
    }
    *static_cast<DWORD*>(TokenInformation) = TokenSession(TokenHandle);
    return TRUE;
}

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId)
{
    const DWORD injected = g_failProcessQuery.load(std::memory_order_relaxed);
    if (injected != 0) {
        return Fail(injected);
    }
    if (pSessionId == nullptr || dwProcessId != GetCurrentProcessId()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *pSessionId = g_processSessionId.load(std::memory_order_relaxed);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject)
{
    // Pseudo handles close as a no-op, as they do on Windows.
    if (IsToken(hObject) || hObject == kCurrentThreadPseudoHandle) {
        return TRUE;
    }
    return Fail(ERROR_INVALID_HANDLE);
}

void PlatformTest_SetProcessSessionId(DWORD sessionId)
{
    g_processSessionId.store(sessionId, std::memory_order_relaxed);
}

void PlatformTest_ImpersonateSession(DWORD sessionId)
{
    t_identity.resetEpoch = g_resetEpoch.load(std::memory_order_relaxed);
    t_identity.sessionId = sessionId;
    t_identity.impersonating = TRUE;
}

void PlatformTest_RevertToSelf(void)
{
    t_identity.impersonating = FALSE;
}

void PlatformTest_FailTokenOpen(DWORD errorCode)
{
    g_failTokenOpen.store(errorCode, std::memory_order_relaxed);
}

void PlatformTest_FailTokenQuery(DWORD errorCode)
{
    g_failTokenQuery.store(errorCode, std::memory_order_relaxed);
}

void PlatformTest_FailProcessQuery(DWORD errorCode)
{
    g_failProcessQuery.store(errorCode, std::memory_order_relaxed);
}

}  // extern "C"
