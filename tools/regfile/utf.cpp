// UTF-8, UTF-16 (as units and as little-endian bytes) and Windows-1252.
#include "tools/regfile/regfile.h"

namespace regfile {

namespace {

// Converts between UTF-8, UTF-16 and Windows-1252, treating faults differently by direction. Going
// to UTF-8, units are read singly or as surrogate pairs, and a unit without its partner is
// replaced; going to UTF-16, the first malformed sequence ends the conversion. Windows-1252 goes
// through a small table and cannot fail. The helper here does no checking, so its callers must
// pass a code point of at most 0x10FFFF that is not a surrogate.
void AppendUtf8(uint32_t codePoint, std::string* out)
{
    if (codePoint < 0x80) {
        *out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out += static_cast<char>(0xC0 | (codePoint >> 6));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out += static_cast<char>(0xE0 | (codePoint >> 12));
        *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (codePoint >> 18));
        *out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What Windows-1252 puts at 0x80..0x9F; 0 where it assigns nothing.
const WCHAR kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::string Utf16ToUtf8(Utf16View text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = static_cast<uint16_t>(text[i]);
        // For the pair D83D DE00, the high unit gives 0x3D shifted to 0xF400 and the low one
        // 0x200, which with 0x10000 make U+1F600. The bounds test comes first, so a high surrogate
        // at the end is not paired.
        if (IsHighSurrogate(unit) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            // Only the lone unit is used up; the one after it is looked at afresh and keeps its
            // own meaning.
            AppendUtf8(0xFFFD, &out);
        } else {
            AppendUtf8(unit, &out);
        }
    }
    return out;
}

bool Utf8ToUtf16(std::string_view text, Utf16Text* out)
{
    out->clear();
    // No sequence gives more units than it has bytes (four bytes give two), so this room is
    // enough.
    out->reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        size_t extra;
        uint32_t codePoint;
        uint32_t lowest;
        if (lead < 0x80) {
            out->push_back(static_cast<WCHAR>(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            codePoint = lead & 0x1F;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            codePoint = lead & 0x0F;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            codePoint = lead & 0x07;
            lowest = 0x10000;
        } else {
            return false;
        }
        // The lead and its extra bytes must all be present. Subtracting first keeps the test clear
        // of overflow.
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the
        // 0x800 that three bytes are meant for, and ED A0 80 gives the surrogate D800.
        if (codePoint < lowest || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        if (codePoint >= 0x10000) {
            // The 20 bits left are split in two halves of 10. U+1F600 leaves 0xF600, which gives
            // D83D and DE00.
            codePoint -= 0x10000;
            out->push_back(static_cast<WCHAR>(0xD800 + (codePoint >> 10)));
            out->push_back(static_cast<WCHAR>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            out->push_back(static_cast<WCHAR>(codePoint));
        }
        i += extra + 1;
    }
    return true;
}

Utf16Text Windows1252ToUtf16(std::string_view bytes)
{
    Utf16Text out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // A plain char may be signed, so without this cast bytes from 0x80 up could turn negative
        // and miss the range test.
        const uint8_t byte = static_cast<uint8_t>(c);
        WCHAR unit = byte;
        // Byte 0x80 becomes U+20AC from the table, while 0x81 finds 0 there and stays U+0081.
        // Bytes outside this range already equal their code points.
        if (byte >= 0x80 && byte <= 0x9F && kWindows1252High[byte - 0x80] != 0) {
            unit = kWindows1252High[byte - 0x80];
        }
        out.push_back(unit);
    }
    return out;
}

Utf16Text Utf16FromBytes(const BYTE* bytes, size_t count)
{
    // Sized once and written in place: a hive file's whole text goes
    // through here.
    Utf16Text text(count / 2, 0);
    WCHAR* out = &text[0];
    for (size_t i = 0; i < count / 2; ++i) {
        out[i] = Utf16UnitAt(bytes, i);
    }
    return text;
}

namespace {

// Bytes: a std::string or a std::vector<BYTE>, grown once and written in
// place.
template <typename Bytes>
void AppendUnitsAsBytes(Utf16View text, Bytes* bytes)
{
    using Byte = typename Bytes::value_type;
    const size_t start = bytes->size();
    bytes->resize(start + 2 * text.size());
    Byte* out = bytes->data() + start;
    for (WCHAR unit : text) {
        *out++ = static_cast<Byte>(unit & 0xFF);
        *out++ = static_cast<Byte>((unit >> 8) & 0xFF);
    }
}

}  // namespace

void AppendUtf16Bytes(Utf16View text, std::string* bytes)
{
    AppendUnitsAsBytes(text, bytes);
}

void AppendUtf16Bytes(Utf16View text, std::vector<BYTE>* bytes)
{
    AppendUnitsAsBytes(text, bytes);
}

}  // namespace regfile
