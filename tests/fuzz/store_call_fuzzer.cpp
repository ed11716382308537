// One store call per input, on a registry, controls and arguments the input
// chooses: stored values at the keys the call reads, denied keys, scribbling
// after ERROR_MORE_DATA, failing token and session calls, one failing
// registry call and one failing allocation. Whatever happens, the call leaves
// no key open and no block live (once what it hands out is released), stays
// inside the caller's buffers, and a result that claims success matches what
// the registry held.
#include <stdlib.h>
#include <string.h>

#include "exports/tolvane.h"
#include "fuzz_calls.h"

namespace {

const WCHAR* const kValueNames[] = {TEXT("Probe"), TEXT("probe"), TEXT("Other")};
const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY, REG_EXPAND_SZ};
const DWORD kScopes[] = {KEY_SCOPE_CONNECTION, KEY_SCOPE_ROOT, KEY_SCOPE_USER,
                         KEY_SCOPE_DEFAULTS, 0, 3, 0xFFFFFFFFu};
const DWORD kSessions[] = {7, CURRENT_SESSION_ID, 0, 0x80000000u};
const WCHAR* const kDefaultsRoots[] = {NULL, FUZZ_OTHER_DEFAULTS_ROOT};
const WCHAR* const kRoots[] = {FUZZ_SESSION_ROOT, NULL, TEXT("Software\\Velmora")};
// ERROR_OUTOFMEMORY is one the stand-in never gives by itself.
const DWORD kErrors[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA,
                         ERROR_OUTOFMEMORY, PLATFORM_FAIL_WITHOUT_ERROR};

// A subkey: usually empty, sometimes long enough to be cut.
WString TakeSubkey(FuzzInput& in)
{
    switch (in.Choice(4)) {
    case 1:
        return TEXT("Sub");
    case 2:
        return WString(250 + in.Choice(20), u'k');
    default:
        return WString();
    }
}

void StoreValues(FuzzInput& in, const Arguments& args)
{
    for (uint32_t n = in.Choice(4); n > 0; --n) {
        const WCHAR* key = args.hasPrimary && in.Bool() ? args.primaryPath : args.defaultsPath;
        const WCHAR* name = in.Pick(kValueNames);
        const DWORD type = in.Pick(kTypes);
        Bytes bytes = in.Take(in.Choice(40));
        FUZZ_CHECK(FuzzPutValue(key, name, type, bytes) == ERROR_SUCCESS);
    }
}

// The caller's session: who impersonates, and which token or session calls
// fail.
void ArmSessionControls(FuzzInput& in)
{
    const uint32_t controls = in.Byte();
    if (controls & 4) {
        PlatformTest_ImpersonateSession(in.Pick(kSessions));
    }
    if (controls & 8) {
        const DWORD error = in.Pick(kErrors);
        switch (in.Choice(3)) {
        case 0:
            PlatformTest_FailTokenOpen(error);
            break;
        case 1:
            PlatformTest_FailTokenQuery(error);
            break;
        default:
            PlatformTest_FailProcessQuery(error);
            break;
        }
    }
    if (controls & 16) {
        PlatformTest_SetProcessSessionId(in.Pick(kSessions));
    }
}

// Armed after the paths are composed and the values stored, so that only the
// call under test meets them.
void ArmFailures(FuzzInput& in, Arguments* args)
{
    const uint32_t failures = in.Byte();
    if (failures & 4) {
        PlatformTest_DenyKeyAccess(in.Bool() || !args->hasPrimary ? args->defaultsPath
                                                                   : args->primaryPath,
                                   1 + in.Choice(3));
    }
    PlatformTest_ScribbleOnMoreData((failures & 8) != 0);
    if (failures & 1) {
        const DWORD operation = in.Pick(kFailOperations);
        const DWORD passes = in.Choice(4);
        const DWORD error = in.Pick(kErrors);
        PlatformTest_FailRegCallAfter(operation, passes, error);
        args->registryFailureArmed = true;
    }
    if (failures & 2) {
        PlatformTest_FailAllocation(1 + in.Choice(3));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_CHECK(PlatformTest_Reset());
    FuzzInput in(data, size);
    const uint32_t call = in.Choice(10);

    Arguments args = {};
    args.scope = in.Choice(3) != 0 ? KEY_SCOPE_CONNECTION : in.Pick(kScopes);
    args.flags = in.Choice(4) == 0 ? LOOKUP_SKIP_DEFAULTS : 0;
    args.sessionId = in.Choice(3) != 0 ? 7 : in.Pick(kSessions);
    args.subkey = TakeSubkey(in);
    args.root = in.Pick(kRoots);
    args.defaultsRoot = in.Pick(kDefaultsRoots);
    args.valueName = in.Choice(32) == 0 ? NULL : kValueNames[in.Choice(2)];

    ArmSessionControls(in);
    ComposePaths(&args);
    StoreValues(in, args);
    const LPCWSTR name = args.valueName != NULL ? args.valueName : kValueNames[0];
    const StoredValue primary =
        args.hasPrimary ? ReadStoredValue(args.primaryPath, name) : StoredValue();
    const StoredValue defaults = ReadStoredValue(args.defaultsPath, name);
    ArmFailures(in, &args);

    switch (call) {
    case 0:
    case 1:
        CallNumberGetter(in, args, call == 0, primary, defaults);
        break;
    case 2:
        CallStringGetter(in, args, primary, defaults);
        break;
    case 3:
        CallAllocatingGetter(in, args, primary, defaults);
        break;
    case 4:
    case 5:
    case 6:
        CallWriter(in, args, call - 4);
        break;
    case 7:
        Tolvane_GetSerialNumber();
        break;
    case 8:
        CallListOperations(in);
        break;
    default:
        CallKeyPath(args);
        break;
    }
    DisarmFailures();
    CheckPlatformIdle();
    return 0;
}
