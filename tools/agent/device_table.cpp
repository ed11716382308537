// The device table, read from the agent's policy key.
#include "tools/agent/device_table.h"

#include "tools/agent/ownership_notes.h"
#include "tools/regfile/regfile.h"

#include <algorithm>
#include <cstring>

namespace agent {
namespace {

bool IsSpace(WCHAR unit)
{
    return unit == ' ' || unit == '\t';
}

int HexDigit(WCHAR unit)
{
    if (unit >= '0' && unit <= '9') {
        return unit - '0';
    }
    if (unit >= 'a' && unit <= 'f') {
        return unit - 'a' + 10;
    }
    if (unit >= 'A' && unit <= 'F') {
        return unit - 'A' + 10;
    }
    return -1;
}

WCHAR FoldAscii(WCHAR unit)
{
    return unit >= 'a' && unit <= 'z' ? static_cast<WCHAR>(unit - 'a' + 'A') : unit;
}

bool SameDeviceName(const DeviceName& name, const WCHAR* clientName, size_t length)
{
    if (name.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (FoldAscii(name[i]) != FoldAscii(clientName[i])) {
            return false;
        }
    }
    return true;
}

// One value of the table: its text (a REG_SZ's units up to the first NUL) or
// its number (a REG_DWORD, as an administrator's `reg add /t REG_DWORD`
// leaves it).
void AddEntry(const WCHAR* name, DWORD cchName, DWORD type, const BYTE* data, DWORD cbData,
              DeviceTable* table)
{
    const std::string nameText = regfile::Utf16ToUtf8(regfile::Utf16View(name, cchName));
    if (cchName == 0) {
        table->problems.push_back({nameText, "an entry without a device name", 0});
        return;
    }
    DWORD id = 0;
    std::string reason;
    if (type == REG_DWORD && cbData == sizeof(DWORD)) {
        memcpy(&id, data, sizeof(id));
        if (id == 0) {
            table->problems.push_back({nameText, "0 is no hardware id", 0});
            return;
        }
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        regfile::Utf16Text text = regfile::Utf16FromBytes(data, cbData);
        text.resize(std::min(text.size(), text.find(WCHAR(0))));
        if (!ParseHardwareId(text, &id, &reason)) {
            table->problems.push_back({nameText, reason, 0});
            return;
        }
    } else {
        table->problems.push_back(
            {nameText, "of type " + std::to_string(type) + ", not a string", 0});
        return;
    }
    table->entries.push_back({DeviceName(name, name + cchName), id});
}

// Every value of the open key into the table. The buffers are sized by the
// key's own account; a value that grew meanwhile starts the reading over.
DWORD ReadEntries(HKEY key, DeviceTable* table)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD values = 0, cchMaxName = 0, cbMaxData = 0;
        LSTATUS status = RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &values,
                                          &cchMaxName, &cbMaxData, NULL, NULL);
        if (status != ERROR_SUCCESS) {
            return static_cast<DWORD>(status);
        }
        std::vector<WCHAR> name(cchMaxName + 1);
        std::vector<BYTE> data(cbMaxData + 2);
        DeviceTable read;
        for (DWORD index = 0;; ++index) {
            DWORD cchName = static_cast<DWORD>(name.size());
            DWORD cbData = static_cast<DWORD>(data.size());
            DWORD type = 0;
            status = RegEnumValueW(key, index, name.data(), &cchName, NULL, &type, data.data(),
                                   &cbData);
            if (status != ERROR_SUCCESS) {
                break;
            }
            AddEntry(name.data(), cchName, type, data.data(), cbData, &read);
        }
        if (status == ERROR_NO_MORE_ITEMS) {
            *table = std::move(read);
            return ERROR_SUCCESS;
        }
        if (status != ERROR_MORE_DATA) {
            return static_cast<DWORD>(status);
        }
    }
    return ERROR_MORE_DATA;
}

}  // namespace

bool ParseHardwareId(const std::basic_string<WCHAR>& text, DWORD* id, std::string* reason)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(text[end - 1])) {
        --end;
    }
    const std::string shown = "\"" + regfile::Utf16ToUtf8(text) + "\"";
    if (begin == end) {
        *reason = "no id given";
        return false;
    }
    const bool hex = end - begin > 2 && text[begin] == '0' &&
                     (text[begin + 1] == 'x' || text[begin + 1] == 'X');
    const unsigned base = hex ? 16 : 10;
    unsigned long long number = 0;
    for (size_t i = begin + (hex ? 2 : 0); i < end; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            *reason = shown + " is not a number (decimal, or hex after 0x)";
            return false;
        }
        number = number * base + static_cast<unsigned>(digit);
        if (number > 0xFFFFFFFFull) {
            *reason = shown + " is out of range (1 to 4294967295)";
            return false;
        }
    }
    if (number == 0) {
        *reason = shown + ": 0 is no hardware id";
        return false;
    }
    *id = static_cast<DWORD>(number);
    return true;
}

DeviceTable ReadDeviceTable()
{
    DeviceTable table;
    regfile::OpenKey key;
    const DWORD status = regfile::OpenMachineKey(AGENT_DEVICE_TABLE_KEY, kReadAccess, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return table;
    }
    if (status != ERROR_SUCCESS) {
        table.problems.push_back({"", "the device table's key cannot be opened", status});
        return table;
    }
    const DWORD read = ReadEntries(key.Get(), &table);
    if (read != ERROR_SUCCESS) {
        table.problems.push_back({"", "the device table cannot be read", read});
    }
    return table;
}

bool LookUpHardwareId(const DeviceTable& table, const WCHAR* clientName, size_t length,
                      DWORD* id)
{
    for (const DeviceEntry& entry : table.entries) {
        if (SameDeviceName(entry.name, clientName, length)) {
            *id = entry.hardwareId;
            return true;
        }
    }
    return false;
}

}  // namespace agent
