// Checked standard output and the messages on standard error.
#include "tools/cli/cli.h"

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

// The first failed write to standard output, as the system's reason.
std::string g_outputError;
std::string g_programName = "tolvane";

}  // namespace

void Print(std::string_view text)
{
    if (!g_outputError.empty() || text.empty()) {
        return;
    }
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        g_outputError = strerror(errno);
    }
}

void PrintJson(const json& document)
{
    Print(document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

void FinishOutput()
{
    if (g_outputError.empty() && fflush(stdout) != 0) {
        g_outputError = strerror(errno);
    }
    if (g_outputError.empty() && ferror(stdout)) {
        g_outputError = "write error";
    }
    if (!g_outputError.empty()) {
        throw Failure{kExitFailure, "standard output: " + g_outputError};
    }
}

void SetProgramName(const std::string& name)
{
    g_programName = name;
}

const std::string& ProgramName()
{
    return g_programName;
}

void ReportFailure(const Failure& failure, bool asJson)
{
    if (asJson) {
        const json error = {{"error", {{"message", failure.message}, {"status", failure.status}}}};
        fprintf(stderr, "%s\n", error.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        fprintf(stderr, "%s: %s\n", g_programName.c_str(), failure.message.c_str());
    }
}

void Note(const std::string& message)
{
    fprintf(stderr, "%s: %s\n", g_programName.c_str(), message.c_str());
}

}  // namespace cli
