// The mapping of session information classes to record values.
#include "tools/agent/session_mapping.h"

#include "session_store/session_values.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace agent {

namespace {

// The store's catalogue as name and kind, for the check of the rows below.
enum class CatalogueKind { String, MultiString, Number, Flag };

struct CatalogueEntry {
    const char* name;
    CatalogueKind kind;
};

#define CATALOGUE_STRING(Name) {#Name, CatalogueKind::String},
#define CATALOGUE_MULTI_STRING(Name) {#Name, CatalogueKind::MultiString},
#define CATALOGUE_NUMBER(Name, Default) {#Name, CatalogueKind::Number},
#define CATALOGUE_FLAG(Name, Default) {#Name, CatalogueKind::Flag},
constexpr CatalogueEntry kCatalogue[] = {SESSION_VALUE_LIST(
    CATALOGUE_STRING, CATALOGUE_MULTI_STRING, CATALOGUE_NUMBER, CATALOGUE_FLAG)};
#undef CATALOGUE_STRING
#undef CATALOGUE_MULTI_STRING
#undef CATALOGUE_NUMBER
#undef CATALOGUE_FLAG

constexpr bool SameName(const char* a, const char* b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The row's value is in the catalogue with a kind its type stores.
constexpr bool InCatalogue(const char* valueName, RecordType type)
{
    for (const CatalogueEntry& entry : kCatalogue) {
        if (SameName(entry.name, valueName)) {
            return type == RecordType::String ? entry.kind == CatalogueKind::String
                                              : entry.kind == CatalogueKind::Number;
        }
    }
    return false;
}

#define ROW(infoClass, valueName, type, conversion, zero)                                  \
    {infoClass, #infoClass, #valueName, TEXT(#valueName), RecordType::type,                \
     Conversion::conversion, zero == kZeroIsNone}

// Of the numbers, only the protocol type (0: the console) and the encryption
// level (0: none) give 0 as an answer.
constexpr int kZeroIsNone = 1;
constexpr int kZeroIsAnswer = 0;
constexpr int kText = kZeroIsAnswer;  // texts: the empty one is none (ConvertAnswer)

constexpr MappingRow kRows[] = {
    ROW(WTSInitialProgram, InitialProgram, String, Text, kText),
    ROW(WTSWorkingDirectory, WorkDirectory, String, Text, kText),
    ROW(WTSUserName, UserName, String, Text, kText),
    ROW(WTSDomainName, DomainName, String, Text, kText),
    ROW(WTSClientBuildNumber, ClientBuildNumber, Number, Dword, kZeroIsNone),
    ROW(WTSClientName, ClientName, String, Text, kText),
    ROW(WTSClientDirectory, ClientDirectory, String, Text, kText),
    ROW(WTSClientProductId, ClientProductId, Number, Word, kZeroIsNone),
    ROW(WTSClientHardwareId, ClientHardwareId, Number, Dword, kZeroIsNone),
    ROW(WTSClientAddress, ClientAddress, String, AddressText, kText),
    ROW(WTSClientAddress, ClientAddressFamily, Number, AddressFamily, kZeroIsNone),
    ROW(WTSClientDisplay, HRes, Number, DisplayWidth, kZeroIsNone),
    ROW(WTSClientDisplay, VRes, Number, DisplayHeight, kZeroIsNone),
    ROW(WTSClientDisplay, ColorDepth, Number, DisplayDepth, kZeroIsNone),
    ROW(WTSClientProtocolType, ProtocolType, Number, Word, kZeroIsAnswer),
    ROW(WTSClientInfo, EncryptionLevel, Number, InfoEncryption, kZeroIsAnswer),
    ROW(WTSClientInfo, OutBufCountHost, Number, InfoOutBufHost, kZeroIsNone),
    ROW(WTSClientInfo, OutBufCountClient, Number, InfoOutBufClient, kZeroIsNone),
    ROW(WTSClientInfo, OutBufLength, Number, InfoOutBufLength, kZeroIsNone),
};

#undef ROW

constexpr bool RowsInCatalogue()
{
    for (const MappingRow& row : kRows) {
        if (!InCatalogue(row.valueName, row.type)) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInCatalogue(),
              "a mapping row names a value the catalogue lacks, or gives it another kind");

static_assert(std::size(kRows) == kMappingRows, "kMappingRows is not the number of rows");

const std::vector<MappingRow> kMapping(std::begin(kRows), std::end(kRows));

// Copies instead of casting, so data needs no particular alignment. Extra bytes in a longer answer
// are ignored; a shorter one fails and leaves *out untouched.
template <typename T>
bool ReadStruct(const BYTE* data, DWORD cbData, T* out)
{
    if (cbData < sizeof(T)) {
        return false;
    }
    memcpy(out, data, sizeof(T));
    return true;
}

// One number of an answer that must hold a whole T: its member of type
// Field at offset (offsetof), read from the answer's bytes alone, as a T can
// be large (WTSCLIENTW is over 2 KB) and each of its rows reads one member.
template <typename T, typename Field>
Converted ReadMember(const BYTE* data, DWORD cbData, size_t offset, DWORD* number)
{
    if (cbData < sizeof(T)) {
        return Converted::Malformed;
    }
    Field field;
    memcpy(&field, data + offset, sizeof(field));
    *number = field;
    return Converted::Value;
}

// The unit at index of an answer that is a string of the platform's WCHARs.
WCHAR UnitAt(const BYTE* data, DWORD index)
{
    WCHAR unit;
    memcpy(&unit, data + index * sizeof(WCHAR), sizeof(unit));
    return unit;
}

// A number appended in base 10 or 16 (lower-case digits).
void AppendNumber(unsigned number, int base, std::string* text)
{
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), number, base);
    text->append(digits, static_cast<size_t>(end.ptr - digits));
}

// Four bytes appended as dotted decimal.
void AppendDotted(const BYTE* bytes, std::string* text)
{
    char dotted[4 * 4];  // up to three digits and a dot (or the end) each
    char* end = dotted;
    for (int i = 0; i < 4; ++i) {
        end = std::to_chars(end, end + 3, bytes[i]).ptr;
        *end++ = '.';
    }
    text->append(dotted, static_cast<size_t>(end - dotted) - 1);
}

void FormatIpv6(const BYTE* bytes, std::string* text)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    }
    // The longest run of two or more zero groups (the first of equals) is
    // written as "::".
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    text->clear();
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            *text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text->empty() && text->back() != ':') {
            *text += ':';
        }
        AppendNumber(groups[i], 16, text);
    }
}

}  // namespace

const std::vector<MappingRow>& Mapping()
{
    return kMapping;
}

bool FormatClientAddress(const WTS_CLIENT_ADDRESS& address, std::string* text)
{
    const BYTE* bytes = address.Address;
    if (address.AddressFamily == 2) {
        text->clear();
        AppendDotted(bytes + 2, text);
        return true;
    }
    if (address.AddressFamily == 23) {
        // An IPv4-mapped address (::ffff:0:0/96) keeps its IPv4 part dotted,
        // the mixed notation of RFC 5952 section 5.
        static const BYTE kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(bytes + 2, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
            *text = "::ffff:";
            AppendDotted(bytes + 14, text);
            return true;
        }
        FormatIpv6(bytes + 2, text);
        return true;
    }
    return false;
}

// The member of an answer that must hold a whole Struct.
#define READ_MEMBER(Struct, member) \
    ReadMember<Struct, decltype(Struct::member)>(data, cbData, offsetof(Struct, member), number)

Converted ConvertAnswer(Conversion conversion, const BYTE* data, DWORD cbData,
                        AnsweredValue* value, std::vector<WCHAR>* texts)
{
    DWORD* const number = &value->number;
    switch (conversion) {
    case Conversion::Text: {
        // The answer is the platform's own WCHARs: the units before the
        // first NUL, counted up to one past the most a text may have, are
        // copied as they stand.
        const DWORD limit = std::min<DWORD>(cbData / sizeof(WCHAR), kMaxAnswerUnits + 1);
        DWORD length = 0;
        while (length < limit && UnitAt(data, length) != 0) {
            ++length;
        }
        if (length > kMaxAnswerUnits) {
            return Converted::Malformed;
        }
        if (length == 0) {
            return Converted::NoValue;
        }
        value->offset = static_cast<DWORD>(texts->size());
        value->length = length;
        texts->resize(value->offset + length + 1);
        memcpy(texts->data() + value->offset, data, length * sizeof(WCHAR));
        return Converted::Value;
    }
    case Conversion::Word: {
        USHORT word = 0;
        if (!ReadStruct(data, cbData, &word)) {
            return Converted::Malformed;
        }
        *number = word;
        return Converted::Value;
    }
    case Conversion::Dword:
        return ReadStruct(data, cbData, number) ? Converted::Value : Converted::Malformed;
    case Conversion::AddressText: {
        WTS_CLIENT_ADDRESS address;
        std::string text;
        if (!ReadStruct(data, cbData, &address)) {
            return Converted::Malformed;
        }
        if (!FormatClientAddress(address, &text)) {
            return Converted::NoValue;
        }
        value->offset = static_cast<DWORD>(texts->size());
        value->length = static_cast<DWORD>(text.size());
        texts->insert(texts->end(), text.begin(), text.end());
        texts->push_back(0);
        return Converted::Value;
    }
    case Conversion::AddressFamily:
        return READ_MEMBER(WTS_CLIENT_ADDRESS, AddressFamily);
    case Conversion::DisplayWidth:
        return READ_MEMBER(WTS_CLIENT_DISPLAY, HorizontalResolution);
    case Conversion::DisplayHeight:
        return READ_MEMBER(WTS_CLIENT_DISPLAY, VerticalResolution);
    case Conversion::DisplayDepth:
        return READ_MEMBER(WTS_CLIENT_DISPLAY, ColorDepth);
    case Conversion::InfoEncryption:
        return READ_MEMBER(WTSCLIENTW, EncryptionLevel);
    case Conversion::InfoOutBufHost:
        return READ_MEMBER(WTSCLIENTW, OutBufCountHost);
    case Conversion::InfoOutBufClient:
        return READ_MEMBER(WTSCLIENTW, OutBufCountClient);
    case Conversion::InfoOutBufLength:
        return READ_MEMBER(WTSCLIENTW, OutBufLength);
    }
    return Converted::Malformed;
}

#undef READ_MEMBER

SessionAnswers ReadSessionAnswers(DWORD sessionId)
{
    const MappingRow* const rows = kMapping.data();
    const size_t rowCount = kMapping.size();
    SessionAnswers answers;
    answers.values.reserve(rowCount);
    answers.texts.reserve(512);
    size_t missing = 0;
    size_t classes = 0;
    for (size_t i = 0; i < rowCount;) {
        const WTS_INFO_CLASS infoClass = rows[i].infoClass;
        size_t end = i;
        while (end < rowCount && rows[end].infoClass == infoClass) {
            ++end;
        }
        ++classes;
        LPWSTR buffer = NULL;
        DWORD cbData = 0;
        // A failure that sets no error (Wine's, for the classes it does not
        // answer) is reported as such, not with an earlier call's error.
        SetLastError(ERROR_SUCCESS);
        if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, infoClass,
                                         &buffer, &cbData)) {
            DWORD code = GetLastError();
            if (code == ERROR_SUCCESS) {
                code = ERROR_INTERNAL_ERROR;
            }
            if (code == ERROR_CTX_WINSTATION_NOT_FOUND) {
                ++missing;
            }
            answers.unanswered.push_back({infoClass, rows[i].className, code});
            i = end;
            continue;
        }
        bool malformed = false;
        for (size_t row = i; row < end; ++row) {
            answers.values.emplace_back();
            AnsweredValue& value = answers.values.back();
            value.row = &rows[row];
            const Converted converted =
                ConvertAnswer(rows[row].conversion, reinterpret_cast<const BYTE*>(buffer), cbData,
                              &value, &answers.texts);
            const bool none = converted == Converted::Value &&
                              rows[row].type == RecordType::Number && rows[row].zeroIsNone &&
                              value.number == 0;
            if (converted != Converted::Value || none) {
                answers.values.pop_back();
                malformed = malformed || converted == Converted::Malformed;
            }
        }
        WTSFreeMemory(buffer);
        if (malformed) {
            answers.unanswered.push_back({infoClass, rows[i].className, ERROR_INVALID_DATA});
        }
        i = end;
    }
    answers.sessionMissing = classes != 0 && missing == classes;
    return answers;
}

}  // namespace agent
