// What the agent carries from the host's session information into a
// session's record: one table of information class -> record value, with how
// each answer is converted, and the reading of one session's answers.
#ifndef TOOLS_AGENT_SESSION_MAPPING_H
#define TOOLS_AGENT_SESSION_MAPPING_H

#include "platform/win32.h"

#include <string>
#include <vector>

namespace agent {

// How a record value is stored: REG_SZ or REG_DWORD.
enum class RecordType { String, Number };

// How a class's answer becomes a value.
enum class Conversion {
    Text,             // the string as answered, up to its first NUL
    Word,             // a 16-bit number, widened
    Dword,            // a 32-bit number
    AddressText,      // WTS_CLIENT_ADDRESS as text: dotted IPv4 or IPv6
    AddressFamily,    // WTS_CLIENT_ADDRESS's family (2 IPv4, 23 IPv6, 0 none)
    DisplayWidth,     // WTS_CLIENT_DISPLAY, each number as reported
    DisplayHeight,
    DisplayDepth,
    InfoEncryption,   // WTSCLIENTW's members
    InfoOutBufHost,
    InfoOutBufClient,
    InfoOutBufLength,
};

struct MappingRow {
    WTS_INFO_CLASS infoClass;
    const char* className;
    const char* valueName;
    LPCWSTR wideName;
    RecordType type;
    Conversion conversion;
    // A number whose 0 means "none": a reserved id, an unknown build or
    // family, a display or buffer not reported. Such an answer, as an empty
    // text, is no value: nothing is written and the agent's own is removed,
    // so that the layers below the session answer.
    bool zeroIsNone;
};

// The table, in record order; rows of one class follow each other. Each
// row's value is checked at compile time against the store's catalogue: it
// must be there, a string for RecordType::String and a number (not a flag)
// for RecordType::Number.
const std::vector<MappingRow>& Mapping();

// How many rows the table has, for arrays of one entry per row (a row's
// entry is at its place in the table: &row - Mapping().data()).
const size_t kMappingRows = 19;

// The longest text a class may answer, in units without the NUL: the
// longest the platform defines is a path of MAX_PATH units; a longer answer
// counts as malformed.
const DWORD kMaxAnswerUnits = 519;

// A value the platform answered, ready to be stored. A string's units lie in
// its SessionAnswers' texts, so that reading a session's answers allocates
// twice at most.
struct AnsweredValue {
    const MappingRow* row;
    DWORD number = 0;  // Number
    DWORD offset = 0;  // String: where its units start in texts, NUL-terminated
    DWORD length = 0;  // String: units, without the NUL
};

// A class the platform did not answer: the query's error, or
// ERROR_INVALID_DATA for an answer too short for its type.
struct UnansweredClass {
    WTS_INFO_CLASS infoClass;
    const char* className;
    DWORD code;
};

struct SessionAnswers {
    std::vector<AnsweredValue> values;
    std::vector<WCHAR> texts;
    std::vector<UnansweredClass> unanswered;
    // Every class answered ERROR_CTX_WINSTATION_NOT_FOUND: no such session.
    bool sessionMissing = false;

    const WCHAR* Text(const AnsweredValue& value) const { return texts.data() + value.offset; }
};

// Queries every mapped class of the session once (each buffer is freed at
// once) and converts the answers.
SessionAnswers ReadSessionAnswers(DWORD sessionId);

// What became of one answer.
enum class Converted {
    Value,      // a value, ready to be stored
    NoValue,    // a well-formed answer that gives none: an empty text, an
                // address of an unknown family
    Malformed,  // too short for its type, or a text too long
};

// Conversion of one answer of cbData bytes. A string's units are appended
// to texts. A number's 0 is a value here; the row's zeroIsNone is applied by
// ReadSessionAnswers.
Converted ConvertAnswer(Conversion conversion, const BYTE* data, DWORD cbData,
                        AnsweredValue* value, std::vector<WCHAR>* texts);

// The client address as text: family 2 from bytes 2..5 (dotted decimal),
// family 23 from bytes 2..17 (RFC 5952 text); false for any other family.
bool FormatClientAddress(const WTS_CLIENT_ADDRESS& address, std::string* text);

}  // namespace agent

#endif  // TOOLS_AGENT_SESSION_MAPPING_H
