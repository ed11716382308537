// The system's UTF-16 text as UTF-8, through its own conversion; for the
// Windows halves of the command line.
#ifndef TOOLS_CLI_SYSTEM_TEXT_WINDOWS_H
#define TOOLS_CLI_SYSTEM_TEXT_WINDOWS_H

#include "platform/win32.h"

#include <string>

namespace cli {

std::string Utf8Of(const WCHAR* text, int units);

}  // namespace cli

#endif  // TOOLS_CLI_SYSTEM_TEXT_WINDOWS_H
