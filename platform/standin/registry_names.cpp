// Comparing key and value names, and the components of a key path.
#include "platform/standin/registry_internal.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace standin {

namespace {

// The unit each unit compares as: folded by the measured folding, then
// placed by the measured order. Two units name alike exactly when they
// compare alike: the order gives each set of units that name alike a unit
// of its own.
const std::vector<WCHAR>& CompareUnits()
{
    static const std::vector<WCHAR> kUnits = [] {
        std::vector<WCHAR> order(0x10000);
        for (size_t u = 0; u < order.size(); ++u) {
            order[u] = static_cast<WCHAR>(u);
        }
        for (size_t i = 0; i < kSortUnitCount; ++i) {
            order[kSortUnits[i][0]] = kSortUnits[i][1];
        }
        std::vector<WCHAR> units(0x10000);
        for (size_t u = 0; u < units.size(); ++u) {
            const unsigned row = kFoldPageOf[u >> 8];
            const WCHAR folded = row == 0 ? static_cast<WCHAR>(u) : kFoldPages[row - 1][u & 0xFF];
            units[u] = order[folded];
        }
        return units;
    }();
    return kUnits;
}

}  // namespace

int CompareNames(const WCHAR* a, size_t aLength, const WCHAR* b, size_t bLength)
{
    const WCHAR* units = CompareUnits().data();
    const size_t common = aLength < bLength ? aLength : bLength;
    // Two names met in a lookup mostly share their units, and a unit always
    // compares alike with itself: a run of the same units is passed over
    // four at a time, and only the units that differ go through the table.
    size_t i = 0;
    for (; i + 4 <= common; i += 4) {
        uint64_t x;
        uint64_t y;
        memcpy(&x, a + i, sizeof(x));
        memcpy(&y, b + i, sizeof(y));
        if (x != y) {
            break;
        }
    }
    for (; i < common; ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        const WCHAR x = units[a[i]];
        const WCHAR y = units[b[i]];
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

bool IsEmptyText(const WCHAR* text)
{
    return text == nullptr || text[0] == 0;
}

const WCHAR* TextOrEmpty(const WCHAR* text)
{
    return text != nullptr ? text : u"";
}

bool NextComponent(const WCHAR*& cursor, Component* component)
{
    while (*cursor == kSeparator) {
        ++cursor;
    }
    if (*cursor == 0) {
        return false;
    }
    component->text = cursor;
    while (*cursor != 0 && *cursor != kSeparator) {
        ++cursor;
    }
    component->length = static_cast<size_t>(cursor - component->text);
    return true;
}

LSTATUS CheckPath(const WCHAR* path)
{
    const WCHAR* cursor = TextOrEmpty(path);
    if (*cursor == kSeparator) {
        return ERROR_BAD_PATHNAME;
    }
    Component component;
    while (NextComponent(cursor, &component)) {
        if (component.length > kMaxKeyNameCch) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace standin
