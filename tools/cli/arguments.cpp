#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace cli {

bool ParseArguments(CLI::App& app, std::vector<std::string> arguments, int* status,
                    std::string* error)
{
    error->clear();
    // CLI11 takes the arguments after the program's name, last first.
    std::reverse(arguments.begin(), arguments.end());
    if (!arguments.empty()) {
        arguments.pop_back();
    }
    try {
        app.parse(arguments);
        return true;
    } catch (const CLI::CallForHelp& request) {
        *status = app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        *status = app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        *status = app.exit(request);
    } catch (const CLI::ParseError& parseError) {
        *error = parseError.what();
        *status = kExitUsage;
        return false;
    }
    // Help or the version that did not reach standard output (a full disk,
    // a closed pipe) is a failure, as any other output is.
    std::cout.flush();
    if (!std::cout || fflush(stdout) != 0 || ferror(stdout) != 0) {
        *status = kExitFailure;
        Note("cannot write to standard output; the help or the version was not shown whole");
    }
    return false;
}

}  // namespace cli
