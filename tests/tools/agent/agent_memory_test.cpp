// A reconcile's memory does not grow with the number of sessions: the
// heap alive at each session's hand-off stays where it was at the first,
// and its peak stays far below what the sessions' outcomes would hold
// together. A dry run, so that the registry does not grow either. Its own
// program: the heap is counted by replacing operator new (live_heap.cpp).
#include "agent_test_support.h"

#include "tests/support/live_heap.h"

#include <algorithm>

namespace {

const Client kDesk = {"alice", "EXAMPLE", "DESK-A", "C:\\apps\\ledger.exe", "C:\\work",
                      "C:\\Program Files\\Client", 9600, 0x1234ABCD, 3, 2, 2,
                      {192, 0, 2, 7}, 1920, 1080, 24, 3, 10, 20, 1460};

class AgentMemoryTest : public AgentTest {};

TEST_F(AgentMemoryTest, AReconcileHoldsOneSessionAtATime)
{
    const DWORD kSessions = 3000;
    for (DWORD session = 1; session <= kSessions; ++session) {
        ConnectClient(session, kDesk);
    }
    // What one outcome holds, measured: every value answered and written.
    size_t oneOutcome = 0;
    {
        const size_t before = LiveHeapBytes();
        const agent::SessionOutcome outcome = agent::RefreshSession(1, agent::Pass::DryRun);
        oneOutcome = LiveHeapBytes() - before;
        ASSERT_GT(outcome.values.size(), 15u);
    }
    ASSERT_GT(oneOutcome, 1000u);

    std::vector<size_t> live;  // reserved: the test's own list does not grow
    live.reserve(kSessions + 1);
    const size_t before = LiveHeapBytes();
    ResetPeakHeapBytes();
    const agent::ReconcileOutcome outcome =
        agent::Reconcile([&](const agent::SessionOutcome&) { live.push_back(LiveHeapBytes()); },
                         nullptr, agent::Pass::DryRun);
    const size_t peak = PeakHeapBytes() - before;
    ASSERT_EQ(outcome.refreshed, kSessions);
    ASSERT_EQ(live.size(), kSessions);
    // Kept outcomes would add oneOutcome at each hand-off, some megabytes
    // in all. Allowed from the first hand-off to the last: less than ten
    // outcomes' worth. At the peak, above what was alive before: a tenth of
    // what the outcomes would hold together (the session list, a few bytes
    // a session, is the reconcile's own).
    const auto [least, most] = std::minmax_element(live.begin(), live.end());
    EXPECT_LT(*most - *least, 10 * oneOutcome)
        << "alive at the first hand-off " << live.front() << ", at the last " << live.back();
    EXPECT_LT(peak, kSessions * oneOutcome / 10) << "one outcome holds " << oneOutcome << " bytes";
    RecordProperty("one_outcome_bytes", static_cast<int>(oneOutcome));
    RecordProperty("reconcile_3000_peak_bytes", static_cast<int>(peak));
}

}  // namespace
