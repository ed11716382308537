// Refresh, removal and reconciliation of the session records.
#include "tools/agent/records.h"

#include "tools/agent/device_table.h"
#include "tools/agent/ownership_notes.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace agent {

namespace {

// The keys of one session, open for the time of a refresh or a removal,
// and what the refresh has learnt of them.
struct SessionWork {
    regfile::OpenKey record;  // read access; NULL when the record has no key
    regfile::OpenKey writer;  // the record's key for the store's writers, from the first change
    regfile::OpenKey note;    // NULL in a dry run when the session has none
    bool recordKeyCreated = false;  // the note holds the marker
    bool dryRun = false;
    SessionOutcome* outcome = nullptr;
};

// A change of the registry: made, unless the pass is a dry run, which counts
// it as made.
template <typename Change>
DWORD Make(const SessionWork& work, Change change)
{
    return work.dryRun ? static_cast<DWORD>(ERROR_SUCCESS) : change();
}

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
        value->Assign(text, (answer.length + 1) * sizeof(WCHAR));
    } else {
        value->type = REG_DWORD;
        const BYTE* const number = reinterpret_cast<const BYTE*>(&answer.number);
        value->Assign(number, sizeof(DWORD));
    }
}

std::string DescribeData(const StoredValue& value)
{
    if (!value.present) {
        return "";
    }
    if (value.type == REG_DWORD && value.size == sizeof(DWORD)) {
        return std::to_string(regfile::DwordAt(value.Bytes()));
    }
    if (value.type == REG_SZ) {
        const regfile::Utf16Text text =
            regfile::Utf16FromBytes(value.Bytes(), value.size);
        return regfile::Utf16ToUtf8(regfile::Utf16View(text).substr(0, text.find(WCHAR(0))));
    }
    return regfile::FormatValueData(value.type,
                                    std::vector<BYTE>(value.Bytes(), value.Bytes() + value.size));
}

// The record's key as the store's writers open it (created, with its
// parents, when missing), once for all the values a pass changes.
DWORD RecordWriter(SessionWork* work, HKEY* key)
{
    if (work->writer.Get() == NULL) {
        const DWORD status = OpenSettingWriter(KEY_SCOPE_CONNECTION, work->outcome->sessionId,
                                               TEXT(""), SESSION_RECORD_ROOT, NULL,
                                               work->writer.Out());
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    *key = work->writer.Get();
    return ERROR_SUCCESS;
}

// Writes the record's value through the store's writers.
DWORD WriteRecordValue(SessionWork* work, const MappingRow& row, const StoredValue& data)
{
    HKEY key = NULL;
    const DWORD status = RecordWriter(work, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (row.type == RecordType::String) {
        return SetSettingStringAt(key, WRITE_MODE_SET, row.wideName, data.Bytes(), data.size, 0);
    }
    return SetSettingDwordAt(key, WRITE_MODE_SET, row.wideName, regfile::DwordAt(data.Bytes()));
}

DWORD DeleteRecordValue(SessionWork* work, const MappingRow& row)
{
    HKEY key = NULL;
    const DWORD status = RecordWriter(work, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return SetSettingDwordAt(key, WRITE_MODE_DELETE, row.wideName, 0);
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

// The outcome of a value that stored an answer (Written, Unchanged) or left
// none (Deleted), made in place: most of a refresh's values end so.
void AddValueOutcome(SessionOutcome* outcome, const MappingRow& row, ValueAction action, int answer)
{
    outcome->values.emplace_back();
    ValueOutcome& value = outcome->values.back();
    value.row = &row;
    value.action = action;
    value.answer = answer;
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
        status = Make(*work, [&] { return DeleteRecordValue(work, row); });
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            return;  // the copy stays, so that the next pass tries again
        }
        AddValueOutcome(outcome, row, ValueAction::Deleted, -1);
    } else if (current.present) {
        outcome->values.push_back({&row, ValueAction::Disowned, DescribeData(current), -1, current.type});
    }
    status = Make(*work, [&] { return DeleteNote(work->note.Get(), row.wideName); });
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
            outcome->values.push_back({&row, ValueAction::LeftForeign, DescribeData(current), -1, current.type});
            return;
        }
        // Claimed before it is written: a value the agent wrote is never
        // without its copy.
        if (work->record.Get() == NULL && !work->recordKeyCreated) {
            const DWORD status =
                Make(*work, [&] { return MarkRecordKeyCreated(work->note.Get()); });
            if (status != ERROR_SUCCESS) {
                AddProblem(outcome, ProblemKind::OwnershipNote, kRecordKeyCreatedName, status);
                return;
            }
            work->recordKeyCreated = true;
        }
        DWORD status = Make(*work, [&] { return SetNote(work->note.Get(), row.wideName, answer); });
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
            return;
        }
        status = Make(*work, [&] { return WriteRecordValue(work, row, answer); });
        if (status != ERROR_SUCCESS) {
            AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
            DeleteNote(work->note.Get(), row.wideName);
            return;
        }
        AddValueOutcome(outcome, row, ValueAction::Written, value.answerIndex);
        return;
    }
    // A value that someone changed since the agent wrote it is theirs, even
    // when it equals the new answer. The copy is renewed before the record
    // is written, so that the agent never writes a value its note does not
    // hold.
    const bool ours = !current.present || current == copy;
    if (!ours) {
        Withdraw(value, work);
        return;
    }
    // The record holds the copy or nothing: it holds the answer exactly when
    // it holds the copy and the copy is the answer.
    const bool copyIsAnswer = copy == answer;
    if (current.present && copyIsAnswer) {
        AddValueOutcome(outcome, row, ValueAction::Unchanged, value.answerIndex);
        return;
    }
    if (!copyIsAnswer) {
        const DWORD status =
            Make(*work, [&] { return SetNote(work->note.Get(), row.wideName, answer); });
        if (status != ERROR_SUCCESS) {
            // The record keeps the value the copy still holds.
            AddProblem(outcome, ProblemKind::OwnershipNote, row.valueName, status);
            return;
        }
    }
    const DWORD status =
        Make(*work, [&] { return WriteRecordValue(work, row, answer); });
    if (status != ERROR_SUCCESS) {
        AddProblem(outcome, ProblemKind::RecordWrite, row.valueName, status);
        // The record still holds the old value (or none): the note goes
        // back to the old copy.
        if (!copyIsAnswer) {
            SetNote(work->note.Get(), row.wideName, copy);
        }
        return;
    }
    AddValueOutcome(outcome, row, ValueAction::Written, value.answerIndex);
}

// Deletes the key at path when it holds neither values nor subkeys. A key
// that is not there, or not empty, is a success; a key that cannot be
// opened, examined or deleted is the registry's error.
DWORD DeleteKeyIfEmpty(LPCWSTR path)
{
    regfile::OpenKey key;
    DWORD status = regfile::OpenMachineKey(path, kReadAccess, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    DWORD subkeys = 1;
    DWORD values = 1;
    status = static_cast<DWORD>(RegQueryInfoKeyW(key.Get(), NULL, NULL, NULL, &subkeys, NULL,
                                                 NULL, &values, NULL, NULL, NULL, NULL));
    key.Close();
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (subkeys != 0 || values != 0) {
        return ERROR_SUCCESS;
    }
    status = static_cast<DWORD>(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path));
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// The device table's problems are reported once each by the process: the
// table is read at every refresh, and an entry stays bad until the
// administrator changes it.
void ReportTableProblems(const DeviceTable& table, SessionOutcome* outcome)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    for (const DeviceTableProblem& problem : table.problems) {
        const std::string subject =
            problem.name.empty() ? problem.reason : problem.name + ": " + problem.reason;
        std::lock_guard<std::mutex> lock(mutex);
        if (reported.insert(subject + '\n' + std::to_string(problem.code)).second) {
            AddProblem(outcome, ProblemKind::DeviceTable, subject,
                       problem.code != 0 ? problem.code : static_cast<DWORD>(ERROR_INVALID_DATA));
        }
    }
}

const MappingRow* RowOf(WTS_INFO_CLASS infoClass)
{
    for (const MappingRow& row : Mapping()) {
        if (row.infoClass == infoClass) {
            return &row;
        }
    }
    return nullptr;
}

// A failure that may pass: the RPC server, memory, a timeout.
bool IsPassingError(DWORD code)
{
    // RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED, ERROR_NOT_ENOUGH_MEMORY,
    // ERROR_OUTOFMEMORY, ERROR_TIMEOUT, WAIT_TIMEOUT (not all of which the
    // stand-in's headers name).
    switch (code) {
    case 1722:
    case 1726:
    case 8:
    case 14:
    case 1460:
    case 258:
        return true;
    }
    return false;
}

bool PassingFailure(const SessionAnswers& answers, WTS_INFO_CLASS infoClass)
{
    return std::any_of(answers.unanswered.begin(), answers.unanswered.end(),
                       [&](const UnansweredClass& unanswered) {
                           return unanswered.infoClass == infoClass &&
                                  IsPassingError(unanswered.code);
                       });
}

// A client that sent no hardware id (Windows' own clients send 0, which
// means none) gets the one the device table gives its name, if any.
void AddTableHardwareId(SessionOutcome* outcome)
{
    SessionAnswers& answers = outcome->answers;
    const auto answered = [&](WTS_INFO_CLASS infoClass) {
        return std::find_if(answers.values.begin(), answers.values.end(),
                            [&](const AnsweredValue& value) {
                                return value.row->infoClass == infoClass;
                            });
    };
    if (answered(WTSClientHardwareId) != answers.values.end() ||
        PassingFailure(answers, WTSClientHardwareId)) {
        return;
    }
    const DeviceTable table = ReadDeviceTable();
    ReportTableProblems(table, outcome);
    const auto name = answered(WTSClientName);
    DWORD id = 0;
    if (name != answers.values.end() &&
        LookUpHardwareId(table, answers.Text(*name), name->length, &id)) {
        AnsweredValue value;
        value.row = RowOf(WTSClientHardwareId);
        value.number = id;
        answers.values.push_back(value);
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
    case ProblemKind::DeviceTable: return "device table entry left out";
    }
    return "?";
}

bool HasFailure(const std::vector<Problem>& problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const Problem& problem) {
        return problem.kind != ProblemKind::ClassUnanswered &&
               problem.kind != ProblemKind::DeviceTable;
    });
}

bool HasPassingFailure(const SessionOutcome& outcome)
{
    return !outcome.removed &&
           std::any_of(outcome.problems.begin(), outcome.problems.end(),
                       [](const Problem& problem) {
                           return problem.kind == ProblemKind::ClassUnanswered &&
                                  IsPassingError(problem.code);
                       });
}

SessionOutcome RefreshSession(DWORD sessionId, Pass pass)
{
    if (sessionId == 0) {
        return RemoveSession(sessionId, pass);  // the services' session has no record
    }
    SessionOutcome outcome;
    outcome.sessionId = sessionId;
    if (sessionId == WTS_CURRENT_SESSION) {
        AddProblem(&outcome, ProblemKind::SessionMissing, "session", ERROR_INVALID_PARAMETER);
        return outcome;
    }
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
    AddTableHardwareId(&outcome);
    SessionWork work;
    work.outcome = &outcome;
    work.dryRun = pass == Pass::DryRun;
    DWORD status = OpenRecord(sessionId, &work.record);
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::RecordWrite, "the record's key", status);
        return outcome;
    }
    if (work.dryRun) {
        // A session without a note reads as one with an empty note.
        status = regfile::OpenMachineKey(NoteKeyPath(sessionId).c_str(), kReadAccess, &work.note);
        if (status == ERROR_FILE_NOT_FOUND) {
            status = ERROR_SUCCESS;
        }
    } else {
        status = static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                                    NoteKeyPath(sessionId).c_str(), 0, NULL,
                                                    REG_OPTION_NON_VOLATILE, kWriteAccess, NULL,
                                                    work.note.Out(), NULL));
        if (status != ERROR_SUCCESS) {
            *work.note.Out() = NULL;
        }
    }
    if (status != ERROR_SUCCESS) {
        AddProblem(&outcome, ProblemKind::OwnershipNote, "the note's key", status);
        return outcome;
    }
    outcome.noted = work.note.Get() != NULL;
    work.recordKeyCreated = RecordKeyCreated(work.note.Get());
    const std::vector<MappingRow>& rows = Mapping();
    outcome.values.reserve(rows.size());
    // Each row's answer, at the row's place in the table; -1 for none.
    int answerOf[kMappingRows];
    std::fill(std::begin(answerOf), std::end(answerOf), -1);
    for (size_t index = 0; index < answers.values.size(); ++index) {
        answerOf[answers.values[index].row - rows.data()] = static_cast<int>(index);
    }
    // One buffer each for every value, so that a value that fits what an
    // earlier one took is read with one query.
    StoredValue copy;
    StoredValue current;
    StoredValue data;
    for (const MappingRow& row : rows) {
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
        const int answer = answerOf[&row - rows.data()];
        if (answer >= 0) {
            AnswerData(answers, answers.values[static_cast<size_t>(answer)], &data);
            Store({&row, &data, answer, &copy, &current}, &work);
        } else if (copy.present && !PassingFailure(answers, row.infoClass)) {
            Withdraw({&row, nullptr, -1, &copy, &current}, &work);
        }
    }
    return outcome;
}

SessionOutcome RemoveSession(DWORD sessionId, Pass pass)
{
    SessionOutcome outcome;
    outcome.sessionId = sessionId;
    outcome.removed = true;
    if (sessionId == WTS_CURRENT_SESSION) {
        AddProblem(&outcome, ProblemKind::SessionMissing, "session", ERROR_INVALID_PARAMETER);
        return outcome;
    }
    SessionWork work;
    work.outcome = &outcome;
    work.dryRun = pass == Pass::DryRun;
    const KeyPathBuffer notePath = NoteKeyPath(sessionId);
    DWORD status = regfile::OpenMachineKey(notePath.c_str(),
                                           work.dryRun ? kReadAccess : kWriteAccess, &work.note);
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
    bool recordKeyCreated = false;
    status = ReadRecordKeyCreated(work.note.Get(), &recordKeyCreated);
    if (status != ERROR_SUCCESS) {
        // Without the marker the keys cannot be told apart: the note stays.
        AddProblem(&outcome, ProblemKind::OwnershipNote, kRecordKeyCreatedName, status);
        return outcome;
    }
    work.record.Close();
    work.writer.Close();
    work.note.Close();
    if (work.dryRun) {
        return outcome;  // the keys would go as below, or stay
    }
    if (recordKeyCreated) {
        // The note stays while a key the agent created cannot be taken
        // away, so that a later pass tries again.
        status = DeleteKeyIfEmpty(RecordKeyPath(sessionId).c_str());
        if (status == ERROR_SUCCESS) {
            status = DeleteKeyIfEmpty(SessionKeyPath(sessionId).c_str());
        }
        if (status != ERROR_SUCCESS) {
            AddProblem(&outcome, ProblemKind::RecordWrite, "the record's key", status);
            return outcome;
        }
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

ReconcileOutcome ReconcileSessions(const SessionSink& sink, const std::atomic<bool>* stop,
                                   bool sweep, Pass pass)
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
    bool servicesListed = false;
    bool ownListed = false;
    DWORD own = 0;
    const bool ownKnown = ProcessIdToSessionId(GetCurrentProcessId(), &own) != FALSE;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD sessionId = sessions[i].SessionId;
        servicesListed = servicesListed || sessionId == 0;
        ownListed = ownListed || sessionId == own;
        if (sessions[i].State != WTSListen && sessionId != 0 && sessionId != WTS_CURRENT_SESSION) {
            live.push_back(sessionId);
        }
    }
    WTSFreeMemory(sessions);
    // Session 0 always exists on Windows, and so does the agent's own: a
    // list without them (Wine lists none) would take every record away.
    if (!servicesListed || (ownKnown && !ownListed)) {
        result.problems.push_back({ProblemKind::Enumeration, WTS_CURRENT_SESSION,
                                   "sessions (the list leaves out session 0 or the agent's own)",
                                   static_cast<DWORD>(ERROR_INVALID_DATA)});
        return result;
    }
    result.listed = true;
    size_t noted = 0;
    for (DWORD sessionId : live) {
        if (StopAsked(stop, &result)) {
            return result;
        }
        if (sweep && regfile::KeyExists(NoteKeyPath(sessionId).c_str())) {
            continue;  // up to date: its events keep it so
        }
        const SessionOutcome session = RefreshSession(sessionId, pass);
        noted += session.noted ? 1 : 0;
        HandOn(session, sink, &result);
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
    // means none is left of an ended session, and the list is not read. A
    // sweep does not know which sessions it skipped have a note: it always
    // lists, and does not count.
    if (!sweep) {
        DWORD notes = 0;
        status = static_cast<DWORD>(RegQueryInfoKeyW(root.Get(), NULL, NULL, NULL, &notes, NULL,
                                                     NULL, NULL, NULL, NULL, NULL, NULL));
        if (status == ERROR_SUCCESS && notes == noted) {
            return result;
        }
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
        HandOn(RemoveSession(sessionId, pass), sink, &result);
    }
    return result;
}

}  // namespace

void HandOn(const SessionOutcome& session, const SessionSink& sink, ReconcileOutcome* outcome)
{
    (session.removed ? outcome->removed : outcome->refreshed) += 1;
    outcome->sessionProblems += session.problems.size();
    outcome->sessionFailed = outcome->sessionFailed || HasFailure(session.problems);
    for (const Problem& problem : session.problems) {
        if (outcome->firstProblems.size() == kProblemsKept) {
            break;
        }
        outcome->firstProblems.push_back(problem);
    }
    if (sink) {
        sink(session);
    }
}

bool HasFailure(const ReconcileOutcome& outcome)
{
    return outcome.sessionFailed || HasFailure(outcome.problems);
}

ReconcileOutcome Reconcile(const SessionSink& sink, const std::atomic<bool>* stop, Pass pass)
{
    return ReconcileSessions(sink, stop, false, pass);
}

ReconcileOutcome Sweep(const SessionSink& sink, const std::atomic<bool>* stop)
{
    return ReconcileSessions(sink, stop, true, Pass::Apply);
}

ReconcileOutcome WithdrawAll(const SessionSink& sink)
{
    ReconcileOutcome result;
    result.listed = true;
    regfile::OpenKey root;
    DWORD status = regfile::OpenMachineKey(AGENT_OWNERSHIP_ROOT, kReadAccess, &root);
    if (status == ERROR_FILE_NOT_FOUND) {
        return result;
    }
    std::vector<DWORD> notedSessions;
    if (status == ERROR_SUCCESS) {
        status = ListNotedSessions(root.Get(), &notedSessions);
    }
    root.Close();
    if (status != ERROR_SUCCESS) {
        result.problems.push_back(
            {ProblemKind::Enumeration, WTS_CURRENT_SESSION, "the agent's notes", status});
    }
    for (DWORD sessionId : notedSessions) {
        HandOn(RemoveSession(sessionId), sink, &result);
    }
    // The notes' root and its parent are the agent's own keys.
    DeleteKeyIfEmpty(AGENT_OWNERSHIP_ROOT);
    DeleteKeyIfEmpty(AGENT_OWNERSHIP_PARENT);
    return result;
}

}  // namespace agent
