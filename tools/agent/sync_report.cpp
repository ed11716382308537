// The report of `sync` and `withdraw`, streamed.
#include "tools/agent/sync_report.h"

#include <algorithm>
#include <string>
#include <vector>

namespace agent {

namespace {

using cli::json;

json DescribeProblem(const Problem& problem)
{
    json entry = {{"kind", ProblemKindName(problem.kind)},
                  {"subject", problem.subject},
                  {"code", problem.code},
                  {"message", cli::DescribeWin32Error(problem.code)}};
    if (problem.sessionId != WTS_CURRENT_SESSION) {
        entry["session"] = problem.sessionId;
    }
    return entry;
}

json DescribeProblems(const std::vector<Problem>& problems)
{
    json entries = json::array();
    for (const Problem& problem : problems) {
        entries.push_back(DescribeProblem(problem));
    }
    return entries;
}

// A value's data as JSON: a number for an answer of a number row and for a
// DWORD left standing, else its text; null for a value deleted.
json ValueJson(const SessionOutcome& outcome, const ValueOutcome& value)
{
    if (value.action == ValueAction::Deleted) {
        return nullptr;
    }
    const std::string data = ValueData(outcome, value);
    const bool number = value.answer >= 0 ? value.row->type == RecordType::Number
                                          : value.dataType == REG_DWORD && !data.empty() &&
                                                std::all_of(data.begin(), data.end(), [](char c) {
                                                    return c >= '0' && c <= '9';
                                                });
    if (number) {
        return std::stoul(data);
    }
    return data;
}

// The text, then spaces to width columns (none when it is wider).
std::string Padded(std::string text, size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

void PrintSession(const SessionOutcome& outcome)
{
    const bool missing =
        std::any_of(outcome.problems.begin(), outcome.problems.end(), [](const auto& problem) {
            return problem.kind == ProblemKind::SessionMissing;
        });
    cli::Print("Session " + std::to_string(outcome.sessionId) + " (" +
               (outcome.removed ? "ended: the agent's values removed"
                : missing       ? "not refreshed"
                                : "refreshed") +
               ")\n");
    // The data as sessinfo shows it: text quoted, with what a client sent
    // that could act on the terminal escaped.
    for (const ValueOutcome& value : outcome.values) {
        const json data = ValueJson(outcome, value);
        cli::Print("  " + Padded(value.row->valueName, 20) + " " +
                   Padded(ActionName(value.action), 26) + " " +
                   (data.is_null() ? std::string() : cli::ShowText(data)) + "\n");
    }
    for (const Problem& problem : outcome.problems) {
        cli::Print("  " + Padded(problem.subject, 20) + " " +
                   Padded(ProblemKindName(problem.kind), 26) + " error " +
                   std::to_string(problem.code) + ": " + cli::DescribeWin32Error(problem.code) +
                   "\n");
    }
}

// A value as cli::PrintJson lays it out, its lines after the first indented
// by indent more (a dump's strings hold no line break of their own).
std::string Dump(const json& value, size_t indent)
{
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    std::string shifted;
    shifted.reserve(text.size());
    for (char c : text) {
        shifted += c;
        if (c == '\n') {
            shifted.append(indent, ' ');
        }
    }
    return shifted;
}

// The document of a JSON report, printed as it goes: begun at the first
// session or at the end, so that work that fails before it prints nothing.
class JsonReport {
public:
    explicit JsonReport(const json& document) : document_(document) {}

    void Session(const SessionOutcome& outcome)
    {
        Begin();
        cli::Print(sessions_ == 0 ? "[\n    " : ",\n    ");
        cli::Print(Dump(DescribeSession(outcome), 4));
        ++sessions_;
    }

    void End(const ReconcileOutcome& outcome)
    {
        const json problems = DescribeProblems(outcome.problems);
        Begin();
        EndSessions();
        cli::Print(",\n  \"ok\": ");
        cli::Print(HasFailure(outcome) ? "false" : "true");
        cli::Print(",\n  \"problems\": " + Dump(problems, 2) + "\n}\n");
    }

    // After a failure: the sessions printed stand, and nothing else is
    // known. Literals only, so that a failed allocation does not stop it.
    void EndAfterFailure()
    {
        if (begun_) {
            EndSessions();
            cli::Print(",\n  \"ok\": false,\n  \"problems\": []\n}\n");
        }
    }

private:
    void Begin()
    {
        if (begun_) {
            return;
        }
        begun_ = true;
        cli::Print("{\n");
        for (auto member = document_.begin(); member != document_.end(); ++member) {
            cli::Print("  " + json(member.key()).dump() + ": " + Dump(member.value(), 2) + ",\n");
        }
        cli::Print("  \"sessions\": ");
    }

    void EndSessions() { cli::Print(sessions_ == 0 ? "[]" : "\n  ]"); }

    const json& document_;
    bool begun_ = false;
    size_t sessions_ = 0;
};

int PrintJsonReport(const ReportedWork& work, const json& document)
{
    JsonReport report(document);
    ReconcileOutcome outcome;
    try {
        outcome = work([&](const SessionOutcome& session) { report.Session(session); });
    } catch (...) {
        report.EndAfterFailure();
        throw;
    }
    report.End(outcome);
    return HasFailure(outcome) ? cli::kExitFailure : cli::kExitSuccess;
}

}  // namespace

json DescribeSession(const SessionOutcome& outcome)
{
    json values = json::array();
    for (const ValueOutcome& value : outcome.values) {
        json entry = {{"name", value.row->valueName}, {"action", ActionName(value.action)}};
        json data = ValueJson(outcome, value);
        if (!data.is_null()) {
            entry["data"] = std::move(data);
        }
        values.push_back(entry);
    }
    return {{"session", outcome.sessionId},
            {"work", outcome.removed ? "remove" : "refresh"},
            {"values", values},
            {"problems", DescribeProblems(outcome.problems)}};
}

int PrintReport(const ReportedWork& work, bool asJson, const json& document,
                const char* nothingText)
{
    if (asJson) {
        return PrintJsonReport(work, document);
    }
    const ReconcileOutcome outcome = work(PrintSession);
    for (const Problem& problem : outcome.problems) {
        cli::Print(problem.subject + ": error " + std::to_string(problem.code) + ": " +
                   cli::DescribeWin32Error(problem.code) + "\n");
    }
    if (outcome.Sessions() == 0 && outcome.problems.empty()) {
        cli::Print(nothingText);
    }
    return HasFailure(outcome) ? cli::kExitFailure : cli::kExitSuccess;
}

}  // namespace agent
