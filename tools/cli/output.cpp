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

std::string ShowText(const json& value)
{
    if (value.is_null()) {
        return "(none)";
    }
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // The dump escapes only what JSON must; the C1 controls (C2 80 to C2 9F)
    // and the reordering marks (E2 80 AA to E2 80 AE, E2 81 A6 to E2 81 A9)
    // are escaped here.
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const unsigned char second = i + 1 < text.size() ? text[i + 1] : 0;
        const unsigned char third = i + 2 < text.size() ? text[i + 2] : 0;
        unsigned codePoint = 0;
        size_t length = 0;
        if (lead == 0xC2 && second >= 0x80 && second <= 0x9F) {
            codePoint = second;
            length = 2;
        } else if (lead == 0xE2 && ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                                    (second == 0x81 && third >= 0xA6 && third <= 0xA9))) {
            codePoint = 0x2000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
            length = 3;
        }
        if (length == 0) {
            shown += text[i];
            continue;
        }
        char escaped[8];
        snprintf(escaped, sizeof(escaped), "\\u%04x", codePoint);
        shown += escaped;
        i += length - 1;
    }
    return shown;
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
