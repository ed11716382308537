// The command line on Windows: arguments and messages come from the
// system as UTF-16 and leave as UTF-8.
#include "tools/cli/cli.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace cli {

namespace {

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

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == NULL) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8Of(wide[i], static_cast<int>(wcslen(wide[i]))));
    }
    LocalFree(wide);
    // What the tools print is UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
}

void UseBinaryMode(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

std::string DescribeWin32Error(DWORD code)
{
    WCHAR* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        NULL, code, 0, reinterpret_cast<LPWSTR>(&text), 0, NULL);
    std::string message = length == 0 ? "error" : Utf8Of(text, static_cast<int>(length));
    LocalFree(text);
    // The system's sentences end in a full stop and a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return (message.empty() ? std::string("error") : message) + " (" + std::to_string(code) + ")";
}

}  // namespace cli
