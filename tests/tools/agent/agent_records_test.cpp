// The agent's refresh, removal and reconcile over the stand-in's sessions and
// registry: failing classes, registry faults, ownership against foreign and
// operator-set values, and many sessions.
#include "agent_test_support.h"

#include "exports/tolvane.h"
#include "tools/agent/session_mapping.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace {

// The client most tests connect. ExpectedRecord builds the matching record from it, so a changed
// field carries over to the expectations, except where a test spells out a value, such as the
// hardware id.
const Client kClientA = {"alice", "EXAMPLE", "DESK-A", "C:\\apps\\ledger.exe", "C:\\work",
                         "C:\\Program Files\\Client", 9600, 0x1234ABCD, 3, 2, 2,
                         {192, 0, 2, 7}, 1920, 1080, 24, 3, 10, 20, 1460};

class AgentRecordsTest : public AgentTest {};

// Starts a case of a table over: nothing stored, the services' session, and
// session 1 answering as kClientA. false when the stand-in cannot be reset.
bool StartOver()
{
    if (!PlatformTest_Reset()) {
        return false;
    }
    AddServicesSession();
    ConnectClient(1, kClientA);
    return true;
}

// None of the calls recorded since PlatformTest_RecordCalls(TRUE) changed
// the registry.
void ExpectNoChangingCall()
{
    for (DWORD index = 0; index < PlatformTest_CallCount(); ++index) {
        DWORD operation = 0;
        WCHAR path[8];
        ASSERT_TRUE(PlatformTest_GetCall(index, &operation, path, 8));
        ASSERT_TRUE(operation != PLATFORM_REG_SET && operation != PLATFORM_REG_DELETE &&
                    operation != PLATFORM_REG_CREATE && operation != PLATFORM_REG_DELETE_KEY &&
                    operation != PLATFORM_REG_DELETE_TREE)
            << "call " << index << " changes the registry";
    }
}

// A reconcile's outcome as lines: each session, its values' actions and data,
// its problems.
std::vector<std::string> OutcomeLines(const Kept& outcome)
{
    std::vector<std::string> lines;
    for (const agent::SessionOutcome& session : outcome.sessions) {
        lines.push_back("session " + std::to_string(session.sessionId) +
                        (session.removed ? " removed" : " refreshed"));
        for (const agent::ValueOutcome& value : session.values) {
            lines.push_back(std::string("  ") + value.row->valueName + " " +
                            agent::ActionName(value.action) + " " +
                            agent::ValueData(session, value));
        }
        for (const agent::Problem& problem : session.problems) {
            lines.push_back("  problem " + problem.subject + " " + std::to_string(problem.code));
        }
    }
    return lines;
}

// All three must match in the same problem. Further problems in the outcome do not matter, so
// tests that allow none check for that separately.
bool HasProblem(const agent::SessionOutcome& outcome, agent::ProblemKind kind,
                const std::string& subject, DWORD code)
{
    for (const agent::Problem& problem : outcome.problems) {
        if (problem.kind == kind && problem.subject == subject && problem.code == code) {
            return true;
        }
    }
    return false;
}

TEST(ClientAddressText, FamiliesAndZeroRuns)
{
    struct Row {
        DWORD family;
        std::vector<BYTE> bytes;  // from byte 2 on
        const char* expected;     // NULL: no text
    };
    const Row rows[] = {
        {2, {192, 0, 2, 7}, "192.0.2.7"},
        {2, {255, 255, 255, 255}, "255.255.255.255"},
        {23, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {23, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {23, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {23, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
        // One zero group is not shortened; of two equal runs the first is.
        {23, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
        {23, {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, "1::1:0:0:1:1"},
        // IPv4-mapped addresses keep the IPv4 part dotted; other addresses
        // whose last 32 bits could be read as IPv4 do not.
        {23, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, "::ffff:192.0.2.7"},
        {23, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, "::ffff:0.0.0.0"},
        {23, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 192, 0, 2, 7}, "::fffe:c000:207"},
        {23, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 7}, "::c000:207"},
        {23, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, "::1:0:ffff:c000:207"},
        {0, {1, 2, 3, 4}, NULL},
        {17, {1, 2, 3, 4}, NULL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected != NULL ? row.expected : "no text");
        WTS_CLIENT_ADDRESS address = {};
        address.AddressFamily = row.family;
        memcpy(address.Address + 2, row.bytes.data(), row.bytes.size());
        std::string text;
        ASSERT_EQ(agent::FormatClientAddress(address, &text), row.expected != NULL);
        if (row.expected != NULL) {
            EXPECT_EQ(text, row.expected);
        }
    }
}

TEST_F(AgentRecordsTest, RefreshWritesEveryAnsweredValueThroughTheStore)
{
    ConnectClient(1, kClientA);
    const agent::SessionOutcome outcome = agent::RefreshSession(1);
    EXPECT_TRUE(outcome.problems.empty());
    // Comparing whole records also catches a value too many, not just a missing or wrong one.
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kClientA, "192.0.2.7"));
    // The module's own reader sees the hardware id.
    DWORD value = 0;
    // No valid source code, so a reader that leaves it untouched fails the comparison below.
    DWORD source = 99;
    EXPECT_EQ(SessionInfo_GetClientHardwareId(1, &value, &source), 0u);
    EXPECT_EQ(value, 0x1234ABCDu);
    EXPECT_EQ(source, VALUE_SOURCE_PRIMARY);
    // A second refresh finds nothing to change.
    const agent::SessionOutcome again = agent::RefreshSession(1);
    // The client is the same, so a value written again would show here as an action other than
    // Unchanged.
    for (const agent::ValueOutcome& result : again.values) {
        EXPECT_EQ(result.action, agent::ValueAction::Unchanged) << result.row->valueName;
    }
}

// A class that stops answering takes its values with it: the previous
// answer is never left standing.
TEST_F(AgentRecordsTest, ClassesThatFailDeleteTheirValues)
{
    struct Row {
        const char* what;
        WTS_INFO_CLASS infoClass;
        int failure;  // 0: error code below; 1: answer taken away; 2: answer too short;
                      // 3: a text longer than any path; 4: one unit longer than
                      // the longest text taken
        DWORD code;
        std::vector<const char*> gone;
        DWORD reported;
    };
    const Row rows[] = {
        {"hardware id denied", WTSClientHardwareId, 0, ERROR_ACCESS_DENIED, {"ClientHardwareId"},
         ERROR_ACCESS_DENIED},
        {"address not answered", WTSClientAddress, 1, 0, {"ClientAddress", "ClientAddressFamily"},
         ERROR_NOT_SUPPORTED},
        {"display too short", WTSClientDisplay, 2, 0, {"HRes", "VRes", "ColorDepth"},
         ERROR_INVALID_DATA},
        // Failures that may pass keep the values of the last answer.
        {"client info without memory", WTSClientInfo, 0, ERROR_NOT_ENOUGH_MEMORY, {},
         ERROR_NOT_ENOUGH_MEMORY},
        {"hardware id, RPC server unavailable", WTSClientHardwareId, 0, 1722, {}, 1722},
        {"user name, RPC call failed", WTSUserName, 0, 1726, {}, 1726},
        {"display timed out", WTSClientDisplay, 0, 1460, {}, 1460},
        {"product id not supported", WTSClientProductId, 0, ERROR_NOT_SUPPORTED,
         {"ClientProductId"}, ERROR_NOT_SUPPORTED},
        {"user name fails", WTSUserName, 0, ERROR_INTERNAL_ERROR, {"UserName"},
         ERROR_INTERNAL_ERROR},
        {"initial program too long", WTSInitialProgram, 3, 0, {"InitialProgram"},
         ERROR_INVALID_DATA},
        {"client directory a unit too long", WTSClientDirectory, 4, 0, {"ClientDirectory"},
         ERROR_INVALID_DATA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(StartOver());
        agent::RefreshSession(1);
        if (row.failure == 0) {
            PlatformTest_FailSessionInfo(1, row.infoClass, row.code);
        } else if (row.failure == 1) {
            PlatformTest_SetSessionInfo(1, row.infoClass, NULL, 0);
        } else if (row.failure == 2) {
            const DWORD shortAnswer = 800;
            PlatformTest_SetSessionInfo(1, row.infoClass, &shortAnswer, sizeof(shortAnswer));
        } else if (row.failure == 3) {
            SetText(1, row.infoClass, std::string(600, 'x'));
        } else {
            SetText(1, row.infoClass, std::string(agent::kMaxAnswerUnits + 1, 'x'));
        }
        const agent::SessionOutcome outcome = agent::RefreshSession(1);
        Record expected = ExpectedRecord(kClientA, "192.0.2.7");
        for (const char* name : row.gone) {
            expected.erase(name);
        }
        EXPECT_EQ(ReadRecord(1), expected) << DescribeRecord(ReadRecord(1));
        bool reported = false;
        for (const agent::Problem& problem : outcome.problems) {
            reported = reported || (problem.kind == agent::ProblemKind::ClassUnanswered &&
                                    problem.code == row.reported);
        }
        EXPECT_TRUE(reported);
        EXPECT_FALSE(agent::HasFailure(outcome.problems));
        // Answered again, the values come back.
        ConnectClient(1, kClientA);
        PlatformTest_FailSessionInfo(1, row.infoClass, 0);
        agent::RefreshSession(1);
        EXPECT_EQ(ReadRecord(1), ExpectedRecord(kClientA, "192.0.2.7"));
    }
}

// Registry calls that fail are reported, the rest of the record is written,
// no key handle or heap block is left, and the next refresh completes it.
TEST_F(AgentRecordsTest, RegistryFaultsAreReportedAndTheNextPassRecovers)
{
    struct Row {
        const char* what;
        DWORD operation;
        DWORD callsToPass;
        DWORD code;
        agent::ProblemKind kind;
    };
    const Row rows[] = {
        {"first note write", PLATFORM_REG_SET, 0, ERROR_ACCESS_DENIED,
         agent::ProblemKind::OwnershipNote},
        // The sets go: the marker of the created key, then per value its
        // copy in the note and the record's value.
        {"a record write", PLATFORM_REG_SET, 2, ERROR_NOT_ENOUGH_MEMORY,
         agent::ProblemKind::RecordWrite},
        {"a later copy", PLATFORM_REG_SET, 5, ERROR_NOT_ENOUGH_MEMORY,
         agent::ProblemKind::OwnershipNote},
        // The creates go: the note's key, then the record's key for the
        // writers, once for all the values.
        {"the writer's key", PLATFORM_REG_CREATE, 1, ERROR_ACCESS_DENIED,
         agent::ProblemKind::RecordWrite},
        {"the note's key", PLATFORM_REG_CREATE, 0, ERROR_ACCESS_DENIED,
         agent::ProblemKind::OwnershipNote},
        {"the record's key", PLATFORM_REG_OPEN, 0, ERROR_ACCESS_DENIED,
         agent::ProblemKind::RecordWrite},
        {"a note read", PLATFORM_REG_QUERY, 4, ERROR_INVALID_HANDLE,
         agent::ProblemKind::OwnershipNote},
        {"a close", PLATFORM_REG_CLOSE, 1, ERROR_INVALID_HANDLE, agent::ProblemKind::RecordWrite},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(StartOver());
        PlatformTest_FailRegCallAfter(row.operation, row.callsToPass, row.code);
        const agent::SessionOutcome outcome = agent::RefreshSession(1);
        EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
        EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
        if (row.operation != PLATFORM_REG_CLOSE) {
            bool reported = false;
            for (const agent::Problem& problem : outcome.problems) {
                reported = reported || (problem.kind == row.kind && problem.code == row.code);
            }
            EXPECT_TRUE(reported) << outcome.problems.size() << " problems";
        }
        // What was written is the agent's, so the next pass completes the
        // record rather than leaving any of it as foreign.
        const agent::SessionOutcome next = agent::RefreshSession(1);
        EXPECT_TRUE(next.problems.empty());
        EXPECT_EQ(ReadRecord(1), ExpectedRecord(kClientA, "192.0.2.7"));
        for (const agent::ValueOutcome& result : next.values) {
            EXPECT_NE(result.action, agent::ValueAction::LeftForeign) << result.row->valueName;
        }
        agent::RemoveSession(1);
        EXPECT_EQ(ReadRecord(1), Record());
    }
}

TEST_F(AgentRecordsTest, ADeniedRecordKeyLeavesNoOwnershipBehind)
{
    ConnectClient(1, kClientA);
    // The denial applies to the session's record key alone. The key for the agent's note stays
    // writable, which is what lets the two get out of step.
    PlatformTest_DenyKeyAccess(TEXT("Software\\Velmora\\Orn\\Session\\1\\Connection\\"),
                               PLATFORM_DENY_WRITE);
    const agent::SessionOutcome outcome = agent::RefreshSession(1);
    // UserName stands for the values that could not be written; the empty record below covers the
    // others.
    EXPECT_TRUE(HasProblem(outcome, agent::ProblemKind::RecordWrite, "UserName",
                           ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadRecord(1), Record());
    // The note holds the marker of the key the agent meant to create, and
    // no copy of a value it never wrote.
    const Record note = ReadRecord(0, "Software\\Tolvane\\Agent\\Sessions\\1");
    // A copy left here would claim a value the agent never wrote. If another writer later stored
    // the same data, the agent would take it for its own and remove it.
    EXPECT_EQ(note, (Record{{"RecordKeyCreated", "1"}}));
    // A mask of 0 lifts the denial. The marker left in the note must not keep the next pass from
    // writing the full record.
    PlatformTest_DenyKeyAccess(TEXT("Software\\Velmora\\Orn\\Session\\1\\Connection\\"), 0);
    agent::RefreshSession(1);
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kClientA, "192.0.2.7"));
}

TEST_F(AgentRecordsTest, ForeignAndOperatorValuesAreNeverOverwrittenOrRemoved)
{
    ConnectClient(1, kClientA);
    // Before the agent: another writer's ClientName and an unmapped value.
    ASSERT_EQ(SessionInfo_SetClientName(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, u"FROM-BROKER", 0),
              0u);
    ASSERT_EQ(SessionInfo_SetSessionGUID(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, u"{guid}", 0),
              0u);
    agent::SessionOutcome outcome = agent::RefreshSession(1);
    // ClientName has an answer from the client but keeps the other writer's text; SessionGUID is
    // not a value the agent maps, so it appears in addition.
    Record expected = ExpectedRecord(kClientA, "192.0.2.7");
    expected["ClientName"] = "FROM-BROKER";
    expected["SessionGUID"] = "{guid}";
    EXPECT_EQ(ReadRecord(1), expected);
    // After the agent: an operator changes a value the agent wrote, and
    // suppresses another. Both stand from then on, and stay after logoff.
    ASSERT_EQ(SessionInfo_SetUserName(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, u"operator", 0),
              0u);
    // Suppressing stores a marker of type REG_NONE, which is 0; ReadRecord shows it as "type 0".
    ASSERT_EQ(SessionInfo_SetHRes(KEY_SCOPE_CONNECTION, WRITE_MODE_SUPPRESS, 1, 0), 0u);
    // A second client with other data gives the agent a reason to write, so a value that stands
    // does so because it is foreign and not because it is equal.
    ConnectClient(1, {"bob", "EXAMPLE", "DESK-B", "", "", "", 1, 2, 3, 2, 2, {10, 0, 0, 1},
                      800, 600, 16, 1, 1, 1, 1});
    outcome = agent::RefreshSession(1);
    // Not const, as operator[] adds an empty entry for a missing name; a value that vanished then
    // fails its comparison.
    Record after = ReadRecord(1);
    EXPECT_EQ(after["UserName"], "operator");
    EXPECT_EQ(after["HRes"], "type 0");
    EXPECT_EQ(after["ClientName"], "FROM-BROKER");
    // The counter-check: values still owned by the agent do follow the new client.
    EXPECT_EQ(after["ClientHardwareId"], "2");
    agent::RemoveSession(1);
    // Two values were never the agent's and two were lost to the operator. Everything else the
    // agent wrote is gone.
    EXPECT_EQ(ReadRecord(1), (Record{{"ClientName", "FROM-BROKER"},
                                     {"SessionGUID", "{guid}"},
                                     {"UserName", "operator"},
                                     {"HRes", "type 0"}}));
    // The note goes completely even though the record's key stays, so a later session with this id
    // starts without old claims.
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\1")));
}

TEST_F(AgentRecordsTest, ReconcileRemovesOnlyTheAgentsValuesOfEndedSessions)
{
    // Session 7 had a record of the agent's and has ended; session 8's
    // record is another writer's; session 1 lives, with an operator's value.
    ConnectClient(7, kClientA);
    agent::RefreshSession(7);
    ASSERT_EQ(SessionInfo_SetSessionGUID(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, u"{seven}", 0),
              0u);
    PlatformTest_RemoveSession(7);
    ASSERT_EQ(SessionInfo_SetClientHardwareId(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 8, 88), 0u);
    ConnectClient(1, kClientA);
    ASSERT_EQ(SessionInfo_SetSessionGUID(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, u"{one}", 0),
              0u);
    // A listener is no session.
    PlatformTest_AddSession(65536, u"RDP-Tcp", WTSListen);
    SetText(65536, WTSUserName, "listener");

    const Kept outcome = ReconcileKept();
    EXPECT_TRUE(outcome.problems.empty());
    ASSERT_EQ(outcome.sessions.size(), 2u);
    EXPECT_EQ(outcome.sessions[0].sessionId, 1u);
    EXPECT_FALSE(outcome.sessions[0].removed);
    EXPECT_EQ(outcome.sessions[1].sessionId, 7u);
    EXPECT_TRUE(outcome.sessions[1].removed);

    Record one = ExpectedRecord(kClientA, "192.0.2.7");
    one["SessionGUID"] = "{one}";
    EXPECT_EQ(ReadRecord(1), one);
    EXPECT_EQ(ReadRecord(7), (Record{{"SessionGUID", "{seven}"}}));
    EXPECT_EQ(ReadRecord(8), (Record{{"ClientHardwareId", "88"}}));
    EXPECT_EQ(ReadRecord(65536), Record());
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\7")));

    // With session 1 gone too, its key goes with its values.
    PlatformTest_RemoveSession(1);
    agent::Reconcile({});
    EXPECT_EQ(ReadRecord(1), (Record{{"SessionGUID", "{one}"}}));
    PlatformTest_RemoveSession(65536);
    ConnectClient(3, kClientA);
    agent::Reconcile({});
    PlatformTest_RemoveSession(3);
    agent::Reconcile({});
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\3")));
}

// A dry run makes no change, and tells what the reconcile then does: a new
// session written (its keys created), a changed answer, an operator's
// changed value left to them, a value no longer answered deleted, an ended
// session's values removed.
TEST_F(AgentRecordsTest, ADryRunChangesNothingAndTellsWhatTheReconcileDoes)
{
    ConnectClient(1, kClientA);
    ConnectClient(7, kClientA);
    agent::Reconcile({});
    PlatformTest_RemoveSession(7);
    Client moved = kClientA;
    moved.clientName = "LAPTOP-B";
    moved.program = "";  // none now: the agent's value goes
    ConnectClient(1, moved);
    const WString operatorName = u"ops-desk";
    ASSERT_EQ(SessionInfo_SetUserName(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, operatorName.c_str(),
                                      static_cast<DWORD>((operatorName.size() + 1) * sizeof(WCHAR))),
              0u);
    ConnectClient(2, kClientA);
    const Record before1 = ReadRecord(1);
    const Record before7 = ReadRecord(7);

    PlatformTest_RecordCalls(TRUE);
    const Kept planned = ReconcileKept(agent::Pass::DryRun);
    PlatformTest_RecordCalls(FALSE);
    ExpectNoChangingCall();
    PlatformTest_ClearCalls();
    EXPECT_EQ(ReadRecord(1), before1);
    EXPECT_EQ(ReadRecord(7), before7);
    EXPECT_EQ(ReadRecord(2), Record());
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\2")));

    const Kept applied = ReconcileKept();
    EXPECT_EQ(OutcomeLines(planned), OutcomeLines(applied));
    const std::vector<std::string> lines = OutcomeLines(applied);
    for (const char* line :
         {"session 1 refreshed", "  ClientName written LAPTOP-B", "  InitialProgram deleted ",
          "  UserName changed by another writer ops-desk", "session 2 refreshed",
          "  UserName written alice", "session 7 removed"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << line << " is not in " << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(ReadRecord(2), ExpectedRecord(kClientA, "192.0.2.7"));
    EXPECT_EQ(ReadRecord(7), Record());
}

TEST_F(AgentRecordsTest, NothingIsRemovedWhenTheSessionsCannotBeListed)
{
    ConnectClient(4, kClientA);
    agent::RefreshSession(4);
    PlatformTest_RemoveSession(4);
    PlatformTest_FailNextSessionEnum(ERROR_ACCESS_DENIED);
    const Kept outcome = ReconcileKept();
    ASSERT_EQ(outcome.problems.size(), 1u);
    EXPECT_EQ(outcome.problems[0].kind, agent::ProblemKind::Enumeration);
    EXPECT_EQ(outcome.problems[0].code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadRecord(4), ExpectedRecord(kClientA, "192.0.2.7"));
}

TEST_F(AgentRecordsTest, ASessionThatDoesNotExistIsReportedAndNothingWritten)
{
    // Session 12 was never added. The agent has to find that out before it creates a key, or an
    // empty record or note would stay behind for a session that no pass lists.
    const agent::SessionOutcome outcome = agent::RefreshSession(12);
    EXPECT_TRUE(HasProblem(outcome, agent::ProblemKind::SessionMissing, "session",
                           ERROR_CTX_WINSTATION_NOT_FOUND));
    // A missing session does count as a failure, other than a class that gives no answer.
    EXPECT_TRUE(agent::HasFailure(outcome.problems));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\12")));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\12")));
}

// Reconcile lists the notes of ended sessions before it removes any: a count
// that fails is no reason to skip the list; a list that fails is reported,
// the sessions listed before the failure go and the rest wait for the next
// pass, which finishes.
TEST_F(AgentRecordsTest, AFailedListOfNotesIsReportedAndTheNextReconcileFinishes)
{
    struct Row {
        const char* what;
        DWORD operation;  // 0: the notes' key denied reading instead
        DWORD callsToPass;
        DWORD code;
        std::vector<DWORD> removed;
        bool reported;
    };
    const Row rows[] = {
        {"the count of the notes", PLATFORM_REG_QUERY_INFO, 0, ERROR_INVALID_HANDLE, {7, 8}, false},
        {"the first note listed", PLATFORM_REG_ENUM_KEY, 0, ERROR_NOT_ENOUGH_MEMORY, {}, true},
        {"the second note listed", PLATFORM_REG_ENUM_KEY, 1, ERROR_INVALID_HANDLE, {7}, true},
        {"the notes' key denied", 0, 0, ERROR_ACCESS_DENIED, {}, true},
    };
    const WCHAR* const notes = TEXT("Software\\Tolvane\\Agent\\Sessions");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(PlatformTest_Reset());
        AddServicesSession();
        for (DWORD session : {7u, 8u}) {
            ConnectClient(session, kClientA);
            agent::RefreshSession(session);
            PlatformTest_RemoveSession(session);
        }
        if (row.operation != 0) {
            PlatformTest_FailRegCallAfter(row.operation, row.callsToPass, row.code);
        } else {
            PlatformTest_DenyKeyAccess(notes, PLATFORM_DENY_READ);
        }
        const Kept outcome = ReconcileKept();
        PlatformTest_FailNextRegCall(row.operation, 0);
        PlatformTest_DenyKeyAccess(notes, 0);
        EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
        std::vector<DWORD> removed;
        for (const agent::SessionOutcome& session : outcome.sessions) {
            EXPECT_TRUE(session.removed);
            EXPECT_TRUE(session.problems.empty()) << session.sessionId;
            removed.push_back(session.sessionId);
        }
        EXPECT_EQ(removed, row.removed);
        if (row.reported) {
            ASSERT_EQ(outcome.problems.size(), 1u);
            EXPECT_EQ(outcome.problems[0].kind, agent::ProblemKind::Enumeration);
            EXPECT_EQ(outcome.problems[0].subject, "the agent's notes");
            EXPECT_EQ(outcome.problems[0].code, row.code);
        } else {
            EXPECT_TRUE(outcome.problems.empty());
        }
        for (DWORD session : {7u, 8u}) {
            const bool gone = std::find(removed.begin(), removed.end(), session) != removed.end();
            EXPECT_EQ(ReadRecord(session).empty(), gone) << session;
        }

        const Kept next = ReconcileKept();
        EXPECT_TRUE(next.problems.empty());
        EXPECT_EQ(next.sessions.size(), 2 - removed.size());
        EXPECT_EQ(ReadRecord(7), Record());
        EXPECT_EQ(ReadRecord(8), Record());
        EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\7")));
        EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\8")));
    }
}

// The note goes last, with one tree delete: when that fails the session's
// values are withdrawn all the same, the failure is reported, and the note
// stays for the next removal, which takes it.
TEST_F(AgentRecordsTest, AFailedDeleteOfANoteIsReportedAndTheNextRemovalTakesIt)
{
    const WCHAR* const note = TEXT("Software\\Tolvane\\Agent\\Sessions\\1");
    ConnectClient(1, kClientA);
    agent::RefreshSession(1);
    PlatformTest_FailNextRegCall(PLATFORM_REG_DELETE_TREE, ERROR_ACCESS_DENIED);
    const agent::SessionOutcome outcome = agent::RemoveSession(1);
    EXPECT_TRUE(HasProblem(outcome, agent::ProblemKind::OwnershipNote, "the note's key",
                           ERROR_ACCESS_DENIED));
    EXPECT_EQ(outcome.problems.size(), 1u);
    EXPECT_EQ(ReadRecord(1), Record());
    EXPECT_TRUE(KeyExists(note));
    EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);

    const agent::SessionOutcome next = agent::RemoveSession(1);
    EXPECT_TRUE(next.problems.empty());
    EXPECT_FALSE(KeyExists(note));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\1")));
}

// Each session is handed on as soon as it is done, before the next is
// begun: at each hand-off the session's own work is in the registry and the
// next one's is not. The refreshes come in the list's order, then the
// removals; withdraw hands on each removal likewise.
TEST_F(AgentRecordsTest, EachSessionIsHandedOnBeforeTheNextIsBegun)
{
    const WString notes = u"Software\\Tolvane\\Agent\\Sessions\\";
    const auto noted = [&](DWORD session) {
        return KeyExists((notes + Utf16OfAscii(std::to_string(session))).c_str());
    };
    for (DWORD session : {7u, 8u}) {
        ConnectClient(session, kClientA);
        agent::RefreshSession(session);
        PlatformTest_RemoveSession(session);
    }
    for (DWORD session = 1; session <= 3; ++session) {
        ConnectClient(session, kClientA);
    }
    std::vector<std::string> handed;
    const auto check = [&](const agent::SessionOutcome& outcome, DWORD next) {
        const DWORD session = outcome.sessionId;
        handed.push_back(std::to_string(session) + (outcome.removed ? " removed" : " refreshed"));
        if (outcome.removed) {
            EXPECT_FALSE(noted(session)) << session << " is not done";
            EXPECT_TRUE(next == 0 || noted(next)) << next << " was begun";
        } else {
            EXPECT_EQ(ReadRecord(session).at("UserName"), "alice") << session << " is not done";
            EXPECT_TRUE(next == 0 || ReadRecord(next).empty()) << next << " was begun";
        }
    };
    const std::map<DWORD, DWORD> nextOf = {{1, 2}, {2, 3}, {3, 0}, {7, 8}, {8, 0}};
    const agent::ReconcileOutcome outcome = agent::Reconcile(
        [&](const agent::SessionOutcome& done) { check(done, nextOf.at(done.sessionId)); });
    EXPECT_EQ(handed, (std::vector<std::string>{"1 refreshed", "2 refreshed", "3 refreshed",
                                                "7 removed", "8 removed"}));
    EXPECT_EQ(outcome.refreshed, 3u);
    EXPECT_EQ(outcome.removed, 2u);

    handed.clear();
    agent::WithdrawAll([&](const agent::SessionOutcome& done) {
        check(done, done.sessionId < 3 ? done.sessionId + 1 : 0);
    });
    EXPECT_EQ(handed, (std::vector<std::string>{"1 removed", "2 removed", "3 removed"}));
}

TEST_F(AgentRecordsTest, FiveThousandSessionsReconcileAndGo)
{
    const DWORD kSessions = 5000;
    for (DWORD session = 1; session <= kSessions; ++session) {
        PlatformTest_AddSession(session, u"RDP-Tcp#", WTSActive);
        SetText(session, WTSUserName, "user" + std::to_string(session));
        SetStruct(session, WTSClientHardwareId, static_cast<DWORD>(session * 7));
    }
    Kept outcome = ReconcileKept();
    ASSERT_EQ(outcome.sessions.size(), kSessions);
    for (DWORD session : {1u, 2500u, 5000u}) {
        EXPECT_EQ(ReadRecord(session), (Record{{"UserName", "user" + std::to_string(session)},
                                               {"ClientHardwareId", std::to_string(session * 7)}}));
    }
    // A sweep of the idle sessions: one enumeration, no query of a session,
    // no registry write.
    const DWORD queries = PlatformTest_SessionQueryCount();
    PlatformTest_RecordCalls(TRUE);
    const auto sweepStart = std::chrono::steady_clock::now();
    outcome = SweepKept();
    const auto sweepTime = std::chrono::steady_clock::now() - sweepStart;
    PlatformTest_RecordCalls(FALSE);
    EXPECT_TRUE(outcome.listed);
    EXPECT_TRUE(outcome.sessions.empty());
    EXPECT_EQ(PlatformTest_SessionQueryCount(), queries);
    ExpectNoChangingCall();
    PlatformTest_ClearCalls();
    RecordProperty("sweep_5000_idle_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(sweepTime)
                                        .count()));

    for (DWORD session = 1; session <= kSessions; ++session) {
        PlatformTest_RemoveSession(session);
    }
    outcome = ReconcileKept();
    ASSERT_EQ(outcome.sessions.size(), kSessions);
    for (const agent::SessionOutcome& session : outcome.sessions) {
        ASSERT_TRUE(session.removed);
        ASSERT_TRUE(session.problems.empty()) << session.sessionId;
    }
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\2500")));
    EXPECT_EQ(ReadRecord(0, "Software\\Tolvane\\Agent\\Sessions"), Record());
}

}  // namespace

namespace {

const WCHAR* const kDeviceTableKey = TEXT("Software\\Policies\\Tolvane\\Agent\\ClientHardwareIds");

DWORD HardwareIdSource(DWORD session, DWORD* id)
{
    DWORD source = 0xdeadbeef;
    *id = 0xdeadbeef;
    EXPECT_EQ(SessionInfo_GetClientHardwareId(session, id, &source), ERROR_SUCCESS);
    return source;
}

// A client as Windows' own clients connect: no hardware id, and no initial
// program.
Client WindowsClient(const std::string& name)
{
    Client client = kClientA;
    client.clientName = name;
    client.hardwareId = 0;
    client.program = "";
    return client;
}

}  // namespace

// An answer that means none is not written, and takes the agent's earlier
// value away, so that the machine-wide defaults answer again.
TEST_F(AgentRecordsTest, AnswersThatMeanNoneLeaveTheDefaultsVisible)
{
    ASSERT_EQ(PutDword(SETTING_DEFAULTS_ROOT, TEXT("ClientHardwareId"), 777), ERROR_SUCCESS);
    ASSERT_EQ(PutString(SETTING_DEFAULTS_ROOT, TEXT("InitialProgram"), TEXT("C:\\apps\\menu.exe")),
              ERROR_SUCCESS);
    ConnectClient(1, kClientA);
    agent::RefreshSession(1);
    DWORD id = 0;
    EXPECT_EQ(HardwareIdSource(1, &id), static_cast<DWORD>(VALUE_SOURCE_PRIMARY));
    EXPECT_EQ(id, kClientA.hardwareId);

    ConnectClient(1, WindowsClient("DESK-A"));
    const agent::SessionOutcome outcome = agent::RefreshSession(1);
    EXPECT_FALSE(agent::HasFailure(outcome.problems));
    EXPECT_EQ(HardwareIdSource(1, &id), static_cast<DWORD>(VALUE_SOURCE_DEFAULTS));
    EXPECT_EQ(id, 777u);
    const Record record = ReadRecord(1);
    EXPECT_EQ(record.count("ClientHardwareId"), 0u);
    EXPECT_EQ(record.count("InitialProgram"), 0u);
    EXPECT_EQ(record.at("UserName"), "alice");

    // A console session: no address, no display, and the rows whose 0 is
    // an answer (the protocol type and the encryption level) still written.
    Client console = WindowsClient("");
    console.family = 0;
    console.hres = console.vres = console.depth = 0;
    console.protocol = 0;
    console.encryption = 0;
    ConnectClient(1, console);
    agent::RefreshSession(1);
    const Record consoleRecord = ReadRecord(1);
    for (const char* gone : {"ClientAddress", "ClientAddressFamily", "HRes", "VRes",
                             "ColorDepth", "ClientName"}) {
        EXPECT_EQ(consoleRecord.count(gone), 0u) << gone;
    }
    EXPECT_EQ(consoleRecord.at("ProtocolType"), "0");
    EXPECT_EQ(consoleRecord.at("EncryptionLevel"), "0");
}

// Session 0 and WTS_CURRENT_SESSION get no record: a reconcile leaves
// session 0 alone and takes back what an earlier agent wrote there, and a
// hand-made note named "-1" is never taken for a session.
TEST_F(AgentRecordsTest, SessionZeroAndTheCurrentSessionGetNoRecord)
{
    ConnectClient(0, kClientA);
    ConnectClient(1, kClientA);
    ASSERT_EQ(PutString(TEXT("Software\\Tolvane\\Agent\\Sessions\\0"), TEXT("UserName"), TEXT("alice")),
              ERROR_SUCCESS);
    ASSERT_EQ(SessionInfo_SetUserName(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 0, u"alice", 0), 0u);
    ASSERT_EQ(SessionInfo_SetSessionGUID(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 0, u"{foreign}", 0),
              0u);
    ASSERT_EQ(PutString(TEXT("Software\\Tolvane\\Agent\\Sessions\\-1"), TEXT("SessionGUID"),
                        TEXT("{foreign}")),
              ERROR_SUCCESS);
    const Kept outcome = ReconcileKept();
    EXPECT_TRUE(outcome.listed);
    EXPECT_EQ(ReadRecord(0), (Record{{"SessionGUID", "{foreign}"}}));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\0")));
    EXPECT_EQ(ReadRecord(1).at("UserName"), "alice");
    for (const agent::SessionOutcome& session : outcome.sessions) {
        EXPECT_NE(session.sessionId, WTS_CURRENT_SESSION);
    }
    EXPECT_TRUE(agent::HasFailure(agent::RefreshSession(WTS_CURRENT_SESSION).problems));
    EXPECT_TRUE(agent::HasFailure(agent::RemoveSession(WTS_CURRENT_SESSION).problems));
    EXPECT_EQ(ReadRecord(0), (Record{{"SessionGUID", "{foreign}"}}));
}

// A client without a hardware id of its own takes the device table's, by
// its name without case; a client with one keeps its own; a client the
// table does not name gets none from the agent (and the defaults answer).
// The table is read at every refresh, and a bad entry is reported once.
TEST_F(AgentRecordsTest, TheDeviceTableGivesTheIdsWindowsDoesNot)
{
    ASSERT_EQ(PutDword(SETTING_DEFAULTS_ROOT, TEXT("ClientHardwareId"), 777), ERROR_SUCCESS);
    ASSERT_EQ(PutString(kDeviceTableKey, TEXT("thin-07"), TEXT("0x1092")), ERROR_SUCCESS);
    ASSERT_EQ(PutString(kDeviceTableKey, TEXT("THIN-08"), TEXT("not a number")), ERROR_SUCCESS);
    ConnectClient(1, WindowsClient("THIN-07"));
    ConnectClient(2, WindowsClient("DESK-9"));
    ConnectClient(3, kClientA);  // DESK-A, with an id of its own
    ASSERT_EQ(PutString(kDeviceTableKey, TEXT("DESK-A"), TEXT("5")), ERROR_SUCCESS);

    const agent::SessionOutcome first = agent::RefreshSession(1);
    EXPECT_FALSE(agent::HasFailure(first.problems));
    const auto tableProblems = [](const agent::SessionOutcome& outcome) {
        return std::count_if(outcome.problems.begin(), outcome.problems.end(),
                             [](const agent::Problem& problem) {
                                 return problem.kind == agent::ProblemKind::DeviceTable;
                             });
    };
    EXPECT_EQ(tableProblems(first), 1);
    agent::RefreshSession(2);
    agent::RefreshSession(3);
    DWORD id = 0;
    EXPECT_EQ(HardwareIdSource(1, &id), static_cast<DWORD>(VALUE_SOURCE_PRIMARY));
    EXPECT_EQ(id, 0x1092u);
    EXPECT_EQ(HardwareIdSource(2, &id), static_cast<DWORD>(VALUE_SOURCE_DEFAULTS));
    EXPECT_EQ(id, 777u);
    EXPECT_EQ(HardwareIdSource(3, &id), static_cast<DWORD>(VALUE_SOURCE_PRIMARY));
    EXPECT_EQ(id, kClientA.hardwareId);

    // The policy changes: THIN-07 is renumbered, then taken out.
    ASSERT_EQ(PutString(kDeviceTableKey, TEXT("thin-07"), TEXT("4242")), ERROR_SUCCESS);
    EXPECT_EQ(tableProblems(agent::RefreshSession(1)), 0);
    EXPECT_EQ(HardwareIdSource(1, &id), static_cast<DWORD>(VALUE_SOURCE_PRIMARY));
    EXPECT_EQ(id, 4242u);
    HKEY table = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceTableKey, 0, KEY_SET_VALUE, &table),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(table, TEXT("thin-07")), ERROR_SUCCESS);
    RegCloseKey(table);
    agent::RefreshSession(1);
    EXPECT_EQ(HardwareIdSource(1, &id), static_cast<DWORD>(VALUE_SOURCE_DEFAULTS));
    EXPECT_EQ(id, 777u);
}

// A failure that may pass keeps the value the last answer gave; the answer
// that follows it is written. "Not supported" removes it.
TEST_F(AgentRecordsTest, PassingErrorsKeepTheValueUntilTheNextAnswer)
{
    ConnectClient(1, kClientA);
    agent::RefreshSession(1);
    PlatformTest_FailSessionInfo(1, WTSClientHardwareId, 1722);
    agent::RefreshSession(1);
    EXPECT_EQ(ReadRecord(1).at("ClientHardwareId"), std::to_string(kClientA.hardwareId));
    Client changed = kClientA;
    changed.hardwareId = 4242;
    PlatformTest_FailSessionInfo(1, WTSClientHardwareId, 0);  // answers again
    ConnectClient(1, changed);
    agent::RefreshSession(1);
    EXPECT_EQ(ReadRecord(1).at("ClientHardwareId"), "4242");
    PlatformTest_FailSessionInfo(1, WTSClientHardwareId, ERROR_NOT_SUPPORTED);
    agent::RefreshSession(1);
    EXPECT_EQ(ReadRecord(1).count("ClientHardwareId"), 0u);
}

// Sessions that end without a logoff are swept; the sessions up to date are
// not queried; a list without session 0 removes nothing.
TEST_F(AgentRecordsTest, TheSweepRemovesEndedSessionsAndQueriesOnlyNewOnes)
{
    for (DWORD session = 1; session <= 50; ++session) {
        ConnectClient(session, kClientA);
    }
    agent::Reconcile({});
    PlatformTest_RemoveSession(7);  // ended, no logoff delivered
    ConnectClient(60, kClientA);    // logged on, event lost
    const DWORD queriesBefore = PlatformTest_SessionQueryCount();
    const Kept swept = SweepKept();
    EXPECT_EQ(PlatformTest_SessionQueryCount() - queriesBefore, 13u)
        << "one session's classes, for session 60 alone";
    EXPECT_EQ(ReadRecord(7), Record());
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\7")));
    EXPECT_EQ(ReadRecord(60).at("UserName"), "alice");
    EXPECT_EQ(swept.sessions.size(), 2u);

    PlatformTest_RemoveSession(0);
    const Kept failed = SweepKept();
    EXPECT_FALSE(failed.listed);
    EXPECT_TRUE(agent::HasFailure(failed.problems));
    EXPECT_EQ(ReadRecord(1).at("UserName"), "alice");
    EXPECT_TRUE(ReconcileKept().sessions.empty());
}

// withdraw takes the agent's values, notes and keys, and leaves an
// operator's changed value and a foreign one.
TEST_F(AgentRecordsTest, WithdrawLeavesOperatorsAndForeignValues)
{
    ConnectClient(1, kClientA);
    ConnectClient(2, kClientA);
    agent::Reconcile({});
    ASSERT_EQ(SessionInfo_SetUserName(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, u"operator", 0),
              0u);
    ASSERT_EQ(SessionInfo_SetSessionGUID(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 2, u"{foreign}", 0),
              0u);
    const Kept outcome = WithdrawAllKept();
    EXPECT_FALSE(agent::HasFailure(outcome.problems));
    EXPECT_EQ(outcome.sessions.size(), 2u);
    EXPECT_EQ(ReadRecord(1), (Record{{"UserName", "operator"}}));
    EXPECT_EQ(ReadRecord(2), (Record{{"SessionGUID", "{foreign}"}}));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent")));
}

// Whichever registry call of a refresh fails, the record holds no value of
// the agent's that its note does not hold: a logoff afterwards leaves the
// record empty and the note gone.
TEST_F(AgentRecordsTest, AFailedCallDuringARefreshLeavesNoValueOrphaned)
{
    Client bob = kClientA;
    bob.user = "bob";
    bob.hardwareId = 4242;
    for (DWORD operation : {PLATFORM_REG_SET, PLATFORM_REG_DELETE, PLATFORM_REG_QUERY,
                            PLATFORM_REG_CREATE, PLATFORM_REG_OPEN}) {
        for (DWORD callsToPass = 0; callsToPass < 40; ++callsToPass) {
            SCOPED_TRACE("operation " + std::to_string(operation) + " after " +
                         std::to_string(callsToPass));
            ASSERT_TRUE(StartOver());
            agent::RefreshSession(1);
            ConnectClient(1, bob);
            PlatformTest_FailRegCallAfter(operation, callsToPass, ERROR_ACCESS_DENIED);
            agent::RefreshSession(1);
            PlatformTest_FailNextRegCall(operation, 0);
            PlatformTest_RemoveSession(1);
            EXPECT_FALSE(agent::HasFailure(agent::RemoveSession(1).problems));
            ASSERT_EQ(ReadRecord(1), Record()) << DescribeRecord(ReadRecord(1));
            ASSERT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\1")));
        }
    }
}

// A removal that cannot read the marker, examine the emptied key or delete
// it keeps the note, so that the next removal finishes the work.
TEST_F(AgentRecordsTest, ARemovalThatCannotTakeItsKeysKeepsTheNote)
{
    for (DWORD operation : {PLATFORM_REG_QUERY_INFO, PLATFORM_REG_DELETE_KEY, PLATFORM_REG_QUERY,
                            PLATFORM_REG_OPEN}) {
        for (DWORD callsToPass = 0; callsToPass < 25; ++callsToPass) {
            SCOPED_TRACE("operation " + std::to_string(operation) + " after " +
                         std::to_string(callsToPass));
            ASSERT_TRUE(StartOver());
            agent::RefreshSession(1);
            PlatformTest_RemoveSession(1);
            PlatformTest_FailRegCallAfter(operation, callsToPass, ERROR_ACCESS_DENIED);
            agent::RemoveSession(1);
            PlatformTest_FailNextRegCall(operation, 0);
            const bool recordLeft =
                KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\1\\Connection")) ||
                KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\1"));
            if (recordLeft) {
                ASSERT_TRUE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\1")))
                    << "the record's keys are left without the note that names them";
            }
            EXPECT_FALSE(agent::HasFailure(agent::RemoveSession(1).problems));
            ASSERT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\1")));
            ASSERT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\1")));
        }
    }
}

// A value an operator set is theirs, even when it equals what the session
// answers later: the agent neither takes it back nor removes it at logoff.
TEST_F(AgentRecordsTest, AnOperatorsValueEqualToALaterAnswerStaysTheirs)
{
    ConnectClient(1, kClientA);
    agent::RefreshSession(1);
    ASSERT_EQ(SessionInfo_SetUserName(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 1, u"bob", 0), 0u);
    Client bob = kClientA;
    bob.user = "bob";
    ConnectClient(1, bob);
    agent::RefreshSession(1);
    agent::RefreshSession(1);
    PlatformTest_RemoveSession(1);
    agent::RemoveSession(1);
    EXPECT_EQ(ReadRecord(1), (Record{{"UserName", "bob"}}));
}

// Values longer than any answer: another writer's, before the agent and
// after it, are read whole, reported with all their text and left as they
// stand; an answer of the longest text the agent takes is written and then
// found unchanged.
TEST_F(AgentRecordsTest, ValuesOfEveryLengthAreReadWhole)
{
    const std::string longest(agent::kMaxAnswerUnits, 'p');
    const std::string longer(2 * agent::kMaxAnswerUnits, 'q');
    const auto writeRecordText = [](const char* name, const std::string& text) {
        HKEY key = NULL;
        const WString path = Utf16OfAscii(RecordPathText(1));
        const WString wideName = Utf16OfAscii(name);
        const WString wide = Utf16OfAscii(text);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &key, NULL),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, wideName.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(wide.c_str()),
                                 static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    const auto actionOf = [](const agent::SessionOutcome& outcome, const char* name) {
        for (const agent::ValueOutcome& value : outcome.values) {
            if (strcmp(value.row->valueName, name) == 0) {
                return std::string(agent::ActionName(value.action)) + " " +
                       agent::ValueData(outcome, value);
            }
        }
        return std::string("none");
    };
    Client client = kClientA;
    client.program = longest;
    ConnectClient(1, client);
    writeRecordText("ClientName", longer);
    agent::SessionOutcome outcome = agent::RefreshSession(1);
    EXPECT_EQ(actionOf(outcome, "ClientName"), "not the agent's " + longer);
    EXPECT_EQ(actionOf(outcome, "InitialProgram"), "written " + longest);

    writeRecordText("UserName", longer);
    outcome = agent::RefreshSession(1);
    EXPECT_EQ(actionOf(outcome, "InitialProgram"), "unchanged " + longest);
    EXPECT_EQ(actionOf(outcome, "ClientName"), "not the agent's " + longer);
    EXPECT_EQ(actionOf(outcome, "UserName"), "changed by another writer " + longer);
    EXPECT_TRUE(outcome.problems.empty());

    outcome = agent::RemoveSession(1);
    EXPECT_EQ(actionOf(outcome, "InitialProgram"), "deleted ");
    EXPECT_EQ(actionOf(outcome, "UserName"), "none");
    // ReadRecord stops at values this long: the two are read one by one.
    HKEY key = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf16OfAscii(RecordPathText(1)).c_str(), 0,
                            KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL,
                               NULL),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u);
    for (const char* name : {"ClientName", "UserName"}) {
        SCOPED_TRACE(name);
        std::vector<WCHAR> text(longer.size() + 8, 0);
        DWORD cbData = static_cast<DWORD>(text.size() * sizeof(WCHAR));
        DWORD type = REG_NONE;
        EXPECT_EQ(RegQueryValueExW(key, Utf16OfAscii(name).c_str(), NULL, &type,
                                   reinterpret_cast<BYTE*>(text.data()), &cbData),
                  ERROR_SUCCESS);
        EXPECT_EQ(WString(text.data()), Utf16OfAscii(longer));
    }
    RegCloseKey(key);
}

// What an application reads: on a host whose platform gives no hardware id,
// the device table's entry is the module's serial number, and a device
// without one reads the defaults layer's.
TEST_F(AgentRecordsTest, TheModuleAnswersTheDeviceTablesIdOrTheDefault)
{
    ASSERT_EQ(PutDword(SETTING_DEFAULTS_ROOT, TEXT("ClientHardwareId"), 777), ERROR_SUCCESS);
    ASSERT_EQ(PutString(kDeviceTableKey, TEXT("THIN-07"), TEXT("4242")), ERROR_SUCCESS);
    ConnectClient(1, WindowsClient("thin-07"));
    ConnectClient(2, WindowsClient("THIN-99"));
    agent::RefreshSession(1);
    agent::RefreshSession(2);
    PlatformTest_SetProcessSessionId(1);
    EXPECT_EQ(Tolvane_GetSerialNumber(), 4242u);
    PlatformTest_SetProcessSessionId(2);
    EXPECT_EQ(Tolvane_GetSerialNumber(), 777u);
    PlatformTest_SetProcessSessionId(0);
}
