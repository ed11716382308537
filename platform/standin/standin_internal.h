// Pieces shared by the stand-in's services inside the tolvane_platform
// library; nothing here is exported.
#ifndef PLATFORM_STANDIN_STANDIN_INTERNAL_H
#define PLATFORM_STANDIN_STANDIN_INTERNAL_H

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>

// The stand-in's per-thread state, in the initial-exec TLS model: every
// call looks some of it up, and a look-up through the dynamic TLS resolver
// costs as much as the rest of a lock. The few words it takes come out of the
// static TLS that every process keeps spare for libraries loaded later.
#define STANDIN_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local

namespace standin {

// The registry's case folding, measured (case_fold_table.cpp): the unit that
// names compare by is the lowest unit that names alike, one unit for one unit.
extern const uint8_t kFoldPageOf[256];
extern const WCHAR kFoldPages[][256];

// The registry's order of names, measured (case_order_table.cpp): the unit
// each folded unit sorts as, where it is not the folded unit itself.
extern const WCHAR kSortUnits[][2];
extern const size_t kSortUnitCount;

// Names are mostly ASCII, so that case needs no table.
inline WCHAR FoldUnit(WCHAR c)
{
    if (c < 0x80) {
        return static_cast<unsigned>(c - u'a') < 26u ? static_cast<WCHAR>(c - 0x20) : c;
    }
    const unsigned row = kFoldPageOf[c >> 8];
    return row == 0 ? c : kFoldPages[row - 1][c & 0xFF];
}

// Run by PlatformTest_Reset once the registry is known to be idle.
void ResetTokenState();
void ResetHeapState();
void ResetSessionState();

}  // namespace standin

#endif  // PLATFORM_STANDIN_STANDIN_INTERNAL_H
