// Entry point of the Windows module. Loading and unloading start and end
// nothing of the module's own, so every notification is simply accepted.
#include "platform/win32.h"

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/)
{
    return TRUE;
}
#endif
