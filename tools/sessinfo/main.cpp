// sessinfo: a session's record as the module sees it, and the store's
// writers, from the command line; .reg files out and in.
#include "tools/regfile/regfile.h"
#include "tools/sessinfo/registry_home.h"
#include "tools/sessinfo/session_values.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using nlohmann::json;
using regfile::Utf16Text;
using sessinfo::kExitFailure;
using sessinfo::kExitSuccess;
using sessinfo::kExitUsage;
using sessinfo::SessionValue;
using sessinfo::ValueKind;

namespace {

const REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
const char kMachinePrefix[] = "HKEY_LOCAL_MACHINE\\";

// A failure that ends the command: its exit status and message.
struct Failure {
    int status;
    std::string message;
};

Utf16Text Wide(const char* ascii)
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

const char* SourceName(DWORD source)
{
    switch (source) {
    case VALUE_SOURCE_PRIMARY: return "session";
    case VALUE_SOURCE_DEFAULTS: return "defaults";
    case VALUE_SOURCE_BUILTIN: return "built-in";
    case VALUE_SOURCE_SUPPRESSED: return "suppressed";
    }
    return "?";
}

// Decimal or 0x hex, 0 to 4294967295.
bool ParseNumber(const std::string& text, DWORD* value)
{
    if (text.empty()) {
        return false;
    }
    unsigned long long number = 0;
    size_t i = 0;
    int base = 10;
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
        if (number > 0xFFFFFFFFull) {
            return false;
        }
    }
    *value = static_cast<DWORD>(number);
    return true;
}

// A session number given on the command line, or the caller's session.
DWORD ResolveSession(const std::string& text)
{
    DWORD session = 0;
    if (text.empty()) {
        const DWORD status = GetCallerSessionId(&session);
        if (status != ERROR_SUCCESS) {
            throw Failure{kExitFailure, "the caller's session: " +
                                            regfile::DescribeWin32Error(status)};
        }
        return session;
    }
    if (!ParseNumber(text, &session) || session == CURRENT_SESSION_ID) {
        throw Failure{kExitUsage, "not a session number (0 to 4294967294): " + text};
    }
    return session;
}

const SessionValue& LookUpValue(const std::string& name)
{
    const SessionValue* value = sessinfo::FindSessionValue(name);
    if (value == nullptr) {
        std::string message = "unknown value name '" + name + "'; the closest are";
        const std::vector<std::string> closest = sessinfo::ClosestValueNames(name, 3);
        for (size_t i = 0; i < closest.size(); ++i) {
            message += (i == 0 ? " " : ", ") + closest[i];
        }
        throw Failure{kExitUsage, message};
    }
    return *value;
}

// The bytes stored for a value at a key, read with the Win32 calls; false when
// there is none.
bool ReadStored(const Utf16Text& keyPath, const Utf16Text& name, DWORD* type,
                std::vector<BYTE>* bytes)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, kReadAccess, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    for (int attempt = 0; attempt < 8 && !found; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key, name.c_str(), NULL, type, NULL, &size) != ERROR_SUCCESS) {
            break;
        }
        bytes->assign(size + 2, 0);
        DWORD got = size + 2;
        const LSTATUS status = RegQueryValueExW(key, name.c_str(), NULL, type, bytes->data(), &got);
        if (status == ERROR_SUCCESS) {
            bytes->resize(got);
            found = true;
        } else if (status != ERROR_MORE_DATA) {
            break;
        }
    }
    RegCloseKey(key);
    return found;
}

WCHAR UnitAt(const std::vector<BYTE>& bytes, size_t index)
{
    return static_cast<WCHAR>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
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
            if ((UnitAt(bytes, i) == 0) != (i + 1 == units)) {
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
        if (units <= 2 && UnitAt(bytes, 0) == 0 && UnitAt(bytes, units - 1) == 0) {
            return true;  // no strings: one NUL or two
        }
        // Non-empty strings, each closed by a NUL, and one more NUL last.
        if (UnitAt(bytes, units - 1) != 0 || UnitAt(bytes, units - 2) != 0) {
            return false;
        }
        for (size_t i = 0; i + 1 < units; ++i) {
            if (UnitAt(bytes, i) == 0 && (i == 0 || UnitAt(bytes, i - 1) == 0)) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

std::string Utf8OfUnits(const WCHAR* units, size_t count)
{
    return regfile::Utf16ToUtf8(regfile::Utf16View(units, count));
}

// One value as the store answers it, with the stored bytes where they are
// not a well-formed value of the kind.
json ReadValue(const SessionValue& value, DWORD session)
{
    json entry;
    entry["name"] = value.name;
    entry["kind"] = sessinfo::KindName(value.kind);
    DWORD source = VALUE_SOURCE_BUILTIN;
    if (value.getAlloc != nullptr) {
        void* buffer = nullptr;
        DWORD size = 0;
        const DWORD status = value.getAlloc(session, &buffer, &size, &source);
        if (status != ERROR_SUCCESS) {
            throw Failure{kExitFailure, std::string("reading ") + value.name + ": " +
                                            regfile::DescribeWin32Error(status)};
        }
        const WCHAR* units = static_cast<const WCHAR*>(buffer);
        const size_t count = size / sizeof(WCHAR);
        if (buffer == nullptr) {
            entry["value"] = nullptr;
        } else if (value.kind == ValueKind::String) {
            size_t length = 0;
            while (length < count && units[length] != 0) {
                ++length;
            }
            entry["value"] = Utf8OfUnits(units, length);
        } else {
            json strings = json::array();
            size_t start = 0;
            while (start < count && units[start] != 0) {
                size_t end = start;
                while (end < count && units[end] != 0) {
                    ++end;
                }
                strings.push_back(Utf8OfUnits(units + start, end - start));
                start = end + 1;
            }
            entry["value"] = strings;
        }
        FreeSettingBuffer(buffer);
    } else {
        DWORD number = 0;
        const DWORD status = value.getWord(session, &number, &source);
        if (status != ERROR_SUCCESS) {
            throw Failure{kExitFailure, std::string("reading ") + value.name + ": " +
                                            regfile::DescribeWin32Error(status)};
        }
        entry["value"] = number;
    }
    entry["source"] = SourceName(source);
    if (source != VALUE_SOURCE_BUILTIN) {
        WCHAR keyPath[KEY_PATH_CCH];
        Utf16Text path;
        if (source == VALUE_SOURCE_DEFAULTS) {
            path = Wide("") + SETTING_DEFAULTS_ROOT;
            path.push_back(u'\\');
        } else if (BuildSettingKeyPath(KEY_SCOPE_CONNECTION, session, TEXT(""),
                                       SESSION_RECORD_ROOT, NULL, keyPath) == ERROR_SUCCESS) {
            path = keyPath;
        }
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        if (ReadStored(path, Wide(value.name), &type, &bytes) &&
            (source == VALUE_SOURCE_SUPPRESSED || !IsWellFormed(value.kind, type, bytes))) {
            entry["bytes"] = Hex(bytes);
        }
    }
    return entry;
}

std::string ShowText(const json& value)
{
    if (value.is_null()) {
        return "(none)";
    }
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void PrintValuesTable(const json& values)
{
    printf("%-22s %-12s %-10s %s\n", "NAME", "KIND", "SOURCE", "VALUE");
    for (const json& entry : values) {
        std::string line = ShowText(entry["value"]);
        if (entry.contains("bytes")) {
            const std::string bytes = entry["bytes"].get<std::string>();
            line += "  (stored: " + (bytes.empty() ? std::string("no bytes") : bytes) + ")";
        }
        printf("%-22s %-12s %-10s %s\n", entry["name"].get<std::string>().c_str(),
               entry["kind"].get<std::string>().c_str(),
               entry["source"].get<std::string>().c_str(), line.c_str());
    }
}

void PrintJson(const json& document)
{
    printf("%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

// ---- Writers -------------------------------------------------------------------

DWORD ScopeOf(const std::string& name)
{
    if (name == "connection") {
        return KEY_SCOPE_CONNECTION;
    }
    if (name == "user") {
        return KEY_SCOPE_USER;
    }
    if (name == "root") {
        return KEY_SCOPE_ROOT;
    }
    if (name == "defaults") {
        return KEY_SCOPE_DEFAULTS;
    }
    throw Failure{kExitUsage, "unknown scope '" + name + "' (connection, user, root, defaults)"};
}

// The UTF-16 bytes of the arguments: one string with its NUL, or a
// multi-string (each with its NUL, and one more).
std::vector<BYTE> StringBytes(const SessionValue& value, const std::vector<std::string>& texts)
{
    if (value.kind == ValueKind::String && texts.size() != 1) {
        throw Failure{kExitUsage, std::string(value.name) + " is a string: give one VALUE"};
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
        throw Failure{kExitUsage, std::string(value.name) + " is a " +
                                      sessinfo::KindName(value.kind) + ": give one VALUE"};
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

struct WriteRequest {
    std::string name;
    std::vector<std::string> values;
    std::string session;
    std::string scope = "connection";
};

const char* ModeName(DWORD mode)
{
    return mode == WRITE_MODE_SET ? "set" : mode == WRITE_MODE_SUPPRESS ? "suppress" : "delete";
}

int RunWrite(const WriteRequest& request, DWORD mode, bool asJson)
{
    const SessionValue& value = LookUpValue(request.name);
    const DWORD scope = ScopeOf(request.scope);
    if (mode == WRITE_MODE_SUPPRESS && value.kind == ValueKind::Flag) {
        throw Failure{kExitUsage, std::string(value.name) +
                                      " is a flag: flags know no suppression markers"};
    }
    if (mode == WRITE_MODE_DELETE && !request.values.empty()) {
        throw Failure{kExitUsage, "delete takes no VALUE"};
    }
    const DWORD session = ResolveSession(request.session);
    DWORD status;
    if (value.setString != nullptr) {
        std::vector<BYTE> bytes;
        if (mode == WRITE_MODE_SET || !request.values.empty()) {
            bytes = StringBytes(value, request.values);
        }
        // A marker holds the given bytes, or none.
        status = value.setString(scope, mode, session, bytes.empty() ? NULL : bytes.data(),
                                 static_cast<DWORD>(bytes.size()));
    } else {
        DWORD number = 0;
        if (mode == WRITE_MODE_SET || !request.values.empty()) {
            number = WordArgument(value, request.values);
        }
        status = value.setWord(scope, mode, session, number);
    }
    if (status != ERROR_SUCCESS) {
        throw Failure{kExitFailure, std::string(ModeName(mode)) + " " + value.name + ": " +
                                        regfile::DescribeWin32Error(status)};
    }
    // Reported only once it is saved where it lives.
    const int saved = sessinfo::SaveRegistryHome();
    if (saved == kExitSuccess && asJson) {
        PrintJson({{"name", value.name}, {"session", session}, {"scope", request.scope},
                   {"operation", ModeName(mode)}});
    }
    return saved;
}

// ---- Sessions, export, import ------------------------------------------------------

int RunSessions(bool asJson)
{
    HKEY root = NULL;
    json sessions = json::array();
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SESSION_RECORD_ROOT, 0, kReadAccess, &root) ==
        ERROR_SUCCESS) {
        std::vector<DWORD> numbers;
        WCHAR name[256];
        for (DWORD index = 0;; ++index) {
            DWORD cch = 256;
            if (RegEnumKeyExW(root, index, name, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
                break;
            }
            // Session keys are named by the number read as a signed decimal.
            const std::string text = Utf8OfUnits(name, cch);
            DWORD number = 0;
            if (!text.empty() && text[0] == '-') {
                if (ParseNumber(text.substr(1), &number) && number != 0 && number <= 0x80000000u) {
                    numbers.push_back(static_cast<DWORD>(0u - number));
                }
            } else if (ParseNumber(text, &number) && number <= 0x7FFFFFFFu &&
                       text.find_first_not_of("0123456789") == std::string::npos &&
                       (text == "0" || text[0] != '0')) {
                numbers.push_back(number);
            }
        }
        RegCloseKey(root);
        std::sort(numbers.begin(), numbers.end());
        for (DWORD session : numbers) {
            json entry = {{"session", session}};
            entry["clientName"] = ReadValue(*sessinfo::FindSessionValue("ClientName"), session)["value"];
            entry["clientHardwareId"] =
                ReadValue(*sessinfo::FindSessionValue("ClientHardwareId"), session)["value"];
            sessions.push_back(entry);
        }
    }
    if (asJson) {
        PrintJson({{"sessions", sessions}});
    } else {
        printf("%-10s %-24s %s\n", "SESSION", "CLIENT NAME", "HARDWARE ID");
        for (const json& entry : sessions) {
            printf("%-10lu %-24s %lu\n", static_cast<unsigned long>(entry["session"].get<DWORD>()),
                   ShowText(entry["clientName"]).c_str(),
                   static_cast<unsigned long>(entry["clientHardwareId"].get<DWORD>()));
        }
    }
    return kExitSuccess;
}

std::string MachinePath(const Utf16Text& keyPath)
{
    return kMachinePrefix + regfile::Utf16ToUtf8(keyPath);
}

int RunExport(const std::string& sessionText, bool all, const std::string& output, bool asJson)
{
    if (all && !sessionText.empty()) {
        throw Failure{kExitUsage, "give a SESSION or --all, not both"};
    }
    if (asJson && output.empty()) {
        throw Failure{kExitUsage, "export --json reports on a file: give -o FILE"};
    }
    Utf16Text record = SESSION_RECORD_ROOT;
    json session = nullptr;
    if (!all) {
        // The session's key is named by its number read as a signed decimal.
        const DWORD number = ResolveSession(sessionText);
        session = number;
        record.push_back(u'\\');
        record += Wide(std::to_string(static_cast<int32_t>(number)).c_str());
    }
    std::vector<regfile::Operation> operations;
    for (const Utf16Text& path : {record, Utf16Text(SETTING_DEFAULTS_ROOT)}) {
        const DWORD status = regfile::ExportTree(path, &operations);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            throw Failure{kExitFailure, "exporting " + MachinePath(path) + ": " +
                                            regfile::DescribeWin32Error(status)};
        }
    }
    const std::string bytes = regfile::FormatRegFile(operations);
    if (output.empty()) {
        sessinfo::UseBinaryMode(stdout);
        fwrite(bytes.data(), 1, bytes.size(), stdout);
        fflush(stdout);
        return kExitSuccess;
    }
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        throw Failure{kExitFailure, output + ": cannot write the file"};
    }
    if (asJson) {
        size_t keys = 0;
        for (const regfile::Operation& operation : operations) {
            keys += operation.kind == regfile::OperationKind::CreateKey;
        }
        PrintJson({{"file", output}, {"session", session}, {"keys", keys},
                   {"values", operations.size() - keys}});
    }
    return kExitSuccess;
}

json DescribeOperation(const regfile::Operation& operation)
{
    static const char* const kinds[] = {"create key", "delete key", "set value", "delete value"};
    json entry = {{"line", operation.line},
                  {"operation", kinds[static_cast<int>(operation.kind)]},
                  {"key", MachinePath(operation.keyPath)}};
    if (operation.kind == regfile::OperationKind::SetValue ||
        operation.kind == regfile::OperationKind::DeleteValue) {
        entry["name"] = regfile::Utf16ToUtf8(operation.valueName);
    }
    if (operation.kind == regfile::OperationKind::SetValue) {
        entry["type"] = operation.type;
        entry["bytes"] = Hex(operation.data);
    }
    return entry;
}

int RunImport(const std::string& path, bool dryRun, bool anyKey, bool asJson)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw Failure{kExitFailure, path + ": a directory, not a .reg file"};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Failure{kExitFailure, path + ": cannot read the file"};
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw Failure{kExitFailure, path + ": cannot read the file"};
    }
    std::vector<regfile::Operation> operations;
    regfile::ParseError parseError;
    if (!regfile::ParseRegFile(bytes, &operations, &parseError)) {
        throw Failure{kExitFailure, path + ":" + std::to_string(parseError.line) + ": " +
                                        parseError.message};
    }
    const std::vector<Utf16Text> roots = {SESSION_RECORD_ROOT, SETTING_DEFAULTS_ROOT,
                                          SETTING_POLICY_ROOT};
    if (!anyKey && !regfile::CheckKeysWithin(operations, roots, &parseError)) {
        throw Failure{kExitFailure, path + ":" + std::to_string(parseError.line) + ": " +
                                        parseError.message + " (--any-key allows it)"};
    }
    if (!dryRun) {
        size_t failed = 0;
        const DWORD status = regfile::ApplyOperations(operations, &failed);
        if (status != ERROR_SUCCESS) {
            throw Failure{kExitFailure, path + ":" + std::to_string(operations[failed].line) +
                                            ": " + regfile::DescribeWin32Error(status)};
        }
        const int saved = sessinfo::SaveRegistryHome();
        if (saved != kExitSuccess) {
            return saved;
        }
    }
    if (asJson) {
        json list = json::array();
        for (const regfile::Operation& operation : operations) {
            list.push_back(DescribeOperation(operation));
        }
        PrintJson({{"file", path}, {"applied", !dryRun}, {"operations", list}});
    } else if (dryRun) {
        for (const regfile::Operation& operation : operations) {
            const json entry = DescribeOperation(operation);
            std::string line = entry["operation"].get<std::string>() + " " +
                               entry["key"].get<std::string>();
            if (entry.contains("name")) {
                line += " \"" + entry["name"].get<std::string>() + "\"";
            }
            if (operation.kind == regfile::OperationKind::SetValue) {
                line += " = " + regfile::FormatValueData(operation.type, operation.data);
            }
            printf("%s:%d: %s\n", path.c_str(), operation.line, line.c_str());
        }
    }
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Shows and manages the session records of the settings store."};
    app.require_subcommand(1, 1);
    app.fallthrough();
    std::string hive;
    bool asJson = false;
    app.add_option("--hive", hive,
                   "Linux: the hive file (else TOLVANE_HIVE, else "
                   "$XDG_STATE_HOME/tolvane/registry.reg or ~/.local/state/tolvane/registry.reg)");
    app.add_flag("--json", asJson, "Print the result as JSON");

    std::string session;
    CLI::App* show = app.add_subcommand("show", "Every value of a session's record, with its layer");
    show->add_option("SESSION", session, "Session number (default: the caller's session)");

    std::string name;
    CLI::App* get = app.add_subcommand("get", "One value of a session's record, with its layer");
    get->add_option("NAME", name, "Value name (compared without case)")->required();
    get->add_option("SESSION", session, "Session number (default: the caller's session)");

    WriteRequest request;
    auto addWriter = [&](const char* command, const char* help, const char* valuesHelp) {
        CLI::App* sub = app.add_subcommand(command, help);
        sub->add_option("NAME", request.name, "Value name (compared without case)")->required();
        if (valuesHelp != nullptr) {
            sub->add_option("VALUE", request.values, valuesHelp);
        }
        sub->add_option("--session", request.session, "Session number (default: the caller's)");
        sub->add_option("--scope", request.scope, "connection (default), user, root or defaults");
        return sub;
    };
    CLI::App* set = addWriter("set", "Store a value with the store's writer",
                              "The value: text; one argument per string of a multi-string; a "
                              "number in decimal or 0x hex; a flag as 0, 1, true or false");
    CLI::App* suppress = addWriter("suppress", "Hide a value behind a suppression marker",
                                   "Bytes the marker holds, given like set's (default: none for "
                                   "strings, 0 for numbers)");
    CLI::App* remove = addWriter("delete", "Remove a value", nullptr);

    CLI::App* sessions = app.add_subcommand("sessions", "The sessions that have a record");

    bool all = false;
    std::string output;
    CLI::App* exportCommand = app.add_subcommand(
        "export", "A session's record (or all of them) and the defaults key as a .reg file");
    exportCommand->add_option("SESSION", session, "Session number (default: the caller's)");
    exportCommand->add_flag("--all", all, "Every session's record");
    exportCommand->add_option("-o,--output", output, "File to write (default: standard output)");

    std::string importPath;
    bool dryRun = false;
    bool anyKey = false;
    CLI::App* importCommand =
        app.add_subcommand("import", "Apply a .reg file (version 5 or REGEDIT4)");
    importCommand->add_option("FILE", importPath, "The .reg file")->required();
    importCommand->add_flag("--dry-run", dryRun, "Check the file and list its operations only");
    importCommand->add_flag("--any-key", anyKey, "Allow keys outside the store's roots");

    try {
        // CLI11 takes the arguments after the program's name, last first.
        std::vector<std::string> arguments = sessinfo::Utf8Arguments(argc, argv);
        std::reverse(arguments.begin(), arguments.end());
        if (!arguments.empty()) {
            arguments.pop_back();
        }
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    const bool writes = set->parsed() || suppress->parsed() || remove->parsed() ||
                        (importCommand->parsed() && !dryRun);
    int status = sessinfo::OpenRegistryHome(hive, writes);
    if (status != kExitSuccess) {
        sessinfo::CloseRegistryHome();
        return status;
    }
    try {
        if (show->parsed()) {
            const DWORD number = ResolveSession(session);
            json values = json::array();
            for (const SessionValue& value : sessinfo::SessionValues()) {
                values.push_back(ReadValue(value, number));
            }
            if (asJson) {
                PrintJson({{"session", number}, {"values", values}});
            } else {
                printf("Session %lu\n", static_cast<unsigned long>(number));
                PrintValuesTable(values);
            }
        } else if (get->parsed()) {
            const SessionValue& value = LookUpValue(name);
            const DWORD number = ResolveSession(session);
            json entry = ReadValue(value, number);
            if (asJson) {
                entry["session"] = number;
                PrintJson(entry);
            } else {
                PrintValuesTable(json::array({entry}));
            }
        } else if (set->parsed()) {
            status = RunWrite(request, WRITE_MODE_SET, asJson);
        } else if (suppress->parsed()) {
            status = RunWrite(request, WRITE_MODE_SUPPRESS, asJson);
        } else if (remove->parsed()) {
            status = RunWrite(request, WRITE_MODE_DELETE, asJson);
        } else if (sessions->parsed()) {
            status = RunSessions(asJson);
        } else if (exportCommand->parsed()) {
            status = RunExport(session, all, output, asJson);
        } else if (importCommand->parsed()) {
            status = RunImport(importPath, dryRun, anyKey, asJson);
        }
    } catch (const Failure& failure) {
        fprintf(stderr, "sessinfo: %s\n", failure.message.c_str());
        status = failure.status;
    }
    sessinfo::CloseRegistryHome();
    return status;
}
