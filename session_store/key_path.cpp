// The caller's session and the composition of key paths.
#include "session_store/store_internal.h"

namespace {

const WCHAR kSeparator[] = TEXT("\\");
const WCHAR kConnectionKey[] = TEXT("Connection");
const WCHAR kUserKey[] = TEXT("User");

// Room for "-2147483648" and its terminator, with margin.
const size_t kSessionTextCch = 15;

// The session number as a signed 32-bit decimal, as session keys are named.
void FormatSessionText(DWORD sessionId, WCHAR* text)
{
    long long number = static_cast<LONG>(sessionId);
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    WCHAR digits[kSessionTextCch] = {};
    size_t count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t out = 0;
    if (number < 0) {
        text[out++] = TEXT('-');
    }
    while (count > 0) {
        text[out++] = digits[--count];
    }
    text[out] = 0;
}

}  // namespace

DWORD LastErrorOfFailedCall(void)
{
    DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_INTERNAL_ERROR);
}

DWORD GetCallerSessionId(DWORD* pSessionId)
{
    if (pSessionId == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    // OpenAsSelf FALSE: the access check runs in the thread's own, possibly
    // impersonated, context.
    HANDLE token = NULL;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
        DWORD error = LastErrorOfFailedCall();
        // Only a thread that does not impersonate speaks for the process. A
        // client whose token cannot be opened must not be answered with the
        // process's session, which is another client's.
        if (error != ERROR_NO_TOKEN) {
            return error;
        }
        if (!ProcessIdToSessionId(GetCurrentProcessId(), pSessionId)) {
            return LastErrorOfFailedCall();
        }
        return ERROR_SUCCESS;
    }
    DWORD returnLength = 0;
    BOOL queried = GetTokenInformation(token, TokenSessionId, pSessionId, sizeof(DWORD),
                                       &returnLength);
    CloseHandle(token);
    return queried ? static_cast<DWORD>(ERROR_SUCCESS) : LastErrorOfFailedCall();
}

DWORD BuildSettingKeyPath(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                          LPCWSTR defaultsRoot, WCHAR* keyPath)
{
    if (subkey == NULL || keyPath == NULL) {
        return ERROR_INVALID_PARAMETER;
    }
    const WCHAR* scopeKey = NULL;
    switch (scope) {
    case KEY_SCOPE_ROOT:
        break;
    case KEY_SCOPE_CONNECTION:
        scopeKey = kConnectionKey;
        break;
    case KEY_SCOPE_USER:
        scopeKey = kUserKey;
        break;
    case KEY_SCOPE_DEFAULTS:
        BuildDefaultsKeyPath(defaultsRoot, subkey, keyPath);
        return ERROR_SUCCESS;
    default:
        return ERROR_SUCCESS;
    }

    WCHAR sessionText[kSessionTextCch] = {};
    if (scopeKey != NULL) {
        if (sessionId == CURRENT_SESSION_ID) {
            DWORD error = GetCallerSessionId(&sessionId);
            if (error != ERROR_SUCCESS) {
                return error;
            }
        }
        FormatSessionText(sessionId, sessionText);
    }

    // The bounds cut an over-long path silently; their results carry nothing
    // the caller needs.
    StringCchCopyW(keyPath, KEY_PATH_CCH, root != NULL ? root : SETTING_POLICY_ROOT);
    StringCchCatW(keyPath, KEY_PATH_CCH, kSeparator);
    if (scopeKey != NULL) {
        StringCchCatW(keyPath, KEY_PATH_CCH, sessionText);
        StringCchCatW(keyPath, KEY_PATH_CCH, kSeparator);
        StringCchCatW(keyPath, KEY_PATH_CCH, scopeKey);
        StringCchCatW(keyPath, KEY_PATH_CCH, kSeparator);
    }
    StringCchCatW(keyPath, KEY_PATH_CCH, subkey);
    return ERROR_SUCCESS;
}

void BuildDefaultsKeyPath(LPCWSTR defaultsRoot, LPCWSTR subkey, WCHAR* keyPath)
{
    StringCchCopyW(keyPath, KEY_PATH_CCH, defaultsRoot != NULL ? defaultsRoot : SETTING_DEFAULTS_ROOT);
    StringCchCatW(keyPath, KEY_PATH_CCH, kSeparator);
    StringCchCatW(keyPath, KEY_PATH_CCH, subkey);
}

BOOL IsKeyScope(DWORD scope)
{
    return scope == KEY_SCOPE_ROOT || scope == KEY_SCOPE_CONNECTION || scope == KEY_SCOPE_USER ||
           scope == KEY_SCOPE_DEFAULTS;
}

BOOL BuildPrimaryKeyPath(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                         LPCWSTR defaultsRoot, WCHAR* keyPath)
{
    // The path is never read unless the builder wrote it.
    keyPath[KEY_PATH_CCH - 1] = 0;
    if (!IsKeyScope(scope)) {
        return FALSE;
    }
    return BuildSettingKeyPath(scope, sessionId, subkey, root, defaultsRoot, keyPath) ==
           ERROR_SUCCESS;
}
