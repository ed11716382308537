// Refresh, removal and reconciliation of the session records.
#include "tools/agent/records.h"

#include "session_store/session_info.h"
#include "tools/regfile/regfile.h"

#include <algorithm>
#include <cstring>

namespace agent {

namespace {

const REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
const REGSAM kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
// Set in a note when the agent's first write created the record's key, so
// that the removal takes the key away again once it is empty.
const WCHAR kRecordKeyCreated[] = TEXT("RecordKeyCreated");

struct RawValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;

    bool operator==(const RawValue& other) const
    {
        return present == other.present && type == other.type && bytes == other.bytes;
    }
    bool operator!=(const RawValue& other) const { return !(*this == other); }
};

WideText Wide(const std::string& ascii)
{
    return WideText(ascii.begin(), ascii.end());
}

WideText RecordKeyPath(DWORD sessionId)
{
    return WideText(SESSION_RECORD_ROOT) + TEXT("\\") + Wide(SessionText(sessionId)) +
           TEXT("\\Connection");
}

WideText SessionKeyPath(DWORD sessionId)
{
    return WideText(SESSION_RECORD_ROOT) + TEXT("\\") + Wide(SessionText(sessionId));
}

WideText NoteKeyPath(DWORD sessionId)
{
    return WideText(AGENT_OWNERSHIP_ROOT) + TEXT("\\") + Wide(SessionText(sessionId));
}

// A value of an open key (NULL: no key, so no value). Absent is success.
DWORD ReadRaw(HKEY key, LPCWSTR name, RawValue* value)
{
    *value = RawValue();
    if (key == NULL) {
        return ERROR_SUCCESS;
    }
    DWORD cbData = 0;
    DWORD type = REG_NONE;
    LSTATUS status = RegQueryValueExW(key, name, NULL, &type, NULL, &cbData);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (status == ERROR_FILE_NOT_FOUND) {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            return static_cast<DWORD>(status);
        }
        value->bytes.resize(cbData);
        status = RegQueryValueExW(key, name, NULL, &type,
                                  value->bytes.empty() ? NULL : value->bytes.data(), &cbData);
        if (status == ERROR_SUCCESS) {
            value->bytes.resize(cbData);
            value->type = type;
            value->present = true;
            return ERROR_SUCCESS;
        }
    }
    return static_cast<DWORD>(status);
}

RawValue AnswerData(const AnsweredValue& answer)
{
    RawValue value;
    value.present = true;
    if (answer.row->kind == ValueKind::String) {
        value.type = REG_SZ;
        value.bytes.resize((answer.text.size() + 1) * sizeof(WCHAR));
        memcpy(value.bytes.data(), answer.text.c_str(), value.bytes.size());
    } else {
        value.type = REG_DWORD;
        value.bytes.resize(sizeof(DWORD));
        memcpy(value.bytes.data(), &answer.number, sizeof(DWORD));
    }
    return value;
}

std::string DescribeData(const RawValue& value)
{
    if (!value.present) {
        return "";
    }
    if (value.type == REG_DWORD && value.bytes.size() == sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, value.bytes.data(), sizeof(number));
        return std::to_string(number);
    }
    if (value.type == REG_SZ) {
        WideText text;
        for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
            const WCHAR unit = static_cast<WCHAR>(value.bytes[i] | (value.bytes[i + 1] << 8));
            if (unit == 0) {
                break;
            }
            text.push_back(unit);
        }
        return regfile::Utf16ToUtf8(text);
    }
    return regfile::FormatValueData(value.type, value.bytes);
}

// Writes the record's value through the store's writers.
DWORD WriteRecordValue(DWORD sessionId, const MappingRow& row, const RawValue& data)
{
    if (row.kind == ValueKind::String) {
        return SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, sessionId, TEXT(""),
                                SESSION_RECORD_ROOT, NULL, row.wideName, data.bytes.data(),
                                static_cast<DWORD>(data.bytes.size()), 0);
    }
    DWORD number = 0;
    memcpy(&number, data.bytes.data(), sizeof(number));
    return SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, sessionId, TEXT(""),
                           SESSION_RECORD_ROOT, NULL, row.wideName, number);
}

DWORD DeleteRecordValue(DWORD sessionId, const MappingRow& row)
{
    return SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, sessionId, TEXT(""),
                           SESSION_RECORD_ROOT, NULL, row.wideName, 0);
}

DWORD SetNote(HKEY note, LPCWSTR name, const RawValue& data)
{
    return static_cast<DWORD>(RegSetValueExW(note, name, 0, data.type, data.bytes.data(),
                                             static_cast<DWORD>(data.bytes.size())));
}

DWORD DeleteNote(HKEY note, LPCWSTR name)
{
    const LSTATUS status = RegDeleteValueW(note, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

// Keys of one session, open for the time of a refresh or a removal.
struct SessionKeys {
    HKEY record = NULL;  // read access; NULL when the record has no key
    HKEY note = NULL;
    ~SessionKeys()
    {
        if (record != NULL) {
            RegCloseKey(record);
        }
        if (note != NULL) {
            RegCloseKey(note);
        }
    }
};

DWORD OpenRecord(DWORD sessionId, HKEY* key)
{
    const LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, RecordKeyPath(sessionId).c_str(), 0, kReadAccess, key);
    if (status == ERROR_FILE_NOT_FOUND) {
        *key = NULL;
        return ERROR_SUCCESS;
    }
    return static_cast<DWORD>(status);
}

void AddProblem(SessionOutcome* outcome, ProblemKind kind, const std::string& subject, DWORD code)
{
    outcome->problems.push_back({kind, outcome->sessionId, subject, code});
}

// The removal of one value the agent has a copy of (no longer answered, or
// the session is gone).
void Withdraw(SessionKeys* keys, const MappingRow& row, const RawValue& copy,
              const RawValue& current, SessionOutcome* outcome)
{
    DWORD status = ERROR_SUCCESS;
    if (current.present && current == copy) {
        status = DeleteRecordValue(outcome->sessionId, row);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            return;  // the copy stays, so that the next pass tries again
        }
        outcome->values.push_back({&row, ValueAction::Deleted, ""});
    } else if (current.present) {
        outcome->values.push_back({&row, ValueAction::Disowned, DescribeData(current)});
    }
    status = DeleteNote(keys->note, row.wideName);
    if (status != ERROR_SUCCESS) {
        AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
    }
}

void Store(SessionKeys* keys, const MappingRow& row, const RawValue& answer,
           const RawValue& copy, const RawValue& current, bool* recordKeyCreated,
           SessionOutcome* outcome)
{
    if (!copy.present) {
        if (current.present) {
            outcome->values.push_back({&row, ValueAction::LeftForeign, DescribeData(current)});
            return;
        }
        // Claimed before it is written: a value the agent wrote is never
        // without its copy.
        if (keys->record == NULL && !*recordKeyCreated) {
            const RawValue created = {true, REG_DWORD, {1, 0, 0, 0}};
            DWORD status = SetNote(keys->note, kRecordKeyCreated, created);
            if (status != ERROR_SUCCESS) {
                AddProblem(outcome, ProblemKind::OwnershipNote, "RecordKeyCreated", status);
                return;
            }
            *recordKeyCreated = true;
        }
        DWORD status = SetNote(keys->note, row.wideName, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
            return;
        }
        status = WriteRecordValue(outcome->sessionId, row, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            DeleteNote(keys->note, row.wideName);
            return;
        }
        outcome->values.push_back({&row, ValueAction::Written, DescribeData(answer)});
        return;
    }
    // The record may also hold the new answer already: a write that got
    // there before its copy was renewed.
    const bool ours = !current.present || current == copy || current == answer;
    if (!ours) {
        Withdraw(keys, row, copy, current, outcome);
        return;
    }
    ValueAction action = ValueAction::Unchanged;
    if (current != answer) {
        const DWORD status = WriteRecordValue(outcome->sessionId, row, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            return;
        }
        action = ValueAction::Written;
    }
    if (copy != answer) {
        const DWORD status = SetNote(keys->note, row.wideName, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
        }
    }
    outcome->values.push_back({&row, action, DescribeData(answer)});
}

// Deletes the key at path when it holds neither values nor subkeys.
void DeleteKeyIfEmpty(const WideText& path)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, kReadAccess, &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD subkeys = 1;
    DWORD values = 1;
    const LSTATUS status = RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values,
                                            NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    }
}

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
    return SessionText(*sessionId) == regfile::Utf16ToUtf8(name);
}

}  // namespace

const char* ActionName(ValueAction action)
{
    switch (action) {
    case ValueAction::Written: return "written";
    case ValueAction::Unchanged: return "unchanged";
    case ValueAction::Deleted: return "deleted";
    case ValueAction::LeftForeign: return "not the agent's";
    case ValueAction::Disowned: return "changed by another writer";
    }
    return "?";
}

const char* ProblemKindName(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::ClassUnanswered: return "class unanswered";
    case ProblemKind::SessionMissing: return "no such session";
    case ProblemKind::RecordWrite: return "record write failed";
    case ProblemKind::OwnershipNote: return "ownership note failed";
    case ProblemKind::Enumeration: return "enumeration failed";
    }
    return "?";
}

bool HasFailure(const std::vector<Problem>& problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const Problem& problem) {
        return problem.kind != ProblemKind::ClassUnanswered;
    });
}

std::string SessionText(DWORD sessionId)
{
    return std::to_string(static_cast<int32_t>(sessionId));
}

SessionOutcome RefreshSession(DWORD sessionId)
{
    SessionOutcome outcome;
    outcome.sessionId = sessionId;
    const SessionAnswers answers = ReadSessionAnswers(sessionId);
    if (answers.sessionMissing) {
        AddProblem(&outcome, ProblemKind::SessionMissing, "session",
                   ERROR_CTX_WINSTATION_NOT_FOUND);
        return outcome;
    }
    for (const UnansweredClass& unanswered : answers.unanswered) {
        AddProblem(&outcome, ProblemKind::ClassUnanswered, unanswered.className, unanswered.code);
    }
    SessionKeys keys;
    DWORD status = OpenRecord(sessionId, &keys.record);
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::RecordWrite, "the record's key", status);
        return outcome;
    }
    status = static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                                NoteKeyPath(sessionId).c_str(), 0, NULL,
                                                REG_OPTION_NON_VOLATILE, kWriteAccess, NULL,
                                                &keys.note, NULL));
    if (status != ERROR_SUCCESS) {
        keys.note = NULL;
        AddProblem(&outcome, ProblemKind::OwnershipNote, "the note's key", status);
        return outcome;
    }
    RawValue marker;
    bool recordKeyCreated = ReadRaw(keys.note, kRecordKeyCreated, &marker) == ERROR_SUCCESS &&
                            marker.present;
    for (const MappingRow& row : Mapping()) {
        RawValue copy;
        RawValue current;
        status = ReadRaw(keys.note, row.wideName, &copy);
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::OwnershipNote, row.valueName, status);
            continue;
        }
        status = ReadRaw(keys.record, row.wideName, &current);
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::RecordWrite, row.valueName, status);
            continue;
        }
        const auto answer =
            std::find_if(answers.values.begin(), answers.values.end(),
                         [&](const AnsweredValue& value) { return value.row == &row; });
        if (answer != answers.values.end()) {
            Store(&keys, row, AnswerData(*answer), copy, current, &recordKeyCreated, &outcome);
        } else if (copy.present) {
            Withdraw(&keys, row, copy, current, &outcome);
        }
    }
    return outcome;
}

SessionOutcome RemoveSession(DWORD sessionId)
{
    SessionOutcome outcome;
    outcome.sessionId = sessionId;
    outcome.removed = true;
    SessionKeys keys;
    const WideText notePath = NoteKeyPath(sessionId);
    DWORD status = static_cast<DWORD>(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, notePath.c_str(), 0, kWriteAccess, &keys.note));
    if (status == ERROR_FILE_NOT_FOUND) {
        keys.note = NULL;
        return outcome;  // nothing of the agent's
    }
    if (status != ERROR_SUCCESS) {
        keys.note = NULL;
        AddProblem(&outcome, ProblemKind::OwnershipNote, "the note's key", status);
        return outcome;
    }
    status = OpenRecord(sessionId, &keys.record);
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::RecordWrite, "the record's key", status);
        return outcome;
    }
    for (const MappingRow& row : Mapping()) {
        RawValue copy;
        RawValue current;
        status = ReadRaw(keys.note, row.wideName, &copy);
        if (status == ERROR_SUCCESS && !copy.present) {
            continue;
        }
        if (status == ERROR_SUCCESS) {
            status = ReadRaw(keys.record, row.wideName, &current);
        }
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::OwnershipNote, row.valueName, status);
            continue;
        }
        Withdraw(&keys, row, copy, current, &outcome);
    }
    if (HasFailure(outcome.problems)) {
        return outcome;  // the note stays for the next pass
    }
    RawValue marker;
    ReadRaw(keys.note, kRecordKeyCreated, &marker);
    if (keys.record != NULL) {
        RegCloseKey(keys.record);
        keys.record = NULL;
    }
    RegCloseKey(keys.note);
    keys.note = NULL;
    if (marker.present) {
        DeleteKeyIfEmpty(RecordKeyPath(sessionId));
        DeleteKeyIfEmpty(SessionKeyPath(sessionId));
    }
    status = static_cast<DWORD>(RegDeleteTreeW(HKEY_LOCAL_MACHINE, notePath.c_str()));
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        AddProblem(&outcome, ProblemKind::OwnershipNote, "the note's key", status);
    }
    return outcome;
}

ReconcileOutcome Reconcile()
{
    ReconcileOutcome result;
    PWTS_SESSION_INFOW sessions = NULL;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
        DWORD code = GetLastError();
        result.problems.push_back({ProblemKind::Enumeration, WTS_CURRENT_SESSION, "sessions",
                                   code == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_INTERNAL_ERROR) : code});
        return result;
    }
    std::vector<DWORD> live;
    for (DWORD i = 0; i < count; ++i) {
        if (sessions[i].State != WTSListen) {
            live.push_back(sessions[i].SessionId);
        }
    }
    WTSFreeMemory(sessions);
    for (DWORD sessionId : live) {
        result.sessions.push_back(RefreshSession(sessionId));
    }
    std::sort(live.begin(), live.end());

    // The notes of sessions that are gone, listed before any is removed.
    HKEY root = NULL;
    LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, AGENT_OWNERSHIP_ROOT, 0, kReadAccess, &root);
    if (status == ERROR_FILE_NOT_FOUND) {
        return result;
    }
    if (status != ERROR_SUCCESS) {
        result.problems.push_back({ProblemKind::Enumeration, WTS_CURRENT_SESSION,
                                   "the agent's notes", static_cast<DWORD>(status)});
        return result;
    }
    std::vector<DWORD> gone;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD cchName = 256;
        status = RegEnumKeyExW(root, index, name, &cchName, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            result.problems.push_back({ProblemKind::Enumeration, WTS_CURRENT_SESSION,
                                       "the agent's notes", static_cast<DWORD>(status)});
            break;
        }
        DWORD sessionId = 0;
        if (ParseSessionText(name, &sessionId) &&
            !std::binary_search(live.begin(), live.end(), sessionId)) {
            gone.push_back(sessionId);
        }
    }
    RegCloseKey(root);
    for (DWORD sessionId : gone) {
        result.sessions.push_back(RemoveSession(sessionId));
    }
    return result;
}

}  // namespace agent
