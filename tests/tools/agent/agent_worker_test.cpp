// The agent at work: session-change events delivered to its control handler
// as the service controller delivers them, handled in order on the worker
// thread, with the records expected after each step.
#include "agent_test_support.h"

#include "tools/agent/worker.h"

#include <functional>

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

// Nothing here is locked, so the tests read the fields only after WaitIdle or Stop.
class CollectingReporter : public agent::Reporter {
public:
    void Started() override { ++started; }
    void Stopped() override { ++stopped; }
    void SessionDone(const agent::SessionOutcome& outcome) override
    {
        // Sessions that failed are listed too, which lets a test check the order of handling apart
        // from the result.
        done.push_back(outcome.sessionId);
        for (const agent::Problem& problem : outcome.problems) {
            problems.push_back(problem);
        }
    }
    void ReconcileDone(const agent::ReconcileOutcome& outcome) override
    {
        reconciled += outcome.sessions.size();
    }
    int started = 0;
    int stopped = 0;
    size_t reconciled = 0;
    std::vector<DWORD> done;
    std::vector<agent::Problem> problems;
};

class AgentWorkerTest : public StoreTest {
protected:
    void Deliver(DWORD eventType, DWORD session)
    {
        // The worker is passed as the handler's context pointer, as a service would register it.
        // NO_ERROR is expected for every event, including those the worker has no use for.
        EXPECT_EQ(PlatformTest_DeliverSessionChange(agent::Worker::ControlHandler, &worker,
                                                    eventType, session),
                  static_cast<DWORD>(NO_ERROR));
    }
    void TearDown() override
    {
        // The worker has to be stopped before the base class tears down the store it writes to. A
        // test may already have stopped it, so Stop must bear a second call.
        worker.Stop();
        StoreTest::TearDown();
    }
    // Declared before the worker, which holds a pointer to it: members are destroyed in reverse
    // order, so the reporter outlives the worker.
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
    // Two events were delivered and both were answered with NO_ERROR, but only the logon takes a
    // place in the queue.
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
        {0x00000080 /* user control */, ERROR_CALL_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        EXPECT_EQ(agent::Worker::ControlHandler(row.control, 0, NULL, &worker), row.expected);
    }
    // One call for STOP and one for SHUTDOWN; INTERROGATE and the refused controls must not ask
    // for a stop.
    EXPECT_EQ(stopRequests, 2);
    // The stop controls only made the callback run, so the worker can still be started and bring
    // the waiting session's record up to date.
    worker.Start();
    worker.WaitIdle();
    EXPECT_EQ(ReadRecord(1), ExpectedRecord(kDeskA, "192.0.2.7"));
}

// Many events in a burst: all handled in order, the queue drained, nothing
// of the platform's kept.
TEST_F(AgentWorkerTest, ABurstOfEventsIsDrained)
{
    worker.Start();
    for (DWORD session = 1; session <= 50; ++session) {
        ConnectClient(session, kThinC);
    }
    for (int round = 0; round < 40; ++round) {
        for (DWORD session = 1; session <= 50; ++session) {
            // Even rounds log on and odd rounds log off. The last round is 39, a logoff, so every
            // record must be gone at the end although the platform still has all 50 sessions.
            Deliver(round % 2 == 0 ? WTS_SESSION_LOGON : WTS_SESSION_LOGOFF, session);
        }
    }
    worker.WaitIdle();
    EXPECT_EQ(worker.QueuedCount(), 0u);
    // 40 rounds of 50 sessions make 2000 events, each reported once. Sessions that the reconcile
    // at the start happens to find must not add to this count.
    EXPECT_EQ(reporter.done.size(), 2000u);
    for (DWORD session = 1; session <= 50; ++session) {
        ASSERT_EQ(ReadRecord(session), Record()) << session;
    }
    EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
}

}  // namespace
