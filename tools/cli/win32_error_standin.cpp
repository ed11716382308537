// Win32 codes for a person on the stand-in, which has no message table.
#include "tools/cli/cli.h"
#include "tools/cli/win32_error_table.h"

namespace cli {

std::string DescribeWin32Error(DWORD code)
{
    const char* text = KnownWin32ErrorText(code);
    return std::string(text != nullptr ? text : "error") + " (" + std::to_string(code) + ")";
}

}  // namespace cli
