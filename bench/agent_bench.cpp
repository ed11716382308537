// The session agent's cost on the stand-in: a refresh against the fewest bare
// registry calls and session queries that keep the ownership rule (the data
// made up front and nothing compared), in repeats interleaved so that both
// meet the same machine; a reconcile of 10 to 5,000 sessions, per session;
// the heap a reconcile of 20,000 sessions holds at its peak; and the memory
// of the process while events keep arriving. The calls and the heap blocks
// of one refresh are counted before the timing.
//
//   agent_bench [--quick]
//
// Exit status 1 when a refresh costs more than 1.15 times those calls.
#include "platform/test_controls.h"
#include "session_store/session_info.h"
#include "tests/support/key_values.h"
#include "tests/support/live_heap.h"
#include "tools/agent/records.h"
#include "tools/agent/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;
const REGSAM kWrite = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

// Two clients that differ in every value, so that each refresh from one to
// the other writes the whole record.
struct ClientAnswers {
    std::vector<std::vector<BYTE>> answers;  // per class of kClasses
};

const WTS_INFO_CLASS kClasses[] = {
    WTSInitialProgram, WTSWorkingDirectory, WTSUserName,         WTSDomainName,
    WTSClientBuildNumber, WTSClientName,    WTSClientDirectory,  WTSClientProductId,
    WTSClientHardwareId, WTSClientAddress,  WTSClientDisplay,    WTSClientProtocolType,
    WTSClientInfo,
};

std::vector<BYTE> Text(const char* ascii)
{
    std::vector<BYTE> bytes;
    for (; *ascii != 0; ++ascii) {
        bytes.push_back(static_cast<BYTE>(*ascii));
        bytes.push_back(0);
    }
    return bytes;
}

template <typename T>
std::vector<BYTE> Bytes(const T& value)
{
    std::vector<BYTE> bytes(sizeof(T));
    memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

ClientAnswers MakeClient(int variant)
{
    ClientAnswers client;
    const bool b = variant != 0;
    WTS_CLIENT_ADDRESS address = {};
    address.AddressFamily = b ? 23 : 2;
    address.Address[2] = b ? 0x20 : 192;
    address.Address[5] = static_cast<BYTE>(b ? 9 : 7);
    const WTS_CLIENT_DISPLAY display = {b ? 1280u : 1920u, b ? 800u : 1080u, b ? 32u : 24u};
    WTSCLIENTW info = {};
    info.EncryptionLevel = b ? 4 : 3;
    info.OutBufCountHost = b ? 5 : 10;
    info.OutBufCountClient = b ? 6 : 20;
    info.OutBufLength = b ? 8192 : 1460;
    const DWORD build = b ? 22621 : 9600;
    const DWORD hardware = b ? 0x0BADF00D : 0x1234ABCD;
    const USHORT product = b ? 1 : 3;
    const USHORT protocol = b ? 1 : 2;
    client.answers = {Text(b ? "C:\\apps\\b.exe" : "C:\\apps\\a.exe"),
                      Text(b ? "C:\\work\\b" : "C:\\work\\a"),
                      Text(b ? "bob" : "alice"),
                      Text(b ? "BRANCH" : "EXAMPLE"),
                      Bytes(build),
                      Text(b ? "LAPTOP-B" : "DESK-A"),
                      Text(b ? "D:\\client" : "C:\\client"),
                      Bytes(product),
                      Bytes(hardware),
                      Bytes(address),
                      Bytes(display),
                      Bytes(protocol),
                      Bytes(info)};
    return client;
}

void Answer(DWORD session, const ClientAnswers& client)
{
    for (size_t i = 0; i < client.answers.size(); ++i) {
        PlatformTest_SetSessionInfo(session, kClasses[i], client.answers[i].data(),
                                    static_cast<DWORD>(client.answers[i].size()));
    }
}

// The fewest calls of one refresh that rewrites every value and keeps the
// ownership rule: the session queries, the record's and the note's key
// opened, the note's marker of a created record key read, each value's copy
// and current data read (one query each), its copy set and then the
// record's value set, on one key opened for writing (as the store's writers
// open it: created, so that a missing record is made). With viaWriters the
// record's values go through the store's writers on that key instead, as
// the agent writes them: the difference is the writers' own cost.
void BareRefresh(DWORD session, const std::vector<KeyValue>& values, LPCWSTR recordPath,
                 LPCWSTR notePath, bool viaWriters = false)
{
    for (WTS_INFO_CLASS infoClass : kClasses) {
        LPWSTR buffer = NULL;
        DWORD cbData = 0;
        if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, infoClass, &buffer,
                                        &cbData)) {
            WTSFreeMemory(buffer);
        }
    }
    HKEY record = NULL;
    HKEY note = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, recordPath, 0, kRead, &record);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, notePath, 0, NULL, 0, kWrite, NULL, &note, NULL);
    BYTE data[1024];
    DWORD type = 0;
    DWORD cbData = 0;
    // The marker of a record key the agent created: absent here, one query.
    cbData = sizeof(data);
    RegQueryValueExW(note, TEXT("RecordKeyCreated"), NULL, &type, data, &cbData);
    HKEY writer = NULL;
    for (const KeyValue& value : values) {
        for (HKEY key : {note, record}) {
            cbData = sizeof(data);
            RegQueryValueExW(key, value.name.c_str(), NULL, &type, data, &cbData);
        }
        RegSetValueExW(note, value.name.c_str(), 0, value.type, value.bytes.data(),
                       static_cast<DWORD>(value.bytes.size()));
        if (writer == NULL && viaWriters) {
            OpenSettingWriter(KEY_SCOPE_CONNECTION, session, TEXT(""), SESSION_RECORD_ROOT, NULL,
                              &writer);
        } else if (writer == NULL) {
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, recordPath, 0, NULL, 0, kWrite, NULL, &writer,
                            NULL);
        }
        if (viaWriters && value.type == REG_SZ) {
            SetSettingStringAt(writer, WRITE_MODE_SET, value.name.c_str(), value.bytes.data(),
                               static_cast<DWORD>(value.bytes.size()), 0);
        } else if (viaWriters) {
            DWORD number = 0;
            memcpy(&number, value.bytes.data(), sizeof(number));
            SetSettingDwordAt(writer, WRITE_MODE_SET, value.name.c_str(), number);
        } else {
            RegSetValueExW(writer, value.name.c_str(), 0, value.type, value.bytes.data(),
                           static_cast<DWORD>(value.bytes.size()));
        }
    }
    RegCloseKey(writer);
    RegCloseKey(record);
    RegCloseKey(note);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ElapsedNs(Clock::time_point start, long count)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(count);
}

// The refresh's calls counted: registry calls and session queries.
void CountCalls(const char* what, const std::function<void()>& run)
{
    PlatformTest_RecordCalls(TRUE);
    PlatformTest_ClearCalls();
    const DWORD queries = PlatformTest_SessionQueryCount();
    run();
    printf("  %-28s %3lu registry calls, %2lu session queries\n", what,
           static_cast<unsigned long>(PlatformTest_CallCount()),
           static_cast<unsigned long>(PlatformTest_SessionQueryCount() - queries));
    PlatformTest_RecordCalls(FALSE);
    PlatformTest_ClearCalls();
}

// The blocks operator new hands out in one run (the platform library's
// included), with the call record off, as it allocates.
void CountAllocations(const char* what, const std::function<void()>& run)
{
    const size_t before = HeapBlocksMade();
    run();
    printf("  %-28s %3zu heap allocations\n", what, HeapBlocksMade() - before);
}

int RefreshAgainstBare(long iterations, int repeats)
{
    const ClientAnswers clients[2] = {MakeClient(0), MakeClient(1)};
    const DWORD session = 1;
    PlatformTest_AddSession(session, u"RDP-Tcp#0", WTSActive);
    const WCHAR recordPath[] = TEXT("Software\\Velmora\\Orn\\Session\\1\\Connection");
    const WCHAR notePath[] = TEXT("Software\\Tolvane\\Agent\\Sessions\\1");
    // What each client's refresh stores, for the bare calls to write.
    std::vector<KeyValue> stored[2];
    for (int i = 0; i < 2; ++i) {
        Answer(session, clients[i]);
        agent::RefreshSession(session);
        stored[i] = ReadKeyValues(recordPath);
    }
    printf("Refresh of a session whose client changed (%zu values rewritten)\n",
           stored[0].size());
    CountCalls("agent refresh", [&] {
        Answer(session, clients[0]);
        agent::RefreshSession(session);
    });
    CountCalls("fewest calls", [&] { BareRefresh(session, stored[1], recordPath, notePath); });
    // The bare calls left the second client's values: the first's rewrite them.
    Answer(session, clients[0]);
    CountAllocations("agent refresh", [&] { agent::RefreshSession(session); });
    Answer(session, clients[1]);
    CountAllocations("fewest calls", [&] { BareRefresh(session, stored[1], recordPath, notePath); });

    std::vector<double> agentNs;
    std::vector<double> bareNs;
    std::vector<double> writersNs;
    std::vector<double> ratios;
    std::vector<double> writerRatios;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        // The agent alternates between the two clients; so do the bare
        // calls, from the same answers.
        Clock::time_point start = Clock::now();
        for (long i = 0; i < iterations; ++i) {
            Answer(session, clients[i & 1]);
            agent::RefreshSession(session);
        }
        const double agentTime = ElapsedNs(start, iterations);
        start = Clock::now();
        for (long i = 0; i < iterations; ++i) {
            Answer(session, clients[i & 1]);
            BareRefresh(session, stored[i & 1], recordPath, notePath);
        }
        const double bareTime = ElapsedNs(start, iterations);
        start = Clock::now();
        for (long i = 0; i < iterations; ++i) {
            Answer(session, clients[i & 1]);
            BareRefresh(session, stored[i & 1], recordPath, notePath, true);
        }
        const double writersTime = ElapsedNs(start, iterations);
        agentNs.push_back(agentTime);
        bareNs.push_back(bareTime);
        writersNs.push_back(writersTime);
        ratios.push_back(agentTime / bareTime);
        writerRatios.push_back(agentTime / writersTime);
    }
    const double ratio = Median(ratios);
    printf("  agent refresh %8.0f ns   fewest calls %8.0f ns   ratio %.3f (median of %d "
           "repeats, %.3f..%.3f; goal 1.15)\n",
           Median(agentNs), Median(bareNs), ratio, repeats,
           *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()));
    printf("  the same calls with the record's values through the store's writers %8.0f ns: "
           "the agent's own ratio to them %.3f (%.3f..%.3f)\n",
           Median(writersNs), Median(writerRatios),
           *std::min_element(writerRatios.begin(), writerRatios.end()),
           *std::max_element(writerRatios.begin(), writerRatios.end()));
    return ratio <= 1.15 ? 0 : 1;
}

void ReconcileScaling(bool quick)
{
    printf("Reconcile, per session\n");
    printf("  %8s %16s %16s %16s %16s\n", "sessions", "first (writes)", "again (no change)",
           "sweep (idle)", "all ended");
    const ClientAnswers client = MakeClient(0);
    for (DWORD count : {10u, 100u, 1000u, quick ? 1000u : 5000u}) {
        PlatformTest_Reset();
        // The services' session, which every host lists.
        PlatformTest_AddSession(0, u"Services", WTSDisconnected);
        for (DWORD session = 1; session <= count; ++session) {
            PlatformTest_AddSession(session, u"RDP-Tcp#", WTSActive);
            Answer(session, client);
        }
        Clock::time_point start = Clock::now();
        agent::Reconcile({});
        const double first = ElapsedNs(start, count) / 1000.0;
        start = Clock::now();
        agent::Reconcile({});
        const double again = ElapsedNs(start, count) / 1000.0;
        start = Clock::now();
        agent::Sweep({});
        const double swept = ElapsedNs(start, count) / 1000.0;
        for (DWORD session = 1; session <= count; ++session) {
            PlatformTest_RemoveSession(session);
        }
        start = Clock::now();
        agent::Reconcile({});
        const double ended = ElapsedNs(start, count) / 1000.0;
        printf("  %8lu %13.1f us %13.1f us %13.1f us %13.1f us\n",
               static_cast<unsigned long>(count), first, again, swept, ended);
    }
}

// The heap a reconcile holds at its peak, above what was alive before it,
// and what it leaves (the records and notes it wrote, in the stand-in's
// registry): the difference is the reconcile's own, its report included.
void ReconcileMemory(bool quick)
{
    const DWORD count = quick ? 2000 : 20000;
    PlatformTest_Reset();
    PlatformTest_AddSession(0, u"Services", WTSDisconnected);
    const ClientAnswers client = MakeClient(0);
    for (DWORD session = 1; session <= count; ++session) {
        PlatformTest_AddSession(session, u"RDP-Tcp#", WTSActive);
        Answer(session, client);
    }
    printf("Heap of a reconcile of %lu sessions, above what was alive before it\n",
           static_cast<unsigned long>(count));
    for (const char* what : {"first (writes)", "again (no change)"}) {
        const size_t before = LiveHeapBytes();
        ResetPeakHeapBytes();
        agent::Reconcile({});
        const size_t peak = PeakHeapBytes() - before;
        const size_t left = LiveHeapBytes() - before;
        printf("  %-18s peak %9.1f KiB, left %9.1f KiB: its own %9.1f KiB\n", what,
               static_cast<double>(peak) / 1024, static_cast<double>(left) / 1024,
               static_cast<double>(peak - left) / 1024);
    }
}

long ResidentKiB()
{
    FILE* file = fopen("/proc/self/statm", "r");
    if (file == NULL) {
        return -1;
    }
    long pages = 0;
    long resident = 0;
    if (fscanf(file, "%ld %ld", &pages, &resident) != 2) {
        resident = -1;
    }
    fclose(file);
    return resident < 0 ? -1 : resident * 4;
}

class QuietReporter : public agent::Reporter {
public:
    void Started() override {}
    void Stopped() override {}
    void SessionDone(const agent::SessionOutcome&) override { ++done; }
    void SessionReconciled(const agent::SessionOutcome&) override {}
    void ReconcileDone(const agent::ReconcileOutcome&, agent::ReconcileReason) override {}
    long done = 0;
};

// Events delivered in batches, each batch waited for; the resident size
// after each. Reconnects rewrite the records in place; logons and logoffs
// create and delete the records' and the notes' keys.
void MemoryWhileEventsArrive(bool quick)
{
    const ClientAnswers clients[2] = {MakeClient(0), MakeClient(1)};
    const long perBatch = quick ? 2000 : 20000;
    for (int cycle = 0; cycle < 2; ++cycle) {
        PlatformTest_Reset();
        PlatformTest_AddSession(0, u"Services", WTSDisconnected);
        for (DWORD session = 1; session <= 20; ++session) {
            PlatformTest_AddSession(session, u"RDP-Tcp#", WTSActive);
            Answer(session, clients[0]);
        }
        QuietReporter reporter;
        agent::Worker worker(&reporter);
        worker.Start();
        worker.WaitIdle();
        printf("Resident memory while %s arrive (20 sessions)\n",
               cycle == 0 ? "reconnects from alternating clients" : "logons and logoffs");
        for (int batch = 0; batch <= 4; ++batch) {
            for (long i = 0; batch > 0 && i < perBatch; ++i) {
                const DWORD session = static_cast<DWORD>(i % 20) + 1;
                DWORD event = WTS_REMOTE_CONNECT;
                if (cycle == 0) {
                    Answer(session, clients[(i / 20) & 1]);
                } else {
                    event = (i / 20) % 2 == 0 ? WTS_SESSION_LOGOFF : WTS_SESSION_LOGON;
                }
                PlatformTest_DeliverSessionChange(agent::Worker::ControlHandler, &worker, event,
                                                  session);
            }
            worker.WaitIdle();
            printf("  after %7ld events: %6ld KiB resident, %lu heap blocks live\n",
                   batch * perBatch, ResidentKiB(),
                   static_cast<unsigned long>(PlatformTest_LiveHeapBlocks()));
        }
        worker.Stop();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    PlatformTest_Reset();
    const int over = RefreshAgainstBare(quick ? 200 : 2000, quick ? 5 : 15);
    ReconcileScaling(quick);
    ReconcileMemory(quick);
    MemoryWhileEventsArrive(quick);
    return over;
}
