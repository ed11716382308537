// The command line parsed with CLI11, the same way in every tool.
#ifndef TOOLS_CLI_ARGUMENTS_H
#define TOOLS_CLI_ARGUMENTS_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace cli {

// Parses arguments (the program's name first, as Utf8Arguments gives them).
// false when the program is done instead: help or the version printed
// (*status their exit status, *error empty), or a usage error (*status
// kExitUsage, *error CLI11's message, not yet reported).
bool ParseArguments(CLI::App& app, std::vector<std::string> arguments, int* status,
                    std::string* error);

}  // namespace cli

#endif  // TOOLS_CLI_ARGUMENTS_H
