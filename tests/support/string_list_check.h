// The one check of a string list block (SettingStringList), for the
// GoogleTest suites and the libFuzzer harnesses alike: it returns what is
// wrong rather than failing a test itself.
#ifndef TESTS_SUPPORT_STRING_LIST_CHECK_H
#define TESTS_SUPPORT_STRING_LIST_CHECK_H

#include <stddef.h>

#include <string>
#include <vector>

#include "session_store/session_info.h"

// The strings a list holds for the multi-string bytes multi: those before
// the first empty one, the last one ended by the end of the bytes if they
// cut it off (an odd last byte stands as a unit of its own).
std::vector<std::basic_string<WCHAR>> ListedStrings(const std::vector<BYTE>& multi);

// "" when the block of cbBlock bytes is laid out as a list must be: the
// count, the pointers right after it, then the characters, each pointer at a
// non-empty string that follows the one before, terminated inside the block,
// and 16 zero bytes at the end. Otherwise the first fault found.
std::string StringListFault(const void* block, size_t cbBlock);

// The same for the list built from multi, exactly: a block of the count,
// the pointers, a copy of multi and 16 zero bytes, holding ListedStrings.
std::string StringListFault(const void* block, const std::vector<BYTE>& multi);

#endif  // TESTS_SUPPORT_STRING_LIST_CHECK_H
