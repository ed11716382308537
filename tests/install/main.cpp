// Reads the client hardware id of the caller's session twice: through the
// store's accessor and through the module's export. Nothing is stored, so
// both give 0, the accessor from its built-in default.
#include <stdio.h>

#include <tolvane/session_store/session_info.h>
#include <tolvane/tolvane.h>

int main()
{
    DWORD value = 0xdeadbeef;
    DWORD source = 0xdeadbeef;
    DWORD status = SessionInfo_GetClientHardwareId(CURRENT_SESSION_ID, &value, &source);
    DWORD serialNumber = Tolvane_GetSerialNumber();

    printf("SessionInfo_GetClientHardwareId: status %lu, value %lu, source %lu\n",
           static_cast<unsigned long>(status), static_cast<unsigned long>(value),
           static_cast<unsigned long>(source));
    printf("Tolvane_GetSerialNumber: %lu\n", static_cast<unsigned long>(serialNumber));

    BOOL ok = status == ERROR_SUCCESS && value == 0 && source == VALUE_SOURCE_BUILTIN &&
              serialNumber == 0;
    return ok ? 0 : 1;
}
