// A step run after a registry call of the calling thread, for tests that must
// change the registry between two calls made inside one store call.
//
// This program defines the registry functions the store calls itself; being
// defined in the program, they take precedence over the stand-in's, which they
// forward to before running the step. Registry calls made by the step do not
// run it again.
#ifndef TESTS_STANDIN_INTERLEAVING_REG_CALL_HOOK_H
#define TESTS_STANDIN_INTERLEAVING_REG_CALL_HOOK_H

#include <functional>

#include "platform/win32.h"

// operation is a PLATFORM_REG_ code; index counts the calls since the hook
// was set, from 0. An empty function removes the hook.
typedef std::function<void(DWORD operation, DWORD index)> RegCallHook;
void SetRegCallHook(RegCallHook hook);

#endif  // TESTS_STANDIN_INTERLEAVING_REG_CALL_HOOK_H
