// The registry's test controls (denied keys, injected failures, the scribble
// on ERROR_MORE_DATA) and the call record.
#include "platform/standin/registry_internal.h"

#include <algorithm>

namespace standin {

namespace {

// The components of a key's path, from the root down.
std::vector<Component> KeyPathComponents(const Key* key)
{
    std::vector<Component> components;
    // The walk runs from the key upwards, so each name goes in front of those found before. The
    // root has no parent and adds no name, which leaves its own path empty. The components point
    // into the keys' name strings and own no text, so they are good only while the caller's lock
    // keeps those keys.
    for (; key->parent != nullptr; key = key->parent) {
        components.insert(components.begin(), Component{key->name.data(), key->name.size()});
    }
    return components;
}

bool SameName(const Component& given, const std::u16string& name)
{
    return CompareNames(name, given.text, given.length) == 0;
}

#define STANDIN_OPERATION_ID(name, id, call, denied) id,
constexpr DWORD kOperationIds[] = {PLATFORM_REG_OPERATIONS(STANDIN_OPERATION_ID)};
#undef STANDIN_OPERATION_ID

constexpr bool IdsRunFromOne()
{
    for (DWORD i = 0; i < PLATFORM_REG_OPERATION_COUNT; ++i) {
        if (kOperationIds[i] != i + 1) {
            return false;
        }
    }
    return true;
}

static_assert(sizeof(kOperationIds) / sizeof(kOperationIds[0]) == PLATFORM_REG_OPERATION_COUNT,
              "PLATFORM_REG_OPERATION_COUNT counts the list");
static_assert(IdsRunFromOne(), "the operation ids run from 1 in the order of the list");

// The kinds of access whose denial refuses each operation, by id.
#define STANDIN_OPERATION_DENIED(name, id, call, denied) denied,
const DWORD kDeniedKinds[kOperationCount] = {0, PLATFORM_REG_OPERATIONS(STANDIN_OPERATION_DENIED)};
#undef STANDIN_OPERATION_DENIED

// The failure PlatformTest_FailRegCallAfter set for this call, or 0.
DWORD TakeInjectedFailure(DWORD operation)
{
    if (g_registry.failNext[operation] == 0) {
        return 0;
    }
    if (g_registry.passBeforeFail[operation] != 0) {
        --g_registry.passBeforeFail[operation];
        return 0;
    }
    const DWORD failure = g_registry.failNext[operation];
    g_registry.failNext[operation] = 0;
    return failure;
}

// Records the call (when the record is on) and returns the path it names:
// the path of hKey as it was opened, joined with subKey.
std::u16string RecordCall(DWORD operation, HKEY hKey, const WCHAR* subKey)
{
    std::u16string path;
    if (!g_registry.recording) {
        return path;
    }
    try {
        Slot* slot = nullptr;
        // HKEY_LOCAL_MACHINE gives a null slot and a bad handle gives an error; both leave the
        // path empty, so the entry holds subKey alone.
        if (ResolveHandle(hKey, &slot) == ERROR_SUCCESS && slot != nullptr) {
            path = slot->recordedPath;
            // A handle opened while the record was off carries no path, so it is rebuilt from the
            // names the keys were created with.
            if (path.empty()) {
                for (const Component& name : KeyPathComponents(slot->key)) {
                    path.append(path.empty() ? 0 : 1, kSeparator).append(name.text, name.length);
                }
            }
        }
        if (!IsEmptyText(subKey)) {
            if (!path.empty() && path.back() != kSeparator) {
                path.push_back(kSeparator);
            }
            path.append(subKey);
        }
        g_registry.calls.push_back(CallEntry{operation, path});
    } catch (...) {
        // A record that cannot grow loses the entry, not the call.
    }
    return path;
}

}  // namespace

bool IsDenied(const Key* base, const WCHAR* subKey, DWORD kinds)
{
    if (g_registry.denials.empty()) {
        return false;
    }
    std::vector<Component> path = KeyPathComponents(base);
    const WCHAR* cursor = TextOrEmpty(subKey);
    Component component;
    while (NextComponent(cursor, &component)) {
        path.push_back(component);
    }
    for (const Denial& denial : g_registry.denials) {
        if ((denial.kinds & kinds) != 0 && std::equal(path.begin(), path.end(),
                                                     denial.components.begin(),
                                                     denial.components.end(), SameName)) {
            return true;
        }
    }
    return false;
}

LSTATUS BeginCall(DWORD operation, HKEY hKey, const WCHAR* subKey, PHKEY phkResult,
                  std::u16string* recordedPath)
{
    std::u16string path = RecordCall(operation, hKey, subKey);
    if (recordedPath != nullptr) {
        recordedPath->swap(path);
    }
    LSTATUS status = static_cast<LSTATUS>(TakeInjectedFailure(operation));
    if (status == ERROR_SUCCESS && kDeniedKinds[operation] != 0 && !g_registry.denials.empty()) {
        Slot* slot;
        Key* base;
        if (PathBase(hKey, subKey, &slot, &base) == ERROR_SUCCESS &&
            IsDenied(base, subKey, kDeniedKinds[operation])) {
            status = ERROR_ACCESS_DENIED;
        }
    }
    if (status != ERROR_SUCCESS && phkResult != nullptr) {
        *phkResult = nullptr;
    }
    return status;
}

}  // namespace standin

using namespace standin;

extern "C" {

// Returns FALSE with nothing changed while a handle is open, because open slots still point at the
// keys. The inner scope releases the registry lock before the other states are reset.
BOOL PlatformTest_Reset(void)
{
    {
        Guard guard(g_registry.lock);
        if (OpenHandleCount() != 0) {
            return FALSE;
        }
        ClearRegistry();
        g_registry.scribble = false;
        g_registry.recording = false;
        std::fill(std::begin(g_registry.failNext), std::end(g_registry.failNext), 0);
        std::fill(std::begin(g_registry.passBeforeFail), std::end(g_registry.passBeforeFail), 0);
    }
    ResetTokenState();
    ResetHeapState();
    ResetSessionState();
    return TRUE;
}

// The given kinds replace those of an existing denial for the same path and are not added to them;
// zero removes it. An empty path names the root.
void PlatformTest_DenyKeyAccess(LPCWSTR keyPath, DWORD kinds)
{
    if (keyPath == nullptr) {
        return;
    }
    try {
        std::vector<Component> path;
        const WCHAR* cursor = keyPath;
        Component component;
        while (NextComponent(cursor, &component)) {
            path.push_back(component);
        }
        Guard guard(g_registry.lock);
        std::vector<Denial>& denials = g_registry.denials;
        auto it = std::find_if(denials.begin(), denials.end(), [&path](const Denial& d) {
            return std::equal(path.begin(), path.end(), d.components.begin(), d.components.end(),
                              SameName);
        });
        if (it != denials.end()) {
            if (kinds == 0) {
                denials.erase(it);
            } else {
                it->kinds = kinds;
            }
        } else if (kinds != 0) {
            denials.push_back(Denial{{}, kinds});
            for (const Component& name : path) {
                denials.back().components.emplace_back(name.text, name.length);
            }
        }
    } catch (...) {
        // Out of memory: the denial is not added.
    }
}

void PlatformTest_FailNextRegCall(DWORD operation, DWORD errorCode)
{
    PlatformTest_FailRegCallAfter(operation, 0, errorCode);
}

void PlatformTest_FailRegCallAfter(DWORD operation, DWORD callsToPass, DWORD errorCode)
{
    if (operation >= 1 && operation < kOperationCount) {
        Guard guard(g_registry.lock);
        g_registry.passBeforeFail[operation] = callsToPass;
        g_registry.failNext[operation] = errorCode;
    }
}

void PlatformTest_ScribbleOnMoreData(BOOL enable)
{
    Guard guard(g_registry.lock);
    g_registry.scribble = enable != FALSE;
}

int PlatformTest_CompareNames(LPCWSTR a, DWORD cchA, LPCWSTR b, DWORD cchB)
{
    return CompareNames(a, cchA, b, cchB);
}

// Switching the record off keeps the calls gathered so far.
void PlatformTest_RecordCalls(BOOL enable)
{
    Guard guard(g_registry.lock);
    g_registry.recording = enable != FALSE;
}

DWORD PlatformTest_CallCount(void)
{
    Guard guard(g_registry.lock);
    return static_cast<DWORD>(g_registry.calls.size());
}

BOOL PlatformTest_GetCall(DWORD index, DWORD* pOperation, WCHAR* keyPath, DWORD cchKeyPath)
{
    Guard guard(g_registry.lock);
    if (index >= g_registry.calls.size()) {
        return FALSE;
    }
    const CallEntry& entry = g_registry.calls[index];
    if (pOperation != nullptr) {
        *pOperation = entry.operation;
    }
    // A path too long for the buffer is cut to fit with its terminator, and the call still returns
    // TRUE.
    if (keyPath != nullptr && cchKeyPath != 0) {
        StringCchCopyW(keyPath, cchKeyPath, entry.path.c_str());
    }
    return TRUE;
}

void PlatformTest_ClearCalls(void)
{
    Guard guard(g_registry.lock);
    g_registry.calls.clear();
}

DWORD PlatformTest_OpenKeyCount(void)
{
    Guard guard(g_registry.lock);
    return OpenHandleCount();
}

// Leaves out the root but includes deleted keys that a handle or subkey still refers to.
DWORD PlatformTest_HeldKeyCount(void)
{
    Guard guard(g_registry.lock);
    return static_cast<DWORD>(g_registry.keys.size());
}

}  // extern "C"
