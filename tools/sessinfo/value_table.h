// The tool's table of a session record's values: for each, its name, kind,
// the store's accessors and the description the policy template gives it,
// in catalogue order.
#ifndef TOOLS_SESSINFO_VALUE_TABLE_H
#define TOOLS_SESSINFO_VALUE_TABLE_H

#include "session_store/session_info.h"

#include <string>
#include <string_view>
#include <vector>

namespace sessinfo {

enum class ValueKind { String, MultiString, Number, Flag };

struct SessionValue {
    const char* name;
    ValueKind kind;
    // Strings and multi-strings.
    DWORD (*getAlloc)(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
    DWORD (*setString)(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);
    // Numbers and flags.
    DWORD (*getWord)(DWORD sessionId, DWORD* pValue, DWORD* pSource);
    DWORD (*setWord)(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);
    const char* displayName;
    const char* meaning;
};

const std::vector<SessionValue>& SessionValues();
const char* KindName(ValueKind kind);
// Compared without case; NULL for an unknown name.
const SessionValue* FindSessionValue(std::string_view name);
// The catalogue names nearest to name (by edit distance, without case).
std::vector<std::string> ClosestValueNames(std::string_view name, size_t count);

}  // namespace sessinfo

#endif  // TOOLS_SESSINFO_VALUE_TABLE_H
