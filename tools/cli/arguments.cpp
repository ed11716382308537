#include "tools/cli/arguments.h"
#include "tools/cli/cli.h"

#include <algorithm>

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
    }
    return false;
}

}  // namespace cli
