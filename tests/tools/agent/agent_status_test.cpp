// What `tolvane-agent status` reads: the summary the service leaves after
// each reconcile and sweep, and what the agent owns, counted from its notes.
#include "agent_test_support.h"

#include "tools/agent/agent_status.h"
#include "tools/agent/device_table.h"

namespace {

// Checks agent::ReadAgentStatus from two sides. One test connects clients, refreshes and removes
// their sessions, and compares the counts of owned sessions and values with what the refreshes
// said they wrote. Another builds outcomes by hand with HandOn, stores them with
// RecordReconcileStatus under fixed times, and reads the summaries back. A last, short test checks
// the form of the time text.
const Client kDesk = {"alice", "EXAMPLE", "DESK-A", "", "C:\\work", "C:\\Client", 9600,
                      0x1234ABCD, 3, 2, 2, {192, 0, 2, 7}, 1920, 1080, 24, 3, 10, 20, 1460};

class AgentStatusTest : public StoreTest {};

agent::Problem MakeProblem(DWORD session, const std::string& subject, DWORD code)
{
    agent::Problem problem;
    problem.kind = agent::ProblemKind::RecordWrite;
    problem.sessionId = session;
    problem.subject = subject;
    problem.code = code;
    return problem;
}

TEST_F(AgentStatusTest, CountsWhatTheNotesSayIsTheAgentsAndTheDeviceTable)
{
    agent::AgentStatus status = agent::ReadAgentStatus();
    // "known" tells a run that never took place from one that found nothing.
    EXPECT_FALSE(status.reconcile.known);
    EXPECT_FALSE(status.sweep.known);
    EXPECT_EQ(status.sessionsOwned, 0u);
    EXPECT_EQ(status.valuesOwned, 0u);

    ConnectClient(1, kDesk);
    ConnectClient(2, kDesk);
    size_t written = 0;
    for (DWORD session : {1u, 2u}) {
        for (const agent::ValueOutcome& value : agent::RefreshSession(session).values) {
            // Counted from the outcomes, so the test holds however many values a refresh writes.
            written += value.action == agent::ValueAction::Written ? 1 : 0;
        }
    }
    ASSERT_GT(written, 2u);
    // An operator takes one value over: it is no longer the agent's.
    ASSERT_EQ(PutString(TEXT("Software\\Velmora\\Orn\\Session\\2\\Connection"), TEXT("UserName"),
                        TEXT("operator")),
              ERROR_SUCCESS);
    // The count follows the notes, so session 2 is refreshed to let the agent meet the operator's
    // value. It stays in place but leaves the count, hence written - 1 below.
    agent::RefreshSession(2);
    ASSERT_EQ(PutString(AGENT_DEVICE_TABLE_KEY, TEXT("THIN-07"), TEXT("4242")), ERROR_SUCCESS);
    // "12x" is not a number: it is reported under its name and is not counted as an entry.
    ASSERT_EQ(PutString(AGENT_DEVICE_TABLE_KEY, TEXT("TYPO"), TEXT("12x")), ERROR_SUCCESS);

    status = agent::ReadAgentStatus();
    EXPECT_EQ(status.sessionsOwned, 2u);
    EXPECT_EQ(status.valuesOwned, written - 1);
    EXPECT_EQ(status.deviceEntries, 1u);
    ASSERT_EQ(status.deviceProblems.size(), 1u);
    EXPECT_EQ(status.deviceProblems[0].rfind("TYPO: ", 0), 0u) << status.deviceProblems[0];

    agent::RemoveSession(1);
    EXPECT_EQ(agent::ReadAgentStatus().sessionsOwned, 1u);
}

// Each kind of run keeps its own summary; the recent problems are the
// newest first, at most kRecentProblems, across runs.
TEST_F(AgentStatusTest, TheServicesSummaryOfEachReconcileAndSweep)
{
    agent::ReconcileOutcome sweep;
    sweep.listed = true;
    agent::SessionOutcome session;
    // HandOn adds the session and its problems to the outcome; the empty second argument means
    // that no sink receives it. Three calls, of which only the second has a problem, give 3
    // sessions and 1 problem.
    agent::HandOn(session, {}, &sweep);
    session.problems.push_back(MakeProblem(4, "UserName", ERROR_ACCESS_DENIED));
    agent::HandOn(session, {}, &sweep);
    session.problems.clear();
    agent::HandOn(session, {}, &sweep);
    ASSERT_EQ(agent::RecordReconcileStatus(sweep, agent::ReconcileReason::Sweep,
                                           "2026-12-30T22:00:00Z"),
              static_cast<DWORD>(ERROR_SUCCESS));
    agent::AgentStatus status = agent::ReadAgentStatus();
    EXPECT_FALSE(status.reconcile.known);
    ASSERT_TRUE(status.sweep.known);
    EXPECT_EQ(status.sweep.time, "2026-12-30T22:00:00Z");
    EXPECT_EQ(status.sweep.sessions, 3u);
    EXPECT_EQ(status.sweep.problems, 1u);
    ASSERT_EQ(status.recentProblems.size(), 1u);
    EXPECT_EQ(status.recentProblems[0].rfind("2026-12-30T22:00:00Z session 4 ", 0), 0u)
        << status.recentProblems[0];

    agent::ReconcileOutcome reconcile;
    // WTS_CURRENT_SESSION marks a problem that belongs to no single session.
    reconcile.problems.push_back(MakeProblem(WTS_CURRENT_SESSION, "the session list", 1722));
    // More problems than a reconcile keeps: they are all counted.
    session.problems.clear();
    // Sessions 10 to 21 give 12 problems; with the session list's own that makes the 13 expected
    // below.
    for (DWORD id = 10; id < 22; ++id) {
        session.problems.push_back(MakeProblem(id, "ClientName", 5));
    }
    agent::HandOn(session, {}, &reconcile);
    // Both reasons write to the same summary, and the later run replaces the earlier: the count
    // stays 13 and does not become 26.
    for (agent::ReconcileReason reason :
         {agent::ReconcileReason::Start, agent::ReconcileReason::Requested}) {
        ASSERT_EQ(agent::RecordReconcileStatus(reconcile, reason, "2026-12-30T23:00:00Z"),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    status = agent::ReadAgentStatus();
    ASSERT_TRUE(status.reconcile.known);
    EXPECT_EQ(status.reconcile.sessions, 1u);
    EXPECT_EQ(status.reconcile.problems, 13u);
    EXPECT_EQ(status.sweep.time, "2026-12-30T22:00:00Z");  // left as it was
    // Both runs together have more problems than are kept, so the list is exactly full and the
    // sweep's older entry has dropped out.
    ASSERT_EQ(status.recentProblems.size(), agent::kRecentProblems);
    EXPECT_NE(status.recentProblems[0].find("the session list: error 1722"), std::string::npos)
        << status.recentProblems[0];
    for (size_t i = 1; i < status.recentProblems.size(); ++i) {
        // Entry 0 is the session list's problem, so entry 1 belongs to session 10, entry 2 to
        // session 11 and so on. The space after the number keeps 10 from matching a longer number.
        EXPECT_NE(status.recentProblems[i].find("session " + std::to_string(9 + i) + " "),
                  std::string::npos)
            << "the sessions' problems in their order: " << status.recentProblems[i];
    }
}

TEST(AgentStatusTime, IsUtcInTheStatusForm)
{
    const std::string now = agent::UtcTimeNow();
    // The form of "2026-12-30T22:00:00Z": 20 characters, with the T at index 10 after the date.
    ASSERT_EQ(now.size(), 20u) << now;
    EXPECT_EQ(now.substr(0, 2), "20");
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
