// A getter call reduced to what its caller can see, so that calls made while
// writers change a value can be held against the calls made on each state the
// writers leave; and the writer steps those tests apply. Store calls only: the
// same helpers serve single-threaded interleavings and concurrent stress.
#ifndef TESTS_SUPPORT_GETTER_OUTCOME_H
#define TESTS_SUPPORT_GETTER_OUTCOME_H

#include <string>
#include <vector>

#include "support/store_test.h"

// Every getter reads kProbeName of session 7 below TEST_SESSION_ROOT, then
// the defaults key; every writer step writes it at the session's key.
extern const WCHAR kProbeName[];
const DWORD kProbeSession = 7;

enum GetterKind {
    GETTER_FLAG,
    GETTER_DWORD,
    GETTER_STRING,        // into a 64-byte buffer with a guard behind it
    GETTER_STRING_MULTI,  // the same with the empty multi-string as default
    GETTER_ALLOC_PLAIN,
    GETTER_ALLOC_MULTI,
    GETTER_ALLOC_LIST,
};

struct GetterInfo {
    const char* name;
    GetterKind kind;
};
extern const std::vector<GetterInfo> kGetters;

struct GetterOutcome {
    DWORD result;
    DWORD source;
    DWORD cbSize;
    DWORD value;  // the flag or number
    Bytes data;   // the bytes delivered; for a list its strings as a multi-string
    // Empty when the call kept its own promises: guard bytes intact, a
    // delivered string terminated within its size, a list whose pointers lie
    // in its block, a handed-out buffer that the heap takes back.
    std::string fault;

    bool operator==(const GetterOutcome& other) const
    {
        return result == other.result && source == other.source && cbSize == other.cbSize &&
               value == other.value && data == other.data && fault == other.fault;
    }
};

std::string Describe(const GetterOutcome& outcome);

// One call of the getter; frees what it hands out.
GetterOutcome CallGetter(GetterKind kind);

// A writer step on the probe value at the session's key.
struct WriterStep {
    const char* name;
    BOOL number;  // SetSettingDword with value, else SetSettingString with data
    BOOL multi;   // data is a multi-string
    DWORD mode;
    DWORD value;
    Bytes data;
};
extern const std::vector<WriterStep> kWriterSteps;
DWORD ApplyWriterStep(const WriterStep& step);

// The defaults key's probe value that every state keeps, so that a value
// found absent at the session's key is visible as such.
void StoreProbeDefaults();

#endif  // TESTS_SUPPORT_GETTER_OUTCOME_H
