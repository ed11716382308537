// tolvane-agent: the session agent. `service` is what the service controller
// runs; `sync` does one refresh (or a whole reconcile) in the foreground and
// prints what it wrote.
#include "tools/agent/host_sessions.h"
#include "tools/agent/records.h"
#include "tools/agent/service.h"
#include "tools/regfile/regfile.h"
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/host.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using nlohmann::json;
using sessinfo::kExitFailure;
using sessinfo::kExitSuccess;
using sessinfo::kExitUsage;

namespace {

json DescribeProblem(const agent::Problem& problem)
{
    json entry = {{"kind", agent::ProblemKindName(problem.kind)},
                  {"subject", problem.subject},
                  {"code", problem.code},
                  {"message", regfile::DescribeWin32Error(problem.code)}};
    if (problem.sessionId != WTS_CURRENT_SESSION) {
        entry["session"] = problem.sessionId;
    }
    return entry;
}

json DescribeSession(const agent::SessionOutcome& outcome)
{
    json values = json::array();
    for (const agent::ValueOutcome& value : outcome.values) {
        json entry = {{"name", value.row->valueName},
                      {"action", agent::ActionName(value.action)}};
        if (value.action != agent::ValueAction::Deleted) {
            const std::string data = agent::ValueData(outcome, value);
            if (value.row->kind == agent::ValueKind::Number && value.answer >= 0) {
                entry["data"] = std::stoul(data);
            } else {
                entry["data"] = data;
            }
        }
        values.push_back(entry);
    }
    json problems = json::array();
    for (const agent::Problem& problem : outcome.problems) {
        problems.push_back(DescribeProblem(problem));
    }
    return {{"session", outcome.sessionId},
            {"work", outcome.removed ? "remove" : "refresh"},
            {"values", values},
            {"problems", problems}};
}

void PrintSession(const agent::SessionOutcome& outcome)
{
    const bool missing =
        std::any_of(outcome.problems.begin(), outcome.problems.end(), [](const auto& problem) {
            return problem.kind == agent::ProblemKind::SessionMissing;
        });
    printf("Session %lu (%s)\n", static_cast<unsigned long>(outcome.sessionId),
           outcome.removed ? "ended: the agent's values removed"
           : missing       ? "not refreshed"
                           : "refreshed");
    for (const agent::ValueOutcome& value : outcome.values) {
        printf("  %-20s %-26s %s\n", value.row->valueName, agent::ActionName(value.action),
               agent::ValueData(outcome, value).c_str());
    }
    for (const agent::Problem& problem : outcome.problems) {
        printf("  %-20s %-26s error %lu: %s\n", problem.subject.c_str(),
               agent::ProblemKindName(problem.kind), static_cast<unsigned long>(problem.code),
               regfile::DescribeWin32Error(problem.code).c_str());
    }
}

// Decimal, 0 to 4294967294.
bool ParseSession(const std::string& text, DWORD* session)
{
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const unsigned long long number = std::stoull(text);
    if (number >= WTS_CURRENT_SESSION) {
        return false;
    }
    *session = static_cast<DWORD>(number);
    return true;
}

int RunSync(const std::string& sessionText, bool asJson)
{
    std::vector<agent::SessionOutcome> sessions;
    std::vector<agent::Problem> problems;
    if (sessionText.empty()) {
        agent::ReconcileOutcome outcome = agent::Reconcile();
        sessions = std::move(outcome.sessions);
        problems = std::move(outcome.problems);
    } else {
        DWORD session = 0;
        if (!ParseSession(sessionText, &session)) {
            fprintf(stderr, "tolvane-agent: not a session number (0 to 4294967294): %s\n",
                    sessionText.c_str());
            return kExitUsage;
        }
        sessions.push_back(agent::RefreshSession(session));
    }
    bool failed = agent::HasFailure(problems);
    for (const agent::SessionOutcome& outcome : sessions) {
        failed = failed || agent::HasFailure(outcome.problems);
    }
    if (asJson) {
        json list = json::array();
        for (const agent::SessionOutcome& outcome : sessions) {
            list.push_back(DescribeSession(outcome));
        }
        json problemList = json::array();
        for (const agent::Problem& problem : problems) {
            problemList.push_back(DescribeProblem(problem));
        }
        const json document = {{"sessions", list}, {"problems", problemList}, {"ok", !failed}};
        printf("%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        for (const agent::SessionOutcome& outcome : sessions) {
            PrintSession(outcome);
        }
        for (const agent::Problem& problem : problems) {
            printf("%s: error %lu: %s\n", problem.subject.c_str(),
                   static_cast<unsigned long>(problem.code),
                   regfile::DescribeWin32Error(problem.code).c_str());
        }
        if (sessions.empty() && problems.empty()) {
            printf("No sessions, and no values of the agent's to remove.\n");
        }
    }
    return failed ? kExitFailure : kExitSuccess;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"The session agent: fills each session's record from the host's own session "
                 "information."};
    app.set_version_flag("--version", TOLVANE_AGENT_VERSION);
    app.require_subcommand(1, 1);
    app.fallthrough();
    sessinfo::HostOptions host;
    bool asJson = false;
    CLI::Option* hiveOption = nullptr;
    if (sessinfo::HiveOptionHelp() != nullptr) {
        hiveOption = app.add_option("--hive", host.hive, "The hive file, as sessinfo takes it");
    }
    app.add_flag("--json", asJson, "Print the result as JSON");

    std::string session;
    CLI::App* sync = app.add_subcommand(
        "sync", "Refresh one session's record, or reconcile every record with the sessions");
    sync->add_option("SESSION", session, "Session number (default: every session)");
    CLI::App* service =
        app.add_subcommand("service", "Run as the service (started by the service controller)");

    try {
        std::vector<std::string> arguments = sessinfo::Utf8Arguments(argc, argv);
        std::reverse(arguments.begin(), arguments.end());
        if (!arguments.empty()) {
            arguments.pop_back();
        }
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    if (service->parsed()) {
        return agent::RunService();
    }
    host.hiveGiven = hiveOption != nullptr && hiveOption->count() > 0;
    sessinfo::SetProgramName("tolvane-agent");
    try {
        agent::PrepareHostSessions();
        sessinfo::OpenRegistry(host, true);
        const int status = RunSync(session, asJson);
        sessinfo::SaveRegistry();
        sessinfo::CloseRegistry();
        return status;
    } catch (const sessinfo::Failure& failure) {
        sessinfo::CloseRegistry();
        sessinfo::ReportFailure(failure, asJson);
        return failure.status;
    }
}
