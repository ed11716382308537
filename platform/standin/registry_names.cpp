// Key and value names: their length, their folded form and hash, and the
// components of a key path.
#include "platform/standin/registry_internal.h"

namespace standin {

uint32_t FoldedHash(const WCHAR* text, size_t length)
{
    uint32_t hash = kHashSeed;
    for (size_t i = 0; i < length; ++i) {
        hash = HashStep(hash, FoldUnit(text[i]));
    }
    return HashFinish(hash);
}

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

size_t TextLength(const WCHAR* text)
{
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != 0) {
            ++length;
        }
    }
    return length;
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
    while (*cursor == kSeparator) {
        ++cursor;
    }
    if (*cursor == 0) {
        return false;
    }
    component->text = cursor;
    uint32_t hash = kHashSeed;
    size_t length = 0;
    for (; *cursor != 0 && *cursor != kSeparator; ++cursor) {
        if (length == kMaxKeyNameCch) {
            while (*cursor != 0 && *cursor != kSeparator) {
                ++cursor;
            }
            component->length = static_cast<size_t>(cursor - component->text);
            folded->length = kMaxKeyNameCch + 1;
            folded->hash = 0;
            return true;
        }
        const WCHAR unit = FoldUnit(*cursor);
        folded->units[length++] = unit;
        hash = HashStep(hash, unit);
    }
    component->length = length;
    folded->length = length;
    folded->hash = HashFinish(hash);
    return true;
}

}  // namespace standin
