// Sequences of writer and getter calls on one registry: two sessions and the
// defaults key, two value names, every writer mode and every getter, in the
// order the input gives. Each getter is checked against the registry as it
// stands, each successful write is read back, and after every call nothing
// but the value written has changed, no key is open and no block is live.
#include "fuzz_calls.h"

namespace {

const WCHAR* const kNames[] = {TEXT("Probe"), TEXT("Other")};

struct Place {
    DWORD scope;
    DWORD sessionId;
};
const Place kPlaces[] = {{KEY_SCOPE_CONNECTION, 7}, {KEY_SCOPE_CONNECTION, 8},
                         {KEY_SCOPE_DEFAULTS, 7}};

// Every value a call could reach: the three keys and the two names.
std::vector<StoredValue> Snapshot()
{
    std::vector<StoredValue> values;
    for (const Place& place : kPlaces) {
        Arguments args = {place.scope, 0, place.sessionId, WString(), FUZZ_SESSION_ROOT, NULL,
                          kNames[0], {}, {}, false, false};
        ComposePaths(&args);
        for (const WCHAR* name : kNames) {
            values.push_back(ReadStoredValue(args.primaryPath, name));
        }
    }
    return values;
}

bool Same(const StoredValue& a, const StoredValue& b)
{
    return a.present == b.present && (!a.present || (a.type == b.type && a.bytes == b.bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_CHECK(PlatformTest_Reset());
    FuzzInput in(data, size);
    for (int calls = 0; calls < 64 && !in.AtEnd(); ++calls) {
        const uint32_t call = in.Choice(7);
        const uint32_t placeIndex = call < 3 ? in.Choice(3) : in.Choice(2);
        const uint32_t nameIndex = in.Choice(2);
        const Place& place = kPlaces[placeIndex];
        Arguments args = {place.scope, in.Choice(4) == 0 ? LOOKUP_SKIP_DEFAULTS : 0,
                          place.sessionId, WString(), FUZZ_SESSION_ROOT, NULL,
                          kNames[nameIndex], {}, {}, false, false};
        ComposePaths(&args);
        const std::vector<StoredValue> before = Snapshot();
        const StoredValue primary = ReadStoredValue(args.primaryPath, args.valueName);
        const StoredValue defaults = ReadStoredValue(args.defaultsPath, args.valueName);
        switch (call) {
        case 0:
        case 1:
        case 2:
            CallWriter(in, args, call);
            break;
        case 3:
        case 4:
            CallNumberGetter(in, args, call == 3, primary, defaults);
            break;
        case 5:
            CallStringGetter(in, args, primary, defaults);
            break;
        default:
            CallAllocatingGetter(in, args, primary, defaults);
            break;
        }
        CheckPlatformIdle();
        const std::vector<StoredValue> after = Snapshot();
        const size_t written = call < 3 ? placeIndex * 2 + nameIndex : before.size();
        for (size_t i = 0; i < before.size(); ++i) {
            FUZZ_CHECK(i == written || Same(before[i], after[i]));
        }
    }
    return 0;
}
