// Case folding for key and value names. Windows compares names through its
// upper-case table; this covers the scripts names are written in in practice,
// one unit for one unit (so "ß" stays itself, as it does there).
#include "platform/standin/standin_internal.h"

namespace standin {

namespace {

// Blocks where an upper-case letter at an even code is followed by its lower
// case at the next odd code.
bool InEvenUpperPairs(unsigned c)
{
    return (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
           (c >= 0x14A && c <= 0x177) || (c >= 0x3D8 && c <= 0x3EF) ||
           (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
           (c >= 0x4D0 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1E95) ||
           (c >= 0x1EA0 && c <= 0x1EFF);
}

// The same with the upper case at the odd code.
bool InOddUpperPairs(unsigned c)
{
    return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) ||
           (c >= 0x4C1 && c <= 0x4CE);
}

}  // namespace

WCHAR FoldNonAsciiUnit(WCHAR unit)
{
    const unsigned c = unit;
    if (c < 0x100) {
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
            return static_cast<WCHAR>(c - 0x20);
        }
        if (c == 0xFF) {
            return 0x178;
        }
        if (c == 0xB5) {
            return 0x39C;  // micro sign folds with Greek mu
        }
        return unit;
    }
    if (InEvenUpperPairs(c)) {
        return static_cast<WCHAR>(c & ~1u);
    }
    if (InOddUpperPairs(c)) {
        return (c & 1u) ? unit : static_cast<WCHAR>(c - 1);
    }
    if (c >= 0x3B1 && c <= 0x3CB) {
        // Final sigma meets the other two sigmas.
        return c == 0x3C2 ? static_cast<WCHAR>(0x3A3) : static_cast<WCHAR>(c - 0x20);
    }
    if (c == 0x3AC) {
        return 0x386;
    }
    if (c >= 0x3AD && c <= 0x3AF) {
        return static_cast<WCHAR>(c - 0x25);
    }
    if (c == 0x3CC) {
        return 0x38C;
    }
    if (c == 0x3CD || c == 0x3CE) {
        return static_cast<WCHAR>(c - 0x3F);
    }
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<WCHAR>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<WCHAR>(c - 0x50);
    }
    if (c == 0x4CF) {
        return 0x4C0;
    }
    if (c >= 0x561 && c <= 0x586) {
        return static_cast<WCHAR>(c - 0x30);
    }
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return static_cast<WCHAR>(c - 0x20);
    }
    return unit;
}

}  // namespace standin
