// Deleting keys: one key without subkeys, or a whole tree.
#include "platform/standin/registry_internal.h"

using namespace standin;

extern "C" {

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some);
// an empty lpSubKey names the handle's own key. The root cannot go.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_DELETE_KEY, hKey, lpSubKey)) {
        return status;
    }
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Slot* slot;
    Key* base;
    if (const LSTATUS status = PathBase(hKey, lpSubKey, &slot, &base)) {
        return status;
    }
    Key* key = FindKey(base, lpSubKey);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (key == &g_registry.root || !key->children.Empty()) {
        return ERROR_ACCESS_DENIED;
    }
    DeleteKey(key);
    return ERROR_SUCCESS;
}

// A subtree named by a subkey is reached as if opened for the purpose, so the
// handle's own access does not matter. Without a subkey the key's contents go
// and the key stays, through the handle: its subkeys go if it may enumerate
// them, then its values if it may also query them and, when there are any,
// set them. A handle that lacks the later rights, or a denied key met on the
// way, fails with 5 after what came before went, as the operation is a walk
// over the tree, not one step.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    Guard guard(g_registry.lock);
    if (const LSTATUS status = BeginCall(PLATFORM_REG_DELETE_TREE, hKey, lpSubKey)) {
        return status;
    }
    Slot* slot;
    Key* base;
    if (const LSTATUS status = PathBase(hKey, lpSubKey, &slot, &base)) {
        return status;
    }
    if (!IsEmptyText(lpSubKey)) {
        Key* key = FindKey(base, lpSubKey);
        if (key == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        return DeleteTreeWalk(key, true);
    }
    if (!HasAccess(slot, KEY_ENUMERATE_SUB_KEYS)) {
        return ERROR_ACCESS_DENIED;
    }
    if (const LSTATUS status = DeleteTreeWalk(base, false)) {
        return status;
    }
    if (!HasAccess(slot, KEY_QUERY_VALUE) ||
        (!base->values.empty() && !HasAccess(slot, KEY_SET_VALUE))) {
        return ERROR_ACCESS_DENIED;
    }
    RemoveAllValues(base);
    return ERROR_SUCCESS;
}

}  // extern "C"
