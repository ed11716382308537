// Readers of every getter against writers that cycle the value through set,
// suppress and delete, for a bounded time. Each read must give what the
// getter gives on one of the states the writers leave (absent included: a
// suppress deletes before it writes); under ThreadSanitizer this also shows
// that the store shares nothing between calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/test_controls.h"
#include "support/getter_outcome.h"

namespace {

const auto kDuration = std::chrono::seconds(2);
const int kReaders = 3;
const int kWriters = 2;

class StoreStressTest : public StoreTest {};

TEST_F(StoreStressTest, ConcurrentReadsSeeOnlyStatesTheWritersLeave)
{
    // The outcomes of each getter on every state, read with no writer.
    std::vector<std::vector<GetterOutcome>> legal(kGetters.size());
    for (size_t g = 0; g < kGetters.size(); ++g) {
        ASSERT_TRUE(PlatformTest_Reset());
        StoreProbeDefaults();
        legal[g].push_back(CallGetter(kGetters[g].kind));
        for (const WriterStep& step : kWriterSteps) {
            ASSERT_EQ(ApplyWriterStep(step), 0u);
            legal[g].push_back(CallGetter(kGetters[g].kind));
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<unsigned long> reads{0};
    std::atomic<unsigned long> writes{0};
    std::atomic<unsigned long> illegal{0};
    std::atomic<unsigned long> failedWrites{0};
    std::mutex firstMutex;
    std::string first;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (size_t i = w; !stop.load(std::memory_order_relaxed); ++i) {
                if (ApplyWriterStep(kWriterSteps[i % kWriterSteps.size()]) != 0) {
                    failedWrites.fetch_add(1, std::memory_order_relaxed);
                }
                writes.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            for (size_t i = r; !stop.load(std::memory_order_relaxed); ++i) {
                const size_t g = i % kGetters.size();
                const GetterOutcome outcome = CallGetter(kGetters[g].kind);
                reads.fetch_add(1, std::memory_order_relaxed);
                bool found = false;
                for (const GetterOutcome& state : legal[g]) {
                    found = found || outcome == state;
                }
                if (!found || !outcome.fault.empty()) {
                    if (illegal.fetch_add(1) == 0) {
                        std::lock_guard<std::mutex> lock(firstMutex);
                        first = std::string(kGetters[g].name) + ": " + Describe(outcome);
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(kDuration);
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(illegal.load(), 0u) << "first: " << first;
    EXPECT_EQ(failedWrites.load(), 0u);
    // Both sides must have run for the result to say anything.
    EXPECT_GT(reads.load(), kGetters.size());
    EXPECT_GT(writes.load(), kWriterSteps.size());
    RecordProperty("reads", static_cast<int>(reads.load()));
    RecordProperty("writes", static_cast<int>(writes.load()));
}

}  // namespace
