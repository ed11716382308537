// Entry point of the Windows module. Loading and unloading start and end
// nothing of the module's own, so every notification is simply accepted.
#include "platform/win32.h"

// No system header declares the entry point; the runtime's startup code
// calls it by its name.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/)
{
    return TRUE;
}
