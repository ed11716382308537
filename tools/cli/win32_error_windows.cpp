// Win32 codes for a person on Windows: the system's own message, in UTF-8,
// else the tools' table.
#include "tools/cli/cli.h"
#include "tools/cli/system_text_windows.h"
#include "tools/cli/win32_error_table.h"

namespace cli {

std::string Utf8Of(const WCHAR* text, int units)
{
    if (units <= 0) {
        return "";
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, NULL, 0, NULL, NULL);
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, units, &bytes[0], size, NULL, NULL);
    }
    return bytes;
}

std::string DescribeWin32Error(DWORD code)
{
    WCHAR* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        NULL, code, 0, reinterpret_cast<LPWSTR>(&text), 0, NULL);
    std::string message = length == 0 ? "" : Utf8Of(text, static_cast<int>(length));
    LocalFree(text);
    // The system's sentences end in a full stop and a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        const char* known = KnownWin32ErrorText(code);
        message = known != nullptr ? known : "error";
    }
    return message + " (" + std::to_string(code) + ")";
}

}  // namespace cli
