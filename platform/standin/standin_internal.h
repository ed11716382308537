// Pieces shared by the stand-in's services inside the tolvane_platform
// library; nothing here is exported.
#ifndef PLATFORM_STANDIN_STANDIN_INTERNAL_H
#define PLATFORM_STANDIN_STANDIN_INTERNAL_H

#include "platform/win32.h"

namespace standin {

// The unit that names compare by: upper case for Latin (ASCII, Latin-1,
// Extended-A and Additional), Greek, Cyrillic, Armenian and full-width Latin;
// every other unit stands for itself. Names are mostly ASCII, so that case
// stays inline.
WCHAR FoldNonAsciiUnit(WCHAR c);

inline WCHAR FoldUnit(WCHAR c)
{
    if (c < 0x80) {
        return static_cast<unsigned>(c - u'a') < 26u ? static_cast<WCHAR>(c - 0x20) : c;
    }
    return FoldNonAsciiUnit(c);
}

// Run by PlatformTest_Reset once the registry is known to be idle.
void ResetTokenState();
void ResetHeapState();

}  // namespace standin

#endif  // PLATFORM_STANDIN_STANDIN_INTERNAL_H
