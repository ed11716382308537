// tolvane-agent: the session agent. `service` is what the service controller
// runs; `sync` does one refresh (or a whole reconcile) in the foreground and
// prints what it wrote.
#include "tools/registry_host/writer_lock.h"
#include "tools/agent/agent_status.h"
#include "tools/agent/host_sessions.h"
#include "tools/agent/records.h"
#include "tools/agent/service.h"
#include "tools/agent/sync_report.h"
#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"
#include "tools/registry_host/registry_host.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

using cli::json;
using cli::kExitFailure;
using cli::kExitSuccess;
using cli::kExitUsage;

namespace {

// Decimal, 0 to 4294967294; anything else is a usage error.
DWORD ParseSession(const std::string& text)
{
    unsigned long long number = WTS_CURRENT_SESSION;
    if (!text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        number = std::stoull(text);
    }
    if (number >= WTS_CURRENT_SESSION) {
        throw cli::Failure{kExitUsage, "not a session number (0 to 4294967294): " + text};
    }
    return static_cast<DWORD>(number);
}

// One session's refresh or removal, reported as a reconcile of it alone.
agent::ReportedWork OneSession(std::function<agent::SessionOutcome()> work)
{
    return [work](const agent::SessionSink& sink) {
        agent::ReconcileOutcome outcome;
        agent::HandOn(work(), sink, &outcome);
        return outcome;
    };
}

int RunSync(const std::string& sessionText, bool asJson, bool dryRun)
{
    const agent::Pass pass = dryRun ? agent::Pass::DryRun : agent::Pass::Apply;
    agent::ReportedWork work;
    if (sessionText.empty()) {
        work = [pass](const agent::SessionSink& sink) {
            return agent::Reconcile(sink, nullptr, pass);
        };
    } else {
        const DWORD sessionId = ParseSession(sessionText);
        work = OneSession([=] { return agent::RefreshSession(sessionId, pass); });
    }
    const int status = agent::PrintReport(work, asJson, {{"applied", !dryRun}},
                                          "No sessions, and no values of the agent's to remove.\n");
    if (dryRun && !asJson) {
        cli::Print("Dry run: nothing was changed.\n");
    }
    return status;
}

// Takes the agent's values back: one session's, or every session's and the
// agent's keys with them.
int RunWithdraw(const std::string& sessionText, bool all, bool asJson)
{
    if (all == !sessionText.empty()) {
        throw cli::Failure{kExitUsage, "withdraw takes a session number or --all"};
    }
    agent::ReportedWork work = agent::WithdrawAll;
    if (!all) {
        const DWORD sessionId = ParseSession(sessionText);
        work = OneSession([=] { return agent::RemoveSession(sessionId); });
    }
    return agent::PrintReport(work, asJson, json::object(),
                              "No values of the agent's to remove.\n");
}

json DescribeActivity(const agent::Activity& activity)
{
    if (!activity.known) {
        return nullptr;
    }
    return {{"time", activity.time},
            {"sessions", activity.sessions},
            {"problems", activity.problems}};
}

std::string ActivityLine(const agent::Activity& activity)
{
    if (!activity.known) {
        return "never (by the service)\n";
    }
    return activity.time + ", " + std::to_string(activity.sessions) + " sessions, " +
           std::to_string(activity.problems) + " problems\n";
}

int RunStatus(bool asJson)
{
    const std::string state = agent::ServiceStateText();
    const agent::AgentStatus status = agent::ReadAgentStatus();
    if (asJson) {
        cli::PrintJson({{"service", state},
                        {"lastReconcile", DescribeActivity(status.reconcile)},
                        {"lastSweep", DescribeActivity(status.sweep)},
                        {"sessionsOwned", status.sessionsOwned},
                        {"valuesOwned", status.valuesOwned},
                        {"deviceTable",
                         {{"entries", status.deviceEntries}, {"problems", status.deviceProblems}}},
                        {"recentProblems", status.recentProblems}});
        return kExitSuccess;
    }
    cli::Print("Service:         " + state + "\n");
    cli::Print("Last reconcile:  " + ActivityLine(status.reconcile));
    cli::Print("Last sweep:      " + ActivityLine(status.sweep));
    cli::Print("Sessions owned:  " + std::to_string(status.sessionsOwned) + "\n");
    cli::Print("Values owned:    " + std::to_string(status.valuesOwned) + "\n");
    cli::Print("Device table:    " + std::to_string(status.deviceEntries) + " entries read, " +
               std::to_string(status.deviceProblems.size()) + " left out\n");
    // The device names come from the policy and the problems' texts from the
    // registry: shown escaped, as client text is.
    for (const std::string& problem : status.deviceProblems) {
        cli::Print("  " + cli::ShowText(problem) + "\n");
    }
    cli::Print("Recent problems: " + std::to_string(status.recentProblems.size()) + "\n");
    for (const std::string& problem : status.recentProblems) {
        cli::Print("  " + cli::ShowText(problem) + "\n");
    }
    return kExitSuccess;
}

// The lock the running service holds while it works, waiting at most
// waitSeconds for it.
std::unique_ptr<registry_host::WriterLockHeld> TakeServiceLock(double waitSeconds)
{
    auto lock = registry_host::TakeWriterLockOrWait(
        waitSeconds, "waiting for the service, which is working on the records");
    if (lock->held()) {
        return lock;
    }
    if (lock->error() != 0) {
        throw cli::Failure{kExitFailure,
                           "cannot take the service's lock: " +
                               cli::DescribeWin32Error(static_cast<DWORD>(lock->error()))};
    }
    throw cli::Failure{kExitFailure, "the service kept working on the records for " +
                                         std::to_string(static_cast<long long>(waitSeconds)) +
                                         " seconds; nothing was changed, try again"};
}

}  // namespace

int main(int argc, char** argv)
{
    cli::SetProgramName("tolvane-agent");
    CLI::App app{"The session agent: fills each session's record from the host's own session "
                 "information.",
                 "tolvane-agent"};
    app.set_version_flag("--version", TOLVANE_AGENT_VERSION);
    app.require_subcommand(1, 1);
    app.fallthrough();
    registry_host::HostOptions host;
    bool asJson = false;
    CLI::Option* hiveOption = nullptr;
    if (registry_host::HiveOptionHelp() != nullptr) {
        hiveOption = app.add_option("--hive", host.hive, "The hive file, as sessinfo takes it");
    }
    app.add_flag("--json", asJson, "Print the result as JSON");

    std::string session;
    bool dryRun = false;
    CLI::App* sync = app.add_subcommand(
        "sync", "Refresh one session's record, or reconcile every record with the sessions");
    sync->add_option("SESSION", session, "Session number (default: every session)");
    sync->add_flag("--dry-run", dryRun, "Show what the sync would write, and change nothing");
    std::string withdrawSession;
    bool withdrawAll = false;
    CLI::App* withdraw = app.add_subcommand(
        "withdraw", "Remove the agent's own values, notes and the keys it created, of one "
                    "session or of all (operators' and other writers' values stay)");
    withdraw->add_option("SESSION", withdrawSession, "Session number");
    withdraw->add_flag("--all", withdrawAll, "Every session the agent has values in");
    CLI::App* statusCommand = app.add_subcommand(
        "status", "The service's state, its last reconcile and sweep, what the agent owns, the "
                  "device table and recent problems");
    CLI::App* service =
        app.add_subcommand("service", "Run as the service (started by the service controller)");

    const std::vector<std::string> arguments = cli::Utf8Arguments(argc, argv);
    int status = kExitFailure;
    std::string parseError;
    if (!cli::ParseArguments(app, arguments, &status, &parseError)) {
        if (!parseError.empty()) {
            const bool jsonAsked =
                std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
            cli::ReportFailure({kExitUsage, parseError + " (tolvane-agent --help lists the "
                                                         "commands and their options)"},
                               jsonAsked);
        }
        return status;
    }

    if (service->parsed()) {
        return agent::RunService();
    }
    host.hiveGiven = hiveOption != nullptr && hiveOption->count() > 0;
    try {
        if (statusCommand->parsed()) {
            registry_host::OpenRegistry(host, false);
            status = RunStatus(asJson);
            cli::FinishOutput();
            registry_host::CloseRegistry();
            return status;
        }
        agent::PrepareHostSessions();
        // The service's lock first, then the hive's: the order every writer
        // takes them in. A dry run reads as a reader does (no lock taken) and
        // changes nothing, on the system registry as on a hive.
        std::unique_ptr<registry_host::WriterLockHeld> serviceLock;
        if (!dryRun) {
            serviceLock = TakeServiceLock(host.waitSeconds);
        }
        registry_host::OpenRegistry(host, !dryRun);
        status = withdraw->parsed() ? RunWithdraw(withdrawSession, withdrawAll, asJson)
                                    : RunSync(session, asJson, dryRun);
        if (!dryRun) {
            registry_host::SaveRegistryIfChanged();
        }
        cli::FinishOutput();
    } catch (const cli::Failure& failure) {
        cli::ReportFailure(failure, asJson);
        status = failure.status;
    } catch (const std::bad_alloc&) {
        // All that fails below the commands without a Failure; caught so
        // that what the report printed so far reaches standard output.
        const cli::Failure failure{kExitFailure, cli::DescribeWin32Error(ERROR_NOT_ENOUGH_MEMORY)};
        cli::ReportFailure(failure, asJson);
        status = failure.status;
    }
    registry_host::CloseRegistry();
    return status;
}
