// The table of Win32 texts behind DescribeWin32Error.
#ifndef TOOLS_CLI_WIN32_ERROR_TABLE_H
#define TOOLS_CLI_WIN32_ERROR_TABLE_H

#include "platform/win32.h"

namespace cli {

// The code's text, or nullptr for one the table does not hold.
const char* KnownWin32ErrorText(DWORD code);

}  // namespace cli

#endif  // TOOLS_CLI_WIN32_ERROR_TABLE_H
