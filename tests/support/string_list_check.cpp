/*
 * Checks a string list block against the layout rules and against the multi-string it was built
 * from. ListedStrings is an independent reading of the bytes that gives the expected strings. The
 * overload taking the multi-string compares the count, works out the block's exact size from it,
 * has the other overload check the layout, and only then compares characters. That order matters:
 * each step relies on what the one before has established.
 */
#include "tests/support/string_list_check.h"

#include <string.h>

namespace {

const size_t kZeroTail = 16;

size_t HeaderBytes(size_t count)
{
    return offsetof(SettingStringList, strings) + count * sizeof(WCHAR*);
}

}  // namespace

std::vector<std::basic_string<WCHAR>> ListedStrings(const std::vector<BYTE>& multi)
{
    std::vector<std::basic_string<WCHAR>> strings;
    size_t offset = 0;
    while (offset < multi.size()) {
        std::basic_string<WCHAR> text;
        // The offset may step past the end, hence the comparisons with <. For 61 00 00 00 62 the
        // first string is "a"; the lone 62 then becomes the unit 0062 and gives "b".
        for (; offset < multi.size(); offset += 2) {
            WCHAR unit = multi[offset];
            if (offset + 1 < multi.size()) {
                unit = static_cast<WCHAR>(unit | (multi[offset + 1] << 8));
            }
            if (unit == 0) {
                break;
            }
            text.push_back(unit);
        }
        // An empty string ends the list wherever it stands, and bytes behind it are not looked at.
        if (text.empty()) {
            break;
        }
        strings.push_back(text);
        offset += 2;
    }
    return strings;
}

std::string StringListFault(const void* block, size_t cbBlock)
{
    const SettingStringList* list = static_cast<const SettingStringList*>(block);
    const BYTE* begin = static_cast<const BYTE*>(block);
    const BYTE* end = begin + cbBlock;
    // Bounding the count by the block size first keeps the multiplication in HeaderBytes from
    // wrapping for a garbage count.
    if (cbBlock < HeaderBytes(0) + kZeroTail || list->count > cbBlock / sizeof(WCHAR*) ||
        HeaderBytes(list->count) + kZeroTail > cbBlock) {
        return "the block is too small for its count of " + std::to_string(list->count);
    }
    const BYTE* next = begin + HeaderBytes(list->count);
    for (DWORD i = 0; i < list->count; ++i) {
        const BYTE* string = reinterpret_cast<const BYTE*>(list->strings[i]);
        // Exact adjacency also proves the pointer lies in the block before it is followed, since
        // next never passes end.
        if (string != next) {
            return "string " + std::to_string(i) + " does not follow the one before it";
        }
        const BYTE* unit = string;
        // Searches up to end, zero tail included: a multi-string cut off after 61 00 gets its
        // terminator from the tail.
        while (unit + 1 < end && (unit[0] != 0 || unit[1] != 0)) {
            unit += 2;
        }
        if (unit + 1 >= end) {
            return "string " + std::to_string(i) + " is not terminated inside the block";
        }
        if (unit == string) {
            return "string " + std::to_string(i) + " is empty";
        }
        next = unit + 2;
    }
    for (const BYTE* tail = end - kZeroTail; tail < end; ++tail) {
        if (*tail != 0) {
            return "the block does not end in 16 zero bytes";
        }
    }
    return "";
}

std::string StringListFault(const void* block, const std::vector<BYTE>& multi)
{
    const std::vector<std::basic_string<WCHAR>> expected = ListedStrings(multi);
    const SettingStringList* list = static_cast<const SettingStringList*>(block);
    // Has to come first, because the size computed below holds only for a block with the expected
    // number of pointers.
    if (list->count != expected.size()) {
        return "count " + std::to_string(list->count) + ", expected " +
               std::to_string(expected.size());
    }
    const size_t header = HeaderBytes(expected.size());
    const std::string fault = StringListFault(block, header + multi.size() + kZeroTail);
    if (!fault.empty()) {
        return fault;
    }
    const BYTE* characters = static_cast<const BYTE*>(block) + header;
    // Skipped for an empty multi-string, whose data pointer may be NULL.
    if (!multi.empty() && memcmp(characters, multi.data(), multi.size()) != 0) {
        return "the characters are not a copy of the multi-string";
    }
    for (DWORD i = 0; i < list->count; ++i) {
        // Reading up to the terminator stays inside the block because the layout check has found
        // one for each string.
        if (std::basic_string<WCHAR>(list->strings[i]) != expected[i]) {
            return "string " + std::to_string(i) + " differs";
        }
    }
    return "";
}
