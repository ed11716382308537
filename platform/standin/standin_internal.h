// Pieces shared by the stand-in's services inside the tolvane_platform
// library; nothing here is exported.
#ifndef PLATFORM_STANDIN_STANDIN_INTERNAL_H
#define PLATFORM_STANDIN_STANDIN_INTERNAL_H

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>

namespace standin {

// The registry's case folding, measured (case_fold_table.cpp): the unit that
// names compare by is the lowest unit that names alike, one unit for one unit.
extern const uint8_t kFoldPageOf[256];
extern const WCHAR kFoldPages[][256];

// The registry's order of names, measured (case_order_table.cpp): the unit
// each folded unit sorts as, where it is not the folded unit itself.
extern const WCHAR kSortUnits[][2];
extern const size_t kSortUnitCount;

// Run by PlatformTest_Reset once the registry is known to be idle.
void ResetTokenState();
void ResetHeapState();
void ResetSessionState();

}  // namespace standin

#endif  // PLATFORM_STANDIN_STANDIN_INTERNAL_H
