// The suite's main under Windows.
//
// GoogleTest keeps each thread's state (the SCOPED_TRACE stack, the failure
// reporter) in a registry that, the first time a thread uses it, starts a
// second thread to watch for that thread's end. A test that takes a
// millisecond returns from main while the watcher is still starting, and
// 32-bit Wine kills a process that ends while one of its threads is still
// starting: SIGSEGV after "[  PASSED  ]", in a few runs of a thousand. So the
// main thread's watcher is started here, before any test, and main goes on
// once the loader has attached it; the process then never ends with it half
// started.
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

HANDLE threadAttached = NULL;

// Called by the loader in each new thread, once the thread is set up and
// before it runs its own code.
void NTAPI OnThreadEvent(PVOID /*module*/, DWORD reason, PVOID /*reserved*/)
{
    if (reason == DLL_THREAD_ATTACH && threadAttached != NULL) {
        SetEvent(threadAttached);
    }
}

}  // namespace

// The executable's TLS callbacks are the pointers between the C runtime's
// .CRT$XLA and .CRT$XLZ.
extern "C" {
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK tolvaneTestThreadCallback =
    OnThreadEvent;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    threadAttached = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (threadAttached != NULL) {
        {
            // This thread's first trace starts its watcher.
            testing::ScopedTrace start(__FILE__, __LINE__, "starting the thread watcher");
        }
        // A GoogleTest that starts no watcher would leave the event unset:
        // the wait is bounded so that the suite runs all the same.
        WaitForSingleObject(threadAttached, 10000);
        HANDLE event = threadAttached;
        threadAttached = NULL;
        CloseHandle(event);
    }
    return RUN_ALL_TESTS();
}
