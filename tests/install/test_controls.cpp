// A test of an application on Linux, the way a consumer writes one with the
// stand-in's test controls: a thread impersonating a client of session 7
// reads that session's hardware id, the process (session 0 unless set) reads
// nothing, and a denied key hides the value.
#include <stdio.h>

#include <tolvane/platform/test_controls.h>
#include <tolvane/session_store/session_info.h>
#include <tolvane/tolvane.h>

static int failures = 0;

static void Expect(bool condition, const char* what)
{
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main()
{
    Expect(PlatformTest_Reset() == TRUE, "reset");
    Expect(SessionInfo_SetClientHardwareId(KEY_SCOPE_CONNECTION, WRITE_MODE_SET, 7, 0x1234) ==
               ERROR_SUCCESS,
           "store session 7's id");

    Expect(Tolvane_GetSerialNumber() == 0, "session 0 has no id");
    PlatformTest_ImpersonateSession(7);
    Expect(Tolvane_GetSerialNumber() == 0x1234, "impersonating session 7 gives its id");

    PlatformTest_DenyKeyAccess(u"Software\\Velmora\\Orn\\Session\\7\\Connection",
                               PLATFORM_DENY_READ);
    Expect(Tolvane_GetSerialNumber() == 0, "a denied key hides the id");
    PlatformTest_RevertToSelf();

    Expect(PlatformTest_OpenKeyCount() == 0, "no key left open");
    Expect(PlatformTest_Reset() == TRUE, "reset at the end");
    printf("test controls consumer: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
