// What every command-line tool of Tolvane shares: the failure that ends a
// command, the exit statuses, standard output that notices when a write
// fails, the program's name at the start of its messages, its arguments as
// UTF-8, and Win32 codes as text.
//
// One error style: a command that cannot go on throws a Failure (or a type
// derived from it) with its exit status and message; main() catches it,
// reports it once on standard error and returns its status. Libraries below
// the tools return Win32 codes, which reach the person through
// DescribeWin32Error.
#ifndef TOOLS_CLI_CLI_H
#define TOOLS_CLI_CLI_H

#include "platform/win32.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

using nlohmann::json;

// Exit statuses every tool shares.
const int kExitSuccess = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;

// A failure that ends the command: its exit status and message.
struct Failure : std::exception {
    Failure(int status, std::string message) : status(status), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    int status;
    std::string message;
};

// ---- Standard output ------------------------------------------------------------
// Every write is checked; the first failure is remembered, later writes are
// dropped, and FinishOutput turns it into a Failure with kExitFailure.

void Print(std::string_view text);
void PrintJson(const json& document);
// Flushes standard output; a Failure when any write to it failed.
void FinishOutput();

// ---- Text for a person ---------------------------------------------------------

// A value as a terminal shows it: its JSON text (a string quoted), so that
// what a client or a file supplied cannot act on the terminal. Control
// characters read as \u001b, and so do the C1 controls and the marks that
// reorder text (U+202A to U+202E, U+2066 to U+2069), which JSON would leave
// as they are; invalid UTF-8 reads as U+FFFD; null reads "(none)".
std::string ShowText(const json& value);

// ---- Standard error ----------------------------------------------------------------

// The program named at the start of messages (default "tolvane").
void SetProgramName(const std::string& name);
const std::string& ProgramName();
// The failure: "program: message", or with asJson the object
// {"error": {"message": ..., "status": ...}}.
void ReportFailure(const Failure& failure, bool asJson);
// A note that does not fail the command: "program: message".
void Note(const std::string& message);

// ---- The platform ------------------------------------------------------------------
// One body per platform (cli_windows.cpp and cli_standin.cpp; the texts in
// win32_error_windows.cpp and win32_error_standin.cpp).

// The program's arguments as UTF-8 (Windows hands main() the ANSI code
// page's text, and the console expects it unless told otherwise).
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Binary input or output for a file's bytes (no newline translation).
void UseBinaryMode(FILE* stream);
// A Win32 code for a person, as "text (code)": the system's message on
// Windows, a table of the codes the tools meet on the stand-in, and
// "error (code)" for one it does not know.
std::string DescribeWin32Error(DWORD code);

}  // namespace cli

#endif  // TOOLS_CLI_CLI_H
