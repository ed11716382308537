// The agent's tests: a client's session information as the stand-in answers
// it, and a session's record read back whole (value name -> data as text).
#ifndef TESTS_TOOLS_AGENT_AGENT_TEST_SUPPORT_H
#define TESTS_TOOLS_AGENT_AGENT_TEST_SUPPORT_H

#include "platform/test_controls.h"
#include "support/key_values.h"
#include "support/store_test.h"
#include "tools/agent/records.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

// What one client device and its user give a session.
struct Client {
    // ASCII text only, because Wide and ReadRecord convert one character at a time. An empty
    // string is still an answer, and ExpectedRecord expects it as a value with empty text.
    std::string user, domain, clientName, program, workDirectory, clientDirectory;
    // The width of each number matters: SetStruct hands over the field's own bytes, so a DWORD
    // answers with 4 bytes and a USHORT with 2.
    DWORD build, hardwareId;
    USHORT productId, protocol;
    DWORD family;
    BYTE address[16];  // the family's bytes (4 for IPv4)
    DWORD hres, vres, depth;
    BYTE encryption;
    USHORT outBufHost, outBufClient, outBufLength;
};

using Record = std::map<std::string, std::string>;

inline WString Utf16OfAscii(const std::string& ascii)
{
    return WString(ascii.begin(), ascii.end());
}

inline void SetText(DWORD session, WTS_INFO_CLASS infoClass, const std::string& text)
{
    const WString wide = Utf16OfAscii(text);
    PlatformTest_SetSessionInfo(session, infoClass, wide.data(),
                                static_cast<DWORD>(wide.size() * sizeof(WCHAR)));
}

template <typename T>
void SetStruct(DWORD session, WTS_INFO_CLASS infoClass, const T& value)
{
    // The size comes from T, so the argument must already have the type the class answers with; an
    // int in place of a USHORT would make the answer 4 bytes long.
    PlatformTest_SetSessionInfo(session, infoClass, &value, sizeof(value));
}

// Adds the session (or changes it) with every mapped class answered.
inline void ConnectClient(DWORD session, const Client& client)
{
    // Every class below is set again on each call, so a second client replaces the whole of the
    // first one's answers. A test that wants an answer missing must take it away after this call.
    PlatformTest_AddSession(session, u"RDP-Tcp#1", WTSActive);
    SetText(session, WTSUserName, client.user);
    SetText(session, WTSDomainName, client.domain);
    SetText(session, WTSClientName, client.clientName);
    SetText(session, WTSInitialProgram, client.program);
    SetText(session, WTSWorkingDirectory, client.workDirectory);
    SetText(session, WTSClientDirectory, client.clientDirectory);
    SetStruct(session, WTSClientBuildNumber, client.build);
    SetStruct(session, WTSClientHardwareId, client.hardwareId);
    SetStruct(session, WTSClientProductId, client.productId);
    SetStruct(session, WTSClientProtocolType, client.protocol);
    WTS_CLIENT_ADDRESS address = {};
    address.AddressFamily = client.family;
    memcpy(address.Address + 2, client.address, sizeof(client.address));
    SetStruct(session, WTSClientAddress, address);
    const WTS_CLIENT_DISPLAY display = {client.hres, client.vres, client.depth};
    SetStruct(session, WTSClientDisplay, display);
    WTSCLIENTW info = {};
    info.EncryptionLevel = client.encryption;
    info.OutBufCountHost = client.outBufHost;
    info.OutBufCountClient = client.outBufClient;
    info.OutBufLength = client.outBufLength;
    SetStruct(session, WTSClientInfo, info);
}

// Session 0, the services' session, which a Windows host always lists (and
// the agent's own, where the process's session is left at 0): without it
// the agent takes a list of sessions for a failed one.
inline void AddServicesSession()
{
    PlatformTest_AddSession(0, u"Services", WTSDisconnected);
}

// The store's fixture with the services' session listed.
class AgentTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        AddServicesSession();
    }
};

// The path is relative to HKEY_LOCAL_MACHINE; session 5 gives a path ending in
// Session\5\Connection.
inline std::string RecordPathText(DWORD session)
{
    return "Software\\Velmora\\Orn\\Session\\" + std::to_string(session) + "\\Connection";
}

// Every value of the session's record: numbers in decimal, strings as text,
// anything else as "type N". Empty when the record has no key.
inline Record ReadRecord(DWORD session, const std::string& path = "")
{
    Record record;
    const WString keyPath = Utf16OfAscii(path.empty() ? RecordPathText(session) : path);
    for (const KeyValue& value : ReadKeyValues(keyPath.c_str())) {
        const std::string valueName(value.name.begin(), value.name.end());
        const std::vector<BYTE>& data = value.bytes;
        if (value.type == REG_DWORD && data.size() == 4) {
            DWORD number;
            memcpy(&number, data.data(), 4);
            record[valueName] = std::to_string(number);
        } else if (value.type == REG_SZ) {
            std::string text;
            for (size_t i = 0; i + 1 < data.size() && (data[i] | data[i + 1]) != 0; i += 2) {
                text.push_back(static_cast<char>(data[i]));
            }
            record[valueName] = text;
        } else {
            record[valueName] = "type " + std::to_string(value.type);
        }
    }
    return record;
}

// The record a client's answers should give, written out by field.
inline Record ExpectedRecord(const Client& client, const std::string& addressText)
{
    Record record = {
        {"UserName", client.user},
        {"DomainName", client.domain},
        {"ClientName", client.clientName},
        {"InitialProgram", client.program},
        {"WorkDirectory", client.workDirectory},
        {"ClientDirectory", client.clientDirectory},
        {"ClientBuildNumber", std::to_string(client.build)},
        {"ClientHardwareId", std::to_string(client.hardwareId)},
        {"ClientProductId", std::to_string(client.productId)},
        {"ProtocolType", std::to_string(client.protocol)},
        {"ClientAddressFamily", std::to_string(client.family)},
        {"HRes", std::to_string(client.hres)},
        {"VRes", std::to_string(client.vres)},
        {"ColorDepth", std::to_string(client.depth)},
        {"EncryptionLevel", std::to_string(client.encryption)},
        {"OutBufCountHost", std::to_string(client.outBufHost)},
        {"OutBufCountClient", std::to_string(client.outBufClient)},
        {"OutBufLength", std::to_string(client.outBufLength)},
    };
    if (!addressText.empty()) {
        record["ClientAddress"] = addressText;
    }
    // An answer that means none is not written: empty texts, and the
    // numbers whose 0 is none (all but the protocol type and the
    // encryption level).
    for (auto value = record.begin(); value != record.end();) {
        const bool zeroAnswers =
            value->first == "ProtocolType" || value->first == "EncryptionLevel";
        if (value->second.empty() || (value->second == "0" && !zeroAnswers)) {
            value = record.erase(value);
        } else {
            ++value;
        }
    }
    return record;
}

inline std::string DescribeRecord(const Record& record)
{
    std::string text;
    for (const auto& entry : record) {
        text += entry.first + "=" + entry.second + "; ";
    }
    return text.empty() ? "(no record)" : text;
}

// A reconcile's summary with every session it handed on, kept in order (the
// reconcile itself keeps none). The summary's counts are checked against
// the sessions kept.
struct Kept : agent::ReconcileOutcome {
    std::vector<agent::SessionOutcome> sessions;
};

// run: Reconcile, Sweep or WithdrawAll, given the sink.
template <typename Run>
Kept KeepSessions(Run run)
{
    Kept kept;
    static_cast<agent::ReconcileOutcome&>(kept) =
        run([&kept](const agent::SessionOutcome& session) { kept.sessions.push_back(session); });
    size_t removed = 0;
    size_t problems = 0;
    bool failed = false;
    for (const agent::SessionOutcome& session : kept.sessions) {
        removed += session.removed ? 1 : 0;
        problems += session.problems.size();
        failed = failed || agent::HasFailure(session.problems);
    }
    EXPECT_EQ(kept.removed, removed);
    EXPECT_EQ(kept.refreshed, kept.sessions.size() - removed);
    EXPECT_EQ(kept.sessionProblems, problems);
    EXPECT_EQ(kept.sessionFailed, failed);
    return kept;
}

inline Kept ReconcileKept(agent::Pass pass = agent::Pass::Apply)
{
    return KeepSessions(
        [pass](const agent::SessionSink& sink) { return agent::Reconcile(sink, nullptr, pass); });
}

inline Kept SweepKept()
{
    return KeepSessions([](const agent::SessionSink& sink) { return agent::Sweep(sink); });
}

inline Kept WithdrawAllKept()
{
    return KeepSessions(agent::WithdrawAll);
}

// Holds the threads that Pass() it until it is opened: a call that does not
// return, for as long as the test wants.
class Gate {
public:
    explicit Gate(bool open) : open_(open) {}
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_;
};

#endif  // TESTS_TOOLS_AGENT_AGENT_TEST_SUPPORT_H
