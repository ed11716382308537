// The administrator's device table: client device names and the hardware id
// each stands for, from Group Policy (a list policy of the agent's
// template), for hosts whose clients send no hardware id of their own.
//
//   HKLM\Software\Policies\Tolvane\Agent\ClientHardwareIds
//     <device name> = "<id>"   REG_SZ, decimal ("4242") or hex ("0x1092")
#ifndef TOOLS_AGENT_DEVICE_TABLE_H
#define TOOLS_AGENT_DEVICE_TABLE_H

#include "platform/win32.h"

#include <string>
#include <vector>

#define AGENT_DEVICE_TABLE_KEY TEXT("Software\\Policies\\Tolvane\\Agent\\ClientHardwareIds")

namespace agent {

using DeviceName = std::basic_string<WCHAR>;

struct DeviceEntry {
    DeviceName name;  // as the policy names it
    DWORD hardwareId;
};

// An entry that was left out, or the key that could not be read (name
// empty, code the registry's error). Never fatal: the other entries stand.
struct DeviceTableProblem {
    std::string name;    // the value's name, UTF-8
    std::string reason;  // for a person: what is wrong with it
    DWORD code = 0;      // the registry's error, when reading failed
};

struct DeviceTable {
    std::vector<DeviceEntry> entries;
    std::vector<DeviceTableProblem> problems;
};

// An id as the policy gives it: decimal digits, or 0x (or 0X) and hex
// digits, spaces around it ignored; 1 to 4294967295. False, with the reason,
// for anything else (not a number, out of range, 0 -- no id at all).
bool ParseHardwareId(const std::basic_string<WCHAR>& text, DWORD* id, std::string* reason);

// Reads the table from the 64-bit view of HKEY_LOCAL_MACHINE. No key is an
// empty table, not a problem.
DeviceTable ReadDeviceTable();

// The id the table gives the client device: names compared without case
// for the letters A to Z (NetBIOS names are ASCII). False when it has none.
bool LookUpHardwareId(const DeviceTable& table, const WCHAR* clientName, size_t length,
                      DWORD* id);

}  // namespace agent

#endif  // TOOLS_AGENT_DEVICE_TABLE_H
