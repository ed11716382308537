// Key and value names: their length, their folded form and hash, and the
// components of a key path.
#include "platform/standin/registry_internal.h"

namespace standin {

std::u16string Folded(const WCHAR* text, size_t length)
{
    std::u16string folded(text, length);
    for (WCHAR& unit : folded) {
        unit = FoldUnit(unit);
    }
    return folded;
}

bool SameName(const std::u16string& folded, const WCHAR* text, size_t length)
{
    if (folded.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (FoldUnit(text[i]) != folded[i]) {
            return false;
        }
    }
    return true;
}

bool IsEmptyText(const WCHAR* text)
{
    return text == nullptr || text[0] == 0;
}

const WCHAR* PathOrEmpty(const WCHAR* path)
{
    return path != nullptr ? path : u"";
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

LSTATUS CheckComponentLengths(const WCHAR* path)
{
    const WCHAR* cursor = PathOrEmpty(path);
    Component component;
    while (NextComponent(cursor, &component)) {
        if (component.length > kMaxKeyNameCch) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS CheckPath(const WCHAR* path)
{
    if (path != nullptr && *path == kSeparator) {
        return ERROR_BAD_PATHNAME;
    }
    return CheckComponentLengths(path);
}

bool NextFoldedComponent(const WCHAR*& cursor, Component* component, FoldedComponent* folded)
{
    const WCHAR* text = cursor;
    while (*text == kSeparator) {
        ++text;
    }
    if (*text == 0) {
        cursor = text;
        return false;
    }
    const WCHAR* const start = text;
    size_t length = 0;
    for (;; ++text) {
        const WCHAR unit = NameUnit(*text);
        if (unit == 0) {
            break;
        }
        if (length == kMaxKeyNameCch) {
            while (*text != 0 && *text != kSeparator) {
                ++text;
            }
            cursor = text;
            component->text = start;
            component->length = static_cast<size_t>(text - start);
            folded->length = kMaxKeyNameCch + 1;
            return true;
        }
        folded->units[length++] = unit;
    }
    cursor = text;
    component->text = start;
    component->length = length;
    folded->length = length;
    return true;
}

uint32_t ComponentHash(const FoldedComponent& folded)
{
    uint32_t hash = kHashSeed;
    for (size_t i = 0; i < folded.length; ++i) {
        hash = HashStep(hash, folded.units[i]);
    }
    return HashFinish(hash);
}

bool FoldValueName(const WCHAR* name, FoldedValueName* folded)
{
    const WCHAR* text = PathOrEmpty(name);
    uint32_t hash = kHashSeed;
    size_t length = 0;
    for (; text[length] != 0; ++length) {
        if (length == kMaxValueNameCch) {
            return false;
        }
        const WCHAR unit = FoldUnit(text[length]);
        if (length < kShortValueNameCch) {
            folded->units[length] = unit;
        }
        hash = HashStep(hash, unit);
    }
    folded->text = text;
    folded->length = length;
    folded->hash = HashFinish(hash);
    return true;
}

bool SameValueName(const std::u16string& stored, const FoldedValueName& name)
{
    return name.length > kShortValueNameCch ? SameName(stored, name.text, name.length)
                                            : SameFoldedUnits(stored, name.units, name.length);
}

}  // namespace standin
