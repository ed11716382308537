// Every registry call and every allocation of a store call made to fail in
// turn: each registry call k with each of five codes, each allocation j. A
// getter must answer as if the value could not be read at the one key whose
// read failed; a writer must pass the registry's code up and leave the value
// as it was, as written, or (a suppress whose write failed) deleted. No key
// stays open and no block live in any case.
#include <gtest/gtest.h>

#include <functional>

#include "platform/test_controls.h"
#include "support/getter_outcome.h"

namespace {

const DWORD kCodes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA,
                        ERROR_OUTOFMEMORY, PLATFORM_FAIL_WITHOUT_ERROR};

struct RegCall {
    DWORD operation;
    DWORD occurrence;  // calls of the same operation before it
};

// The registry calls and allocations made by call, unfailed, on a registry
// that prepare sets up.
void MeasureCalls(const std::function<void()>& prepare, const std::function<void()>& call,
                  std::vector<RegCall>* pCalls, DWORD* pAllocations)
{
    ASSERT_TRUE(PlatformTest_Reset());
    prepare();
    PlatformTest_RecordCalls(TRUE);
    PlatformTest_ClearCalls();
    const DWORD allocationsBefore = PlatformTest_HeapAllocCount();
    call();
    *pAllocations = PlatformTest_HeapAllocCount() - allocationsBefore;
    DWORD seen[8] = {};
    for (DWORD i = 0; i < PlatformTest_CallCount(); ++i) {
        DWORD operation = 0;
        ASSERT_TRUE(PlatformTest_GetCall(i, &operation, NULL, 0));
        ASSERT_LT(operation, 8u);
        pCalls->push_back(RegCall{operation, seen[operation]++});
    }
    PlatformTest_RecordCalls(FALSE);
}

// Failures to inject: each registry call with each code, then each
// allocation (code 0). A failed RegCloseKey still releases the handle, so it
// is one more failure of its own.
struct Failure {
    RegCall call;
    DWORD code;
    DWORD allocation;
};

std::vector<Failure> Failures(const std::vector<RegCall>& calls, DWORD allocations)
{
    std::vector<Failure> failures;
    for (const RegCall& call : calls) {
        for (DWORD code : kCodes) {
            failures.push_back(Failure{call, code, 0});
        }
    }
    for (DWORD j = 1; j <= allocations; ++j) {
        failures.push_back(Failure{{0, 0}, 0, j});
    }
    return failures;
}

void Arm(const Failure& failure)
{
    if (failure.allocation != 0) {
        PlatformTest_FailAllocation(failure.allocation);
    } else {
        PlatformTest_FailRegCallAfter(failure.call.operation, failure.call.occurrence,
                                      failure.code);
    }
}

void Disarm(const Failure& failure)
{
    PlatformTest_FailAllocation(0);
    if (failure.allocation == 0) {
        PlatformTest_FailRegCallAfter(failure.call.operation, 0, 0);
    }
}

std::string Name(const Failure& failure)
{
    static const char* const names[] = {"?", "open", "create", "query", "set", "delete", "close"};
    if (failure.allocation != 0) {
        return "allocation " + std::to_string(failure.allocation);
    }
    return std::string(names[failure.call.operation < 7 ? failure.call.operation : 0]) + " " +
           std::to_string(failure.call.occurrence) + " fails with " +
           std::to_string(failure.code);
}

class FaultMatrixTest : public StoreTest {};

TEST_F(FaultMatrixTest, AGetterAnswersAsIfTheFailedReadFoundNothing)
{
    // What the session's key holds; the defaults key always holds "d".
    const WriterStep* const initialStates[] = {&kWriterSteps[1], &kWriterSteps[0],
                                               &kWriterSteps[3], &kWriterSteps[5], NULL};
    DWORD cases = 0;
    for (const GetterInfo& getter : kGetters) {
        SCOPED_TRACE(getter.name);
        for (const WriterStep* initial : initialStates) {
            SCOPED_TRACE(initial != NULL ? initial->name : "no value at the session's key");
            auto prepare = [&](BOOL atPrimary, BOOL atDefaults) {
                ASSERT_TRUE(PlatformTest_Reset());
                if (atDefaults) {
                    StoreProbeDefaults();
                }
                if (atPrimary && initial != NULL) {
                    ASSERT_EQ(ApplyWriterStep(*initial), 0u);
                }
            };
            prepare(TRUE, TRUE);
            const GetterOutcome unfailed = CallGetter(getter.kind);
            prepare(FALSE, TRUE);
            const GetterOutcome primaryUnread = CallGetter(getter.kind);
            prepare(TRUE, FALSE);
            const GetterOutcome defaultsUnread = CallGetter(getter.kind);

            std::vector<RegCall> calls;
            DWORD allocations = 0;
            MeasureCalls([&] { prepare(TRUE, TRUE); }, [&] { CallGetter(getter.kind); }, &calls,
                         &allocations);
            for (const Failure& failure : Failures(calls, allocations)) {
                SCOPED_TRACE(Name(failure));
                prepare(TRUE, TRUE);
                Arm(failure);
                const GetterOutcome outcome = CallGetter(getter.kind);
                Disarm(failure);
                ++cases;
                const bool answered = outcome == unfailed || outcome == primaryUnread ||
                                      outcome == defaultsUnread;
                // The buffer getter passes ERROR_MORE_DATA from a read up;
                // the allocating one fails only when its built-in default
                // cannot be built.
                const bool moreData = failure.code == ERROR_MORE_DATA &&
                                      outcome.result == ERROR_MORE_DATA &&
                                      (getter.kind == GETTER_STRING ||
                                       getter.kind == GETTER_STRING_MULTI);
                const bool noBuiltIn = failure.allocation != 0 &&
                                       outcome.result == ERROR_NOT_ENOUGH_MEMORY &&
                                       (outcome.source == VALUE_SOURCE_BUILTIN ||
                                        outcome.source == VALUE_SOURCE_SUPPRESSED);
                EXPECT_TRUE((answered || moreData || noBuiltIn) && outcome.fault.empty())
                    << Describe(outcome) << "\n  unfailed:        " << Describe(unfailed)
                    << "\n  primary unread:  " << Describe(primaryUnread)
                    << "\n  defaults unread: " << Describe(defaultsUnread);
                EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
                EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
            }
        }
    }
    EXPECT_GT(cases, 0u);
    RecordProperty("cases", static_cast<int>(cases));
}

TEST_F(FaultMatrixTest, AWriterPassesTheCodeUpAndLeavesNoHalfWrite)
{
    const WriterStep before = {"before", FALSE, FALSE, WRITE_MODE_SET, 0,
                               ToBytesWithNul(TEXT("old"))};
    auto stored = [] {
        DWORD type = 0;
        Bytes bytes;
        if (!GetRawValue(TEST_SESSION7_KEY, kProbeName, &type, &bytes)) {
            return std::string("absent");
        }
        return std::to_string(type) + ":" + std::string(bytes.begin(), bytes.end());
    };
    DWORD cases = 0;
    for (const WriterStep& step : kWriterSteps) {
        SCOPED_TRACE(step.name);
        for (BOOL existing : {TRUE, FALSE}) {
            SCOPED_TRACE(existing ? "over a value" : "no value yet");
            auto prepare = [&] {
                ASSERT_TRUE(PlatformTest_Reset());
                if (existing) {
                    ASSERT_EQ(ApplyWriterStep(before), 0u);
                }
            };
            prepare();
            const std::string untouched = stored();
            ASSERT_EQ(ApplyWriterStep(step), 0u);
            const std::string written = stored();

            std::vector<RegCall> calls;
            DWORD allocations = 0;
            MeasureCalls(prepare, [&] { ApplyWriterStep(step); }, &calls, &allocations);
            EXPECT_EQ(allocations, 0u);
            for (const Failure& failure : Failures(calls, 0)) {
                SCOPED_TRACE(Name(failure));
                ++cases;
                prepare();
                Arm(failure);
                const DWORD result = ApplyWriterStep(step);
                Disarm(failure);
                const std::string now = stored();
                if (failure.call.operation == PLATFORM_REG_CLOSE) {
                    // The close comes after the last value operation, and its
                    // result is not the writer's.
                    EXPECT_EQ(result, 0u);
                    EXPECT_EQ(now, written);
                } else if (failure.call.operation == PLATFORM_REG_DELETE &&
                           failure.code == ERROR_FILE_NOT_FOUND) {
                    // A delete that finds nothing has nothing left to do.
                    EXPECT_EQ(result, 0u);
                    EXPECT_TRUE(now == untouched || now == written) << now;
                } else {
                    EXPECT_EQ(result, failure.code);
                    const bool deletedBeforeTheMarker = step.mode == WRITE_MODE_SUPPRESS &&
                                                        failure.call.operation == PLATFORM_REG_SET &&
                                                        now == "absent";
                    EXPECT_TRUE(now == untouched || deletedBeforeTheMarker) << now;
                }
                EXPECT_EQ(PlatformTest_OpenKeyCount(), 0u);
                EXPECT_EQ(PlatformTest_LiveHeapBlocks(), 0u);
            }
        }
    }
    EXPECT_GT(cases, 0u);
    RecordProperty("cases", static_cast<int>(cases));
}

}  // namespace
