/* A C caller of the module: tolvane.h compiles as C, and the calls link
   against the import library with the calling convention of WINAPI. */
#include <stdio.h>

#include <tolvane/tolvane.h>

int main(void)
{
    TOLVANE_GET_SERIAL_NUMBER getSerialNumber = Tolvane_GetSerialNumber;
    DWORD serialNumber = getSerialNumber();
    DWORD unsupported = Tolvane_GetSerialNumber2(7);
    DWORD lastError = GetLastError();

    printf("C caller: Tolvane_GetSerialNumber %lu, Tolvane_GetSerialNumber2 %lu\n",
           (unsigned long)serialNumber, (unsigned long)unsupported);
    return serialNumber == 0 && unsupported == 0 && lastError == ERROR_NOT_SUPPORTED ? 0 : 1;
}
