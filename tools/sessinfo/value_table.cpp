// The tool's table of the record's values, expanded from the store's list;
// the descriptions come from the list the policy template is made from.
#include "tools/sessinfo/value_table.h"

#include "session_store/session_values.h"

#include <algorithm>
#include <cctype>

namespace sessinfo {

namespace {

// The descriptions are filled in below, from their own list.
#define STRING_ROW(Name)                                                                  \
    {#Name, ValueKind::String, SessionInfo_Get##Name##Alloc, SessionInfo_Set##Name, nullptr, \
     nullptr, nullptr, nullptr},
// Takes the same pair of accessors as a string row; only the kind tells the two apart. The fields
// are filled by position, so the nulls must follow the member order of SessionValue.
#define MULTI_STRING_ROW(Name)                                                              \
    {#Name, ValueKind::MultiString, SessionInfo_Get##Name##Alloc, SessionInfo_Set##Name,     \
     nullptr, nullptr, nullptr, nullptr},
// Fills the word accessors and leaves the string ones null, which is how RunWrite decides which
// setter to call. Default is accepted because the list passes it, but the row does not use it.
#define NUMBER_ROW(Name, Default)                                                            \
    {#Name, ValueKind::Number, nullptr, nullptr, SessionInfo_Get##Name, SessionInfo_Set##Name, \
     nullptr, nullptr},
#define FLAG_ROW(Name, Default)                                                            \
    {#Name, ValueKind::Flag, nullptr, nullptr, SessionInfo_Get##Name, SessionInfo_Set##Name, \
     nullptr, nullptr},

const std::vector<SessionValue> kRows = {
    SESSION_VALUE_LIST(STRING_ROW, MULTI_STRING_ROW, NUMBER_ROW, FLAG_ROW)};

#undef STRING_ROW
#undef MULTI_STRING_ROW
#undef NUMBER_ROW
#undef FLAG_ROW

struct Description {
    const char* displayName;
    const char* meaning;
};

// Name is dropped, so a description is tied to its value by position alone.
#define DESCRIPTION_ROW(Name, displayName, meaning) {displayName, meaning},
const Description kDescriptions[] = {SESSION_VALUE_DESCRIPTIONS(DESCRIPTION_ROW)};
#undef DESCRIPTION_ROW

// Both lists follow the catalogue's order (checked where the store is built).
std::vector<SessionValue> Described(std::vector<SessionValue> values)
{
    // The same index is used for both lists, so kDescriptions needs at least as many rows as
    // values has; a shorter one would be read past its end.
    for (size_t i = 0; i < values.size(); ++i) {
        values[i].displayName = kDescriptions[i].displayName;
        values[i].meaning = kDescriptions[i].meaning;
    }
    return values;
}

// Must stay below kRows and kDescriptions: objects in one source file are initialized in the order
// of their definitions, and this one reads both.
const std::vector<SessionValue> kValues = Described(kRows);

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which bytes above 127 can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Counts the fewest insertions, deletions and replacements, keeping only one row of the usual
// table. For "ab" and "b" the row goes from 0 1 to 1 1 and then to 2 1, so the distance is 1.
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The value from the previous row is kept before it is overwritten, as the next column
            // needs it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const std::vector<SessionValue>& SessionValues()
{
    return kValues;
}

const char* KindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::String: return "string";
    case ValueKind::MultiString: return "multi-string";
    case ValueKind::Number: return "number";
    case ValueKind::Flag: return "flag";
    }
    return "?";
}

const SessionValue* FindSessionValue(std::string_view name)
{
    // An import looks up every value of its file: compared in place, without
    // a lowered copy of either name (or even the table name's length).
    const auto lowerAscii = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const SessionValue& value : kValues) {
        const char* candidate = value.name;
        size_t i = 0;
        while (i < name.size() && candidate[i] != '\0' &&
               lowerAscii(candidate[i]) == lowerAscii(name[i])) {
            ++i;
        }
        if (i == name.size() && candidate[i] == '\0') {
            return &value;
        }
    }
    return nullptr;
}

std::vector<std::string> ClosestValueNames(std::string_view name, size_t count)
{
    const std::string wanted = Lower(name);
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const SessionValue& value : kValues) {
        ranked.emplace_back(EditDistance(wanted, Lower(value.name)), value.name);
    }
    // The stable sort leaves names at equal distance in catalogue order, so the suggestions are
    // repeatable.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < count && i < ranked.size(); ++i) {
        names.push_back(ranked[i].second);
    }
    return names;
}

}  // namespace sessinfo
