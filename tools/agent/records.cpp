// Refresh, removal and reconciliation of the session records.
#include "tools/agent/records.h"

#include "tools/agent/ownership_notes.h"

#include <algorithm>

namespace agent {

namespace {

// The keys of one session, open for the time of a refresh or a removal,
// and what the refresh has learnt of them.
struct SessionWork {
    regfile::OpenKey record;  // read access; NULL when the record has no key
    regfile::OpenKey note;
    bool recordKeyCreated = false;  // the note holds the marker
    SessionOutcome* outcome = nullptr;
};

// One mapped value as a refresh or a removal finds it: the answer to store
// (refresh only), the note's copy and the record's value.
struct ValueState {
    const MappingRow* row = nullptr;
    const StoredValue* answer = nullptr;
    int answerIndex = -1;
    const StoredValue* copy = nullptr;
    const StoredValue* current = nullptr;
};

void AnswerData(const SessionAnswers& answers, const AnsweredValue& answer, StoredValue* value)
{
    value->present = true;
    if (answer.row->type == RecordType::String) {
        value->type = REG_SZ;
        const BYTE* const text = reinterpret_cast<const BYTE*>(answers.Text(answer));
        value->data.assign(text, text + (answer.length + 1) * sizeof(WCHAR));
    } else {
        value->type = REG_DWORD;
        const BYTE* const number = reinterpret_cast<const BYTE*>(&answer.number);
        value->data.assign(number, number + sizeof(DWORD));
    }
}

std::string DescribeData(const StoredValue& value)
{
    if (!value.present) {
        return "";
    }
    if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        return std::to_string(regfile::DwordAt(value.data.data()));
    }
    if (value.type == REG_SZ) {
        const regfile::Utf16Text text =
            regfile::Utf16FromBytes(value.data.data(), value.data.size());
        return regfile::Utf16ToUtf8(regfile::Utf16View(text).substr(0, text.find(WCHAR(0))));
    }
    return regfile::FormatValueData(value.type, value.data);
}

// Writes the record's value through the store's writers.
DWORD WriteRecordValue(DWORD sessionId, const MappingRow& row, const StoredValue& data)
{
    if (row.type == RecordType::String) {
        return SetSettingString(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, sessionId, TEXT(""),
                                SESSION_RECORD_ROOT, NULL, row.wideName, data.data.data(),
                                static_cast<DWORD>(data.data.size()), 0);
    }
    return SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, sessionId, TEXT(""),
                           SESSION_RECORD_ROOT, NULL, row.wideName,
                           regfile::DwordAt(data.data.data()));
}

DWORD DeleteRecordValue(DWORD sessionId, const MappingRow& row)
{
    return SetSettingDword(KEY_SCOPE_CONNECTION, WRITE_MODE_DELETE, sessionId, TEXT(""),
                           SESSION_RECORD_ROOT, NULL, row.wideName, 0);
}

// The record's key open for reading; a record without its key is a success
// with the key NULL.
DWORD OpenRecord(DWORD sessionId, regfile::OpenKey* key)
{
    const DWORD status = regfile::OpenMachineKey(RecordKeyPath(sessionId).c_str(), kReadAccess, key);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

void AddProblem(SessionOutcome* outcome, ProblemKind kind, const std::string& subject, DWORD code)
{
    outcome->problems.push_back({kind, outcome->sessionId, subject, code});
}

// The removal of one value the agent has a copy of (no longer answered, or
// the session is gone).
void Withdraw(const ValueState& value, SessionWork* work)
{
    const MappingRow& row = *value.row;
    const StoredValue& current = *value.current;
    SessionOutcome* const outcome = work->outcome;
    DWORD status = ERROR_SUCCESS;
    if (current.present && current == *value.copy) {
        status = DeleteRecordValue(outcome->sessionId, row);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            return;  // the copy stays, so that the next pass tries again
        }
        outcome->values.push_back({&row, ValueAction::Deleted, ""});
    } else if (current.present) {
        outcome->values.push_back({&row, ValueAction::Disowned, DescribeData(current)});
    }
    status = DeleteNote(work->note.Get(), row.wideName);
    if (status != ERROR_SUCCESS) {
        AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
    }
}

void Store(const ValueState& value, SessionWork* work)
{
    const MappingRow& row = *value.row;
    const StoredValue& answer = *value.answer;
    const StoredValue& copy = *value.copy;
    const StoredValue& current = *value.current;
    SessionOutcome* const outcome = work->outcome;
    if (!copy.present) {
        if (current.present) {
            outcome->values.push_back({&row, ValueAction::LeftForeign, DescribeData(current)});
            return;
        }
        // Claimed before it is written: a value the agent wrote is never
        // without its copy.
        if (work->record.Get() == NULL && !work->recordKeyCreated) {
            const DWORD status = MarkRecordKeyCreated(work->note.Get());
            if (status != ERROR_SUCCESS) {
                AddProblem(outcome, ProblemKind::OwnershipNote, kRecordKeyCreatedName, status);
                return;
            }
            work->recordKeyCreated = true;
        }
        DWORD status = SetNote(work->note.Get(), row.wideName, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
            return;
        }
        status = WriteRecordValue(outcome->sessionId, row, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            DeleteNote(work->note.Get(), row.wideName);
            return;
        }
        outcome->values.push_back({&row, ValueAction::Written, "", value.answerIndex});
        return;
    }
    // The record may also hold the new answer already: a write that got
    // there before its copy was renewed.
    const bool ours = !current.present || current == copy || current == answer;
    if (!ours) {
        Withdraw(value, work);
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
        const DWORD status = SetNote(work->note.Get(), row.wideName, answer);
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
        }
    }
    outcome->values.push_back({&row, action, "", value.answerIndex});
}

// Deletes the key at path when it holds neither values nor subkeys.
void DeleteKeyIfEmpty(const KeyPathBuffer& path)
{
    regfile::OpenKey key;
    if (regfile::OpenMachineKey(path.c_str(), kReadAccess, &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD subkeys = 1;
    DWORD values = 1;
    const LSTATUS status = RegQueryInfoKeyW(key.Get(), NULL, NULL, NULL, &subkeys, NULL, NULL,
                                            &values, NULL, NULL, NULL, NULL);
    key.Close();
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    }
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
    SessionWork work;
    work.outcome = &outcome;
    DWORD status = OpenRecord(sessionId, &work.record);
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::RecordWrite, "the record's key", status);
        return outcome;
    }
    status = static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                                NoteKeyPath(sessionId).c_str(), 0, NULL,
                                                REG_OPTION_NON_VOLATILE, kWriteAccess, NULL,
                                                work.note.Out(), NULL));
    if (status != ERROR_SUCCESS) {
        *work.note.Out() = NULL;
        AddProblem(&outcome, ProblemKind::OwnershipNote, "the note's key", status);
        return outcome;
    }
    outcome.noted = true;
    work.recordKeyCreated = RecordKeyCreated(work.note.Get());
    outcome.values.reserve(Mapping().size());
    // One buffer each for every value, so that a value that fits what an
    // earlier one took is read with one query.
    StoredValue copy;
    StoredValue current;
    StoredValue data;
    for (const MappingRow& row : Mapping()) {
        status = ReadStored(work.note.Get(), row.wideName, &copy);
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::OwnershipNote, row.valueName, status);
            continue;
        }
        status = ReadStored(work.record.Get(), row.wideName, &current);
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::RecordWrite, row.valueName, status);
            continue;
        }
        const auto answer =
            std::find_if(answers.values.begin(), answers.values.end(),
                         [&](const AnsweredValue& value) { return value.row == &row; });
        if (answer != answers.values.end()) {
            AnswerData(answers, *answer, &data);
            Store({&row, &data, static_cast<int>(answer - answers.values.begin()), &copy,
                   &current},
                  &work);
        } else if (copy.present) {
            Withdraw({&row, nullptr, -1, &copy, &current}, &work);
        }
    }
    return outcome;
}

SessionOutcome RemoveSession(DWORD sessionId)
{
    SessionOutcome outcome;
    outcome.sessionId = sessionId;
    outcome.removed = true;
    SessionWork work;
    work.outcome = &outcome;
    const KeyPathBuffer notePath = NoteKeyPath(sessionId);
    DWORD status = regfile::OpenMachineKey(notePath.c_str(), kWriteAccess, &work.note);
    if (status == ERROR_FILE_NOT_FOUND) {
        return outcome;  // nothing of the agent's
    }
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::OwnershipNote, "the note's key", status);
        return outcome;
    }
    status = OpenRecord(sessionId, &work.record);
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::RecordWrite, "the record's key", status);
        return outcome;
    }
    StoredValue copy;
    StoredValue current;
    for (const MappingRow& row : Mapping()) {
        status = ReadStored(work.note.Get(), row.wideName, &copy);
        if (status == ERROR_SUCCESS && !copy.present) {
            continue;
        }
        if (status == ERROR_SUCCESS) {
            status = ReadStored(work.record.Get(), row.wideName, &current);
        }
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::OwnershipNote, row.valueName, status);
            continue;
        }
        Withdraw({&row, nullptr, -1, &copy, &current}, &work);
    }
    if (HasFailure(outcome.problems)) {
        return outcome;  // the note stays for the next pass
    }
    const bool recordKeyCreated = RecordKeyCreated(work.note.Get());
    work.record.Close();
    work.note.Close();
    if (recordKeyCreated) {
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
    regfile::OpenKey root;
    DWORD status = regfile::OpenMachineKey(AGENT_OWNERSHIP_ROOT, kReadAccess, &root);
    if (status == ERROR_FILE_NOT_FOUND) {
        return result;
    }
    if (status != ERROR_SUCCESS) {
        result.problems.push_back(
            {ProblemKind::Enumeration, WTS_CURRENT_SESSION, "the agent's notes", status});
        return result;
    }
    // Every live session refreshed has its note: as many notes as those
    // means none is left of an ended session, and the list is not read.
    DWORD notes = 0;
    status = static_cast<DWORD>(RegQueryInfoKeyW(root.Get(), NULL, NULL, NULL, &notes, NULL, NULL,
                                                 NULL, NULL, NULL, NULL, NULL));
    const size_t noted = static_cast<size_t>(
        std::count_if(result.sessions.begin(), result.sessions.end(),
                      [](const SessionOutcome& outcome) { return outcome.noted; }));
    if (status == ERROR_SUCCESS && notes == noted) {
        return result;
    }
    std::vector<DWORD> notedSessions;
    status = ListNotedSessions(root.Get(), &notedSessions);
    if (status != ERROR_SUCCESS) {
        result.problems.push_back(
            {ProblemKind::Enumeration, WTS_CURRENT_SESSION, "the agent's notes", status});
    }
    root.Close();
    for (DWORD sessionId : notedSessions) {
        if (std::binary_search(live.begin(), live.end(), sessionId)) {
            continue;
        }
        if (StopAsked(stop, &result)) {
            break;
        }
        result.sessions.push_back(RemoveSession(sessionId));
    }
    return result;
}

}  // namespace agent
