// The command line on Windows: arguments come from the system as UTF-16 and
// leave as UTF-8.
#include "tools/cli/cli.h"
#include "tools/cli/system_text_windows.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == NULL) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8Of(wide[i], static_cast<int>(wcslen(wide[i]))));
    }
    LocalFree(wide);
    // What the tools print is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
}

void UseBinaryMode(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace cli
