// The registry on Windows: the system's own, 64-bit view, as the module reads
// it. Nothing is loaded or saved.
#include "tools/sessinfo/registry_home.h"

#include "tools/regfile/regfile.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace sessinfo {

int OpenRegistryHome(const std::string& hive, bool forWriting)
{
    (void)forWriting;
    if (!hive.empty()) {
        fprintf(stderr, "sessinfo: --hive is for the stand-in registry on Linux; "
                        "on Windows the system's registry is used\n");
        return kExitUsage;
    }
    return kExitSuccess;
}

int SaveRegistryHome()
{
    return kExitSuccess;
}

void CloseRegistryHome()
{
}

void UseBinaryMode(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == NULL) {
        arguments.assign(argv, argv + argc);
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(regfile::Utf16ToUtf8(wide[i]));
    }
    LocalFree(wide);
    // What the tool prints is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
}

}  // namespace sessinfo
