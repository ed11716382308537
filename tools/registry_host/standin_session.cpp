// The stand-in has no logon sessions: a tool's process is in session 0
// unless TOLVANE_PROCESS_SESSION names another, which the scripts and
// tests use to act from a session of their choosing.
#include "tools/registry_host/hive.h"

#include "platform/test_controls.h"

#include <errno.h>
#include <stdlib.h>

namespace registry_host {

void SetProcessSession()
{
    const char* text = getenv("TOLVANE_PROCESS_SESSION");
    if (text == nullptr || *text == 0) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long session = strtoull(text, &end, 10);
    if (errno != 0 || *end != 0 || *text == '-' || session >= 0xFFFFFFFFull) {
        throw HostError{cli::kExitUsage,
                        std::string("TOLVANE_PROCESS_SESSION is not a session number: ") + text};
    }
    PlatformTest_SetProcessSessionId(static_cast<DWORD>(session));
}

}  // namespace registry_host
