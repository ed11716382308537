// Refresh, removal and reconciliation of the session records.
#include "tools/agent/records.h"

#include "session_store/session_info.h"
#include "tools/regfile/regfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace agent {

namespace {

const REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
const REGSAM kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
// Set in a note when the agent's first write created the record's key, so
// that the removal takes the key away again once it is empty.
const WCHAR kRecordKeyCreated[] = TEXT("RecordKeyCreated");

// A value's type and bytes as read or to be written. Every value the agent
// writes fits the inline buffer, so a refresh allocates nothing for them;
// a larger one (someone else's) goes to the heap.
struct RawValue {
    static const DWORD kInline = (kMaxAnswerUnits + 1) * sizeof(WCHAR);
    bool present = false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    BYTE small[kInline];
    std::vector<BYTE> large;

    const BYTE* data() const { return size <= kInline ? small : large.data(); }
    BYTE* Reserve(DWORD bytes)
    {
        size = bytes;
        if (bytes <= kInline) {
            return small;
        }
        large.resize(bytes);
        return large.data();
    }
    bool operator==(const RawValue& other) const
    {
        return present == other.present && type == other.type && size == other.size &&
               memcmp(data(), other.data(), size) == 0;
    }
    bool operator!=(const RawValue& other) const { return !(*this == other); }
};

// A key path composed in place: root, a separator, the session text and
// the suffix (cut as the store cuts its paths).
struct KeyPath {
    WCHAR text[KEY_PATH_CCH];
    const WCHAR* c_str() const { return text; }
};

KeyPath ComposeKeyPath(LPCWSTR root, DWORD sessionId, LPCWSTR suffix)
{
    KeyPath path;
    const std::string session = SessionText(sessionId);  // short: not allocated
    size_t length = 0;
    auto append = [&](auto unit) {
        if (length + 1 < KEY_PATH_CCH) {
            path.text[length++] = static_cast<WCHAR>(unit);
        }
    };
    for (LPCWSTR unit = root; *unit != 0; ++unit) {
        append(*unit);
    }
    append('\\');
    for (char unit : session) {
        append(unit);
    }
    for (LPCWSTR unit = suffix; *unit != 0; ++unit) {
        append(*unit);
    }
    path.text[length] = 0;
    return path;
}

KeyPath RecordKeyPath(DWORD sessionId)
{
    return ComposeKeyPath(SESSION_RECORD_ROOT, sessionId, TEXT("\\Connection"));
}

KeyPath SessionKeyPath(DWORD sessionId)
{
    return ComposeKeyPath(SESSION_RECORD_ROOT, sessionId, TEXT(""));
}

KeyPath NoteKeyPath(DWORD sessionId)
{
    return ComposeKeyPath(AGENT_OWNERSHIP_ROOT, sessionId, TEXT(""));
}

// A value of an open key (NULL: no key, so no value). Absent is success.
// One query into the inline buffer; a larger value is read again.
DWORD ReadRaw(HKEY key, LPCWSTR name, RawValue* value)
{
    value->present = false;
    value->size = 0;
    if (key == NULL) {
        return ERROR_SUCCESS;
    }
    DWORD type = REG_NONE;
    DWORD cbData = RawValue::kInline;
    LSTATUS status = RegQueryValueExW(key, name, NULL, &type, value->small, &cbData);
    for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 4; ++attempt) {
        status = RegQueryValueExW(key, name, NULL, &type, value->Reserve(cbData), &cbData);
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    if (cbData <= RawValue::kInline && value->size > RawValue::kInline) {
        memcpy(value->small, value->large.data(), cbData);  // it shrank meanwhile
    }
    value->size = cbData;
    value->type = type;
    value->present = true;
    return ERROR_SUCCESS;
}

void AnswerData(const SessionAnswers& answers, const AnsweredValue& answer, RawValue* value)
{
    value->present = true;
    if (answer.row->type == RecordType::String) {
        value->type = REG_SZ;
        const DWORD bytes = (answer.length + 1) * static_cast<DWORD>(sizeof(WCHAR));
        memcpy(value->Reserve(bytes), answers.Text(answer), bytes);
    } else {
        value->type = REG_DWORD;
        memcpy(value->Reserve(sizeof(DWORD)), &answer.number, sizeof(DWORD));
    }
}

std::string DescribeData(const RawValue& value)
{
    if (!value.present) {
        return "";
    }
    const BYTE* bytes = value.data();
    if (value.type == REG_DWORD && value.size == sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, bytes, sizeof(number));
        return std::to_string(number);
    }
    if (value.type == REG_SZ) {
        regfile::Utf16Text text;
        for (size_t i = 0; i + 1 < value.size; i += 2) {
            const WCHAR unit = static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8));
            if (unit == 0) {
                break;
            }
            text.push_back(unit);
        }
        return regfile::Utf16ToUtf8(text);
    }
    return regfile::FormatValueData(value.type, std::vector<BYTE>(bytes, bytes + value.size));
}

// Writes the record's value through the store's writers.
DWORD WriteRecordValue(DWORD sessionId, const MappingRow& row, const RawValue& data)
{
    if (row.type == RecordType::String) {
        return SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, sessionId, TEXT(""),
                                SESSION_RECORD_ROOT, NULL, row.wideName, data.data(), data.size,
                                0);
    }
    DWORD number = 0;
    memcpy(&number, data.data(), sizeof(number));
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
    return static_cast<DWORD>(RegSetValueExW(note, name, 0, data.type, data.data(), data.size));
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

void Store(SessionKeys* keys, const MappingRow& row, const RawValue& answer, int answerIndex,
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
            RawValue created;
            created.present = true;
            created.type = REG_DWORD;
            memcpy(created.Reserve(sizeof(DWORD)), "\1\0\0\0", sizeof(DWORD));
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
        outcome->values.push_back({&row, ValueAction::Written, "", answerIndex});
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
    outcome->values.push_back({&row, action, "", answerIndex});
}

// Deletes the key at path when it holds neither values nor subkeys.
void DeleteKeyIfEmpty(const KeyPath& path)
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

std::string ValueData(const SessionOutcome& outcome, const ValueOutcome& value)
{
    if (value.answer < 0 || static_cast<size_t>(value.answer) >= outcome.answers.values.size()) {
        return value.data;
    }
    const AnsweredValue& answer = outcome.answers.values[static_cast<size_t>(value.answer)];
    if (answer.row->type == RecordType::Number) {
        return std::to_string(answer.number);
    }
    return regfile::Utf16ToUtf8(regfile::Utf16Text(outcome.answers.Text(answer), answer.length));
}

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
    outcome.answers = ReadSessionAnswers(sessionId);
    const SessionAnswers& answers = outcome.answers;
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
    outcome.noted = true;
    RawValue marker;
    bool recordKeyCreated = ReadRaw(keys.note, kRecordKeyCreated, &marker) == ERROR_SUCCESS &&
                            marker.present;
    outcome.values.reserve(Mapping().size());
    RawValue copy;
    RawValue current;
    RawValue data;
    for (const MappingRow& row : Mapping()) {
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
            AnswerData(answers, *answer, &data);
            Store(&keys, row, data, static_cast<int>(answer - answers.values.begin()), copy,
                  current, &recordKeyCreated, &outcome);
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
    const KeyPath notePath = NoteKeyPath(sessionId);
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

namespace {

bool StopAsked(const std::atomic<bool>* stop, ReconcileOutcome* result)
{
    if (stop != nullptr && stop->load()) {
        result->stopped = true;
    }
    return result->stopped;
}

}  // namespace

ReconcileOutcome Reconcile(const std::atomic<bool>* stop)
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
    result.listed = true;
    for (DWORD sessionId : live) {
        if (StopAsked(stop, &result)) {
            return result;
        }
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
    // Every live session refreshed has its note: as many notes as those
    // means none is left of an ended session, and the list is not read.
    DWORD notes = 0;
    status = RegQueryInfoKeyW(root, NULL, NULL, NULL, &notes, NULL, NULL, NULL, NULL, NULL, NULL,
                              NULL);
    const size_t noted = static_cast<size_t>(
        std::count_if(result.sessions.begin(), result.sessions.end(),
                      [](const SessionOutcome& outcome) { return outcome.noted; }));
    if (status == ERROR_SUCCESS && notes == noted) {
        RegCloseKey(root);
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
        if (StopAsked(stop, &result)) {
            break;
        }
        result.sessions.push_back(RemoveSession(sessionId));
    }
    return result;
}

}  // namespace agent
