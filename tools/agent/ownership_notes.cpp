// The ownership notes: their keys, their values and their listing.
#include "tools/agent/ownership_notes.h"

namespace agent {

const REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
const REGSAM kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
const char kRecordKeyCreatedName[] = "RecordKeyCreated";

namespace {

const WCHAR kRecordKeyCreated[] = TEXT("RecordKeyCreated");
const WCHAR kConnectionTail[] = TEXT("\\Connection");

// root\{session text}suffix, the session text as the store writes it.
KeyPathBuffer ComposeKeyPath(LPCWSTR root, DWORD sessionId, LPCWSTR suffix)
{
    WCHAR subkey[SESSION_TEXT_CCH + sizeof(kConnectionTail) / sizeof(WCHAR)];
    WCHAR* const end = subkey + SESSION_TEXT_CCH;
    const WCHAR* const start = FormatSessionText(sessionId, end);
    WCHAR* out = subkey;
    for (const WCHAR* unit = start; unit != end; ++unit) {
        *out++ = *unit;
    }
    for (const WCHAR* unit = suffix; *unit != 0; ++unit) {
        *out++ = *unit;
    }
    *out = 0;
    KeyPathBuffer path;
    path.text[0] = 0;
    BuildSettingKeyPath(KEY_SCOPE_ROOT, 0, subkey, root, NULL, path.text);
    return path;
}

// A key name that is a session text exactly as FormatSessionText writes it.
bool ParseSessionText(const WCHAR* name, DWORD* sessionId)
{
    const WCHAR* p = name;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p == 0) {
        return false;
    }
    long long number = 0;
    for (; *p != 0; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        number = number * 10 + (*p - '0');
        if (number > 2147483648ll) {
            return false;
        }
    }
    if (negative) {
        number = -number;
    }
    if (number > 2147483647ll) {
        return false;
    }
    *sessionId = static_cast<DWORD>(static_cast<int32_t>(number));
    WCHAR text[SESSION_TEXT_CCH];
    WCHAR* const end = text + SESSION_TEXT_CCH;
    const WCHAR* start = FormatSessionText(*sessionId, end);
    for (p = name; start != end && *p == *start; ++p, ++start) {
    }
    return start == end && *p == 0;
}

}  // namespace

KeyPathBuffer RecordKeyPath(DWORD sessionId)
{
    return ComposeKeyPath(SESSION_RECORD_ROOT, sessionId, kConnectionTail);
}

KeyPathBuffer SessionKeyPath(DWORD sessionId)
{
    return ComposeKeyPath(SESSION_RECORD_ROOT, sessionId, TEXT(""));
}

KeyPathBuffer NoteKeyPath(DWORD sessionId)
{
    return ComposeKeyPath(AGENT_OWNERSHIP_ROOT, sessionId, TEXT(""));
}

DWORD SetNote(HKEY note, LPCWSTR name, const StoredValue& data)
{
    return static_cast<DWORD>(RegSetValueExW(note, name, 0, data.type, data.Bytes(), data.size));
}

DWORD DeleteNote(HKEY note, LPCWSTR name)
{
    const LSTATUS status = RegDeleteValueW(note, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

bool RecordKeyCreated(HKEY note)
{
    bool created = false;
    return ReadRecordKeyCreated(note, &created) == ERROR_SUCCESS && created;
}

DWORD ReadRecordKeyCreated(HKEY note, bool* created)
{
    StoredValue marker;
    const DWORD status = ReadStored(note, kRecordKeyCreated, &marker);
    *created = status == ERROR_SUCCESS && marker.present;
    return status;
}

DWORD MarkRecordKeyCreated(HKEY note)
{
    StoredValue created;
    created.present = true;
    created.type = REG_DWORD;
    const BYTE one[] = {1, 0, 0, 0};
    created.Assign(one, sizeof(one));
    return SetNote(note, kRecordKeyCreated, created);
}

DWORD ListNotedSessions(HKEY root, std::vector<DWORD>* sessions)
{
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD cchName = 256;
        const LSTATUS status = RegEnumKeyExW(root, index, name, &cchName, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) {
            return static_cast<DWORD>(status);
        }
        DWORD sessionId = 0;
        // "-1" would be WTS_CURRENT_SESSION, which the store reads as the
        // caller's own session: no session of the agent's is named so.
        if (ParseSessionText(name, &sessionId) && sessionId != WTS_CURRENT_SESSION) {
            sessions->push_back(sessionId);
        }
    }
}

}  // namespace agent
