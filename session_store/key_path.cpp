// The caller's session and the composition of key paths.
#include <stdint.h>
#include <string.h>

#include "session_store/store_internal.h"

namespace {

const WCHAR kSeparator[] = TEXT("\\");
// What follows a session's number in its key paths, by scope.
const WCHAR kConnectionTail[] = TEXT("\\Connection\\");
const WCHAR kUserTail[] = TEXT("\\User\\");
const WCHAR kPolicyRoot[] = SETTING_POLICY_ROOT;
const WCHAR kDefaultsRoot[] = SETTING_DEFAULTS_ROOT;

// Bounded appends to a key path of length units, the text cut after unit
// 259: a bounded copy and bounded appends over KEY_PATH_CCH units give the
// same path, but these do not rescan the path for its end at every piece.
// That rescan is measurable: built with StringCchCopyW and StringCchCatW, a
// getter takes about 1,000 more instructions a call on the stand-in, a
// quarter of the registry read itself, which puts the store above the
// ratios tolvane_bench holds it to. The builder
// terminates the path once it is whole; a path cut short is used as it is.
// Building paths is most of what a read costs the store above the registry,
// so pieces of known length are copied whole.
void AppendKeyPathUnits(WCHAR* keyPath, size_t* pLength, const WCHAR* units, size_t count)
{
    const size_t room = KEY_PATH_CCH - 1 - *pLength;
    if (count > room) {
        count = room;
    }
    WCHAR* out = keyPath + *pLength;
    for (size_t i = 0; i < count; ++i) {
        out[i] = units[i];
    }
    *pLength += count;
}

template <size_t N>
void AppendKeyPathLiteral(WCHAR* keyPath, size_t* pLength, const WCHAR (&literal)[N])
{
    if (KEY_PATH_CCH - 1 - *pLength >= N - 1) {
        memcpy(keyPath + *pLength, literal, (N - 1) * sizeof(WCHAR));
        *pLength += N - 1;
    } else {
        AppendKeyPathUnits(keyPath, pLength, literal, N - 1);
    }
}

void AppendKeyPathText(WCHAR* keyPath, size_t* pLength, LPCWSTR text)
{
    const size_t room = KEY_PATH_CCH - 1 - *pLength;
    WCHAR* out = keyPath + *pLength;
    size_t count = 0;
    for (; count < room && text[count] != 0; ++count) {
        out[count] = text[count];
    }
    *pLength += count;
}

// A root of the caller's, or the store's own.
void AppendKeyPathRoot(WCHAR* keyPath, size_t* pLength, LPCWSTR root, const WCHAR* builtIn,
                       size_t builtInCch)
{
    if (root == NULL) {
        AppendKeyPathUnits(keyPath, pLength, builtIn, builtInCch);
    } else {
        AppendKeyPathText(keyPath, pLength, root);
    }
}

}  // namespace

WCHAR* FormatSessionText(DWORD sessionId, WCHAR* end)
{
    const bool negative = static_cast<LONG>(sessionId) < 0;
    uint32_t magnitude = negative ? 0u - sessionId : sessionId;
    WCHAR* text = end;
    do {
        *--text = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--text = TEXT('-');
    }
    return text;
}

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
    bool inSession = false;
    switch (scope) {
    case KEY_SCOPE_ROOT:
        break;
    case KEY_SCOPE_CONNECTION:
    case KEY_SCOPE_USER:
        inSession = true;
        break;
    case KEY_SCOPE_DEFAULTS:
        BuildDefaultsKeyPath(defaultsRoot, subkey, keyPath);
        return ERROR_SUCCESS;
    default:
        return ERROR_SUCCESS;
    }

    WCHAR sessionText[SESSION_TEXT_CCH];
    WCHAR* const sessionEnd = sessionText + SESSION_TEXT_CCH;
    WCHAR* sessionStart = sessionEnd;
    if (inSession) {
        if (sessionId == CURRENT_SESSION_ID) {
            DWORD error = GetCallerSessionId(&sessionId);
            if (error != ERROR_SUCCESS) {
                return error;
            }
        }
        sessionStart = FormatSessionText(sessionId, sessionEnd);
    }

    size_t length = 0;
    AppendKeyPathRoot(keyPath, &length, root, kPolicyRoot,
                      sizeof(kPolicyRoot) / sizeof(WCHAR) - 1);
    AppendKeyPathLiteral(keyPath, &length, kSeparator);
    if (inSession) {
        AppendKeyPathUnits(keyPath, &length, sessionStart,
                           static_cast<size_t>(sessionEnd - sessionStart));
        if (scope == KEY_SCOPE_CONNECTION) {
            AppendKeyPathLiteral(keyPath, &length, kConnectionTail);
        } else {
            AppendKeyPathLiteral(keyPath, &length, kUserTail);
        }
    }
    AppendKeyPathText(keyPath, &length, subkey);
    keyPath[length] = 0;
    return ERROR_SUCCESS;
}

void BuildDefaultsKeyPath(LPCWSTR defaultsRoot, LPCWSTR subkey, WCHAR* keyPath)
{
    size_t length = 0;
    AppendKeyPathRoot(keyPath, &length, defaultsRoot, kDefaultsRoot,
                      sizeof(kDefaultsRoot) / sizeof(WCHAR) - 1);
    AppendKeyPathLiteral(keyPath, &length, kSeparator);
    AppendKeyPathText(keyPath, &length, subkey);
    keyPath[length] = 0;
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
