// Argument parsing and key paths shared by the commands.
#include "tools/sessinfo/command_support.h"

#include "session_store/session_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sessinfo {

namespace {

const char kMachinePrefix[] = "HKEY_LOCAL_MACHINE\\";

// ScopeNamed searches this table and CheckSessionForScope reads its last column. The message for
// an unknown scope spells the names out by hand, so a new row needs its name added there as well.
const Scope kScopes[] = {
    {"connection", KEY_SCOPE_CONNECTION, true},
    {"user", KEY_SCOPE_USER, true},
    {"root", KEY_SCOPE_ROOT, false},
    {"defaults", KEY_SCOPE_DEFAULTS, false},
};

}  // namespace

const SessionValue& LookUpValue(const std::string& name)
{
    const SessionValue* value = FindSessionValue(name);
    if (value == nullptr) {
        throw Failure{kExitUsage, "unknown value name '" + name + "'; the closest are " +
                                      ClosestNamesText(name)};
    }
    return *value;
}

std::string ClosestNamesText(const std::string& name)
{
    std::string text;
    for (const std::string& closest : ClosestValueNames(name, 3)) {
        text += (text.empty() ? "" : ", ") + closest;
    }
    return text;
}

// Stored bytes that read back as a value of their kind with nothing repaired
// or left out.
bool IsWellFormed(ValueKind kind, DWORD type, const std::vector<BYTE>& bytes)
{
    switch (kind) {
    case ValueKind::Number:
        return type == REG_DWORD && bytes.size() == 4;
    case ValueKind::Flag:
        return type == REG_DWORD && bytes.size() == 4 && bytes[1] == 0 && bytes[2] == 0 &&
               bytes[3] == 0 && bytes[0] <= 1;
    case ValueKind::String: {
        if (type != REG_SZ || bytes.size() < 2 || bytes.size() % 2 != 0) {
            return false;
        }
        const size_t units = bytes.size() / 2;
        for (size_t i = 0; i < units; ++i) {
            if ((regfile::Utf16UnitAt(bytes, i) == 0) != (i + 1 == units)) {
                return false;
            }
        }
        return true;
    }
    case ValueKind::MultiString: {
        if (type != REG_MULTI_SZ || bytes.size() < 2 || bytes.size() % 2 != 0) {
            return false;
        }
        const size_t units = bytes.size() / 2;
        if (units <= 2 && regfile::Utf16UnitAt(bytes, 0) == 0 && regfile::Utf16UnitAt(bytes, units - 1) == 0) {
            return true;  // no strings: one NUL or two
        }
        // Non-empty strings, each closed by a NUL, and one more NUL last.
        if (regfile::Utf16UnitAt(bytes, units - 1) != 0 || regfile::Utf16UnitAt(bytes, units - 2) != 0) {
            return false;
        }
        for (size_t i = 0; i + 1 < units; ++i) {
            if (regfile::Utf16UnitAt(bytes, i) == 0 && (i == 0 || regfile::Utf16UnitAt(bytes, i - 1) == 0)) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

const char* TypeName(DWORD type)
{
    switch (type) {
    case REG_NONE: return "marker";
    case REG_SZ: return "string";
    case REG_EXPAND_SZ: return "expandable string";
    case REG_BINARY: return "binary";
    case REG_DWORD: return "number";
    case REG_MULTI_SZ: return "multi-string";
    case REG_QWORD: return "64-bit number";
    }
    return "value";
}

Utf16Text Utf16OfAscii(const char* ascii)
{
    Utf16Text text;
    for (; *ascii != 0; ++ascii) {
        text.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*ascii)));
    }
    return text;
}

std::string Hex(const std::vector<BYTE>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (BYTE b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string Utf8OfUnits(const WCHAR* units, size_t count)
{
    return regfile::Utf16ToUtf8(regfile::Utf16View(units, count));
}

// Signs, spaces and trailing characters are refused, and *value is written only on success.
bool ParseNumber(const std::string& text, DWORD* value)
{
    if (text.empty()) {
        return false;
    }
    unsigned long long number = 0;
    size_t i = 0;
    int base = 10;
    // A bare "0x" is too short for this branch and fails as decimal at the x. A leading zero does
    // not mean octal: "010" is 10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        number = number * base + digit;
        // Checking after each digit keeps number within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot wrap however long the text is. 4294967296 is refused at its
        // last digit.
        if (number > 0xFFFFFFFFull) {
            return false;
        }
    }
    *value = static_cast<DWORD>(number);
    return true;
}

std::string OneSession(const std::string& positional, const std::string& option)
{
    if (!positional.empty() && !option.empty() && positional != option) {
        throw Failure{kExitUsage, "two sessions given (" + positional + " and --session " + option +
                                      "): give SESSION or --session N, once"};
    }
    return positional.empty() ? option : positional;
}

DWORD ResolveSession(const std::string& text)
{
    DWORD session = 0;
    if (text.empty()) {
        const DWORD status = GetCallerSessionId(&session);
        if (status != ERROR_SUCCESS) {
            throw Failure{kExitFailure, "the caller's session: " +
                                            DescribeWin32Error(status)};
        }
        return session;
    }
    if (!ParseNumber(text, &session) || session == CURRENT_SESSION_ID) {
        throw Failure{kExitUsage, "not a session number (0 to 4294967294): " + text};
    }
    return session;
}

const Scope& ScopeNamed(const std::string& name)
{
    for (const Scope& scope : kScopes) {
        if (name == scope.name) {
            return scope;
        }
    }
    throw Failure{kExitUsage, "unknown scope '" + name + "' (connection, user, root, defaults)"};
}

void CheckSessionForScope(const Scope& scope, const std::string& sessionText)
{
    // The text is tested, not a parsed number, so even an explicit "0" is refused for root and
    // defaults.
    if (!scope.hasSession && !sessionText.empty()) {
        throw Failure{kExitUsage, std::string("the ") + scope.name +
                                      " scope belongs to no session: give no session with it"};
    }
}

Utf16Text ScopeKeyPath(const Scope& scope, DWORD session)
{
    WCHAR keyPath[KEY_PATH_CCH];
    const DWORD status = BuildSettingKeyPath(scope.value, session, TEXT(""),
                                             SESSION_RECORD_ROOT, NULL, keyPath);
    if (status != ERROR_SUCCESS) {
        throw Failure{kExitFailure, std::string("the key of the ") + scope.name +
                                        " scope: " + DescribeWin32Error(status)};
    }
    // The path ends in the separator before the (empty) subkey.
    Utf16Text path(keyPath);
    while (!path.empty() && path.back() == u'\\') {
        path.pop_back();
    }
    return path;
}

Utf16Text SessionRecordPath(DWORD session)
{
    const Utf16Text connection = ScopeKeyPath(ScopeNamed("connection"), session);
    // Cuts the last component, so A\B\C gives A\B. This relies on ScopeKeyPath having stripped the
    // trailing separator; otherwise only that would be cut.
    return connection.substr(0, connection.rfind(u'\\'));
}

std::string MachinePath(const Utf16Text& keyPath)
{
    return kMachinePrefix + regfile::Utf16ToUtf8(keyPath);
}

}  // namespace sessinfo
