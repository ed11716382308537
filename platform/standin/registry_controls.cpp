// The registry's test controls (denied keys, injected failures, the scribble
// on ERROR_MORE_DATA) and the call record.
#include "platform/standin/registry_internal.h"

#include <algorithm>

namespace standin {

Controls g_controls;

namespace {

struct CallEntry {
    DWORD operation;
    std::u16string path;
};

struct CallRecord {
    std::mutex mutex;
    std::vector<CallEntry> calls;
};

CallRecord g_record;

bool MatchComponent(const WCHAR* text, size_t length, bool folded, const std::u16string& path,
                    size_t* pPos)
{
    size_t pos = *pPos;
    if (pos != 0) {
        if (pos >= path.size() || path[pos] != kSeparator) {
            return false;
        }
        ++pos;
    }
    if (path.size() - pos < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if ((folded ? text[i] : FoldUnit(text[i])) != path[pos + i]) {
            return false;
        }
    }
    *pPos = pos + length;
    return true;
}

bool MatchKeyChain(const Key* key, const std::u16string& path, size_t* pPos)
{
    if (key->parent == nullptr) {
        return true;
    }
    return MatchKeyChain(key->parent, path, pPos) &&
           MatchComponent(key->folded.data(), key->folded.size(), true, path, pPos);
}

// Caller holds the registry lock.
void AppendKeyPath(const Key* key, std::u16string* text)
{
    if (key->parent == nullptr) {
        return;
    }
    AppendKeyPath(key->parent, text);
    if (!text->empty()) {
        text->push_back(kSeparator);
    }
    text->append(key->name);
}

}  // namespace

DWORD TakeArmedFailure(DWORD operation)
{
    std::atomic<DWORD>& pending = g_controls.failNext[operation];
    std::atomic<DWORD>& passes = g_controls.passBeforeFail[operation];
    DWORD left = passes.load(std::memory_order_relaxed);
    while (left != 0) {
        if (passes.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return 0;
        }
    }
    return pending.exchange(0, std::memory_order_relaxed);
}

bool MatchesDenial(const Key* base, const WCHAR* subKey, DWORD kind)
{
    for (const Denial& denial : g_tree.denials) {
        if ((denial.kinds & kind) == 0) {
            continue;
        }
        size_t pos = 0;
        bool match = MatchKeyChain(base, denial.folded, &pos);
        const WCHAR* cursor = PathOrEmpty(subKey);
        Component component;
        while (match && NextComponent(cursor, &component)) {
            match = MatchComponent(component.text, component.length, false, denial.folded, &pos);
        }
        if (match && pos == denial.folded.size()) {
            return true;
        }
    }
    return false;
}

std::u16string RecordCall(DWORD operation, HKEY hKey, const WCHAR* subKey)
{
    std::u16string path;
    try {
        {
            ReadLock lock;
            Slot* slot = nullptr;
            if (hKey != HKEY_LOCAL_MACHINE && (slot = LiveSlot(hKey)) != nullptr) {
                if (slot->recordedPath != nullptr) {
                    path = slot->recordedPath;
                } else {
                    AppendKeyPath(slot->key, &path);
                }
            }
        }
        if (!IsEmptyText(subKey)) {
            if (!path.empty() && path.back() != kSeparator) {
                path.push_back(kSeparator);
            }
            path.append(subKey);
        }
        std::lock_guard<std::mutex> lock(g_record.mutex);
        g_record.calls.push_back(CallEntry{operation, path});
    } catch (...) {
        // A record that cannot grow loses the entry, not the call.
    }
    return path;
}

}  // namespace standin

using namespace standin;

extern "C" {

BOOL PlatformTest_Reset(void)
{
    {
        WriteLock lock;
        // Opening happens under the lock, so no handle can appear meanwhile.
        if (OpenKeyCountNow() != 0) {
            return FALSE;
        }
        ClearTree();
        g_controls.denials.store(0, std::memory_order_relaxed);
        g_controls.scribble.store(0, std::memory_order_relaxed);
        g_controls.recording.store(0, std::memory_order_relaxed);
        for (std::atomic<DWORD>& pending : g_controls.failNext) {
            pending.store(0, std::memory_order_relaxed);
        }
        for (std::atomic<DWORD>& passes : g_controls.passBeforeFail) {
            passes.store(0, std::memory_order_relaxed);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_record.mutex);
        g_record.calls.clear();
    }
    standin::ResetTokenState();
    standin::ResetHeapState();
    standin::ResetSessionState();
    return TRUE;
}

void PlatformTest_DenyKeyAccess(LPCWSTR keyPath, DWORD kinds)
{
    if (keyPath == nullptr) {
        return;
    }
    try {
        std::u16string folded;
        const WCHAR* cursor = keyPath;
        Component component;
        while (NextComponent(cursor, &component)) {
            if (!folded.empty()) {
                folded.push_back(kSeparator);
            }
            folded.append(Folded(component.text, component.length));
        }
        WriteLock lock;
        auto it = std::find_if(g_tree.denials.begin(), g_tree.denials.end(),
                               [&folded](const Denial& d) { return d.folded == folded; });
        if (it != g_tree.denials.end()) {
            if (kinds == 0) {
                g_tree.denials.erase(it);
            } else {
                it->kinds = kinds;
            }
        } else if (kinds != 0) {
            g_tree.denials.push_back(Denial{folded, kinds});
        }
        g_controls.denials.store(g_tree.denials.empty() ? 0 : 1, std::memory_order_relaxed);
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
    if (operation >= PLATFORM_REG_OPEN && operation <= PLATFORM_REG_CLOSE) {
        g_controls.passBeforeFail[operation].store(callsToPass, std::memory_order_relaxed);
        g_controls.failNext[operation].store(errorCode, std::memory_order_relaxed);
    }
}

void PlatformTest_ScribbleOnMoreData(BOOL enable)
{
    g_controls.scribble.store(enable ? 1 : 0, std::memory_order_relaxed);
}

void PlatformTest_RecordCalls(BOOL enable)
{
    g_controls.recording.store(enable ? 1 : 0, std::memory_order_relaxed);
}

DWORD PlatformTest_CallCount(void)
{
    std::lock_guard<std::mutex> lock(g_record.mutex);
    return static_cast<DWORD>(g_record.calls.size());
}

BOOL PlatformTest_GetCall(DWORD index, DWORD* pOperation, WCHAR* keyPath, DWORD cchKeyPath)
{
    std::lock_guard<std::mutex> lock(g_record.mutex);
    if (index >= g_record.calls.size()) {
        return FALSE;
    }
    const CallEntry& entry = g_record.calls[index];
    if (pOperation != nullptr) {
        *pOperation = entry.operation;
    }
    if (keyPath != nullptr && cchKeyPath != 0) {
        StringCchCopyW(keyPath, cchKeyPath, entry.path.c_str());
    }
    return TRUE;
}

void PlatformTest_ClearCalls(void)
{
    std::lock_guard<std::mutex> lock(g_record.mutex);
    g_record.calls.clear();
}

DWORD PlatformTest_OpenKeyCount(void)
{
    return OpenKeyCountNow();
}

}  // extern "C"
