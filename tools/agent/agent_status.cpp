// The service's summary of its work, and what `status` reads.
#include "tools/agent/agent_status.h"

#include "tools/agent/device_table.h"
#include "tools/agent/ownership_notes.h"
#include "tools/cli/cli.h"
#include "tools/regfile/regfile.h"

#include <ctime>

namespace agent {

namespace {

regfile::Utf16Text Wide(const std::string& text)
{
    regfile::Utf16Text wide;
    regfile::Utf8ToUtf16(text, &wide);
    return wide;
}

DWORD SetText(HKEY key, const std::string& name, DWORD type, const regfile::Utf16Text& units)
{
    return RegSetValueExW(key, Wide(name).c_str(), 0, type,
                          reinterpret_cast<const BYTE*>(units.c_str()),
                          static_cast<DWORD>((units.size() + 1) * sizeof(WCHAR)));
}

DWORD SetNumber(HKEY key, const std::string& name, DWORD number)
{
    return RegSetValueExW(key, Wide(name).c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

// A REG_SZ or REG_MULTI_SZ value's strings; none when absent or of another type.
std::vector<std::string> ReadStrings(HKEY key, const std::string& name, DWORD wanted)
{
    StoredValue value;
    std::vector<std::string> strings;
    if (ReadStored(key, Wide(name).c_str(), &value) != ERROR_SUCCESS || !value.present ||
        value.type != wanted) {
        return strings;
    }
    const regfile::Utf16Text units = regfile::Utf16FromBytes(value.Bytes(), value.size);
    size_t start = 0;
    while (start < units.size()) {
        size_t end = units.find(WCHAR(0), start);
        if (end == regfile::Utf16Text::npos) {
            end = units.size();
        }
        if (end == start) {
            break;  // the list's closing NUL
        }
        strings.push_back(regfile::Utf16ToUtf8(regfile::Utf16View(units).substr(start, end - start)));
        if (wanted == REG_SZ) {
            break;
        }
        start = end + 1;
    }
    return strings;
}

bool ReadNumber(HKEY key, const std::string& name, DWORD* number)
{
    StoredValue value;
    if (ReadStored(key, Wide(name).c_str(), &value) != ERROR_SUCCESS || !value.present ||
        value.type != REG_DWORD || value.size != sizeof(DWORD)) {
        return false;
    }
    *number = regfile::DwordAt(value.Bytes());
    return true;
}

Activity ReadActivity(HKEY key, const std::string& kind)
{
    Activity activity;
    const std::vector<std::string> time = ReadStrings(key, "Last" + kind + "Time", REG_SZ);
    if (time.empty()) {
        return activity;
    }
    activity.known = true;
    activity.time = time.front();
    ReadNumber(key, "Last" + kind + "Sessions", &activity.sessions);
    ReadNumber(key, "Last" + kind + "Problems", &activity.problems);
    return activity;
}

std::string DescribeProblem(const Problem& problem, const std::string& utcTime)
{
    std::string text = utcTime + " ";
    if (problem.sessionId != WTS_CURRENT_SESSION) {
        text += "session " + std::to_string(problem.sessionId) + " ";
    }
    return text + ProblemKindName(problem.kind) + " " + problem.subject + ": error " +
           std::to_string(problem.code) + ": " + cli::DescribeWin32Error(problem.code);
}

}  // namespace

std::string UtcTimeNow()
{
    const time_t now = time(nullptr);
    // gmtime's buffer is shared: the worker thread and `sync`, its only
    // callers, never run in one process.
    const struct tm* parts = gmtime(&now);
    char text[32] = "";
    if (parts != nullptr) {
        strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", parts);
    }
    return text;
}

DWORD RecordReconcileStatus(const ReconcileOutcome& outcome, ReconcileReason reason,
                            const std::string& utcTime)
{
    regfile::OpenKey key;
    DWORD status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, AGENT_STATUS_KEY, 0, NULL, 0,
                                   kWriteAccess, NULL, key.Out(), NULL);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    const std::string kind = reason == ReconcileReason::Sweep ? "Sweep" : "Reconcile";
    std::vector<std::string> recent;
    const DWORD problems = static_cast<DWORD>(outcome.problems.size() + outcome.sessionProblems);
    for (const Problem& problem : outcome.problems) {
        recent.push_back(DescribeProblem(problem, utcTime));
    }
    for (const Problem& problem : outcome.firstProblems) {
        recent.push_back(DescribeProblem(problem, utcTime));
    }
    for (const std::string& earlier : ReadStrings(key.Get(), "RecentProblems", REG_MULTI_SZ)) {
        recent.push_back(earlier);
    }
    if (recent.size() > kRecentProblems) {
        recent.resize(kRecentProblems);
    }
    regfile::Utf16Text list;
    for (const std::string& line : recent) {
        list += Wide(line);
        list += WCHAR(0);
    }
    status = SetText(key.Get(), "Last" + kind + "Time", REG_SZ, Wide(utcTime));
    if (status == ERROR_SUCCESS) {
        status = SetNumber(key.Get(), "Last" + kind + "Sessions",
                           static_cast<DWORD>(outcome.Sessions()));
    }
    if (status == ERROR_SUCCESS) {
        status = SetNumber(key.Get(), "Last" + kind + "Problems", problems);
    }
    if (status == ERROR_SUCCESS) {
        status = SetText(key.Get(), "RecentProblems", REG_MULTI_SZ, list);
    }
    return status;
}

AgentStatus ReadAgentStatus()
{
    AgentStatus result;
    {
        const regfile::OpenKey key = regfile::OpenForReading(AGENT_STATUS_KEY);
        if (key.Get() != NULL) {
            result.reconcile = ReadActivity(key.Get(), "Reconcile");
            result.sweep = ReadActivity(key.Get(), "Sweep");
            result.recentProblems = ReadStrings(key.Get(), "RecentProblems", REG_MULTI_SZ);
        }
    }
    const regfile::OpenKey root = regfile::OpenForReading(AGENT_OWNERSHIP_ROOT);
    std::vector<DWORD> sessions;
    if (root.Get() != NULL) {
        ListNotedSessions(root.Get(), &sessions);
    }
    result.sessionsOwned = static_cast<DWORD>(sessions.size());
    for (DWORD session : sessions) {
        const regfile::OpenKey note = regfile::OpenForReading(NoteKeyPath(session).c_str());
        DWORD values = 0;
        if (note.Get() == NULL || RegQueryInfoKeyW(note.Get(), NULL, NULL, NULL, NULL, NULL, NULL,
                                                   &values, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
            continue;
        }
        if (values > 0 && RecordKeyCreated(note.Get())) {
            --values;  // the marker is no record value
        }
        result.valuesOwned += values;
    }
    const DeviceTable table = ReadDeviceTable();
    result.deviceEntries = static_cast<DWORD>(table.entries.size());
    for (const DeviceTableProblem& problem : table.problems) {
        result.deviceProblems.push_back(
            (problem.name.empty() ? std::string("the table") : problem.name) + ": " +
            problem.reason +
            (problem.code != 0 ? " (" + cli::DescribeWin32Error(problem.code) + ")" : ""));
    }
    return result;
}

}  // namespace agent
