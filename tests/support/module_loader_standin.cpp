/*
 * Opens the module with dlopen and looks up both exports; the static keeps the first result, a
 * failed load included, so later calls do not try again.
 */
#include <dlfcn.h>

#include "support/module_loader.h"

BOOL LoadModuleExports(ModuleExports* exports)
{
    static void* module = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        return FALSE;
    }
    exports->getSerialNumber =
        reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER>(dlsym(module, "Tolvane_GetSerialNumber"));
    exports->getSerialNumber2 =
        reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER2>(dlsym(module, "Tolvane_GetSerialNumber2"));
    return exports->getSerialNumber != NULL && exports->getSerialNumber2 != NULL;
}
