// Helpers shared by the engines of the store; not part of its interface.
#ifndef SESSION_STORE_STORE_INTERNAL_H
#define SESSION_STORE_STORE_INTERNAL_H

#include "session_store/session_info.h"

// Access masks of every registry access: the 64-bit view, always.
#define SETTING_READ_ACCESS (KEY_READ | KEY_WOW64_64KEY)
#define SETTING_WRITE_ACCESS (KEY_ALL_ACCESS | KEY_WOW64_64KEY)

// TRUE for the four key scopes; every other value has no key path.
BOOL IsKeyScope(DWORD scope);

// Builds the primary key path into keyPath. FALSE when there is none to read:
// an unknown scope, or a session that cannot be resolved.
BOOL BuildPrimaryKeyPath(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                         LPCWSTR defaultsRoot, WCHAR* keyPath);

// The defaults path of every getter: defaultsRoot (or the fixed one), a
// separator and subkey, whatever the scope; cut after 259 units.
void BuildDefaultsKeyPath(LPCWSTR defaultsRoot, LPCWSTR subkey, WCHAR* keyPath);

// The last error left by a platform call that failed; ERROR_INTERNAL_ERROR
// when it left none, so that a failure never reads as success.
DWORD LastErrorOfFailedCall(void);

inline void SetValueSource(DWORD* pSource, DWORD source)
{
    if (pSource != NULL) {
        *pSource = source;
    }
}

// The UTF-16 unit at byte offset (below cbData) of a string of cbData bytes.
// An odd count's last byte stands as a unit whose high byte is 0, so nothing
// beyond cbData is read.
inline WCHAR StringUnitAt(const BYTE* bytes, DWORD cbData, DWORD offset)
{
    WCHAR unit = bytes[offset];
    if (offset + 1 < cbData) {
        unit = static_cast<WCHAR>(unit | (bytes[offset + 1] << 8));
    }
    return unit;
}

// Terminator repair of a string read from the registry, shared by the buffer
// and the allocating read. cbRead bytes lie at data. StringSizeAfterRepair
// gives the bytes the string occupies once terminated: cbRead rounded up to
// whole units, plus one NUL unit when none lies within them (at most
// cbRead + 3, hence 64 bits). RepairStringTerminator writes the missing high
// byte and the NUL unit; data must hold cbRepaired bytes.
unsigned long long StringSizeAfterRepair(const void* data, DWORD cbRead);
void RepairStringTerminator(void* data, DWORD cbRead, DWORD cbRepaired);

#endif  // SESSION_STORE_STORE_INTERNAL_H
