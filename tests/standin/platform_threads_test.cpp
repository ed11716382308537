// The stand-in registry under several threads at once: readers of their own
// keys and of a value another thread keeps rewriting and deleting, and a
// thread creating and deleting keys while the others look them up. Every
// read must see one whole written value or none, and every handle is closed.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "standin/platform_test_support.h"

namespace {

// Four readers, one thread rewriting the moving value and one churning a key each run kRounds
// passes at the same time. The main thread stores the starting values first, because a reader
// counts a missing key of its own, or a missing moving key, as bad. Inside the threads nothing is
// asserted: each problem adds to an atomic counter, and the main thread checks the totals after
// joining them all.
const int kRounds = 2000;
const int kReaders = 4;
#define MOVING_KEY BASE TEXT("\\Moving")
#define CHURN_ROOT BASE TEXT("\\Churn")
#define CHURN_KEY CHURN_ROOT TEXT("\\K")

// The values the writer alternates between; type, size and bytes go together.
struct Payload {
    DWORD type;
    DWORD size;
    BYTE fill;
};
// Entries 0 and 1 alternate by round and entry 2 is the marker. No two share a type, a size or a
// fill, so a mix of two writes is caught: REG_BINARY with size 24 matches no entry. The largest,
// 24 bytes, fits the readers' 32-byte buffer.
const Payload kPayloads[] = {{REG_BINARY, 8, 0x11}, {REG_SZ, 24, 0x22}, {REG_NONE, 0, 0}};

// Type and size pick the entry before any byte is read, so at most 24 bytes of data are touched.
// The empty marker matches without looking at data at all.
bool IsWritten(DWORD type, const BYTE* data, DWORD size)
{
    for (const Payload& p : kPayloads) {
        if (p.type == type && p.size == size) {
            for (DWORD i = 0; i < size; ++i) {
                if (data[i] != p.fill) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

LSTATUS Write(HKEY key, LPCWSTR name, const Payload& p)
{
    // For the marker this vector is empty and its data() may be null, which goes with the size of
    // 0 passed below.
    const std::vector<BYTE> bytes(p.size, p.fill);
    return RegSetValueExW(key, name, 0, p.type, bytes.data(), p.size);
}

std::vector<BYTE> Fixed(int reader)
{
    // Each reader has its own fill, 0x40 for reader 0 up to 0x43 for reader 3, so bytes from
    // another reader's key would not compare equal.
    return std::vector<BYTE>(16, static_cast<BYTE>(0x40 + reader));
}

WString ReaderKey(int reader)
{
    // The reader number becomes a single digit, so it must stay within 0 to 9.
    return WString(BASE TEXT("\\Reader")) + static_cast<WCHAR>('0' + reader);
}

class PlatformThreadsTest : public StoreTest {};

TEST_F(PlatformThreadsTest, ReadsSeeWholeValuesWhileOthersWrite)
{
    for (int r = 0; r < kReaders; ++r) {
        const std::vector<BYTE> fixed = Fixed(r);
        ASSERT_EQ(ERROR_SUCCESS, PutValue(ReaderKey(r).c_str(), TEXT("Fixed"), REG_BINARY, fixed.data(), 16));
    }
    // These bytes equal kPayloads[0], so a reader that runs before the writer's first round still
    // finds a written value.
    ASSERT_EQ(ERROR_SUCCESS, PutValue(MOVING_KEY, TEXT("Moving"), REG_BINARY, "\x11\x11\x11\x11\x11\x11\x11\x11", 8));
    // The churning thread opens this root without creating it, so the root must exist by then. The
    // value also shows at the end that deleting K left its parent alone.
    ASSERT_EQ(ERROR_SUCCESS, PutDword(CHURN_ROOT, TEXT("V"), 1));

    std::atomic<int> bad{0};        // reads that were neither a written value nor an allowed error
    std::atomic<int> moreData{0};   // size query then read racing a longer write
    std::atomic<int> churnSeen{0};  // reads of the churned key that found it
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        // The reader number is captured by copy because the loop goes on changing r while the
        // thread runs. The counters are captured by reference and outlive the threads, which are
        // joined below.
        threads.emplace_back([r, &bad, &moreData, &churnSeen] {
            const WString own = ReaderKey(r);
            const std::vector<BYTE> fixed = Fixed(r);
            for (int round = 0; round < kRounds; ++round) {
                HKEY key = NULL;
                BYTE data[32];
                DWORD size = sizeof(data);
                DWORD type = 0;
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, own.c_str(), 0, kRead, &key) != ERROR_SUCCESS) {
                    ++bad;
                    continue;
                }
                // The value was stored as "Fixed" and is asked for as "fixed", so this read also
                // needs names to match without regard to case.
                if (RegQueryValueExW(key, TEXT("fixed"), NULL, &type, data, &size) != ERROR_SUCCESS ||
                    size != 16 || std::vector<BYTE>(data, data + 16) != fixed) {
                    ++bad;
                }
                RegCloseKey(key);

                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MOVING_KEY, 0, kRead, &key) != ERROR_SUCCESS) {
                    ++bad;
                    continue;
                }
                size = sizeof(data);
                LSTATUS status = RegQueryValueExW(key, TEXT("Moving"), NULL, &type, data, &size);
                // Not found is allowed because the writer deletes the value before it writes the
                // marker. Type and data are looked at only after a successful read.
                if (!(status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && IsWritten(type, data, size)))) {
                    ++bad;
                }
                // The allocating getter's pattern: the size, then the data.
                size = 0;
                status = RegQueryValueExW(key, TEXT("Moving"), NULL, NULL, NULL, &size);
                if (status == ERROR_SUCCESS) {
                    const DWORD asked = size;
                    // The size passed is the one just reported, not the buffer's 32. If 8 was
                    // reported and the writer then stores 24 bytes, the read gives ERROR_MORE_DATA
                    // with size 24, which counts as a race and not as bad. A value that shrank
                    // from 24 to 8 simply succeeds.
                    status = RegQueryValueExW(key, TEXT("Moving"), NULL, &type, data, &size);
                    if (status == ERROR_MORE_DATA && size > asked) {
                        ++moreData;
                    } else if (!(status == ERROR_FILE_NOT_FOUND ||
                                 (status == ERROR_SUCCESS && size <= asked && IsWritten(type, data, size)))) {
                        ++bad;
                    }
                }
                RegCloseKey(key);

                status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, CHURN_KEY, 0, kRead, &key);
                if (status == ERROR_SUCCESS) {
                    DWORD value = 0;
                    size = sizeof(value);
                    status = RegQueryValueExW(key, TEXT("V"), NULL, NULL, reinterpret_cast<BYTE*>(&value), &size);
                    // The key can be open while V is not yet set, giving ERROR_FILE_NOT_FOUND, or
                    // be deleted after the open, giving ERROR_KEY_DELETED. A successful read with
                    // any other number is bad.
                    if (status == ERROR_SUCCESS && value == 0x33333333) {
                        ++churnSeen;
                    } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_KEY_DELETED) {
                        ++bad;
                    }
                    RegCloseKey(key);
                } else if (status != ERROR_FILE_NOT_FOUND) {
                    ++bad;
                }
            }
        });
    }
    threads.emplace_back([&bad] {
        HKEY key = NULL;
        // The key already exists from the setup, so this opens it, and the one handle serves all
        // rounds.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, MOVING_KEY, 0, NULL, 0, kAll, NULL, &key, NULL) != ERROR_SUCCESS) {
            ++bad;
            return;
        }
        for (int round = 0; round < kRounds; ++round) {
            // Set, then suppress as the writers do: delete and write a marker.
            if (Write(key, TEXT("Moving"), kPayloads[round % 2]) != ERROR_SUCCESS ||
                RegDeleteValueW(key, TEXT("Moving")) != ERROR_SUCCESS ||
                Write(key, TEXT("Moving"), kPayloads[2]) != ERROR_SUCCESS) {
                ++bad;
            }
            // Rounds 0, 3, 6 and so on remove the marker too, leaving no value until the next
            // round's write. In the other rounds that write replaces the marker.
            if (round % 3 == 0 && RegDeleteValueW(key, TEXT("Moving")) != ERROR_SUCCESS) {
                ++bad;
            }
        }
        RegCloseKey(key);
    });
    threads.emplace_back([&bad] {
        HKEY root = NULL;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CHURN_ROOT, 0, kAll, &root) != ERROR_SUCCESS) {
            ++bad;
            return;
        }
        const DWORD value = 0x33333333;
        for (int round = 0; round < kRounds; ++round) {
            HKEY key = NULL;
            DWORD disposition = 0;
            if (RegCreateKeyExW(root, TEXT("K"), 0, NULL, 0, kAll, NULL, &key, &disposition) != ERROR_SUCCESS) {
                ++bad;
                continue;
            }
            // The order matters: a new-key disposition shows that the last round's delete took
            // full effect, and the final query shows that a handle opened before the delete
            // reports the key as deleted. The first failing step ends the chain, so a round adds
            // one here at most.
            if (disposition != REG_CREATED_NEW_KEY ||
                RegSetValueExW(key, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS ||
                RegDeleteTreeW(root, TEXT("K")) != ERROR_SUCCESS ||
                RegQueryValueExW(key, TEXT("V"), NULL, NULL, NULL, NULL) != ERROR_KEY_DELETED) {
                ++bad;
            }
            // A handle to a deleted key still has to be closed, and closing it must succeed, or
            // the open key count would not return to zero.
            if (RegCloseKey(key) != ERROR_SUCCESS) {
                ++bad;
            }
        }
        RegCloseKey(root);
    });
    for (std::thread& thread : threads) {
        // Joining comes before the checks because the threads use this function's counters and may
        // still hold open keys.
        thread.join();
    }
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(0u, PlatformTest_OpenKeyCount());
    EXPECT_FALSE(KeyExists(CHURN_KEY));
    EXPECT_TRUE(ValueExists(CHURN_ROOT, TEXT("V")));
    // How often the races were hit varies from run to run; shown, not checked.
    RecordProperty("more_data_races", moreData.load());
    RecordProperty("churned_key_found", churnSeen.load());
}

}  // namespace
