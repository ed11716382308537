// The store calls the fuzz harnesses make, each followed by the checks of
// what its caller may rely on, against the registry's contents read around
// the store before the call.
#ifndef TESTS_FUZZ_FUZZ_CALLS_H
#define TESTS_FUZZ_FUZZ_CALLS_H

#include "fuzz_support.h"

struct Arguments {
    DWORD scope;
    DWORD flags;
    DWORD sessionId;
    WString subkey;
    LPCWSTR root;
    LPCWSTR defaultsRoot;
    LPCWSTR valueName;
    WCHAR primaryPath[KEY_PATH_CCH];
    WCHAR defaultsPath[KEY_PATH_CCH];
    bool hasPrimary;
    // A registry call was armed to fail. Its code need not be true: an
    // injected ERROR_MORE_DATA comes without a size beyond the capacity, an
    // injected ERROR_FILE_NOT_FOUND from a delete leaves the value in place.
    bool registryFailureArmed;
};

// Composes primaryPath (hasPrimary: a path the getters read) and
// defaultsPath from the other members.
void ComposePaths(Arguments* args);

// The registry operations a harness fails. RegCloseKey is not among them: a
// failed close keeps its handle, and with a handle open the stand-in cannot
// be reset for the next input.
extern const DWORD kFailOperations[5];

// Cancels pending registry and allocation failures and the token and
// session failures, so that what a call left can be read back.
void DisarmFailures();

// The getters: number (flag false) or flag, into a caller's buffer, and
// allocating; primary and defaults hold the value's name at the two keys.
void CallNumberGetter(FuzzInput& in, const Arguments& args, bool flag, const StoredValue& primary,
                      const StoredValue& defaults);
void CallStringGetter(FuzzInput& in, const Arguments& args, const StoredValue& primary,
                      const StoredValue& defaults);
void CallAllocatingGetter(FuzzInput& in, const Arguments& args, const StoredValue& primary,
                          const StoredValue& defaults);
// writer 0: flag, 1: number, 2: string. A write that succeeds is read back.
void CallWriter(FuzzInput& in, const Arguments& args, uint32_t writer);
void CallListOperations(FuzzInput& in);
void CallKeyPath(const Arguments& args);

#endif  // TESTS_FUZZ_FUZZ_CALLS_H
