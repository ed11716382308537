// The report of `sync` and `withdraw` as JSON, printed as the sessions are
// handed on: the same members and values as the document built whole, laid
// out as cli::PrintJson lays a document out, and one document (or none)
// when the work fails half-way.
#include "agent_test_support.h"

#include "tools/agent/sync_report.h"

#include <new>

namespace {

using cli::json;
using nlohmann::ordered_json;

const Client kDesk = {"alice", "EXAMPLE", "DESK-A", "", "C:\\work", "C:\\Client", 9600,
                      0x1234ABCD, 3, 2, 2, {192, 0, 2, 7}, 1920, 1080, 24, 3, 10, 20, 1460};

class AgentSyncReportTest : public AgentTest {};

// What a report printed, and its exit status (-1 when it threw).
struct Printed {
    std::string text;
    int status = -1;
};

Printed Print(const agent::ReportedWork& work, const json& document)
{
    Printed printed;
    testing::internal::CaptureStdout();
    try {
        printed.status = agent::PrintReport(work, true, document, "nothing\n");
    } catch (const std::bad_alloc&) {
    }
    printed.text = testing::internal::GetCapturedStdout();
    return printed;
}

// The document's members in the order printed.
std::vector<std::string> MemberOrder(const std::string& text)
{
    std::vector<std::string> names;
    const ordered_json document = ordered_json::parse(text);
    for (const auto& member : document.items()) {
        names.push_back(member.key());
    }
    return names;
}

TEST_F(AgentSyncReportTest, TheStreamedDocumentHoldsWhatTheWholeOneHeld)
{
    ConnectClient(1, kDesk);
    ConnectClient(7, kDesk);
    agent::RefreshSession(7);
    PlatformTest_RemoveSession(7);
    PlatformTest_FailSessionInfo(1, WTSClientDisplay, ERROR_ACCESS_DENIED);
    const agent::Problem listing = {agent::ProblemKind::Enumeration, WTS_CURRENT_SESSION,
                                    "the agent's notes", ERROR_ACCESS_DENIED};
    struct Row {
        const char* what;
        std::vector<DWORD> refreshed;  // then session 7 removed, when removes
        bool removes;
        bool listingFails;
        json document;
    };
    const Row rows[] = {
        {"a sync of two sessions", {1}, true, false, {{"applied", true}}},
        {"a sync whose notes could not be listed", {1}, false, true, {{"applied", false}}},
        {"a withdraw with nothing to do", {}, false, false, json::object()},
        {"a sync of a missing session", {12}, false, false, {{"applied", true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<agent::SessionOutcome> handed;
        const agent::ReportedWork work = [&](const agent::SessionSink& sink) {
            agent::ReconcileOutcome outcome;
            for (DWORD session : row.refreshed) {
                handed.push_back(agent::RefreshSession(session, agent::Pass::DryRun));
                agent::HandOn(handed.back(), sink, &outcome);
            }
            if (row.removes) {
                handed.push_back(agent::RemoveSession(7, agent::Pass::DryRun));
                agent::HandOn(handed.back(), sink, &outcome);
            }
            if (row.listingFails) {
                outcome.problems.push_back(listing);
            }
            return outcome;
        };
        const Printed printed = Print(work, row.document);

        // The document as it was built whole before it was streamed.
        json whole = row.document;
        whole["sessions"] = json::array();
        bool failed = row.listingFails;
        for (const agent::SessionOutcome& session : handed) {
            whole["sessions"].push_back(agent::DescribeSession(session));
            failed = failed || agent::HasFailure(session.problems);
        }
        whole["problems"] = json::array();
        if (row.listingFails) {
            const std::string message = cli::DescribeWin32Error(ERROR_ACCESS_DENIED);
            whole["problems"].push_back({{"kind", "enumeration failed"},
                                         {"subject", "the agent's notes"},
                                         {"code", ERROR_ACCESS_DENIED},
                                         {"message", message}});
        }
        whole["ok"] = !failed;
        ASSERT_TRUE(json::accept(printed.text)) << printed.text;
        EXPECT_EQ(json::parse(printed.text), whole) << printed.text;
        EXPECT_EQ(printed.status, failed ? cli::kExitFailure : cli::kExitSuccess);

        // Laid out as PrintJson lays it out, "sessions" first of the
        // report's own members.
        EXPECT_EQ(ordered_json::parse(printed.text).dump(2) + "\n", printed.text);
        std::vector<std::string> order;
        if (!row.document.empty()) {
            order.push_back("applied");
        }
        for (const char* name : {"sessions", "ok", "problems"}) {
            order.push_back(name);
        }
        EXPECT_EQ(MemberOrder(printed.text), order);
    }
}

// Work that fails after some sessions were printed: the document is ended
// with them and "ok": false; before any, nothing is printed (the failure
// is reported on standard error, as every failure is).
TEST_F(AgentSyncReportTest, AFailureHalfWayStillLeavesOneDocument)
{
    ConnectClient(1, kDesk);
    ConnectClient(2, kDesk);
    for (size_t before : {0u, 1u, 2u}) {
        SCOPED_TRACE(before);
        std::vector<json> entries;
        const agent::ReportedWork work = [&](const agent::SessionSink& sink) {
            agent::ReconcileOutcome outcome;
            for (DWORD session = 1; session <= before; ++session) {
                const agent::SessionOutcome done =
                    agent::RefreshSession(session, agent::Pass::DryRun);
                entries.push_back(agent::DescribeSession(done));
                agent::HandOn(done, sink, &outcome);
            }
            throw std::bad_alloc();
            return outcome;
        };
        const Printed printed = Print(work, {{"applied", true}});
        EXPECT_EQ(printed.status, -1) << "the failure goes on to main";
        if (before == 0) {
            EXPECT_EQ(printed.text, "");
            continue;
        }
        ASSERT_TRUE(json::accept(printed.text)) << printed.text;
        const json document = json::parse(printed.text);
        EXPECT_EQ(document,
                  (json{{"applied", true}, {"sessions", entries}, {"ok", false},
                        {"problems", json::array()}}))
            << printed.text;
        EXPECT_EQ(ordered_json::parse(printed.text).dump(2) + "\n", printed.text);
    }
}

}  // namespace
