// Prints the hardware id of the client device connected to this program's
// remote session, read through tolvane.dll. The module is loaded at run time
// and its functions are found by name, as most applications do; the lookup by
// ordinal shows that ordinal 2 is the same function.
//
// The exit status is 0 when the module loaded, both functions were found and
// Tolvane_GetSerialNumber2 failed as it always does (0, last error 50).
#include <stdio.h>

#include "exports/tolvane.h"

int main()
{
    HMODULE module = LoadLibraryW(L"tolvane.dll");
    if (module == NULL) {
        fprintf(stderr, "tolvane.dll could not be loaded (error %lu)\n", GetLastError());
        return 1;
    }

    // GetProcAddress returns a generic function pointer; the detour through
    // void* keeps the compiler from warning about the cast between types.
    TOLVANE_GET_SERIAL_NUMBER getSerialNumber = reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER>(
        reinterpret_cast<void*>(GetProcAddress(module, "Tolvane_GetSerialNumber")));
    TOLVANE_GET_SERIAL_NUMBER getSerialNumberByOrdinal = reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER>(
        reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(2))));
    TOLVANE_GET_SERIAL_NUMBER2 getSerialNumber2 = reinterpret_cast<TOLVANE_GET_SERIAL_NUMBER2>(
        reinterpret_cast<void*>(GetProcAddress(module, "Tolvane_GetSerialNumber2")));

    int status = 0;
    if (getSerialNumber == NULL || getSerialNumber2 == NULL) {
        fprintf(stderr, "tolvane.dll lacks Tolvane_GetSerialNumber or Tolvane_GetSerialNumber2\n");
        status = 1;
    } else {
        if (getSerialNumberByOrdinal != getSerialNumber) {
            fprintf(stderr, "ordinal 2 is not Tolvane_GetSerialNumber\n");
            status = 1;
        }

        DWORD serialNumber = getSerialNumber();
        printf("Client hardware id: %lu (0x%08lX)\n", serialNumber, serialNumber);

        SetLastError(ERROR_SUCCESS);
        DWORD result = getSerialNumber2(0);
        DWORD error = GetLastError();
        printf("Tolvane_GetSerialNumber2: %lu, last error %lu\n", result, error);
        if (result != 0 || error != ERROR_NOT_SUPPORTED) {
            fprintf(stderr, "Tolvane_GetSerialNumber2 should return 0 with last error %lu\n",
                    static_cast<DWORD>(ERROR_NOT_SUPPORTED));
            status = 1;
        }
    }

    FreeLibrary(module);
    return status;
}
