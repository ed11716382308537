// The registry on Windows: the system's own, 64-bit view, as the module reads
// it. Nothing is loaded or saved, and there is no hive file to name.
#include "tools/registry_host/registry_host.h"

namespace registry_host {

const char* HiveOptionHelp()
{
    return nullptr;
}

void OpenRegistry(const HostOptions& options, bool forWriting)
{
    (void)options;
    (void)forWriting;
}

void SaveRegistry()
{
}

void CloseRegistry()
{
}

std::string RegistryInUse()
{
    return "the system registry (HKEY_LOCAL_MACHINE, 64-bit view)";
}

}  // namespace registry_host
