/*
 * Loads the DLL by name and looks up both exports; the static keeps the first result, a failed
 * load included, so later calls do not try again.
 */
#include "support/module_loader.h"

BOOL LoadModuleExports(ModuleExports* exports)
{
    static HMODULE module = LoadLibraryW(L"tolvane.dll");
    if (module == NULL) {
        return FALSE;
    }
    exports->getSerialNumber = reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER>(
        reinterpret_cast<void*>(GetProcAddress(module, "Tolvane_GetSerialNumber")));
    exports->getSerialNumber2 = reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER2>(
        reinterpret_cast<void*>(GetProcAddress(module, "Tolvane_GetSerialNumber2")));
    return exports->getSerialNumber != NULL && exports->getSerialNumber2 != NULL;
}
