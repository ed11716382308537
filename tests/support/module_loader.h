// The module's two exports, found at run time the way an application finds
// them: LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym on the
// stand-in.
#ifndef TESTS_SUPPORT_MODULE_LOADER_H
#define TESTS_SUPPORT_MODULE_LOADER_H

#include "exports/tolvane.h"

struct ModuleExports {
    TOLVANE_GET_SERIAL_NUMBER getSerialNumber;
    TOLVANE_GET_SERIAL_NUMBER2 getSerialNumber2;
};

// Loads the module (once per process; it stays loaded) and finds both
// functions by name. FALSE when either is missing.
BOOL LoadModuleExports(ModuleExports* exports);

#endif  // TESTS_SUPPORT_MODULE_LOADER_H
