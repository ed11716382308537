// The stand-in's thread tokens, process session, heap and last error, with
// the controls that drive them.
#include <thread>
#include <vector>

#include "platform/test_controls.h"
#include "support/store_test.h"

namespace {

// The tests set a state through the PlatformTest controls, make the platform call, then check its
// result, its last error and its outputs. Outputs and the last error are often filled with this
// value first, so that one left alone can be told from one set to zero. The tests count on
// starting with no impersonation, process session 0 and heap counts of zero.
const DWORD kUnset = 0xDEADBEEF;
const HANDLE kNoHandle = NULL;
// This serves both as a filler that a failed open must overwrite and as a handle that the calls
// must refuse.
const HANDLE kUnsetHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xDEADBEEF));

class PlatformTokenTest : public StoreTest {};
class PlatformHeapTest : public StoreTest {};

// What the session lookup sees on the calling thread: the open's result and
// last error, then the token's session query.
struct TokenView {
    BOOL opened;
    // This is 0 when the open succeeded.
    DWORD openError;
    // This stays kUnset when no token was opened, since the query is then skipped.
    DWORD session;
};

TokenView ViewToken()
{
    TokenView view = {FALSE, 0, kUnset};
    HANDLE token = kUnsetHandle;
    // With the last error preset, an ERROR_NO_TOKEN seen afterwards must come from this open and
    // not from an earlier call.
    SetLastError(kUnset);
    view.opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token);
    view.openError = view.opened ? 0 : GetLastError();
    if (!view.opened) {
        // A failed open has to replace the filler with NULL, not leave the output as it was.
        EXPECT_EQ(kNoHandle, token);
        return view;
    }
    DWORD length = 0;
    EXPECT_EQ(TRUE, GetTokenInformation(token, TokenSessionId, &view.session, sizeof(DWORD), &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(TRUE, CloseHandle(token));
    return view;
}

TEST_F(PlatformTokenTest, OnlyAnImpersonatingThreadHasAToken)
{
    TokenView view = ViewToken();
    EXPECT_EQ(FALSE, view.opened);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), view.openError);

    PlatformTest_ImpersonateSession(3);
    view = ViewToken();
    EXPECT_EQ(TRUE, view.opened);
    EXPECT_EQ(3u, view.session);

    // Impersonation belongs to the thread that asked for it.
    TokenView other = {};
    // The join comes before other is read, so the two threads do not touch it at the same time.
    std::thread([&other] { other = ViewToken(); }).join();
    EXPECT_EQ(FALSE, other.opened);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), other.openError);
    std::thread([&other] {
        // This thread takes session 11 while the main thread holds 3. The checks after the join
        // show that neither replaced the other.
        PlatformTest_ImpersonateSession(11);
        other = ViewToken();
    }).join();
    EXPECT_EQ(11u, other.session);
    EXPECT_EQ(3u, ViewToken().session);

    PlatformTest_RevertToSelf();
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), ViewToken().openError);
}

TEST_F(PlatformTokenTest, TokenQueryChecksItsArguments)
{
    // The top bit is set, so the check below shows that the session number comes back as a full
    // unsigned 32-bit value.
    PlatformTest_ImpersonateSession(0x80000001u);
    HANDLE token = NULL;
    ASSERT_EQ(TRUE, OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));

    DWORD session[2] = {kUnset, kUnset};
    DWORD length = kUnset;
    // Three bytes are one short of a DWORD. The call must fail, report the 4 bytes it needs and
    // leave the buffer untouched.
    EXPECT_EQ(FALSE, GetTokenInformation(token, TokenSessionId, session, 3, &length));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_LENGTH), GetLastError());
    EXPECT_EQ(4u, length);
    EXPECT_EQ(kUnset, session[0]);
    length = kUnset;
    // A buffer larger than needed is accepted, but only 4 of its 8 bytes are written, so
    // session[1] keeps its filler.
    EXPECT_EQ(TRUE, GetTokenInformation(token, TokenSessionId, session, 8, &length));
    EXPECT_EQ(0x80000001u, session[0]);
    EXPECT_EQ(kUnset, session[1]);
    EXPECT_EQ(4u, length);

    // Everything but the handle is valid here, so the failure can only be about the handle.
    EXPECT_EQ(FALSE, GetTokenInformation(kUnsetHandle, TokenSessionId, session, 4, &length));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(TRUE, CloseHandle(token));
    EXPECT_EQ(FALSE, CloseHandle(kUnsetHandle));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(FALSE, CloseHandle(NULL));
}

TEST_F(PlatformTokenTest, ProcessSessionIsOnlyForThisProcess)
{
    DWORD session = kUnset;
    EXPECT_EQ(TRUE, ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(0u, session);
    PlatformTest_SetProcessSessionId(9);
    EXPECT_EQ(TRUE, ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(9u, session);

    session = kUnset;
    // An id one above this process's own stands for some other process. The call must fail without
    // writing the output.
    EXPECT_EQ(FALSE, ProcessIdToSessionId(GetCurrentProcessId() + 1, &session));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(kUnset, session);
}

struct InjectedCase {
    const char* name;
    // Besides being called, this pointer is compared with the controls to decide which of the
    // three calls should fail.
    void (*inject)(DWORD);
    // The token query case needs this, because without a token the query is not reached.
    bool impersonate;
};

// Reports one error code per call, with 0 for success. A failed open skips the token query, whose
// code then stays 0, while the process query runs either way.
void OpenAndQuery(DWORD* pOpenError, DWORD* pQueryError, DWORD* pProcessError)
{
    *pOpenError = *pQueryError = *pProcessError = 0;
    HANDLE token = kUnsetHandle;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
        *pOpenError = GetLastError();
        EXPECT_EQ(kNoHandle, token);
    } else {
        DWORD session = 0;
        DWORD length = 0;
        if (!GetTokenInformation(token, TokenSessionId, &session, 4, &length)) {
            *pQueryError = GetLastError();
        }
        CloseHandle(token);
    }
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        *pProcessError = GetLastError();
    }
}

// Each control fails its own call with the code given, on every call and on
// every thread, until set back to 0.
TEST_F(PlatformTokenTest, InjectedFailuresHitTheirOwnCall)
{
    // The code must differ from ERROR_NO_TOKEN, which an open without impersonation gives anyway.
    // Otherwise that case could not tell an injected failure from the ordinary one.
    const DWORD code = ERROR_BAD_IMPERSONATION_LEVEL;
    const InjectedCase cases[] = {
        {"token open, impersonating", PlatformTest_FailTokenOpen, true},
        {"token open, not impersonating", PlatformTest_FailTokenOpen, false},
        {"token query", PlatformTest_FailTokenQuery, true},
        {"process query", PlatformTest_FailProcessQuery, false},
    };
    for (const InjectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD notImpersonating = c.impersonate ? 0 : static_cast<DWORD>(ERROR_NO_TOKEN);
        // Impersonation is set inside the lambda because it holds for one thread, and the lambda
        // also runs on a second one.
        auto check = [&c, notImpersonating, code](bool injected) {
            if (c.impersonate) {
                PlatformTest_ImpersonateSession(2);
            }
            DWORD open, query, process;
            OpenAndQuery(&open, &query, &process);
            // In the token query case an injected run expects 0, code, 0 for open, query and
            // process. In the open case without impersonation it expects code for the open, then
            // ERROR_NO_TOKEN once the control is cleared.
            EXPECT_EQ(injected && c.inject == PlatformTest_FailTokenOpen ? code : notImpersonating, open);
            EXPECT_EQ(injected && c.inject == PlatformTest_FailTokenQuery ? code : 0u, query);
            EXPECT_EQ(injected && c.inject == PlatformTest_FailProcessQuery ? code : 0u, process);
        };
        // An earlier case may have left this thread impersonating session 2, which would spoil a
        // case that expects no token.
        PlatformTest_RevertToSelf();
        c.inject(code);
        check(true);
        // The repeat shows that the first failure does not use up the injection.
        check(true);
        std::thread([&check] {
            SCOPED_TRACE("on another thread");
            check(true);
        }).join();
        // Clearing the control also keeps this case's failure from leaking into the next one.
        c.inject(0);
        check(false);
    }
}

TEST_F(PlatformHeapTest, BlocksAreZeroFilledDistinctAndCounted)
{
    const HANDLE heap = GetProcessHeap();
    EXPECT_EQ(heap, GetProcessHeap());
    std::vector<BYTE*> blocks;
    // Size 0 appears twice so that two empty blocks are live together: each must be non-null and
    // have its own address.
    for (SIZE_T size : {0, 0, 1, 17, 4096, 100000}) {
        BYTE* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
        ASSERT_TRUE(block != NULL) << size;
        for (SIZE_T i = 0; i < size; ++i) {
            ASSERT_EQ(0, block[i]) << "byte " << i << " of " << size;
        }
        // Nothing is freed until all blocks exist, so a repeated address would mean two live
        // blocks overlap.
        for (BYTE* other : blocks) {
            EXPECT_NE(other, block);
        }
        blocks.push_back(block);
    }
    EXPECT_EQ(6u, PlatformTest_LiveHeapBlocks());
    EXPECT_EQ(6u, PlatformTest_HeapAllocCount());
    for (BYTE* block : blocks) {
        EXPECT_EQ(TRUE, HeapFree(heap, 0, block));
    }
    EXPECT_EQ(0u, PlatformTest_LiveHeapBlocks());
    // Freeing lowers the live count only; the allocation count still holds all 6.
    EXPECT_EQ(6u, PlatformTest_HeapAllocCount());
}

TEST_F(PlatformHeapTest, FailAllocationFailsOnlyTheNthCall)
{
    const HANDLE heap = GetProcessHeap();
    PlatformTest_FailAllocation(3);
    std::vector<void*> blocks;
    for (int i = 1; i <= 5; ++i) {
        // The preset is renewed on each pass, so the error from the third call cannot be mistaken
        // for one set by the fourth or fifth.
        SetLastError(kUnset);
        void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 8);
        EXPECT_EQ(i == 3, block == NULL) << "allocation " << i;
        EXPECT_EQ(i == 3 ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY) : kUnset, GetLastError());
        if (block != NULL) {
            blocks.push_back(block);
        }
    }
    EXPECT_EQ(4u, PlatformTest_HeapAllocCount()) << "a failed call returns no block";
    EXPECT_EQ(4u, PlatformTest_LiveHeapBlocks());

    PlatformTest_FailAllocation(2);
    // Passing 0 cancels the pending failure. Two allocations follow because the second is the one
    // that would have failed.
    PlatformTest_FailAllocation(0);
    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 8);
    EXPECT_TRUE(block != NULL);
    blocks.push_back(block);
    block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 8);
    EXPECT_TRUE(block != NULL);
    blocks.push_back(block);
    for (void* b : blocks) {
        HeapFree(heap, 0, b);
    }
}

TEST_F(PlatformHeapTest, FreeRefusesWhatIsNotALiveBlock)
{
    const HANDLE heap = GetProcessHeap();
    SetLastError(kUnset);
    // Freeing NULL counts as success and must leave the last error as it was.
    EXPECT_EQ(TRUE, HeapFree(heap, 0, NULL));
    EXPECT_EQ(kUnset, GetLastError());

    void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 16);
    ASSERT_TRUE(block != NULL);
    EXPECT_EQ(TRUE, HeapFree(heap, 0, block));
    // The block is no longer live after the first free, so the same address is now refused.
    EXPECT_EQ(FALSE, HeapFree(heap, 0, block));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // The address of a local variable did not come from HeapAlloc, so freeing it must fail as
    // well.
    DWORD local = 0;
    SetLastError(kUnset);
    EXPECT_EQ(FALSE, HeapFree(heap, 0, &local));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0u, PlatformTest_LiveHeapBlocks());
    EXPECT_EQ(1u, PlatformTest_HeapAllocCount());
}

TEST_F(PlatformHeapTest, LastErrorBelongsToTheThread)
{
    SetLastError(1234);
    DWORD seen = kUnset;
    std::thread([&seen] {
        seen = GetLastError();
        SetLastError(99);
    }).join();
    // A new thread starts with a last error of 0, not the 1234 set here, and the 99 it sets does
    // not come back to this thread.
    EXPECT_EQ(0u, seen);
    EXPECT_EQ(1234u, GetLastError());
}

}  // namespace
