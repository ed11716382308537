/*
 * Resolves the export at run time, without a FreeLibrary, since the returned pointer leads into
 * the module's code.
 */
#include "bench/module_export.h"

TOLVANE_GET_SERIAL_NUMBER LoadSerialNumberExport(void)
{
    HMODULE module = LoadLibraryW(L"tolvane.dll");
    if (module == NULL) {
        return NULL;
    }
    return reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER>(
        reinterpret_cast<void*>(GetProcAddress(module, "Tolvane_GetSerialNumber")));
}
