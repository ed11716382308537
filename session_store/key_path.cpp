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

// A bounded append to a key path of length units, the text cut after unit 259
// and always terminated: a bounded copy and bounded appends over
// KEY_PATH_CCH units give the same path, but this one does not rescan the
// path for its end at every piece, which would cost as much as the registry
// read itself. A path cut short is used as it is.
void AppendKeyPathText(WCHAR* keyPath, size_t* pLength, LPCWSTR text)
{
    size_t length = *pLength;
    while (length < KEY_PATH_CCH - 1 && *text != 0) {
        keyPath[length++] = *text++;
    }
    keyPath[length] = 0;
    *pLength = length;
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

    size_t length = 0;
    AppendKeyPathText(keyPath, &length, root != NULL ? root : SETTING_POLICY_ROOT);
    AppendKeyPathText(keyPath, &length, kSeparator);
    if (scopeKey != NULL) {
        AppendKeyPathText(keyPath, &length, sessionText);
        AppendKeyPathText(keyPath, &length, kSeparator);
        AppendKeyPathText(keyPath, &length, scopeKey);
        AppendKeyPathText(keyPath, &length, kSeparator);
    }
    AppendKeyPathText(keyPath, &length, subkey);
    return ERROR_SUCCESS;
}

void BuildDefaultsKeyPath(LPCWSTR defaultsRoot, LPCWSTR subkey, WCHAR* keyPath)
{
    size_t length = 0;
    AppendKeyPathText(keyPath, &length, defaultsRoot != NULL ? defaultsRoot : SETTING_DEFAULTS_ROOT);
    AppendKeyPathText(keyPath, &length, kSeparator);
    AppendKeyPathText(keyPath, &length, subkey);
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
