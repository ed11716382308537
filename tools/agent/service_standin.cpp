// No service controller off Windows: the logic runs through `sync` and the
// tests.
#include "tools/agent/service.h"

#include <cstdio>

namespace agent {

int RunService()
{
    fprintf(stderr, "tolvane-agent: the service runs on Windows only; use `tolvane-agent sync`\n");
    return 2;
}

std::string ServiceStateText()
{
    return "not a service (the stand-in has no service controller)";
}

}  // namespace agent
