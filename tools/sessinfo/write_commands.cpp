// The commands that change a record: set, suppress and delete through the
// store's writers, and remove-session for a whole record.
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/commands.h"
#include "tools/sessinfo/value_table.h"

#include <algorithm>
#include <cctype>

namespace sessinfo {

namespace {

// Changes session records in the registry. RunWrite serves set, suppress and delete: it checks the
// request, turns the texts into bytes or a number, and calls the setter that the value's table row
// names. RunRemoveSession instead deletes the record's whole key tree directly, with the access
// rights defined here; their 64-bit view flag keeps a 32-bit process from being redirected to
// other keys. Both save after the change and report only after the save, and the failures they
// throw themselves come before it. Finding nothing to remove has an exit status of its own.
const REGSAM kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

// The UTF-16 bytes of the arguments: one string with its NUL, or a
// multi-string (each with its NUL, and one more).
std::vector<BYTE> StringBytes(const SessionValue& value, const std::vector<std::string>& texts)
{
    if (value.kind == ValueKind::String && texts.size() != 1) {
        throw Failure{kExitUsage, std::string(value.name) +
                                      " is a string: give one VALUE (and the session after it, "
                                      "or as --session N)"};
    }
    Utf16Text units;
    for (const std::string& text : texts) {
        Utf16Text piece;
        if (!regfile::Utf8ToUtf16(text, &piece)) {
            throw Failure{kExitUsage, "not UTF-8 text: " + text};
        }
        if (piece.find(static_cast<WCHAR>(0)) != Utf16Text::npos) {
            throw Failure{kExitUsage, "a NUL inside a string"};
        }
        if (value.kind == ValueKind::MultiString && piece.empty()) {
            throw Failure{kExitUsage, "an empty string would end the multi-string"};
        }
        units += piece;
        units.push_back(0);
    }
    if (value.kind == ValueKind::MultiString) {
        units.push_back(0);
        if (texts.empty()) {
            units.push_back(0);  // no strings: the two NULs of the empty multi-string
        }
    }
    std::vector<BYTE> bytes;
    for (WCHAR unit : units) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

DWORD WordArgument(const SessionValue& value, const std::vector<std::string>& texts)
{
    if (texts.size() != 1) {
        throw Failure{kExitUsage, std::string(value.name) + " is a " + KindName(value.kind) +
                                      ": give one VALUE (and the session after it, or as "
                                      "--session N)"};
    }
    const std::string& text = texts[0];
    if (value.kind == ValueKind::Flag) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "1" || lower == "true") {
            return 1;
        }
        if (lower == "0" || lower == "false") {
            return 0;
        }
        throw Failure{kExitUsage, std::string(value.name) + " is a flag: 0, 1, true or false, not " +
                                      text};
    }
    DWORD number = 0;
    if (!ParseNumber(text, &number)) {
        throw Failure{kExitUsage, std::string(value.name) +
                                      " is a number: decimal or 0x hex from 0 to 4294967295, not " +
                                      text};
    }
    return number;
}

// Any mode other than set and suppress is named delete. The word appears in both the error message
// and the JSON report.
const char* ModeName(DWORD mode)
{
    return mode == WRITE_MODE_SET ? "set" : mode == WRITE_MODE_SUPPRESS ? "suppress" : "delete";
}

// A value (or a marker) is stored under this name at the key.
bool IsStored(const Utf16Text& keyPath, const char* name)
{
    const regfile::OpenKey key = regfile::OpenForReading(keyPath.c_str());
    return key.Get() != NULL &&
           RegQueryValueExW(key.Get(), Utf16OfAscii(name).c_str(), NULL, NULL, NULL, NULL) ==
               ERROR_SUCCESS;
}

// The request with its session given in place taken out of the values: the
// session in place, as get and show take it, is delete's SESSION, or a
// second argument after the one VALUE of a string, number or flag (a
// multi-string's arguments are all its strings: --session N there).
WriteRequest WithSessionInPlace(const WriteRequest& given, const SessionValue& value)
{
    WriteRequest request = given;
    std::string positional = request.positionalSession;
    DWORD number = 0;
    if (value.kind != ValueKind::MultiString && request.values.size() == 2 &&
        ParseNumber(request.values.back(), &number)) {
        positional = request.values.back();
        request.values.pop_back();
    }
    request.session = OneSession(positional, request.session);
    return request;
}

// Gives, for example, "the NAME scope of session 3", or just "the NAME scope" when the scope has
// no sessions.
std::string ScopeText(const Scope& scope, DWORD session)
{
    std::string text = std::string("the ") + scope.name + " scope";
    return scope.hasSession ? text + " of session " + std::to_string(session) : text;
}

}  // namespace

std::vector<regfile::KeptSection> WriteSections(const WriteRequest& given)
{
    const WriteRequest request = WithSessionInPlace(given, LookUpValue(given.name));
    const Scope& scope = ScopeNamed(request.scope);
    CheckSessionForScope(scope, request.session);
    // The record as a whole: whether it exists decides the note of a new one.
    return {{scope.hasSession ? SessionRecordPath(ResolveSession(request.session))
                              : ScopeKeyPath(scope, 0),
             {}}};
}

std::vector<regfile::KeptSection> RemoveSessionSections(const std::string& session)
{
    if (session.empty()) {
        return {};
    }
    return {{SessionRecordPath(ResolveSession(session)), {}}};
}

int RunWrite(const WriteRequest& given, unsigned long mode)
{
    const SessionValue& value = LookUpValue(given.name);
    const WriteRequest request = WithSessionInPlace(given, value);
    const Scope& scope = ScopeNamed(request.scope);
    CheckSessionForScope(scope, request.session);
    if (mode == WRITE_MODE_SUPPRESS && value.kind == ValueKind::Flag) {
        throw Failure{kExitUsage, std::string(value.name) +
                                      " is a flag: flags know no suppression markers"};
    }
    if (mode == WRITE_MODE_DELETE && !request.values.empty()) {
        throw Failure{kExitUsage, "delete takes no VALUE: delete NAME [SESSION]"};
    }
    const DWORD session = scope.hasSession ? ResolveSession(request.session) : 0;
    // The writer creates the key in every mode: a delete of what is not
    // there would leave an empty record behind.
    if (mode == WRITE_MODE_DELETE && !IsStored(ScopeKeyPath(scope, session), value.name)) {
        throw Failure{kExitNothingStored, std::string(value.name) + ": nothing stored at " +
                                              ScopeText(scope, session) +
                                              "; nothing was changed"};
    }
    std::vector<BYTE> bytes;
    DWORD word = 0;
    if (mode == WRITE_MODE_SET || !request.values.empty()) {
        if (value.setString != nullptr) {
            bytes = StringBytes(value, request.values);
        } else {
            word = WordArgument(value, request.values);
        }
    }
    // A writer makes the session's record when it has none: said, as a
    // mistyped session would otherwise make one silently.
    const bool creatingRecord = scope.hasSession && !regfile::KeyExists(SessionRecordPath(session).c_str());
    if (creatingRecord && !request.asJson) {
        Note("creating the record of session " + std::to_string(session));
    }
    // A marker holds the given bytes, or none.
    const DWORD status =
        value.setString != nullptr
            ? value.setString(scope.value, mode, session, bytes.empty() ? NULL : bytes.data(),
                              static_cast<DWORD>(bytes.size()))
            : value.setWord(scope.value, mode, session, word);
    if (status != ERROR_SUCCESS) {
        throw Failure{kExitFailure, std::string(ModeName(mode)) + " " + value.name + ": " +
                                        DescribeWin32Error(status)};
    }
    // Reported only once it is saved where it lives.
    SaveRegistry();
    if (request.asJson) {
        json document = {{"name", value.name}, {"scope", scope.name},
                         {"operation", ModeName(mode)}};
        if (scope.hasSession) {
            document["session"] = session;
            document["recordCreated"] = creatingRecord;
        }
        PrintJson(document);
    }
    return kExitSuccess;
}

int RunRemoveSession(const std::string& sessionText, bool asJson)
{
    if (sessionText.empty()) {
        throw Failure{kExitUsage, "remove-session needs the SESSION whose record it removes"};
    }
    const DWORD session = ResolveSession(sessionText);
    const Utf16Text record = SessionRecordPath(session);
    const size_t separator = record.rfind(u'\\');
    HKEY parent = NULL;
    DWORD status = static_cast<DWORD>(RegOpenKeyExW(
        HKEY_LOCAL_MACHINE, record.substr(0, separator).c_str(), 0, kWriteAccess, &parent));
    if (status == ERROR_SUCCESS) {
        status = static_cast<DWORD>(RegDeleteTreeW(parent, record.substr(separator + 1).c_str()));
        RegCloseKey(parent);
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        throw Failure{kExitNothingStored, "session " + std::to_string(session) +
                                              " has no record; nothing was changed"};
    }
    if (status != ERROR_SUCCESS) {
        throw Failure{kExitFailure, "removing " + MachinePath(record) + ": " +
                                        DescribeWin32Error(status)};
    }
    SaveRegistry();
    if (asJson) {
        PrintJson({{"session", session}, {"operation", "remove-session"},
                   {"key", MachinePath(record)}});
    }
    return kExitSuccess;
}

}  // namespace sessinfo
