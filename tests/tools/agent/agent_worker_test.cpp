// The agent at work: session-change events delivered to its control handler
// as the service controller delivers them, handled in order on the worker
// thread, with the records expected after each step.
#include "agent_test_support.h"

#include "tools/registry_host/writer_lock.h"
#include "tools/agent/worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

// The values follow the field order of Client: after the directories come build, hardware id,
// product id, protocol and family (2 is AF_INET). The record holds numbers in decimal, so
// 0x1234ABCD is expected as "305441741".
const Client kDeskA = {"alice", "EXAMPLE", "DESK-A", "", "C:\\work", "C:\\Client", 9600,
                       0x1234ABCD, 3, 2, 2, {192, 0, 2, 7}, 1920, 1080, 24, 3, 10, 20, 1460};
// The same user as at desk A, on an IPv6 client (family 23 is AF_INET6). The address bytes 20 01
// 0d b8 ... 00 42 are expected as "2001:db8::42".
const Client kLaptopB = {"alice", "EXAMPLE", "LAPTOP-B", "", "C:\\work", "D:\\rdc", 22621,
                         0x0BADF00D, 1, 2, 23,
                         {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42},
                         1280, 800, 32, 4, 5, 6, 8192};
const Client kThinC = {"carol", "BRANCH", "THIN-C", "ledger.exe", "", "", 7601, 77, 9, 2, 2,
                       {198, 51, 100, 20}, 1024, 768, 16, 2, 1, 2, 3};
// A session with no remote client: family 0 and no address, so it is paired with an empty address
// text. Its zero numbers and empty strings are still expected as values.
const Client kConsole = {"alice", "EXAMPLE", "", "", "", "", 0, 0, 0, 0, 0, {}, 1024, 768, 32,
                         0, 0, 0, 0};

// What the worker reported. The worker thread writes it; the test reads it
// after WaitIdle or Stop, or through WaitFor while the worker runs.
class CollectingReporter : public agent::Reporter {
public:
    void Started() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++started;
    }
    void Stopped() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++stopped;
    }
    void SessionDone(const agent::SessionOutcome& outcome) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back(outcome.sessionId);
        removals.push_back(outcome.removed);
        for (const agent::Problem& problem : outcome.problems) {
            problems.push_back(problem);
        }
    }
    void SessionReconciled(const agent::SessionOutcome& outcome) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reconciledSessions.push_back(outcome.sessionId);
        reconciledProblems += outcome.problems.size();
    }
    void ReconcileDone(const agent::ReconcileOutcome& outcome,
                       agent::ReconcileReason reason) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reconciled += outcome.Sessions();
            handedAtSummary.push_back(reconciledSessions.size());
            reasons.push_back(reason);
            listed.push_back(outcome.listed);
            lastReconcile = outcome;
        }
        changed.notify_all();
    }
    // Waits (10 s at most: the reports come within milliseconds) until
    // there is a reconcile of the reason.
    bool WaitForReconcile(agent::ReconcileReason reason)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int stopped = 0;
    size_t reconciled = 0;
    std::vector<DWORD> reconciledSessions;  // each session of every reconcile, as handed on
    size_t reconciledProblems = 0;
    std::vector<size_t> handedAtSummary;  // reconciledSessions' size at each summary
    std::vector<DWORD> done;
    std::vector<bool> removals;
    std::vector<agent::Problem> problems;
    std::vector<agent::ReconcileReason> reasons;
    std::vector<bool> listed;
    agent::ReconcileOutcome lastReconcile;
};

// A session change delivered to the worker's control handler as the
// service controller delivers it.
void DeliverTo(agent::Worker* worker, DWORD eventType, DWORD session)
{
    EXPECT_EQ(PlatformTest_DeliverSessionChange(agent::Worker::ControlHandler, worker, eventType,
                                                session),
              static_cast<DWORD>(NO_ERROR));
}

// Retries a few milliseconds apart, so that a test sees them all.
agent::WorkerOptions QuickRetries()
{
    agent::WorkerOptions options;
    options.firstRetry = std::chrono::milliseconds(1);
    options.lastRetry = std::chrono::milliseconds(4);
    return options;
}

class AgentWorkerTest : public AgentTest {
protected:
    void Deliver(DWORD eventType, DWORD session) { DeliverTo(&worker, eventType, session); }
    void TearDown() override
    {
        worker.Stop();
        StoreTest::TearDown();
    }
    CollectingReporter reporter;
    agent::Worker worker{&reporter};
};

// Works on its own copy of the record; a name that is not in it is ignored, and an empty list
// returns the record unchanged.
Record Without(Record record, const std::vector<const char*>& names)
{
    for (const char* name : names) {
        record.erase(name);
    }
    return record;
}

TEST_F(AgentWorkerTest, EventSequencesLeaveTheExpectedRecords)
{
    // Each step starts from the state the one before it left, so steps cannot be reordered or
    // removed without working out the later records again.
    struct Step {
        const char* what;
        std::function<void()> platform;  // the host's change before the event
        DWORD eventType;
        DWORD session;
        Record one;  // session 1's record afterwards
        Record two;  // session 2's
    };
    const Record a = ExpectedRecord(kDeskA, "192.0.2.7");
    const Record b = Without(ExpectedRecord(kLaptopB, "2001:db8::42"), {"ClientHardwareId"});
    const Record c = ExpectedRecord(kThinC, "198.51.100.20");
    const Record console = Without(ExpectedRecord(kConsole, ""), {});
    const Step steps[] = {
        {"logon at desk A", [] { ConnectClient(1, kDeskA); }, WTS_SESSION_LOGON, 1, a, {}},
        {"remote connect of session 2 from C", [] { ConnectClient(2, kThinC); },
         WTS_REMOTE_CONNECT, 2, a, c},
        {"session 1 disconnects: the record stays as the client left it",
         [] {
             // With these answers gone, reading the session again at the disconnect could not give
             // record a; the expected a shows that the event leaves the record alone.
             for (WTS_INFO_CLASS gone : {WTSClientName, WTSClientAddress, WTSClientHardwareId}) {
                 PlatformTest_SetSessionInfo(1, gone, NULL, 0);
             }
         },
         WTS_REMOTE_DISCONNECT, 1, a, c},
        {"lock and unlock change nothing", [] {}, WTS_SESSION_LOCK, 2, a, c},
        // Laptop B reports no hardware id: A's must not be left behind.
        {"reconnect from laptop B",
         [] {
             // ConnectClient answers every class, so the hardware id can only be taken away after
             // it.
             ConnectClient(1, kLaptopB);
             PlatformTest_SetSessionInfo(1, WTSClientHardwareId, NULL, 0);
         },
         WTS_REMOTE_CONNECT, 1, b, c},
        {"logoff of session 2", [] { PlatformTest_RemoveSession(2); }, WTS_SESSION_LOGOFF, 2, b,
         {}},
        {"console connect of session 1", [] { ConnectClient(1, kConsole); }, WTS_CONSOLE_CONNECT,
         1, console, {}},
        {"session 2 comes back from C", [] { ConnectClient(2, kThinC); }, WTS_SESSION_LOGON, 2,
         console, c},
        {"logoff of session 1", [] { PlatformTest_RemoveSession(1); }, WTS_SESSION_LOGOFF, 1, {},
         c},
        {"session 2 terminates", [] { PlatformTest_RemoveSession(2); }, WTS_SESSION_TERMINATE, 2,
         {}, {}},
    };
    worker.Start();
    // The reconcile at the start must be over before the first step adds a session. Otherwise it
    // could write that record itself and hide a logon event that does nothing.
    worker.WaitIdle();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The platform changes first because handling the event reads the session from it.
        step.platform();
        Deliver(step.eventType, step.session);
        // Deliver returns once the event is queued, so the records may be read only when the
        // worker is idle.
        worker.WaitIdle();
        // Both sessions are compared after every step, so an event for one that touches the
        // other's record is caught.
        EXPECT_EQ(ReadRecord(1), step.one) << DescribeRecord(ReadRecord(1));
        EXPECT_EQ(ReadRecord(2), step.two) << DescribeRecord(ReadRecord(2));
    }
    // An empty record would also fit a key left without values, so the session's key itself is
    // checked here.
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\1")));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Tolvane\\Agent\\Sessions\\1")));
    worker.Stop();
    EXPECT_EQ(reporter.started, 1);
    EXPECT_EQ(reporter.stopped, 1);
}

TEST_F(AgentWorkerTest, StartReconcilesBeforeAnyEvent)
{
    ConnectClient(5, kThinC);
    ConnectClient(6, kDeskA);
    worker.Start();
    // Session 6 stays known to the platform. Were this event handled before the reconcile, the
    // reconcile would write the record again and the last check would fail.
    Deliver(WTS_SESSION_LOGOFF, 6);
    worker.WaitIdle();
    EXPECT_EQ(reporter.reconciled, 2u);
    EXPECT_EQ(ReadRecord(5), ExpectedRecord(kThinC, "198.51.100.20"));
    EXPECT_EQ(ReadRecord(6), Record());
}

// A reconcile reports each session as it is done, then its summary, which
// counts what was reported: the numbers of the service's summary event.
TEST_F(AgentWorkerTest, AReconcileReportsEachSessionThenItsSummary)
{
    for (DWORD session : {7u, 8u}) {
        ConnectClient(session, kDeskA);
        agent::RefreshSession(session);
        PlatformTest_RemoveSession(session);
    }
    ConnectClient(5, kThinC);
    ConnectClient(6, kDeskA);
    PlatformTest_FailSessionInfo(6, WTSClientDisplay, ERROR_ACCESS_DENIED);
    PlatformTest_FailSessionInfo(6, WTSClientInfo, ERROR_ACCESS_DENIED);
    worker.Start();
    worker.WaitIdle();
    EXPECT_EQ(reporter.reconciledSessions, (std::vector<DWORD>{5, 6, 7, 8}));
    EXPECT_EQ(reporter.handedAtSummary, (std::vector<size_t>{4}));
    EXPECT_TRUE(reporter.done.empty()) << "SessionDone is an event's";
    const agent::ReconcileOutcome& summary = reporter.lastReconcile;
    EXPECT_EQ(summary.refreshed, 2u);
    EXPECT_EQ(summary.removed, 2u);
    EXPECT_EQ(summary.sessionProblems, 2u);
    EXPECT_EQ(reporter.reconciledProblems, 2u);
    EXPECT_FALSE(agent::HasFailure(summary)) << "unanswered classes are no failure";
    ASSERT_EQ(summary.firstProblems.size(), 2u);
    EXPECT_EQ(summary.firstProblems[0].sessionId, 6u);
    EXPECT_TRUE(summary.problems.empty());
    EXPECT_TRUE(summary.listed);
    EXPECT_FALSE(summary.stopped);
}

TEST_F(AgentWorkerTest, AFailureForOneSessionDoesNotStopTheNext)
{
    worker.Start();
    // Lets the reconcile finish with no sessions present, so the records and problems below come
    // from the three events.
    worker.WaitIdle();
    ConnectClient(1, kDeskA);
    ConnectClient(2, kThinC);
    PlatformTest_DenyKeyAccess(TEXT("Software\\Velmora\\Orn\\Session\\1\\Connection\\"),
                               PLATFORM_DENY_WRITE);
    Deliver(WTS_SESSION_LOGON, 1);
    Deliver(WTS_SESSION_LOGON, 9);  // gone before its turn
    Deliver(WTS_SESSION_LOGON, 2);
    worker.WaitIdle();
    // The failed sessions 1 and 9 are reported in their turn, and session 2 is still handled after
    // them.
    EXPECT_EQ(reporter.done, (std::vector<DWORD>{1, 9, 2}));
    EXPECT_EQ(ReadRecord(1), Record());
    EXPECT_EQ(ReadRecord(2), ExpectedRecord(kThinC, "198.51.100.20"));
    bool denied = false;
    bool missing = false;
    for (const agent::Problem& problem : reporter.problems) {
        // The flags gather over all problems, so neither their order nor further problems matter,
        // only that both expected ones occur.
        denied = denied || (problem.sessionId == 1 && problem.code == ERROR_ACCESS_DENIED);
        missing = missing || (problem.sessionId == 9 &&
                              problem.kind == agent::ProblemKind::SessionMissing);
    }
    EXPECT_TRUE(denied);
    EXPECT_TRUE(missing);
}

TEST_F(AgentWorkerTest, TheControlHandlerQueuesAndAnswersAtOnce)
{
    int stopRequests = 0;
    worker.onStopRequest = [&] { ++stopRequests; };
    // Not started: events wait in the queue, the handler does not.
    ConnectClient(1, kDeskA);
    Deliver(WTS_SESSION_LOGON, 1);
    Deliver(WTS_SESSION_UNLOCK, 1);  // nothing to do: not queued
    EXPECT_EQ(worker.QueuedCount(), 1u);
    EXPECT_EQ(ReadRecord(1), Record());
    struct Row {
        DWORD control;
        DWORD expected;
    };
    const Row rows[] = {
        {SERVICE_CONTROL_INTERROGATE, NO_ERROR},
        {SERVICE_CONTROL_STOP, NO_ERROR},
        {SERVICE_CONTROL_SHUTDOWN, NO_ERROR},
        {0x00000002 /* pause */, ERROR_CALL_NOT_IMPLEMENTED},
        {AGENT_CONTROL_RECONCILE, NO_ERROR},
        {0x00000081 /* another user control */, ERROR_CALL_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        EXPECT_EQ(agent::Worker::ControlHandler(row.control, 0, NULL, &worker), row.expected);
    }
    EXPECT_EQ(stopRequests, 2);
    EXPECT_EQ(worker.QueuedCount(), 1u);
    worker.Start();
    worker.WaitIdle();
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kDeskA, "192.0.2.7"));
}

// Many events in a burst: handled in order, the queue drained, nothing of
// the platform's kept.
TEST_F(AgentWorkerTest, ABurstOfEventsIsDrained)
{
    worker.Start();
    for (DWORD session = 1; session <= 50; ++session) {
        ConnectClient(session, kThinC);
    }
    for (int round = 0; round < 40; ++round) {
        for (DWORD session = 1; session <= 50; ++session) {
            Deliver(round % 2 == 0 ? WTS_SESSION_LOGON : WTS_SESSION_LOGOFF, session);
        }
    }
    worker.WaitIdle();
    EXPECT_EQ(worker.QueuedCount(), 0u);
    // Events of a session still queued coalesce, so how many are done
    // depends on the worker's pace; the last of each session is its logoff.
    EXPECT_GE(reporter.done.size(), 50u);
    EXPECT_LE(reporter.done.size(), 2000u);
    for (DWORD session = 1; session <= 50; ++session) {
        ASSERT_EQ(ReadRecord(session), Record()) << session;
        const auto last = std::find(reporter.done.rbegin(), reporter.done.rend(), session);
        ASSERT_NE(last, reporter.done.rend()) << session;
        EXPECT_TRUE(reporter.removals[reporter.done.rend() - last - 1]) << session;
    }
    EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
}

// A simulated host: many sessions, a random stream of logons, reconnects
// from other devices, disconnects and logoffs delivered while the worker
// runs, and at checkpoints every record compared with what the rules give:
// a session whose last event connected a client holds that client's values,
// a session logged off holds nothing of the agent's, not even its note.
TEST_F(AgentWorkerTest, ASimulatedHostsEventStreamLeavesTheRecordsTheRulesGive)
{
    struct Device {
        const Client* client;
        const char* address;
    };
    const Device devices[] = {{&kDeskA, "192.0.2.7"},
                              {&kLaptopB, "2001:db8::42"},
                              {&kThinC, "198.51.100.20"},
                              {&kConsole, ""}};
    const DWORD kSessions = 100;
    const unsigned seed = 20261230;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::map<DWORD, int> connected;  // session -> device index; absent: logged off
    worker.Start();
    worker.WaitIdle();
    for (int step = 1; step <= 3000; ++step) {
        const DWORD session = random() % kSessions + 1;
        const int device = static_cast<int>(random() % 4);
        switch (random() % 4) {
        case 0:  // logon, or a reconnect when it is logged on
        case 1: {
            const bool on = connected.count(session) != 0;
            ConnectClient(session, *devices[device].client);
            connected[session] = device;
            Deliver(on ? WTS_REMOTE_CONNECT : WTS_SESSION_LOGON, session);
            break;
        }
        case 2:
            Deliver(WTS_REMOTE_DISCONNECT, session);
            break;
        case 3:
            PlatformTest_RemoveSession(session);
            connected.erase(session);
            Deliver(WTS_SESSION_LOGOFF, session);
            break;
        }
        if (step % 500 != 0) {
            continue;
        }
        worker.WaitIdle();
        SCOPED_TRACE("after step " + std::to_string(step));
        for (DWORD checked = 1; checked <= kSessions; ++checked) {
            const auto on = connected.find(checked);
            const Record expected =
                on == connected.end()
                    ? Record()
                    : ExpectedRecord(*devices[on->second].client, devices[on->second].address);
            ASSERT_EQ(ReadRecord(checked), expected) << "session " << checked;
            if (on == connected.end()) {
                ASSERT_FALSE(KeyExists((TEXT("Software\\Tolvane\\Agent\\Sessions\\") +
                                        Utf16OfAscii(std::to_string(checked)))
                                           .c_str()))
                    << "session " << checked;
            }
        }
    }
}

// A storm of events for a few sessions, queued before the worker runs: one
// piece of work per session, in the order of each session's first event,
// and the latest event decides what it is.
TEST_F(AgentWorkerTest, AStormOfEventsCoalescesPerSession)
{
    ConnectClient(1, kDeskA);
    ConnectClient(2, kThinC);
    ConnectClient(3, kLaptopB);
    for (int round = 0; round < 10000; ++round) {
        Deliver(round % 2 == 0 ? WTS_SESSION_LOGON : WTS_REMOTE_CONNECT, 1);
        Deliver(WTS_REMOTE_CONNECT, 2);
        Deliver(WTS_SESSION_LOGON, 3);
    }
    Deliver(WTS_SESSION_LOGOFF, 2);  // supersedes session 2's refreshes
    Deliver(WTS_SESSION_LOGOFF, 3);
    Deliver(WTS_SESSION_LOGON, 3);   // and a logon after a logoff refreshes
    EXPECT_EQ(worker.QueuedCount(), 3u);
    PlatformTest_RemoveSession(2);
    worker.Start();
    worker.WaitIdle();
    EXPECT_EQ(reporter.done, (std::vector<DWORD>{1, 2, 3}));
    EXPECT_EQ(reporter.removals, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kDeskA, "192.0.2.7"));
    EXPECT_EQ(ReadRecord(2), Record());
    EXPECT_EQ(ReadRecord(3), ExpectedRecord(kLaptopB, "2001:db8::42"));
}

// Handlers on several threads storm a running worker: the queue never holds
// more than one entry per session, and after the storm's logoffs the records
// are what the last events say.
TEST_F(AgentWorkerTest, TheQueueStaysBoundedUnderAStormFromSeveralThreads)
{
    const DWORD kSessions = 64;
    for (DWORD session = 1; session <= kSessions; ++session) {
        ConnectClient(session, kThinC);
    }
    worker.Start();
    std::atomic<bool> storming{true};
    std::atomic<size_t> mostQueued{0};
    std::thread watcher([&] {
        while (storming) {
            mostQueued = std::max(mostQueued.load(), worker.QueuedCount());
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> handlers;
    for (int thread = 0; thread < 4; ++thread) {
        handlers.emplace_back([&, thread] {
            for (int round = 0; round < 5000; ++round) {
                const DWORD session = static_cast<DWORD>((round * 7 + thread) % kSessions) + 1;
                WTSSESSION_NOTIFICATION notification = {sizeof(notification), session};
                agent::Worker::ControlHandler(
                    SERVICE_CONTROL_SESSIONCHANGE,
                    round % 3 == 0 ? WTS_REMOTE_CONNECT : WTS_SESSION_LOGON, &notification,
                    &worker);
            }
        });
    }
    for (std::thread& handler : handlers) {
        handler.join();
    }
    storming = false;
    watcher.join();
    EXPECT_LE(mostQueued.load(), static_cast<size_t>(kSessions));
    for (DWORD session = 1; session <= kSessions; session += 2) {
        PlatformTest_RemoveSession(session);
        Deliver(WTS_SESSION_LOGOFF, session);
    }
    worker.WaitIdle();
    for (DWORD session = 1; session <= kSessions; ++session) {
        ASSERT_EQ(ReadRecord(session),
                  session % 2 == 1 ? Record() : ExpectedRecord(kThinC, "198.51.100.20"))
            << session;
    }
}

// More sessions with work queued than the queue holds: the events are
// dropped for one full reconcile, which does what they asked.
TEST_F(AgentWorkerTest, AnOverflowingQueueBecomesOneReconcile)
{
    const DWORD kSessions = static_cast<DWORD>(agent::Worker::kQueueLimit) + 1;
    for (DWORD session = 1; session <= kSessions; ++session) {
        PlatformTest_AddSession(session, u"RDP-Tcp#", WTSActive);
        SetText(session, WTSUserName, "user" + std::to_string(session));
    }
    for (DWORD session = 1; session < kSessions; ++session) {
        Deliver(WTS_SESSION_LOGON, session);
    }
    EXPECT_EQ(worker.QueuedCount(), agent::Worker::kQueueLimit);
    Deliver(WTS_SESSION_LOGON, kSessions);
    EXPECT_EQ(worker.QueuedCount(), 0u);
    worker.Start();
    worker.WaitIdle();
    EXPECT_EQ(reporter.reasons, (std::vector<agent::ReconcileReason>{
                                    agent::ReconcileReason::Start,
                                    agent::ReconcileReason::Requested}));
    EXPECT_TRUE(reporter.done.empty());
    EXPECT_EQ(ReadRecord(kSessions), (Record{{"UserName", "user" + std::to_string(kSessions)}}));
}

// A stop asked while the start's reconcile works through 5,000 sessions
// ends the worker between two sessions. The reconcile takes about a second
// natively (several under the sanitizers); the bound is generous so that a
// loaded machine does not fail it: what it catches is a worker that finishes
// the reconcile (every record written) before it looks at the stop.
TEST_F(AgentWorkerTest, AStopDuringALargeReconcileEndsBetweenSessions)
{
    const DWORD kSessions = 5000;
    for (DWORD session = 1; session <= kSessions; ++session) {
        PlatformTest_AddSession(session, u"RDP-Tcp#", WTSActive);
        SetText(session, WTSUserName, "user" + std::to_string(session));
    }
    worker.Start();
    // Under way: the first session's record is there.
    while (!KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\1"))) {
        std::this_thread::yield();
    }
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(worker.Stop(std::chrono::seconds(5)));
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(reporter.lastReconcile.stopped);
    EXPECT_LT(reporter.lastReconcile.Sessions(), static_cast<size_t>(kSessions));
    EXPECT_FALSE(KeyExists(TEXT("Software\\Velmora\\Orn\\Session\\5000")));
    EXPECT_EQ(reporter.stopped, 1);

    // The next start does the rest.
    worker.Start();
    worker.WaitIdle();
    EXPECT_FALSE(reporter.lastReconcile.stopped);
    EXPECT_EQ(reporter.lastReconcile.Sessions(), static_cast<size_t>(kSessions));
    EXPECT_EQ(ReadRecord(5000), (Record{{"UserName", "user5000"}}));
}

// A reporter that holds the worker in its first report until released: a
// call that does not return.
class HangingReporter : public CollectingReporter {
public:
    void Started() override { gate.Pass(); }
    Gate gate{false};
};

TEST_F(AgentWorkerTest, StopDoesNotWaitForAHungCallBeyondItsLimit)
{
    HangingReporter hanging;
    agent::Worker stuck(&hanging);
    ConnectClient(1, kDeskA);
    stuck.Start();
    EXPECT_FALSE(stuck.Stop(std::chrono::milliseconds(100)));
    EXPECT_FALSE(stuck.WaitStopped(std::chrono::milliseconds(0)));
    hanging.gate.Open();
    EXPECT_TRUE(stuck.WaitStopped(std::chrono::seconds(10)));
    // Stopped before the reconcile began: it stops before the first session.
    EXPECT_TRUE(hanging.lastReconcile.stopped);
    EXPECT_EQ(hanging.lastReconcile.Sessions(), 0u);
    EXPECT_EQ(ReadRecord(1), Record());
}

// While a `sync` holds the agent's lock the worker does nothing: the start's
// reconcile and the events wait for it, then run; a stop asked meanwhile
// ends the wait at once and nothing is written.
TEST_F(AgentWorkerTest, TheWorkerWaitsForTheLockASyncHolds)
{
    ConnectClient(1, kDeskA);
    unsigned long error = 99;
    ASSERT_TRUE(registry_host::TakeWriterLock(std::chrono::milliseconds(0), nullptr, &error));
    EXPECT_EQ(error, 0u);
    worker.Start();
    ConnectClient(2, kThinC);
    Deliver(WTS_SESSION_LOGON, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The sync's own refresh, on this thread, is not held up (the lock nests
    // for its holder); the worker has done nothing.
    EXPECT_EQ(agent::RefreshSession(1).problems.size(), 0u);
    {
        std::lock_guard<std::mutex> lock(reporter.mutex);
        EXPECT_EQ(reporter.reconciled, 0u);
        EXPECT_TRUE(reporter.done.empty());
    }
    EXPECT_EQ(ReadRecord(2), Record());
    registry_host::ReleaseWriterLock();
    worker.WaitIdle();
    EXPECT_EQ(ReadRecord(2), ExpectedRecord(kThinC, "198.51.100.20"));
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kDeskA, "192.0.2.7"));

    // Held by another thread (as by another process on Windows), it is not
    // taken before its limit.
    std::thread holder([] {
        unsigned long ignored = 0;
        ASSERT_TRUE(registry_host::TakeWriterLock(std::chrono::milliseconds(0), nullptr, &ignored));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        registry_host::ReleaseWriterLock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(registry_host::TakeWriterLock(std::chrono::milliseconds(50), nullptr, &error));
    ConnectClient(3, kLaptopB);
    Deliver(WTS_SESSION_LOGON, 3);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.Stop(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(250));
    holder.join();
    EXPECT_EQ(ReadRecord(3), Record());
}

// Sessions that end without a logoff lose their record at the next sweep;
// a sweep also refreshes a session whose event was never seen.
TEST_F(AgentWorkerTest, ThePeriodicSweepReconciles)
{
    agent::WorkerOptions options;
    options.sweepInterval = std::chrono::milliseconds(20);
    agent::Worker sweeping(&reporter, options);
    ConnectClient(1, kDeskA);
    sweeping.Start();
    sweeping.WaitIdle();
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kDeskA, "192.0.2.7"));
    {
        std::lock_guard<std::mutex> lock(reporter.mutex);
        reporter.reasons.clear();
    }
    PlatformTest_RemoveSession(1);  // no event
    ConnectClient(2, kThinC);       // no event either
    ASSERT_TRUE(reporter.WaitForReconcile(agent::ReconcileReason::Sweep));
    sweeping.WaitIdle();
    ASSERT_TRUE(sweeping.Stop());
    EXPECT_EQ(ReadRecord(1), Record());
    EXPECT_EQ(ReadRecord(2), ExpectedRecord(kThinC, "198.51.100.20"));
}

TEST_F(AgentWorkerTest, TheReconcileControlReconcilesNow)
{
    ConnectClient(1, kDeskA);
    worker.Start();
    worker.WaitIdle();
    PlatformTest_RemoveSession(1);
    EXPECT_EQ(agent::Worker::ControlHandler(AGENT_CONTROL_RECONCILE, 0, NULL, &worker),
              static_cast<DWORD>(NO_ERROR));
    worker.WaitIdle();
    EXPECT_EQ(reporter.reasons, (std::vector<agent::ReconcileReason>{
                                    agent::ReconcileReason::Start,
                                    agent::ReconcileReason::Requested}));
    EXPECT_EQ(ReadRecord(1), Record());
}

// Fails the session list again after each failed reconcile, so that every
// try of the start's fails.
class FailingListReporter : public CollectingReporter {
public:
    void ReconcileDone(const agent::ReconcileOutcome& outcome,
                       agent::ReconcileReason reason) override
    {
        PlatformTest_FailNextSessionEnum(kRpcServerUnavailable);
        CollectingReporter::ReconcileDone(outcome, reason);
    }
    static constexpr DWORD kRpcServerUnavailable = 1722;
};

// At boot the session list may fail: the start's reconcile is tried again
// with a growing delay, and nothing is removed meanwhile; with every try
// failing the worker gives up after the last and takes events.
TEST_F(AgentWorkerTest, TheStartsReconcileIsRetriedWhenTheSessionsCannotBeListed)
{
    agent::WorkerOptions options = QuickRetries();
    options.startRetries = 3;
    {
        agent::Worker retrying(&reporter, options);
        ConnectClient(1, kDeskA);
        PlatformTest_FailNextSessionEnum(FailingListReporter::kRpcServerUnavailable);
        retrying.Start();
        retrying.WaitIdle();
        ASSERT_TRUE(retrying.Stop());
    }
    EXPECT_EQ(reporter.listed, (std::vector<bool>{false, true}));
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kDeskA, "192.0.2.7"));

    FailingListReporter failing;
    agent::Worker giving(&failing, options);
    PlatformTest_FailNextSessionEnum(FailingListReporter::kRpcServerUnavailable);
    giving.Start();
    giving.WaitIdle();
    PlatformTest_FailNextSessionEnum(0);
    EXPECT_EQ(failing.listed, (std::vector<bool>(options.startRetries + 1, false)));
    ConnectClient(2, kThinC);
    DeliverTo(&giving, WTS_SESSION_LOGON, 2);
    giving.WaitIdle();
    ASSERT_TRUE(giving.Stop());
    EXPECT_EQ(failing.done, (std::vector<DWORD>{2}));
    EXPECT_EQ(ReadRecord(2), ExpectedRecord(kThinC, "198.51.100.20"));
}

TEST_F(AgentWorkerTest, TheSweepIntervalComesFromPolicy)
{
    struct Row {
        const char* what;
        DWORD type;
        DWORD seconds;  // written when type is not REG_NONE
        long long expected;
    };
    const Row rows[] = {
        {"no policy", REG_NONE, 0, 300},
        {"ten minutes", REG_DWORD, 600, 600},
        {"zero means the default", REG_DWORD, 0, 300},
        {"too short: a minute", REG_DWORD, 5, 60},
        {"too long: a day", REG_DWORD, 1000000, 86400},
        {"not a REG_DWORD", REG_BINARY, 600, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, AGENT_POLICY_KEY);
        if (row.type != REG_NONE) {
            HKEY key = NULL;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, AGENT_POLICY_KEY, 0, NULL, 0,
                                      KEY_SET_VALUE, NULL, &key, NULL),
                      ERROR_SUCCESS);
            ASSERT_EQ(RegSetValueExW(key, AGENT_POLICY_SWEEP_INTERVAL, 0, row.type,
                                     reinterpret_cast<const BYTE*>(&row.seconds),
                                     sizeof(row.seconds)),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        EXPECT_EQ(agent::SweepIntervalFromPolicy().count(), row.expected);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, AGENT_POLICY_KEY);
}

// A failure that may pass keeps the value; the worker refreshes the session
// again after a delay without waiting for an event, and gives up after its
// last try.
TEST_F(AgentWorkerTest, APassingFailureIsRetriedAFewTimes)
{
    agent::WorkerOptions options = QuickRetries();
    options.passingRetries = 3;
    agent::Worker retrying(&reporter, options);
    ConnectClient(1, kDeskA);
    retrying.Start();
    retrying.WaitIdle();
    const std::string stored = ReadRecord(1).at("ClientHardwareId");

    PlatformTest_FailSessionInfo(1, WTSClientHardwareId, 1722);
    DeliverTo(&retrying, WTS_REMOTE_CONNECT, 1);
    const auto refreshes = [&] {
        std::lock_guard<std::mutex> lock(reporter.mutex);
        return std::count(reporter.done.begin(), reporter.done.end(), 1u);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (refreshes() < 1 + options.passingRetries &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(refreshes(), 1 + options.passingRetries) << "the event's refresh and the retries";
    EXPECT_EQ(ReadRecord(1).at("ClientHardwareId"), stored);

    // The next failure starts its own tries, and the one that gets an
    // answer writes it.
    Client renumbered = kDeskA;
    renumbered.hardwareId = 4242;
    DeliverTo(&retrying, WTS_REMOTE_CONNECT, 1);
    retrying.WaitIdle();
    ConnectClient(1, renumbered);
    PlatformTest_FailSessionInfo(1, WTSClientHardwareId, 0);
    while (ReadRecord(1).at("ClientHardwareId") != "4242" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ReadRecord(1).at("ClientHardwareId"), "4242");
    ASSERT_TRUE(retrying.Stop());
}

// With no retries allowed, a passing failure is left to the next event or
// reconcile, and the worker goes on taking events.
TEST_F(AgentWorkerTest, NoRetriesLeaveAPassingFailureToTheNextEvent)
{
    agent::WorkerOptions options = QuickRetries();
    options.passingRetries = 0;
    agent::Worker once(&reporter, options);
    ConnectClient(1, kDeskA);
    once.Start();
    once.WaitIdle();
    PlatformTest_FailSessionInfo(1, WTSClientHardwareId, 1722);
    DeliverTo(&once, WTS_REMOTE_CONNECT, 1);
    once.WaitIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ConnectClient(2, kThinC);
    DeliverTo(&once, WTS_SESSION_LOGON, 2);
    once.WaitIdle();
    ASSERT_TRUE(once.Stop());
    EXPECT_EQ(reporter.done, (std::vector<DWORD>{1, 2})) << "no retry of session 1";
    EXPECT_EQ(ReadRecord(2), ExpectedRecord(kThinC, "198.51.100.20"));
}

}  // namespace
