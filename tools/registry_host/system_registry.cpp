// The registry on Windows: the system's own, 64-bit view, as the module reads
// it. Nothing is loaded or saved, and there is no hive file to name.
#include "tools/registry_host/registry_host.h"

#include <windows.h>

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

bool SaveRegistryIfChanged()
{
    return false;
}

void CloseRegistry()
{
}

std::string RegistryInUse()
{
    // The tools open HKEY_LOCAL_MACHINE with KEY_WOW64_64KEY: the 64-bit view
    // on 64-bit Windows, from a 32-bit build too. 32-bit Windows ignores the
    // flag: it has the one view, which is not called 64-bit.
#if !defined(_WIN64)
    BOOL underWow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &underWow64) || !underWow64) {
        return "the system registry (HKEY_LOCAL_MACHINE; 32-bit Windows has one view)";
    }
#endif
    return "the system registry (HKEY_LOCAL_MACHINE, 64-bit view)";
}

}  // namespace registry_host
