/* A caller of the module's two exports, compiled as C against tolvane.h and
   linked with Microsoft's kind of linker against tolvane.lib: every call
   must resolve to an import of the undecorated name from tolvane.dll. */
#include "exports/tolvane.h"

DWORD WINAPI CallBoth(void)
{
    return Tolvane_GetSerialNumber() + Tolvane_GetSerialNumber2(1);
}
