// Remote Desktop Services sessions: a table of sessions, each with the bytes
// every information class answers, filled and failed by the test controls,
// and the notification a service's control handler receives. One lock; the
// buffers handed out come from the stand-in's process heap, so that the
// heap's block count shows one that was never given back.
#include "platform/standin/standin_internal.h"
#include "platform/test_controls.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// What one information class of a session answers. A query looks at failure first and at answered
// second, so a failure hides the stored bytes without losing them, and setting it back to 0 brings
// them back. An entry made only to hold a failure has answered false and, once that failure is
// cleared, reads as not supported.
struct ClassAnswer {
    bool answered = false;
    std::vector<BYTE> bytes;
    DWORD failure = 0;
};

struct Session {
    std::vector<WCHAR> stationName;  // with its NUL
    DWORD state = WTSActive;
    std::map<DWORD, ClassAnswer> classes;
};

// Guards the sessions, the armed enumeration failure and the query count below.
std::mutex g_mutex;
std::map<DWORD, Session> g_sessions;
DWORD g_failNextEnum = 0;
DWORD g_queryCount = 0;

bool IsTextClass(DWORD infoClass)
{
    switch (infoClass) {
    case WTSInitialProgram:
    case WTSApplicationName:
    case WTSWorkingDirectory:
    case WTSOEMId:
    case WTSUserName:
    case WTSWinStationName:
    case WTSDomainName:
    case WTSClientName:
    case WTSClientDirectory:
        return true;
    }
    return false;
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// The session a caller names: WTS_CURRENT_SESSION is the process's.
DWORD ResolveSession(DWORD sessionId)
{
    if (sessionId != WTS_CURRENT_SESSION) {
        return sessionId;
    }
    // Stays 0 when the lookup fails, since its result is not checked and it writes the session
    // only on success.
    DWORD processSession = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &processSession);
    return processSession;
}

}  // namespace

namespace standin {

void ResetSessionState()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sessions.clear();
    g_failNextEnum = 0;
    g_queryCount = 0;
}

}  // namespace standin

extern "C" {

BOOL WINAPI WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version,
                                  PWTS_SESSION_INFOW* ppSessionInfo, DWORD* pCount)
{
    if (hServer != WTS_CURRENT_SERVER_HANDLE) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (Reserved != 0 || Version != 1 || ppSessionInfo == nullptr || pCount == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Armed for one call: the code is cleared as it is reported. A call turned away for its
    // arguments does not use it up.
    if (g_failNextEnum != 0) {
        const DWORD code = g_failNextEnum;
        g_failNextEnum = 0;
        return Fail(code);
    }
    // One block: the array, then the station names.
    size_t bytes = g_sessions.size() * sizeof(WTS_SESSION_INFOW);
    // Each stored name counts its NUL, so sessions named "Console" and "" add 8 + 1 units, 18
    // bytes, to the two array entries.
    for (const auto& entry : g_sessions) {
        bytes += entry.second.stationName.size() * sizeof(WCHAR);
    }
    // With no sessions the size is 0; asking for one byte still gives the caller a block to free,
    // with a count of 0.
    BYTE* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                               bytes == 0 ? 1 : bytes));
    if (block == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    WTS_SESSION_INFOW* infos = reinterpret_cast<WTS_SESSION_INFOW*>(block);
    WCHAR* names = reinterpret_cast<WCHAR*>(block + g_sessions.size() * sizeof(WTS_SESSION_INFOW));
    DWORD index = 0;
    // The lock is held since the sizes were summed, so the names fit exactly. The map yields
    // sessions in ascending id order.
    for (const auto& entry : g_sessions) {
        infos[index].SessionId = entry.first;
        infos[index].State = static_cast<WTS_CONNECTSTATE_CLASS>(entry.second.state);
        // Points into the same block, so a single WTSFreeMemory releases the array and its names
        // together.
        infos[index].pWinStationName = names;
        memcpy(names, entry.second.stationName.data(),
               entry.second.stationName.size() * sizeof(WCHAR));
        names += entry.second.stationName.size();
        ++index;
    }
    *ppSessionInfo = infos;
    *pCount = index;
    return TRUE;
}

BOOL WINAPI WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId,
                                        WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                        DWORD* pBytesReturned)
{
    if (hServer != WTS_CURRENT_SERVER_HANDLE) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (ppBuffer == nullptr || pBytesReturned == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD sessionId = ResolveSession(SessionId);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counts queries that go on to fail too, but not those refused above for their handle or
    // output pointers.
    ++g_queryCount;
    const auto session = g_sessions.find(sessionId);
    if (session == g_sessions.end()) {
        return Fail(ERROR_CTX_WINSTATION_NOT_FOUND);
    }
    const auto answer = session->second.classes.find(static_cast<DWORD>(WTSInfoClass));
    if (answer == session->second.classes.end()) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    if (answer->second.failure != 0) {
        return Fail(answer->second.failure);
    }
    if (!answer->second.answered) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    const std::vector<BYTE>& bytes = answer->second.bytes;
    // Text is stored without a terminator and gains one here: 6 bytes for "abc" are reported as 8,
    // the last two being zeros from HEAP_ZERO_MEMORY.
    const size_t terminator = IsTextClass(WTSInfoClass) ? sizeof(WCHAR) : 0;
    const size_t size = bytes.size() + terminator;
    BYTE* block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                               size == 0 ? 1 : size));
    if (block == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (!bytes.empty()) {
        memcpy(block, bytes.data(), bytes.size());
    }
    *ppBuffer = reinterpret_cast<LPWSTR>(block);
    *pBytesReturned = static_cast<DWORD>(size);
    return TRUE;
}

// Releases blocks from both calls above, so it must use the heap they allocate from.
void WINAPI WTSFreeMemory(PVOID pMemory)
{
    if (pMemory != nullptr) {
        HeapFree(GetProcessHeap(), 0, pMemory);
    }
}

void PlatformTest_AddSession(DWORD sessionId, LPCWSTR winStationName, DWORD state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Adding a session that already exists replaces its name and state but keeps its class answers
    // and failures.
    Session& session = g_sessions[sessionId];
    session.stationName.clear();
    for (LPCWSTR unit = winStationName; unit != nullptr && *unit != 0; ++unit) {
        session.stationName.push_back(*unit);
    }
    session.stationName.push_back(0);
    session.state = state;
}

BOOL PlatformTest_RemoveSession(DWORD sessionId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The class answers go with the session, so adding the same id again starts with none.
    return g_sessions.erase(sessionId) != 0 ? TRUE : FALSE;
}

BOOL PlatformTest_SetSessionInfo(DWORD sessionId, DWORD infoClass, const void* data, DWORD cbData)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto session = g_sessions.find(sessionId);
    if (session == g_sessions.end()) {
        return FALSE;
    }
    ClassAnswer& answer = session->second.classes[infoClass];
    // Null data withdraws the answer, while non-null data with a length of 0 is an empty answer
    // that succeeds. A failure set for the class stays in force either way.
    answer.answered = data != nullptr;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    answer.bytes.assign(bytes, data != nullptr ? bytes + cbData : bytes);
    return TRUE;
}

BOOL PlatformTest_FailSessionInfo(DWORD sessionId, DWORD infoClass, DWORD errorCode)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto session = g_sessions.find(sessionId);
    if (session == g_sessions.end()) {
        return FALSE;
    }
    // Lasts until it is set to 0 or the session goes, unlike the enumeration failure, which is
    // spent by one call.
    session->second.classes[infoClass].failure = errorCode;
    return TRUE;
}

void PlatformTest_FailNextSessionEnum(DWORD errorCode)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failNextEnum = errorCode;
}

DWORD PlatformTest_SessionQueryCount(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_queryCount;
}

// Calls the handler on the calling thread and without taking the lock, so the handler may itself
// query sessions. The session id is passed on without being looked up, which lets a test announce
// a session that is not in the table. The notification lives on this stack frame, so the handler
// must copy what it wants to keep.
DWORD PlatformTest_DeliverSessionChange(LPHANDLER_FUNCTION_EX handler, LPVOID context,
                                        DWORD eventType, DWORD sessionId)
{
    if (handler == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    WTSSESSION_NOTIFICATION notification = {sizeof(notification), sessionId};
    return handler(SERVICE_CONTROL_SESSIONCHANGE, eventType, &notification, context);
}

}  // extern "C"
