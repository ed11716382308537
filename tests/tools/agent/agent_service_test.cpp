// The service's states as the service controller sees them, through a host
// that records what is reported and can fail what the controller can; and
// the event log's limit on identical problems.
#include "agent_test_support.h"

#include "tools/agent/problem_limiter.h"
#include "tools/agent/service_shell.h"
#include "tools/cli/cli.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Drives agent::RunServiceShell against a host that keeps a timed copy of each report, then checks
// the order of the states, the exit codes and the checkpoints. RunAndStop puts the shell on a
// second thread, waits on the host until the start is over, sends the stop through the worker's
// control handler and joins. Shutting a gate in the reporter makes the worker hang, which leads to
// the time-out path. The remaining tests need no service: they pass problems with made-up times to
// ProblemLimiter, and check how EventProblems merges unanswered classes before the limiter sees
// them.
struct Reported {
    agent::ServiceState state;
    DWORD checkPoint;
    std::chrono::milliseconds waitHint;
    DWORD exitCode;
    std::chrono::steady_clock::time_point at;
};

class RecordingHost : public agent::ServiceHost {
public:
    bool RegisterHandler(agent::Worker* worker) override
    {
        (void)worker;
        // False makes the shell return NotRegistered before it reports or starts anything.
        return registers;
    }
    void Report(agent::ServiceState state, DWORD checkPoint, std::chrono::milliseconds waitHint,
                DWORD exitCode) override
    {
        {
            // In RunAndStop the reports come from the service thread while the test thread waits
            // on the same vector, so both sides take this lock. It is released before the notify,
            // so the woken thread can take it at once.
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(
                {state, checkPoint, waitHint, exitCode, std::chrono::steady_clock::now()});
        }
        changed.notify_all();
    }
    void WaitForRunning()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] {
            // Any state after StartPending ends the wait, not only Running, so a service that goes
            // straight to Stopped fails the test's checks instead of blocking here. There must be
            // at least one such report: the wait has no time limit, so this is not for a host with
            // registers set to false.
            return !reports.empty() && reports.back().state != agent::ServiceState::StartPending;
        });
    }
    bool registers = true;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reported> reports;
};

// Reports nothing; given a shut gate, the worker hangs in its first report.
class QuietReporter : public agent::Reporter {
public:
    void Started() override
    {
        // A null gate lets the worker run on; a shut one holds its thread here until the test
        // opens it.
        if (gate != nullptr) {
            gate->Pass();
        }
    }
    void Stopped() override {}
    void SessionDone(const agent::SessionOutcome&) override {}
    void SessionReconciled(const agent::SessionOutcome&) override {}
    void ReconcileDone(const agent::ReconcileOutcome&, agent::ReconcileReason) override {}
    Gate* gate = nullptr;
};

class AgentServiceTest : public AgentTest {
protected:
    // Runs the service on its own thread; stops it through the control
    // handler once it reports RUNNING.
    agent::ServiceEnd RunAndStop(const agent::StopTimes& times)
    {
        // Written by the service thread and read only after the join, so it needs no lock.
        agent::ServiceEnd end = agent::ServiceEnd::NotRegistered;
        std::thread service([&] { end = agent::RunServiceShell(&host, &worker, times); });
        host.WaitForRunning();
        // The test plays the service controller: it calls the handler directly and passes the
        // worker as the context pointer.
        EXPECT_EQ(agent::Worker::ControlHandler(SERVICE_CONTROL_STOP, 0, NULL, &worker),
                  static_cast<DWORD>(NO_ERROR));
        service.join();
        return end;
    }
    void TearDown() override
    {
        // The gate opens before the worker is stopped, because a worker still held in Started
        // cannot finish. The store is torn down last, when the worker is done with it.
        shut.Open();
        worker.Stop();
        StoreTest::TearDown();
    }
    Gate shut{false};  // outlives the worker, which may wait at it
    RecordingHost host;
    QuietReporter reporter;
    // Declared last and so destroyed first, while the reporter it points to is still there.
    agent::Worker worker{&reporter};
};

TEST_F(AgentServiceTest, StartRunStopReportsEachState)
{
    EXPECT_EQ(RunAndStop(agent::StopTimes()), agent::ServiceEnd::Stopped);
    // Exactly four: an idle worker stops before a second StopPending report falls due. ASSERT ends
    // the test here if the count differs, as the loop below indexes the vector.
    ASSERT_EQ(host.reports.size(), 4u);
    const agent::ServiceState expected[] = {
        agent::ServiceState::StartPending, agent::ServiceState::Running,
        agent::ServiceState::StopPending, agent::ServiceState::Stopped};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(host.reports[i].state, expected[i]) << i;
        EXPECT_EQ(host.reports[i].exitCode, static_cast<DWORD>(NO_ERROR)) << i;
    }
    EXPECT_GT(host.reports[2].waitHint.count(), 0);
}

TEST_F(AgentServiceTest, NoHandlerMeansNothingIsReportedOrStarted)
{
    host.registers = false;
    EXPECT_EQ(agent::RunServiceShell(&host, &worker, agent::StopTimes()),
              agent::ServiceEnd::NotRegistered);
    EXPECT_TRUE(host.reports.empty());
    // A wait of 0 ms only asks for the present state; a worker that was never started counts as
    // stopped.
    EXPECT_TRUE(worker.WaitStopped(std::chrono::milliseconds(0)));
}

// The worker hangs in a call: checkpoints advance, each before the last
// hint runs out, and past the limit SERVICE_STOPPED is reported with
// ERROR_TIMEOUT. The hint (10 s) is far beyond the checkpoint's period
// (20 ms) so that a loaded machine does not fail the check.
TEST_F(AgentServiceTest, AHungWorkerStillEndsTheServiceWithinTheLimit)
{
    // Must be set before the worker starts, as its first call to the reporter is where it hangs.
    reporter.gate = &shut;
    agent::StopTimes times;
    times.checkPointEvery = std::chrono::milliseconds(20);
    times.waitHint = std::chrono::seconds(10);
    // 200 ms at one checkpoint per 20 ms leaves room for about ten. The test asks for only two, so
    // a slow machine still passes.
    times.limit = std::chrono::milliseconds(200);
    EXPECT_EQ(RunAndStop(times), agent::ServiceEnd::TimedOut);
    // StartPending, Running, at least two StopPending and the final Stopped make five.
    ASSERT_GE(host.reports.size(), 5u);
    EXPECT_EQ(host.reports.back().state, agent::ServiceState::Stopped);
    EXPECT_EQ(host.reports.back().exitCode, agent::kStopTimedOut);
    // Starting from 0 means that the first StopPending report must already carry a checkpoint of 1
    // or more.
    DWORD lastCheckPoint = 0;
    size_t pending = 0;
    // Begins after StartPending and Running, and leaves out the last report, which is Stopped.
    // Stopping one short also keeps reports[i + 1] in range.
    for (size_t i = 2; i + 1 < host.reports.size(); ++i) {
        const Reported& report = host.reports[i];
        ASSERT_EQ(report.state, agent::ServiceState::StopPending) << i;
        EXPECT_GT(report.checkPoint, lastCheckPoint) << i;
        lastCheckPoint = report.checkPoint;
        // Each gap is measured to the next report, so the last one covers the step from the final
        // checkpoint to Stopped.
        EXPECT_LT(host.reports[i + 1].at - report.at, report.waitHint) << i;
        ++pending;
    }
    EXPECT_GE(pending, 2u);
    // The service has ended although the worker still hangs: the shell gave up waiting for it.
    EXPECT_FALSE(worker.WaitStopped(std::chrono::milliseconds(0)));
    shut.Open();
    // The 10 s is an upper bound, not a delay; the wait ends as soon as the worker does.
    EXPECT_TRUE(worker.WaitStopped(std::chrono::seconds(10)));
}

agent::Problem Unanswered(DWORD session, DWORD code = 1722)
{
    return {agent::ProblemKind::ClassUnanswered, session, "WTSClientHardwareId", code};
}

TEST(ProblemLimiter, IdenticalProblemsAreLoggedOncePerWindowWithTheirCount)
{
    // The time is an argument of Admit, so a 60 s window is tested without sleeping.
    agent::ProblemLimiter limiter(std::chrono::seconds(60));
    const auto t0 = agent::ProblemLimiter::Clock::now();
    struct Step {
        const char* what;
        agent::Problem problem;
        int secondsLater;
        bool logged;
        uint64_t suppressed;
    };
    // Kind, subject and code make two problems identical; the session does not. The window runs
    // from the logged problem at 0 s, not from the latest one: those at 1, 2 and 59 s are held
    // back, and the one at 61 s is logged with suppressed = 3 and opens a new window.
    const Step steps[] = {
        {"first", Unanswered(1), 0, true, 0},
        {"the same", Unanswered(1), 1, false, 0},
        {"another session, the same problem", Unanswered(2), 2, false, 0},
        {"another error", Unanswered(2, 50), 3, true, 0},
        {"another class", {agent::ProblemKind::ClassUnanswered, 2, "WTSClientName", 1722}, 3,
         true, 0},
        {"another kind", {agent::ProblemKind::RecordWrite, 2, "WTSClientHardwareId", 1722}, 3,
         true, 0},
        {"still in the window", Unanswered(3), 59, false, 0},
        {"after the window: logged, with the three before", Unanswered(4), 61, true, 3},
        {"a new window", Unanswered(4), 62, false, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const agent::ProblemLimiter::Verdict verdict =
            limiter.Admit(step.problem, t0 + std::chrono::seconds(step.secondsLater));
        EXPECT_EQ(verdict.log, step.logged);
        EXPECT_EQ(verdict.suppressed, step.suppressed);
    }
    // The total covers the problems at 1, 2, 59 and 62 s, including the three already given in the
    // verdict at 61 s. Taking it sets it back to 0, as the next line checks.
    EXPECT_EQ(limiter.TakeSuppressed(), 4u);
    EXPECT_EQ(limiter.TakeSuppressed(), 0u);
}

// A start with 5,000 sessions and one class unanswered by all: one event.
TEST(ProblemLimiter, OneClassUnansweredEverywhereIsOneEvent)
{
    agent::ProblemLimiter limiter;
    const auto now = agent::ProblemLimiter::Clock::now();
    size_t logged = 0;
    for (DWORD session = 1; session <= 5000; ++session) {
        logged += limiter.Admit(Unanswered(session), now).log ? 1 : 0;
    }
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(limiter.TakeSuppressed(), 4999u);
}

// A refresh's unanswered classes are one event that names each with its
// error; the other problems stay as they are.
TEST(EventProblems, ARefreshsUnansweredClassesAreOneProblemListingThem)
{
    const agent::Problem write{agent::ProblemKind::RecordWrite, 4, "UserName", 5};
    const agent::Problem name{agent::ProblemKind::ClassUnanswered, 4, "WTSClientName", 50};
    // The message text comes from the same function the agent's text is compared with, so the test
    // does not depend on the system's wording.
    const std::string hardwareIdText =
        "WTSClientHardwareId (error 1722: " + cli::DescribeWin32Error(1722) + ")";
    const std::string nameText = "WTSClientName (error 50: " + cli::DescribeWin32Error(50) + ")";
    struct Case {
        const char* what;
        std::vector<agent::Problem> problems;
        std::vector<agent::Problem> shown;
    };
    // The merged problem stands where the first unanswered class stood, so {hardware id, write,
    // name} becomes {both classes, write}. Its code is 0 because each class carries its own code
    // in the subject.
    const Case cases[] = {
        {"none", {}, {}},
        {"no class unanswered", {write}, {write}},
        {"one class",
         {Unanswered(4)},
         {{agent::ProblemKind::ClassUnanswered, 4, hardwareIdText, 0}}},
        {"two classes and a write, in the order met",
         {Unanswered(4), write, name},
         {{agent::ProblemKind::ClassUnanswered, 4, hardwareIdText + ", " + nameText, 0}, write}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const std::vector<agent::Problem> shown = agent::EventProblems(item.problems);
        ASSERT_EQ(shown.size(), item.shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].kind, item.shown[i].kind);
            EXPECT_EQ(shown[i].sessionId, item.shown[i].sessionId);
            EXPECT_EQ(shown[i].subject, item.shown[i].subject);
            EXPECT_EQ(shown[i].code, item.shown[i].code);
        }
    }
}

// 5,000 sessions missing the same two classes: one event; a session that
// misses only one of them is another.
TEST(EventProblems, SessionsMissingTheSameClassesShareOneEvent)
{
    agent::ProblemLimiter limiter;
    const auto now = agent::ProblemLimiter::Clock::now();
    size_t logged = 0;
    for (DWORD session = 1; session <= 5000; ++session) {
        const std::vector<agent::Problem> problems = {
            Unanswered(session),
            {agent::ProblemKind::ClassUnanswered, session, "WTSClientName", 1722}};
        for (const agent::Problem& problem : agent::EventProblems(problems)) {
            logged += limiter.Admit(problem, now).log ? 1 : 0;
        }
    }
    EXPECT_EQ(logged, 1u);
    // With one class instead of two the merged subject is a different text, so the limiter takes
    // it for a new problem although the time is the same.
    EXPECT_TRUE(limiter.Admit(agent::EventProblems({Unanswered(5001)})[0], now).log);
}

TEST(ProblemLimiter, ItRemembersABoundedNumberOfProblems)
{
    agent::ProblemLimiter limiter;
    const auto t0 = agent::ProblemLimiter::Clock::now();
    // The bound is inclusive, so this admits kRemembered + 1 different codes, one more than fits.
    // They are 1 ms apart, which makes code 0 the oldest.
    for (DWORD code = 0; code <= agent::ProblemLimiter::kRemembered; ++code) {
        ASSERT_TRUE(limiter.Admit(Unanswered(1, code), t0 + std::chrono::milliseconds(code)).log);
    }
    // The oldest was forgotten to make room; the newest are remembered.
    EXPECT_TRUE(limiter.Admit(Unanswered(1, 0), t0 + std::chrono::seconds(5)).log);
    // Admitting code 0 again needed a place too; this shows that the newest entry was not the one
    // given up for it.
    EXPECT_FALSE(
        limiter.Admit(Unanswered(1, agent::ProblemLimiter::kRemembered), t0 + std::chrono::seconds(5))
            .log);
}

}  // namespace
