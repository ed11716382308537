// The registry on Windows: the system's own, 64-bit view, as the module reads
// it. Nothing is loaded or saved.
#include "tools/sessinfo/registry_home.h"

#include <fcntl.h>
#include <io.h>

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

}  // namespace sessinfo
