// What every command of sessinfo shares: its exit statuses, the failure that
// ends it, output to standard output that notices when it fails, and the
// parsing of numbers, sessions and scopes.
#ifndef TOOLS_SESSINFO_COMMAND_SUPPORT_H
#define TOOLS_SESSINFO_COMMAND_SUPPORT_H

#include "tools/regfile/regfile.h"
#include "tools/sessinfo/value_table.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sessinfo {

using nlohmann::json;
using regfile::Utf16Text;

// Exit statuses of the tool.
const int kExitSuccess = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;
const int kExitNothingStored = 3;  // delete or remove-session found nothing to remove

// A failure that ends the command: its exit status and message.
struct Failure {
    int status;
    std::string message;
};

// ---- Standard output ------------------------------------------------------------
// Every write is checked; the first failure is remembered and ends the
// command with kExitFailure when it finishes.

void Print(std::string_view text);
void PrintJson(const json& document);
// Flushes standard output; a Failure when any write to it failed.
void FinishOutput();
// The failure on standard error: "sessinfo: message", or with asJson the
// object {"error": {"message": ..., "status": ...}}.
void ReportFailure(const Failure& failure, bool asJson);
// A note on standard error that does not fail the command.
void Note(const std::string& message);
// The program named at the start of those messages (default "sessinfo").
void SetProgramName(const std::string& name);

// ---- Arguments -------------------------------------------------------------------

// A value of the table by its name; a usage Failure naming the closest ones.
const SessionValue& LookUpValue(const std::string& name);

Utf16Text Wide(const char* ascii);
std::string Hex(const std::vector<BYTE>& bytes);
std::string Utf8OfUnits(const WCHAR* units, size_t count);
// Decimal or 0x hex, 0 to 4294967295.
bool ParseNumber(const std::string& text, DWORD* value);
// A session number given on the command line, or the caller's session.
DWORD ResolveSession(const std::string& text);

// The scopes the writers write and the readers read directly.
struct Scope {
    const char* name;
    DWORD value;
    bool hasSession;  // the key is the session's own
};
const Scope& ScopeNamed(const std::string& name);
// Refuses a session given for a scope that has none.
void CheckSessionForScope(const Scope& scope, const std::string& sessionText);

// The store's key paths below HKEY_LOCAL_MACHINE: a scope's key for a
// session, and the session's whole record (the parent of its scopes' keys).
Utf16Text ScopeKeyPath(const Scope& scope, DWORD session);
Utf16Text SessionRecordPath(DWORD session);
std::string MachinePath(const Utf16Text& keyPath);

// One key below HKEY_LOCAL_MACHINE open for reading (64-bit view); Get() is
// NULL when it does not exist or cannot be opened.
class ReadKey {
public:
    explicit ReadKey(const Utf16Text& path);
    ReadKey(const ReadKey&) = delete;
    ReadKey& operator=(const ReadKey&) = delete;
    ~ReadKey();
    HKEY Get() const { return key_; }

private:
    HKEY key_ = NULL;
};

// The key exists.
bool KeyExists(const Utf16Text& keyPath);

}  // namespace sessinfo

#endif  // TOOLS_SESSINFO_COMMAND_SUPPORT_H
