// How the Windows benchmark reaches the module: the way an application does,
// by loading tolvane.dll and finding the export by name.
#ifndef BENCH_MODULE_EXPORT_H
#define BENCH_MODULE_EXPORT_H

#include "exports/tolvane.h"

// Loads the module from the program's directory (it stays loaded) and finds
// Tolvane_GetSerialNumber; NULL when either fails.
TOLVANE_GET_SERIAL_NUMBER LoadSerialNumberExport(void);

#endif  // BENCH_MODULE_EXPORT_H
