/* A program built against the installed SDK alone: its header and import
   library, with nothing of the source tree. Prints what the installed module
   answers for the caller's session. */
#include <stdio.h>

#include <tolvane/tolvane.h>

int main(void)
{
    DWORD serialNumber = Tolvane_GetSerialNumber();
    DWORD unsupported = Tolvane_GetSerialNumber2(0);
    DWORD lastError = GetLastError();

    printf("SDK consumer: serial number %lu, Tolvane_GetSerialNumber2 %lu, last error %lu\n",
           (unsigned long)serialNumber, (unsigned long)unsupported, (unsigned long)lastError);
    return unsupported == 0 && lastError == ERROR_NOT_SUPPORTED ? 0 : 1;
}
