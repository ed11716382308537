// Bounded copy, append and length: what lands in the buffer, what is left
// untouched, and what each call answers.
#include <memory>
#include <string>
#include <vector>

#include "support/store_test.h"

namespace {

const WCHAR F = 0xCCCC;  // a unit the call must not have written
typedef std::vector<WCHAR> Units;

// Writes one character per unit, so that whole buffers compare and print as text: {'a', 'b', 0, F,
// F, F} becomes "ab0~~~". The cast keeps only the low byte and a NUL looks like the digit 0, so
// rows should use plain letters.
std::string Show(const Units& units)
{
    std::string text;
    for (WCHAR unit : units) {
        text += unit == F ? std::string("~") : unit == 0 ? std::string("0") : std::string(1, static_cast<char>(unit));
    }
    return text;
}

// Copies start with its NUL into six sentinel units and stops there: "ab" gives a, b, 0, F, F, F.
// NULL leaves six sentinels; a text of six or more units would end up without a terminator.
Units Buffer(LPCWSTR start)
{
    Units units(6, F);
    for (size_t i = 0; start != NULL && i < 6; ++i) {
        units[i] = start[i];
        if (start[i] == 0) {
            break;
        }
    }
    return units;
}

class PlatformBoundedStringTest : public StoreTest {};

enum Operation { CCH_COPY, CCH_CAT, CB_COPY };

struct WriteCase {
    const char* name;
    Operation operation;
    LPCWSTR initial;  // NULL: a buffer of sentinels
    size_t size;      // units for Cch, bytes for Cb
    LPCWSTR source;
    HRESULT expected;
    // Must list all six units, since the whole buffer is compared, including what lies beyond
    // size.
    Units expectedBuffer;
};

TEST_F(PlatformBoundedStringTest, CopyAndAppendCutAndTerminate)
{
    // One unit above the largest count accepted. The real buffer still has six units, so these
    // rows depend on the call refusing the size before it writes.
    const size_t tooLarge = static_cast<size_t>(STRSAFE_MAX_CCH) + 1;
    // The size counts the terminator: "abc" needs 4 units, and with 3 it is cut to "ab" and a NUL.
    // In "append to unterminated" the NUL of "ab" is at index 2, outside a size of 2, so the call
    // finds no end to append to. Byte sizes round down to whole units: 7 bytes hold 3 units, and 1
    // byte holds none, which is refused like 0.
    const WriteCase cases[] = {
        {"copy fits", CCH_COPY, NULL, 6, TEXT("abc"), S_OK, {'a', 'b', 'c', 0, F, F}},
        {"copy fits exactly", CCH_COPY, NULL, 4, TEXT("abc"), S_OK, {'a', 'b', 'c', 0, F, F}},
        {"copy cut", CCH_COPY, NULL, 3, TEXT("abc"), STRSAFE_E_INSUFFICIENT_BUFFER, {'a', 'b', 0, F, F, F}},
        {"copy into one unit", CCH_COPY, NULL, 1, TEXT("abc"), STRSAFE_E_INSUFFICIENT_BUFFER, {0, F, F, F, F, F}},
        {"copy of empty", CCH_COPY, NULL, 6, TEXT(""), S_OK, {0, F, F, F, F, F}},
        {"copy, no room", CCH_COPY, NULL, 0, TEXT("abc"), STRSAFE_E_INVALID_PARAMETER, {F, F, F, F, F, F}},
        {"copy, size too large", CCH_COPY, NULL, tooLarge, TEXT("abc"), STRSAFE_E_INVALID_PARAMETER, {F, F, F, F, F, F}},
        {"append fits", CCH_CAT, TEXT("ab"), 6, TEXT("cd"), S_OK, {'a', 'b', 'c', 'd', 0, F}},
        {"append cut", CCH_CAT, TEXT("ab"), 4, TEXT("cd"), STRSAFE_E_INSUFFICIENT_BUFFER, {'a', 'b', 'c', 0, F, F}},
        {"append to a full buffer", CCH_CAT, TEXT("ab"), 3, TEXT("cd"), STRSAFE_E_INSUFFICIENT_BUFFER, {'a', 'b', 0, F, F, F}},
        {"append of empty", CCH_CAT, TEXT("ab"), 3, TEXT(""), S_OK, {'a', 'b', 0, F, F, F}},
        {"append to unterminated", CCH_CAT, TEXT("ab"), 2, TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, {'a', 'b', 0, F, F, F}},
        {"append, no room", CCH_CAT, TEXT("ab"), 0, TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, {'a', 'b', 0, F, F, F}},
        {"append, size too large", CCH_CAT, TEXT("ab"), tooLarge, TEXT("cd"), STRSAFE_E_INVALID_PARAMETER, {'a', 'b', 0, F, F, F}},
        {"byte copy fits", CB_COPY, NULL, 8, TEXT("abc"), S_OK, {'a', 'b', 'c', 0, F, F}},
        {"byte copy, odd size", CB_COPY, NULL, 7, TEXT("abc"), STRSAFE_E_INSUFFICIENT_BUFFER, {'a', 'b', 0, F, F, F}},
        {"byte copy, 2 bytes", CB_COPY, NULL, 2, TEXT("abc"), STRSAFE_E_INSUFFICIENT_BUFFER, {0, F, F, F, F, F}},
        {"byte copy, 1 byte", CB_COPY, NULL, 1, TEXT("abc"), STRSAFE_E_INVALID_PARAMETER, {F, F, F, F, F, F}},
        {"byte copy, 0 bytes", CB_COPY, NULL, 0, TEXT("abc"), STRSAFE_E_INVALID_PARAMETER, {F, F, F, F, F, F}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Units buffer = Buffer(c.initial);
        // No row expects this value, so a result that was never assigned fails the comparison.
        HRESULT hr = 0x12345678;
        switch (c.operation) {
        case CCH_COPY:
            hr = StringCchCopyW(buffer.data(), c.size, c.source);
            break;
        case CCH_CAT:
            hr = StringCchCatW(buffer.data(), c.size, c.source);
            break;
        case CB_COPY:
            hr = StringCbCopyW(buffer.data(), c.size, c.source);
            break;
        }
        EXPECT_EQ(c.expected, hr);
        EXPECT_EQ(Show(c.expectedBuffer), Show(buffer));
    }
}

struct LengthCase {
    const char* name;
    LPCWSTR text;
    size_t cbMax;
    HRESULT expected;
    size_t expectedLength;
};

TEST_F(PlatformBoundedStringTest, LengthLooksOnlyWithinItsBound)
{
    // Bound and length are both in bytes, and the length leaves out the NUL: "abc" measures 6 but
    // needs a bound of at least 8 for its NUL to be seen. A bound of 7 covers only three whole
    // units, none of them the NUL.
    const LengthCase cases[] = {
        {"within", TEXT("abc"), 100, S_OK, 6},
        {"NUL in the last unit", TEXT("abc"), 8, S_OK, 6},
        {"odd bound: the NUL is beyond", TEXT("abc"), 7, STRSAFE_E_INVALID_PARAMETER, 0},
        {"NUL beyond", TEXT("abc"), 6, STRSAFE_E_INVALID_PARAMETER, 0},
        {"empty", TEXT(""), 2, S_OK, 0},
        {"no bound", TEXT(""), 0, STRSAFE_E_INVALID_PARAMETER, 0},
        {"bound too large", TEXT("abc"), static_cast<size_t>(STRSAFE_MAX_CCH) * 2 + 2, STRSAFE_E_INVALID_PARAMETER, 0},
        {"NULL", NULL, 8, STRSAFE_E_INVALID_PARAMETER, 0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts nonzero, so that the 0 expected on failure shows that the call itself cleared the
        // output.
        size_t length = 12345;
        EXPECT_EQ(c.expected, StringCbLengthW(c.text, c.cbMax, &length));
        EXPECT_EQ(c.expectedLength, length);
        // The length output is optional: without it the result code must be the same.
        EXPECT_EQ(c.expected, StringCbLengthW(c.text, c.cbMax, NULL));
    }

    // Three units with no NUL and nothing readable after them: a read past
    // the bound shows under the address sanitizer.
    std::unique_ptr<WCHAR[]> exact(new WCHAR[3]{'a', 'b', 'c'});
    size_t length = 12345;
    // 6 bytes are exactly the three units allocated, so looking for a NUL in a fourth would leave
    // the allocation.
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCbLengthW(exact.get(), 6, &length));
    EXPECT_EQ(0u, length);
}

}  // namespace
