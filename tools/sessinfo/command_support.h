// What every command of sessinfo shares: the command line's failure, exit
// statuses and checked output (from tools/cli), where the registry comes
// from (tools/registry_host), and the parsing of numbers, sessions and
// scopes.
#ifndef TOOLS_SESSINFO_COMMAND_SUPPORT_H
#define TOOLS_SESSINFO_COMMAND_SUPPORT_H

#include "tools/cli/cli.h"
#include "tools/regfile/regfile.h"
#include "tools/registry_host/registry_host.h"
#include "tools/sessinfo/value_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace sessinfo {

using cli::json;
using regfile::Utf16Text;

using cli::DescribeWin32Error;
using cli::Failure;
using cli::FinishOutput;
using cli::kExitFailure;
using cli::kExitSuccess;
using cli::kExitUsage;
using cli::Note;
using cli::Print;
using cli::PrintJson;
using cli::ReportFailure;
using cli::UseBinaryMode;
using cli::Utf8Arguments;
using registry_host::CloseRegistry;
using registry_host::FileWriter;
using registry_host::HiveOptionHelp;
using registry_host::HostOptions;
using registry_host::OpenRegistry;
using registry_host::RegistryInUse;
using registry_host::SaveRegistry;
using registry_host::WriteWholeFile;

const int kExitNothingStored = 3;  // delete or remove-session found nothing to remove

// ---- Arguments -------------------------------------------------------------------

// A value of the table by its name; a usage Failure naming the closest ones.
const SessionValue& LookUpValue(const std::string& name);
// The three catalogue names closest to name, as "A, B, C".
std::string ClosestNamesText(const std::string& name);

Utf16Text Utf16OfAscii(const char* ascii);
// A registry type as the views name it: "string", "64-bit number"...
const char* TypeName(DWORD type);
// Stored bytes that read back as a value of the kind with nothing repaired
// or left out.
bool IsWellFormed(ValueKind kind, DWORD type, const std::vector<BYTE>& bytes);
std::string Hex(const std::vector<BYTE>& bytes);
std::string Utf8OfUnits(const WCHAR* units, size_t count);
// Decimal or 0x hex, 0 to 4294967295.
bool ParseNumber(const std::string& text, DWORD* value);
// The session given either way (SESSION in place or --session N): the one
// given, or empty; a usage Failure when two differ.
std::string OneSession(const std::string& positional, const std::string& option);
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

}  // namespace sessinfo

#endif  // TOOLS_SESSINFO_COMMAND_SUPPORT_H
