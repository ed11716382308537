// Getters against a writer step made between two of their registry calls:
// what a getter returns must be what it returns on the state before the step
// or on the state after it, or, where a writer deletes before it writes a
// marker or a value grows between the allocating read's two queries, what it
// returns with the value absent at the session's key.
#include <gtest/gtest.h>

#include "platform/test_controls.h"
#include "standin/interleaving/reg_call_hook.h"
#include "support/getter_outcome.h"

namespace {

class InterleavingTest : public StoreTest {
protected:
    void TearDown() override
    {
        SetRegCallHook(RegCallHook());
        StoreTest::TearDown();
    }

    // A fresh registry holding the defaults value and, unless initial is
    // NULL, the probe value as initial leaves it.
    static void Prepare(const WriterStep* initial)
    {
        ASSERT_TRUE(PlatformTest_Reset());
        StoreProbeDefaults();
        if (initial != NULL) {
            ASSERT_EQ(ApplyWriterStep(*initial), 0u);
        }
    }
};

DWORD StoredSize(const WriterStep& step)
{
    if (step.mode == WRITE_MODE_DELETE) {
        return 0;
    }
    return step.number ? sizeof(DWORD) : static_cast<DWORD>(step.data.size());
}

BOOL IsAllocating(GetterKind kind)
{
    return kind == GETTER_ALLOC_PLAIN || kind == GETTER_ALLOC_MULTI || kind == GETTER_ALLOC_LIST;
}

// The allocating getter asks for the size, then reads: a marker written
// between the two is a marker, not the value, in every form.
TEST_F(InterleavingTest, AMarkerWrittenBetweenTheAllocatingQueriesIsNoValue)
{
    const WriterStep value = {"value", FALSE, FALSE, WRITE_MODE_SET, 0,
                              ToBytesWithNul(TEXT("value-1"))};
    const struct {
        const char* what;
        GetterKind getter;
        Bytes marker;
        Bytes builtIn;
    } cases[] = {
        {"plain, marker \"mk\"", GETTER_ALLOC_PLAIN, ToBytesWithNul(TEXT("mk")),
         ToBytesWithNul(TEXT("builtin"))},
        {"plain, 0-byte marker", GETTER_ALLOC_PLAIN, {}, ToBytesWithNul(TEXT("builtin"))},
        {"multi-string, marker \"mk\"", GETTER_ALLOC_MULTI, ToBytesWithNul(TEXT("mk")),
         Bytes(4, 0)},
        {"list, marker \"mk\"", GETTER_ALLOC_LIST, ToBytesWithNul(TEXT("mk")), Bytes(2, 0)},
        {"list, 0-byte marker", GETTER_ALLOC_LIST, {}, Bytes(2, 0)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Prepare(&value);
        const WriterStep suppress = {"suppress", FALSE, FALSE, WRITE_MODE_SUPPRESS, 0, row.marker};
        BOOL suppressed = FALSE;
        SetRegCallHook([&](DWORD operation, DWORD) {
            if (operation == PLATFORM_REG_QUERY && !suppressed) {
                suppressed = TRUE;
                EXPECT_EQ(ApplyWriterStep(suppress), 0u);
            }
        });
        GetterOutcome outcome = CallGetter(row.getter);
        SetRegCallHook(RegCallHook());
        ASSERT_TRUE(suppressed);
        EXPECT_EQ(outcome.result, 0u);
        EXPECT_EQ(outcome.source, VALUE_SOURCE_SUPPRESSED);
        EXPECT_EQ(outcome.data, row.builtIn);
        EXPECT_EQ(outcome.fault, "");
        // The same read a moment later agrees.
        EXPECT_EQ(CallGetter(row.getter), outcome);
        EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
        EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
    }
}

TEST_F(InterleavingTest, EveryOutcomeIsTheStateBeforeOrAfterTheWriterStep)
{
    DWORD interleavings = 0;
    for (const GetterInfo& getter : kGetters) {
        SCOPED_TRACE(getter.name);
        Prepare(NULL);
        const GetterOutcome absent = CallGetter(getter.kind);
        for (const WriterStep& initial : kWriterSteps) {
            SCOPED_TRACE(std::string("initially: ") + initial.name);
            Prepare(&initial);
            const GetterOutcome before = CallGetter(getter.kind);
            for (const WriterStep& step : kWriterSteps) {
                SCOPED_TRACE(std::string("step: ") + step.name);
                Prepare(&initial);
                ASSERT_EQ(ApplyWriterStep(step), 0u);
                const GetterOutcome after = CallGetter(getter.kind);
                const BOOL absentAllowed =
                    step.mode == WRITE_MODE_SUPPRESS ||
                    (IsAllocating(getter.kind) && StoredSize(step) > StoredSize(initial));
                for (DWORD k = 0;; ++k) {
                    Prepare(&initial);
                    BOOL stepped = FALSE;
                    SetRegCallHook([&](DWORD, DWORD index) {
                        if (index == k) {
                            stepped = TRUE;
                            EXPECT_EQ(ApplyWriterStep(step), 0u);
                        }
                    });
                    const GetterOutcome outcome = CallGetter(getter.kind);
                    SetRegCallHook(RegCallHook());
                    if (!stepped) {
                        break;
                    }
                    ++interleavings;
                    const bool legal = outcome == before || outcome == after ||
                                       (absentAllowed && outcome == absent);
                    EXPECT_TRUE(legal && outcome.fault.empty())
                        << "step after registry call " << k << ": " << Describe(outcome)
                        << "\n  before: " << Describe(before) << "\n  after:  " << Describe(after)
                        << "\n  absent: " << Describe(absent);
                    EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
                    EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
                }
            }
        }
    }
    // Each getter makes at least an open, a query and a close.
    EXPECT_GE(interleavings, kGetters.size() * kWriterSteps.size() * kWriterSteps.size() * 3);
    RecordProperty("interleavings", static_cast<int>(interleavings));
}

}  // namespace
