// The stand-in's sessions from a JSON file. The document is read twice: a
// first pass through nlohmann-json's SAX interface notes the line of every
// value (and catches syntax errors and repeated keys), the second builds the
// document that is checked. Every session is checked before the first is
// added, so that a bad file leaves the stand-in as it was.
#include "tools/agent/sessions_file.h"

#include "platform/test_controls.h"
#include "tools/regfile/regfile.h"

#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace agent {
namespace {

using json = nlohmann::json;

// ---- Lines -------------------------------------------------------------------

// Where the parser has got to: the last character it took and the newlines
// before and including it.
struct ReadPosition {
    char last = 0;
    size_t newlines = 0;
};

// A character iterator that keeps ReadPosition up to date as the parser
// takes characters, one by one.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, ReadPosition* position) : at_(at), position_(position) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++()
    {
        position_->last = *at_;
        if (*at_ == '\n') {
            ++position_->newlines;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    ReadPosition* position_;
};

// First pass: the line of every value by its path ("/sessions/0/answers"),
// and the first syntax error or repeated key.
class LineRecorder {
public:
    explicit LineRecorder(const ReadPosition* position) : position_(position) {}

    std::map<std::string, size_t> lines;
    std::string error;  // "LINE: message"

    bool null() { return Value(false); }
    bool boolean(bool) { return Value(false); }
    bool number_integer(json::number_integer_t) { return Value(true); }
    bool number_unsigned(json::number_unsigned_t) { return Value(true); }
    bool number_float(json::number_float_t, const std::string&) { return Value(true); }
    bool string(std::string&) { return Value(false); }
    bool binary(json::binary_t&) { return Value(false); }
    bool start_object(std::size_t) { return Open(false); }
    bool start_array(std::size_t) { return Open(true); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(std::string& name)
    {
        Frame& frame = frames_.back();
        if (!frame.keys.insert(name).second) {
            error = std::to_string(Line(false)) + ": \"" + name + "\" is given twice";
            return false;
        }
        frame.key = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure)
    {
        // The parser's own text says where in the line; the line is ours.
        std::string what = failure.what();
        const size_t colon = what.rfind(": ");
        if (colon != std::string::npos) {
            what = what.substr(colon + 2);
        }
        error = std::to_string(Line(false)) + ": not JSON: " + what;
        return false;
    }

private:
    struct Frame {
        bool array = false;
        size_t index = 0;
        std::string key;
        std::set<std::string> keys;
        std::string path;
    };

    // A number ends where the parser read the character after it.
    size_t Line(bool number) const
    {
        const bool stepBack = number && position_->last == '\n';
        return 1 + position_->newlines - (stepBack ? 1 : 0);
    }

    std::string PathOfNext()
    {
        if (frames_.empty()) {
            return "";
        }
        Frame& frame = frames_.back();
        if (frame.array) {
            return frame.path + "/" + std::to_string(frame.index++);
        }
        return frame.path + "/" + frame.key;
    }

    bool Value(bool number)
    {
        lines[PathOfNext()] = Line(number);
        return true;
    }

    bool Open(bool array)
    {
        const std::string path = PathOfNext();
        lines[path] = Line(false);
        Frame frame;
        frame.array = array;
        frame.path = path;
        frames_.push_back(std::move(frame));
        return true;
    }

    bool Close()
    {
        frames_.pop_back();
        return true;
    }

    const ReadPosition* position_;
    std::vector<Frame> frames_;
};

// ---- What the file says --------------------------------------------------------

enum class AnswerKind { Text, Dword, Word, Address, Display, ClientInfo, ErrorOnly };

struct ClassName {
    const char* name;
    WTS_INFO_CLASS infoClass;
    AnswerKind kind;
};

// Every class by name. The idle and logon times and the session information
// block are not filled by this stand-in: they can only fail.
const ClassName kClasses[] = {
    {"WTSInitialProgram", WTSInitialProgram, AnswerKind::Text},
    {"WTSApplicationName", WTSApplicationName, AnswerKind::Text},
    {"WTSWorkingDirectory", WTSWorkingDirectory, AnswerKind::Text},
    {"WTSOEMId", WTSOEMId, AnswerKind::Text},
    {"WTSSessionId", WTSSessionId, AnswerKind::Dword},
    {"WTSUserName", WTSUserName, AnswerKind::Text},
    {"WTSWinStationName", WTSWinStationName, AnswerKind::Text},
    {"WTSDomainName", WTSDomainName, AnswerKind::Text},
    {"WTSConnectState", WTSConnectState, AnswerKind::Dword},
    {"WTSClientBuildNumber", WTSClientBuildNumber, AnswerKind::Dword},
    {"WTSClientName", WTSClientName, AnswerKind::Text},
    {"WTSClientDirectory", WTSClientDirectory, AnswerKind::Text},
    {"WTSClientProductId", WTSClientProductId, AnswerKind::Word},
    {"WTSClientHardwareId", WTSClientHardwareId, AnswerKind::Dword},
    {"WTSClientAddress", WTSClientAddress, AnswerKind::Address},
    {"WTSClientDisplay", WTSClientDisplay, AnswerKind::Display},
    {"WTSClientProtocolType", WTSClientProtocolType, AnswerKind::Word},
    {"WTSIdleTime", WTSIdleTime, AnswerKind::ErrorOnly},
    {"WTSLogonTime", WTSLogonTime, AnswerKind::ErrorOnly},
    {"WTSIncomingBytes", WTSIncomingBytes, AnswerKind::Dword},
    {"WTSOutgoingBytes", WTSOutgoingBytes, AnswerKind::Dword},
    {"WTSIncomingFrames", WTSIncomingFrames, AnswerKind::Dword},
    {"WTSOutgoingFrames", WTSOutgoingFrames, AnswerKind::Dword},
    {"WTSClientInfo", WTSClientInfo, AnswerKind::ClientInfo},
    {"WTSSessionInfo", WTSSessionInfo, AnswerKind::ErrorOnly},
};

const char* const kStates[] = {"WTSActive",     "WTSConnected", "WTSConnectQuery", "WTSShadow",
                               "WTSDisconnected", "WTSIdle",    "WTSListen",       "WTSReset",
                               "WTSDown",       "WTSInit"};

struct Answer {
    DWORD infoClass = 0;
    DWORD failure = 0;  // non-zero: the class fails with it
    std::vector<BYTE> bytes;
};

struct SessionEntry {
    DWORD session = 0;
    DWORD state = WTSActive;
    regfile::Utf16Text station;
    std::vector<Answer> answers;
};

// A problem with the value at a path, thrown to the top and given its line.
struct Problem {
    std::string path;
    std::string message;
};

template <typename T>
void AppendBytes(const T& value, std::vector<BYTE>* bytes)
{
    const BYTE* start = reinterpret_cast<const BYTE*>(&value);
    bytes->insert(bytes->end(), start, start + sizeof(value));
}

regfile::Utf16Text TextOf(const json& value, const std::string& path)
{
    if (!value.is_string()) {
        throw Problem{path, "a string is expected"};
    }
    regfile::Utf16Text units;
    if (!regfile::Utf8ToUtf16(value.get_ref<const std::string&>(), &units)) {
        throw Problem{path, "not well-formed UTF-8"};
    }
    return units;
}

unsigned long long NumberOf(const json& value, unsigned long long highest,
                            const std::string& path)
{
    const bool whole = value.is_number_unsigned() ||
                       (value.is_number_integer() && value.get<long long>() >= 0);
    if (!whole || value.get<unsigned long long>() > highest) {
        throw Problem{path, "a whole number from 0 to " + std::to_string(highest) +
                                " is expected"};
    }
    return value.get<unsigned long long>();
}

const json& MemberOf(const json& object, const char* name, const std::string& path)
{
    const auto found = object.find(name);
    if (found == object.end()) {
        throw Problem{path, std::string("\"") + name + "\" is missing"};
    }
    return *found;
}

// The object's member name, a whole number from 0 to highest.
unsigned long long NumberMember(const json& object, const char* name, unsigned long long highest,
                                const std::string& path)
{
    return NumberOf(MemberOf(object, name, path), highest, path + "/" + name);
}

void OnlyMembers(const json& object, const std::set<std::string>& names,
                 const std::string& path)
{
    for (const auto& member : object.items()) {
        if (names.count(member.key()) == 0) {
            throw Problem{path + "/" + member.key(), "\"" + member.key() + "\" is not known here"};
        }
    }
}

void CopyUnits(const regfile::Utf16Text& units, WCHAR* field, size_t capacity,
               const std::string& path)
{
    if (units.size() >= capacity) {
        throw Problem{path, "longer than " + std::to_string(capacity - 1) + " units"};
    }
    std::copy(units.begin(), units.end(), field);
}

std::vector<BYTE> AddressAnswer(const json& value, const std::string& path)
{
    if (!value.is_object()) {
        throw Problem{path, "an object with \"family\" and \"address\" is expected"};
    }
    OnlyMembers(value, {"family", "address"}, path);
    WTS_CLIENT_ADDRESS address = {};
    address.AddressFamily = static_cast<DWORD>(NumberMember(value, "family", 0xFFFFFFFFu, path));
    const auto text = value.find("address");
    const std::string textPath = path + "/address";
    if (address.AddressFamily == 2 || address.AddressFamily == 23) {
        if (text == value.end() || !text->is_string()) {
            throw Problem{textPath, "the address is expected as text"};
        }
        const int family = address.AddressFamily == 2 ? AF_INET : AF_INET6;
        if (inet_pton(family, text->get_ref<const std::string&>().c_str(), address.Address + 2) !=
            1) {
            throw Problem{textPath, address.AddressFamily == 2 ? "not an IPv4 address"
                                                                : "not an IPv6 address"};
        }
    } else if (text != value.end()) {
        throw Problem{textPath, "an address is given only for family 2 (IPv4) or 23 (IPv6)"};
    }
    std::vector<BYTE> bytes;
    AppendBytes(address, &bytes);
    return bytes;
}

std::vector<BYTE> DisplayAnswer(const json& value, const std::string& path)
{
    if (!value.is_object()) {
        throw Problem{path, "an object with \"hres\", \"vres\" and \"colorDepth\" is expected"};
    }
    OnlyMembers(value, {"hres", "vres", "colorDepth"}, path);
    WTS_CLIENT_DISPLAY display = {};
    const auto member = [&](const char* name) {
        return static_cast<DWORD>(NumberMember(value, name, 0xFFFFFFFFu, path));
    };
    display.HorizontalResolution = member("hres");
    display.VerticalResolution = member("vres");
    display.ColorDepth = member("colorDepth");
    std::vector<BYTE> bytes;
    AppendBytes(display, &bytes);
    return bytes;
}

// The client information block: each member by its name, those left out 0.
std::vector<BYTE> ClientInfoAnswer(const json& value, const std::string& path)
{
    if (!value.is_object()) {
        throw Problem{path, "an object of the client information's members is expected"};
    }
    WTSCLIENTW info = {};
    for (const auto& member : value.items()) {
        const std::string& name = member.key();
        const json& field = member.value();
        const std::string fieldPath = path + "/" + name;
        const auto text = [&](WCHAR* units, size_t capacity) {
            CopyUnits(TextOf(field, fieldPath), units, capacity, fieldPath);
        };
        const auto number = [&](unsigned long long highest) {
            return NumberOf(field, highest, fieldPath);
        };
        if (name == "ClientName") {
            text(info.ClientName, CLIENTNAME_LENGTH + 1);
        } else if (name == "Domain") {
            text(info.Domain, DOMAIN_LENGTH + 1);
        } else if (name == "UserName") {
            text(info.UserName, USERNAME_LENGTH + 1);
        } else if (name == "WorkDirectory") {
            text(info.WorkDirectory, MAX_PATH + 1);
        } else if (name == "InitialProgram") {
            text(info.InitialProgram, MAX_PATH + 1);
        } else if (name == "ClientDirectory") {
            text(info.ClientDirectory, MAX_PATH + 1);
        } else if (name == "DeviceId") {
            text(info.DeviceId, MAX_PATH + 1);
        } else if (name == "EncryptionLevel") {
            info.EncryptionLevel = static_cast<BYTE>(number(0xFF));
        } else if (name == "ClientAddressFamily") {
            info.ClientAddressFamily = static_cast<ULONG>(number(0xFFFFFFFFu));
        } else if (name == "ClientAddress") {
            if (!field.is_array() || field.size() > CLIENTADDRESS_LENGTH + 1) {
                throw Problem{fieldPath, "an array of at most " +
                                             std::to_string(CLIENTADDRESS_LENGTH + 1) +
                                             " numbers is expected"};
            }
            for (size_t i = 0; i < field.size(); ++i) {
                info.ClientAddress[i] = static_cast<USHORT>(
                    NumberOf(field[i], 0xFFFF, fieldPath + "/" + std::to_string(i)));
            }
        } else if (name == "HRes") {
            info.HRes = static_cast<USHORT>(number(0xFFFF));
        } else if (name == "VRes") {
            info.VRes = static_cast<USHORT>(number(0xFFFF));
        } else if (name == "ColorDepth") {
            info.ColorDepth = static_cast<USHORT>(number(0xFFFF));
        } else if (name == "ClientBuildNumber") {
            info.ClientBuildNumber = static_cast<ULONG>(number(0xFFFFFFFFu));
        } else if (name == "ClientHardwareId") {
            info.ClientHardwareId = static_cast<ULONG>(number(0xFFFFFFFFu));
        } else if (name == "ClientProductId") {
            info.ClientProductId = static_cast<USHORT>(number(0xFFFF));
        } else if (name == "OutBufCountHost") {
            info.OutBufCountHost = static_cast<USHORT>(number(0xFFFF));
        } else if (name == "OutBufCountClient") {
            info.OutBufCountClient = static_cast<USHORT>(number(0xFFFF));
        } else if (name == "OutBufLength") {
            info.OutBufLength = static_cast<USHORT>(number(0xFFFF));
        } else {
            throw Problem{fieldPath, "\"" + name + "\" is not a member of the client information"};
        }
    }
    std::vector<BYTE> bytes;
    AppendBytes(info, &bytes);
    return bytes;
}

Answer ReadAnswer(const ClassName& className, const json& value, const std::string& path)
{
    Answer answer;
    answer.infoClass = static_cast<DWORD>(className.infoClass);
    if (value.is_object() && value.contains("error")) {
        OnlyMembers(value, {"error"}, path);
        answer.failure = static_cast<DWORD>(NumberMember(value, "error", 0xFFFFFFFFu, path));
        if (answer.failure == 0) {
            throw Problem{path + "/error", "a failure's code is not 0"};
        }
        return answer;
    }
    switch (className.kind) {
    case AnswerKind::Text: {
        const regfile::Utf16Text units = TextOf(value, path);
        answer.bytes.resize(units.size() * sizeof(WCHAR));
        if (!units.empty()) {
            memcpy(answer.bytes.data(), units.data(), answer.bytes.size());
        }
        break;
    }
    case AnswerKind::Dword:
        AppendBytes(static_cast<DWORD>(NumberOf(value, 0xFFFFFFFFu, path)), &answer.bytes);
        break;
    case AnswerKind::Word:
        AppendBytes(static_cast<USHORT>(NumberOf(value, 0xFFFF, path)), &answer.bytes);
        break;
    case AnswerKind::Address:
        answer.bytes = AddressAnswer(value, path);
        break;
    case AnswerKind::Display:
        answer.bytes = DisplayAnswer(value, path);
        break;
    case AnswerKind::ClientInfo:
        answer.bytes = ClientInfoAnswer(value, path);
        break;
    case AnswerKind::ErrorOnly:
        throw Problem{path, std::string(className.name) + " can only fail here: {\"error\": N}"};
    }
    return answer;
}

SessionEntry ReadSession(const json& value, const std::string& path)
{
    if (!value.is_object()) {
        throw Problem{path, "a session is an object with \"session\" and \"answers\""};
    }
    OnlyMembers(value, {"session", "state", "answers"}, path);
    SessionEntry entry;
    entry.session = static_cast<DWORD>(NumberMember(value, "session", 0xFFFFFFFEu, path));
    if (const auto state = value.find("state"); state != value.end()) {
        const std::string statePath = path + "/state";
        if (!state->is_string()) {
            throw Problem{statePath, "a connection state's name is expected (WTSActive...)"};
        }
        const auto known = std::find(std::begin(kStates), std::end(kStates),
                                     state->get_ref<const std::string&>());
        if (known == std::end(kStates)) {
            throw Problem{statePath, "not a connection state: " + state->get<std::string>()};
        }
        entry.state = static_cast<DWORD>(known - std::begin(kStates));
    }
    const auto answers = value.find("answers");
    if (answers == value.end()) {
        return entry;
    }
    const std::string answersPath = path + "/answers";
    if (!answers->is_object()) {
        throw Problem{answersPath, "an object of information class names is expected"};
    }
    for (const auto& member : answers->items()) {
        const std::string classPath = answersPath + "/" + member.key();
        const auto known = std::find_if(std::begin(kClasses), std::end(kClasses),
                                        [&](const ClassName& c) { return member.key() == c.name; });
        if (known == std::end(kClasses)) {
            throw Problem{classPath, "not an information class: " + member.key()};
        }
        entry.answers.push_back(ReadAnswer(*known, member.value(), classPath));
        if (known->infoClass == WTSWinStationName && entry.answers.back().failure == 0) {
            entry.station = TextOf(member.value(), classPath);
        }
    }
    return entry;
}

std::vector<SessionEntry> ReadDocument(const json& document)
{
    if (!document.is_object()) {
        throw Problem{"", "the document is an object with \"sessions\""};
    }
    OnlyMembers(document, {"sessions"}, "");
    const json& sessions = MemberOf(document, "sessions", "");
    if (!sessions.is_array()) {
        throw Problem{"/sessions", "an array of sessions is expected"};
    }
    std::vector<SessionEntry> entries;
    std::set<DWORD> seen;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const std::string path = "/sessions/" + std::to_string(i);
        entries.push_back(ReadSession(sessions[i], path));
        if (!seen.insert(entries.back().session).second) {
            throw Problem{path + "/session",
                          "session " + std::to_string(entries.back().session) + " is given twice"};
        }
    }
    return entries;
}

void AddSession(const SessionEntry& entry)
{
    PlatformTest_AddSession(entry.session, entry.station.c_str(), entry.state);
    for (const Answer& answer : entry.answers) {
        if (answer.failure != 0) {
            PlatformTest_FailSessionInfo(entry.session, answer.infoClass, answer.failure);
        } else {
            // An empty text is an answer too: the stand-in's data pointer
            // must not be NULL for it.
            static const BYTE kNothing = 0;
            PlatformTest_SetSessionInfo(entry.session, answer.infoClass,
                                        answer.bytes.empty() ? &kNothing : answer.bytes.data(),
                                        static_cast<DWORD>(answer.bytes.size()));
        }
    }
}

}  // namespace

std::string LoadSessionsText(const std::string& text)
{
    ReadPosition position;
    LineRecorder recorder(&position);
    const char* begin = text.data();
    const char* end = begin + text.size();
    json::sax_parse(CountingIterator(begin, &position), CountingIterator(end, &position),
                    &recorder);
    if (!recorder.error.empty()) {
        return recorder.error;
    }
    std::vector<SessionEntry> entries;
    try {
        entries = ReadDocument(json::parse(text));
    } catch (const Problem& problem) {
        const auto line = recorder.lines.find(problem.path);
        // A missing member is reported at the object that lacks it.
        const size_t lineNumber = line != recorder.lines.end() ? line->second : 1;
        return std::to_string(lineNumber) + ": " + problem.message;
    }
    for (const SessionEntry& entry : entries) {
        AddSession(entry);
    }
    return "";
}

std::string LoadSessionsFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return path + ": cannot be read: " + strerror(errno);
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        return path + ": cannot be read: " + strerror(errno);
    }
    const std::string error = LoadSessionsText(content.str());
    return error.empty() ? "" : path + ":" + error;
}

}  // namespace agent
