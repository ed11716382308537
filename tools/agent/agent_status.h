// What `tolvane-agent status` reads. The service leaves a summary of its
// work under AGENT_STATUS_KEY at the end of each reconcile and sweep; the
// rest (the sessions and values the agent owns, the device table) is read
// live from the notes and the policy.
//
//   HKLM\Software\Tolvane\Agent\Status
//     LastReconcileTime, LastSweepTime         REG_SZ  UTC, "2026-12-30T22:51:06Z"
//     LastReconcileSessions, LastSweepSessions REG_DWORD  sessions refreshed or removed
//     LastReconcileProblems, LastSweepProblems REG_DWORD  problems it met
//     RecentProblems                           REG_MULTI_SZ  newest first, at most 10
#ifndef TOOLS_AGENT_AGENT_STATUS_H
#define TOOLS_AGENT_AGENT_STATUS_H

#include "tools/agent/records.h"
#include "tools/agent/worker.h"

#include <string>
#include <vector>

#define AGENT_STATUS_KEY TEXT("Software\\Tolvane\\Agent\\Status")

namespace agent {

// The recent problems kept, at most: as many as a reconcile keeps of its
// sessions' problems, so that one reconcile can fill the list.
const size_t kRecentProblems = kProblemsKept;

// One kind of work's last run, as the service left it.
struct Activity {
    bool known = false;  // it ran since the status was first written
    std::string time;
    DWORD sessions = 0;
    DWORD problems = 0;
};

struct AgentStatus {
    Activity reconcile;  // the start's reconcile or one asked for
    Activity sweep;
    std::vector<std::string> recentProblems;
    DWORD sessionsOwned = 0;  // sessions with a note
    DWORD valuesOwned = 0;    // record values the notes say are the agent's
    DWORD deviceEntries = 0;  // device table entries read
    std::vector<std::string> deviceProblems;  // entries left out, and why
};

// The reconcile's summary in the status key, at the time given (UTC, as
// above). The Win32 code of the first write that failed.
DWORD RecordReconcileStatus(const ReconcileOutcome& outcome, ReconcileReason reason,
                            const std::string& utcTime);
// The time now, UTC, as the status writes it.
std::string UtcTimeNow();

AgentStatus ReadAgentStatus();

}  // namespace agent

#endif  // TOOLS_AGENT_AGENT_STATUS_H
