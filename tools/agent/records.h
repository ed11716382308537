// The agent's work on the session records: refresh one session's record from
// the platform's answers, remove what the agent wrote for a session, and
// reconcile every record with the sessions that exist.
//
// Ownership: the agent keeps, below AGENT_OWNERSHIP_ROOT, one key per session
// (named by the session text, as the record is) holding a copy of every
// record value it wrote, with the same name, type and data. A value is the
// agent's while the record holds exactly that copy; a value the agent has no
// copy of, or whose record data differs from the copy (someone else wrote
// it), is never overwritten or removed. Values outside the mapping are never
// touched. The notes themselves are kept by tools/agent/ownership_notes.h.
#ifndef TOOLS_AGENT_RECORDS_H
#define TOOLS_AGENT_RECORDS_H

#include "tools/agent/session_mapping.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace agent {

enum class ValueAction {
    Written,      // stored (new or changed)
    Unchanged,    // the record already held the answer
    Deleted,      // the agent's value, no longer answered, removed
    LeftForeign,  // answered, but the record's value is not the agent's
    Disowned,     // the agent's copy no longer matches: left to its writer
};

const char* ActionName(ValueAction action);

struct ValueOutcome {
    const MappingRow* row;
    ValueAction action;
    std::string data;  // the value left standing, for LeftForeign and Disowned
    int answer = -1;   // Written and Unchanged: the index of the answer stored
    DWORD dataType = REG_NONE;  // the registry type of the value left standing
};

// A failure, for the event log and the command's report. infoClass is set
// for a class that could not be read, value for a value that could not be
// written or removed; code is the Win32 error.
enum class ProblemKind {
    ClassUnanswered,  // a class the platform did not answer
    SessionMissing,   // the session does not exist
    RecordWrite,      // a record value could not be written or removed
    OwnershipNote,    // the agent's own note could not be read or changed
    Enumeration,      // the sessions (or the notes) could not be listed
    DeviceTable,      // an entry of the device table left out, or the table unread
};

struct Problem {
    ProblemKind kind;
    DWORD sessionId;
    std::string subject;  // class or value name, or what was listed
    DWORD code;
};

const char* ProblemKindName(ProblemKind kind);

struct SessionOutcome {
    DWORD sessionId = 0;
    bool removed = false;  // a removal rather than a refresh
    bool noted = false;    // a refresh that has its note's key
    SessionAnswers answers;  // a refresh's answers, which the values refer to
    std::vector<ValueOutcome> values;
    std::vector<Problem> problems;
};

// What a value outcome stored or left, as text (empty for Deleted).
std::string ValueData(const SessionOutcome& outcome, const ValueOutcome& value);

// Failures other than unanswered classes and the device table's entries: a
// write, the note, the session.
bool HasFailure(const std::vector<Problem>& problems);

// A refresh whose classes met a failure that may pass (the RPC server,
// memory, a timeout): the values the agent wrote before for them are kept
// rather than removed, and the refresh is worth trying again.
bool HasPassingFailure(const SessionOutcome& outcome);

// Whether a pass changes the registry or only tells what it would change: a
// dry run reads all that the pass reads and reports each change as the pass
// would, but makes none (no key is created, no value written or deleted).
enum class Pass { Apply, DryRun };

// Refreshes the session's record: every mapped value answered is written
// through the store's writers (connection scope) unless another writer's
// value stands there; every value of the agent's that is no longer answered,
// or answered with none (an empty text, a 0 that means none), is deleted, so
// that the layers below answer. A class that failed with a passing error
// keeps the agent's values. A client that sends no hardware id gets the
// device table's, when the table has its name. Session 0 (the services') has
// no record: refreshing it removes what the agent wrote there.
// WTS_CURRENT_SESSION is refused.
SessionOutcome RefreshSession(DWORD sessionId, Pass pass = Pass::Apply);

// Removes every value of the agent's from the session's record, then its
// note, and the record's keys when the agent created them and they are empty.
SessionOutcome RemoveSession(DWORD sessionId, Pass pass = Pass::Apply);

// A reconcile hands each session's outcome to its sink as soon as the
// session is done and keeps none of them, so that its memory does not grow
// with the number of sessions; what it returns is the summary. An empty
// sink only counts. What the sink throws goes through the reconcile, which
// leaves the sessions not yet done for the next one.
using SessionSink = std::function<void(const SessionOutcome&)>;

// The sessions' problems a summary keeps (in order; the rest are counted).
const size_t kProblemsKept = 10;

struct ReconcileOutcome {
    size_t refreshed = 0;        // refreshes handed on (a missing session's too)
    size_t removed = 0;          // removals handed on
    size_t sessionProblems = 0;  // the problems of those sessions
    bool sessionFailed = false;  // HasFailure of one of them
    std::vector<Problem> firstProblems;  // the sessions' first kProblemsKept problems
    std::vector<Problem> problems;       // enumeration failures
    bool listed = false;   // the platform listed its sessions
    bool stopped = false;  // stop was asked before every session was done

    size_t Sessions() const { return refreshed + removed; }
};

// Counts the session into the summary, then hands it to the sink: what a
// reconcile does with each session it has done.
void HandOn(const SessionOutcome& session, const SessionSink& sink, ReconcileOutcome* outcome);

// A failure in one of the sessions or in the enumeration.
bool HasFailure(const ReconcileOutcome& outcome);

// Refreshes every session the platform lists (listeners and session 0
// aside), then removes the agent's values for every session that has a note
// and no longer exists. When the sessions cannot be listed nothing is
// removed; a list that is empty or leaves out session 0 or the agent's own
// session is not true of a host and counts as a failed listing. When stop is
// given it is read between sessions: once set, the sessions not yet done are
// left for the next reconcile. The refreshes are handed on first, then the
// removals.
ReconcileOutcome Reconcile(const SessionSink& sink, const std::atomic<bool>* stop = nullptr,
                           Pass pass = Pass::Apply);

// A reconcile that refreshes only the sessions listed without a note: the
// sessions up to date are neither queried nor written.
ReconcileOutcome Sweep(const SessionSink& sink, const std::atomic<bool>* stop = nullptr);

// Removes the agent's values and notes of every noted session (one session's
// is RemoveSession), and the keys the agent created once they are empty, the
// notes' root included; what the notes do not say is the agent's is left as
// it is.
ReconcileOutcome WithdrawAll(const SessionSink& sink);

}  // namespace agent

#endif  // TOOLS_AGENT_RECORDS_H
