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

Arguments ArgumentsAt(const Place& place, DWORD nameIndex)
{
    Arguments args = {place.scope, 0, place.sessionId, WString(), FUZZ_SESSION_ROOT, NULL,
                      kNames[nameIndex], {}, {}, false, false};
    ComposePaths(&args);
    return args;
}

// Every value a call could reach: the three keys and the two names, at index
// place * 2 + name.
std::vector<StoredValue> Snapshot()
{
    static const Arguments places[] = {ArgumentsAt(kPlaces[0], 0), ArgumentsAt(kPlaces[1], 0),
                                       ArgumentsAt(kPlaces[2], 0)};
    std::vector<StoredValue> values;
    for (const Arguments& place : places) {
        for (const WCHAR* name : kNames) {
            values.push_back(ReadStoredValue(place.primaryPath, name));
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
    // The registry as the previous call left it.
    std::vector<StoredValue> before = Snapshot();
    for (int calls = 0; calls < 64 && !in.AtEnd(); ++calls) {
        const uint32_t call = in.Choice(7);
        const uint32_t placeIndex = call < 3 ? in.Choice(3) : in.Choice(2);
        const uint32_t nameIndex = in.Choice(2);
        Arguments args = ArgumentsAt(kPlaces[placeIndex], nameIndex);
        args.flags = in.Choice(4) == 0 ? LOOKUP_SKIP_DEFAULTS : 0;
        // The getters read at a session's key, then at the defaults key.
        const StoredValue& primary = before[placeIndex * 2 + nameIndex];
        const StoredValue& defaults = before[2 * 2 + nameIndex];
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
        before = after;
    }
    return 0;
}
