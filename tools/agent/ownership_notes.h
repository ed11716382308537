// The agent's ownership notes, and the key paths and value reads that the
// records and the notes share.
//
// Below AGENT_OWNERSHIP_ROOT the agent keeps one key per session (named by
// the session text, as the record is) holding a copy of every record value
// it wrote, with the same name, type and data. A value is the agent's while
// the record holds exactly that copy.
#ifndef TOOLS_AGENT_OWNERSHIP_NOTES_H
#define TOOLS_AGENT_OWNERSHIP_NOTES_H

#include "platform/win32.h"
#include "session_store/session_info.h"
#include "tools/agent/session_mapping.h"
#include "tools/regfile/regfile.h"

#include <cstring>
#include <vector>

#define AGENT_OWNERSHIP_ROOT TEXT("Software\\Tolvane\\Agent\\Sessions")
#define AGENT_OWNERSHIP_PARENT TEXT("Software\\Tolvane\\Agent")

namespace agent {

extern const REGSAM kReadAccess;
extern const REGSAM kWriteAccess;

// A value's type and bytes, as read from a key or to be written to one. A
// value as long as the longest the agent writes (its longest text and the
// NUL) keeps its bytes in room, so that reading or setting one allocates
// nothing; a longer value, which can only be another writer's, keeps them in
// longer. Bytes() is where they are.
struct StoredValue {
    bool present = false;
    DWORD type = REG_NONE;
    DWORD size = 0;  // bytes
    BYTE room[(kMaxAnswerUnits + 1) * sizeof(WCHAR)];
    std::vector<BYTE> longer;

    const BYTE* Bytes() const { return size <= sizeof(room) ? room : longer.data(); }
    void Assign(const BYTE* bytes, DWORD count)
    {
        size = count;
        if (count <= sizeof(room)) {
            memcpy(room, bytes, count);
        } else {
            longer.assign(bytes, bytes + count);
        }
    }
    bool operator==(const StoredValue& other) const
    {
        return present == other.present &&
               (!present || (type == other.type && size == other.size &&
                             memcmp(Bytes(), other.Bytes(), size) == 0));
    }
    bool operator!=(const StoredValue& other) const { return !(*this == other); }
};

// One value of an open key; a NULL key has no values. An absent value is a
// success with present false. A value that fits the room takes one query
// into it; a longer one is read again with regfile::ReadValue. Here, so that
// a refresh's two reads of each value are inlined.
inline DWORD ReadStored(HKEY key, LPCWSTR name, StoredValue* value)
{
    DWORD cbData = sizeof(value->room);
    DWORD type = REG_NONE;
    DWORD status = ERROR_FILE_NOT_FOUND;  // a NULL key has no values
    if (key != NULL) {
        status =
            static_cast<DWORD>(RegQueryValueExW(key, name, NULL, &type, value->room, &cbData));
    }
    if (status == ERROR_SUCCESS) {
        value->present = true;
        value->type = type;
        value->size = cbData;
        return ERROR_SUCCESS;
    }
    if (status == ERROR_MORE_DATA) {
        status = regfile::ReadValue(key, name, &value->present, &value->type, &value->longer);
        if (status == ERROR_SUCCESS && value->present) {
            value->size = static_cast<DWORD>(value->longer.size());
            if (value->size <= sizeof(value->room) && value->size != 0) {
                // Shortened since the first query: its bytes go where
                // Bytes() finds them.
                memcpy(value->room, value->longer.data(), value->size);
            }
            return ERROR_SUCCESS;
        }
    }
    value->present = false;
    value->type = REG_NONE;
    value->size = 0;
    return status == ERROR_FILE_NOT_FOUND ? static_cast<DWORD>(ERROR_SUCCESS) : status;
}

// A key path below HKEY_LOCAL_MACHINE, composed by the store's path builder
// in a buffer of its own size (so cut as the store cuts its paths).
struct KeyPathBuffer {
    WCHAR text[KEY_PATH_CCH];
    const WCHAR* c_str() const { return text; }
};

KeyPathBuffer RecordKeyPath(DWORD sessionId);   // the record's Connection key
KeyPathBuffer SessionKeyPath(DWORD sessionId);  // the session's key, above its scopes
KeyPathBuffer NoteKeyPath(DWORD sessionId);     // the session's note

// The note's copy of a value: set, or deleted (absent is a success).
DWORD SetNote(HKEY note, LPCWSTR name, const StoredValue& data);
DWORD DeleteNote(HKEY note, LPCWSTR name);

// The marker a note holds when the agent's first write created the record's
// key, so that the removal takes the key away again once it is empty.
extern const char kRecordKeyCreatedName[];
bool RecordKeyCreated(HKEY note);
// The same, with the registry's error when the marker cannot be read.
DWORD ReadRecordKeyCreated(HKEY note, bool* created);
DWORD MarkRecordKeyCreated(HKEY note);

// The sessions that have a note below the open root, in the registry's
// order; key names that are not a session text, and "-1", are left out. The
// enumeration's error, with the sessions listed before it.
DWORD ListNotedSessions(HKEY root, std::vector<DWORD>* sessions);

}  // namespace agent

#endif  // TOOLS_AGENT_OWNERSHIP_NOTES_H
