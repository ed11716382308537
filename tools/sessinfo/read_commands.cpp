// The commands that read: show, get, sessions, describe, where. A record is
// read through the store's getters (the layers the module sees) or, with a
// scope, straight from that scope's key. On the stand-in a hive file's
// readers load only the keys they read: a session's record and the defaults
// for show and get, the session keys' two listed values for sessions.
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/commands.h"
#include "tools/sessinfo/value_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sessinfo {

using cli::ShowText;

namespace {

const char* SourceName(DWORD source)
{
    // IsStoredSource compares these words, and they appear in the JSON output, so a changed word
    // must be changed there too.
    switch (source) {
    case VALUE_SOURCE_PRIMARY: return "session";
    case VALUE_SOURCE_DEFAULTS: return "defaults";
    case VALUE_SOURCE_BUILTIN: return "built-in";
    case VALUE_SOURCE_SUPPRESSED: return "suppressed";
    }
    return "?";
}

// The bytes stored for a value in an open key; false when there is none.
bool ReadStored(HKEY key, const Utf16Text& name, DWORD* type, std::vector<BYTE>* bytes)
{
    // A null key and a failed read both count as nothing stored, so callers need not tell them
    // apart.
    bool present = false;
    return key != NULL && regfile::ReadValue(key, name, &present, type, bytes) == ERROR_SUCCESS &&
           present;
}

// Strings as the getters hand them out: one up to its NUL, or a multi-string's
// strings up to the first empty one.
json DecodeUnits(ValueKind kind, const WCHAR* units, size_t count)
{
    if (kind == ValueKind::String) {
        size_t length = 0;
        // The count bounds the scan, so text without a NUL is taken whole.
        while (length < count && units[length] != 0) {
            ++length;
        }
        return Utf8OfUnits(units, length);
    }
    json strings = json::array();
    size_t start = 0;
    // For A, NUL, B, C, NUL, NUL the strings are units 0 to 1 and 2 to 4 (ends excluded); start is
    // then 5, a NUL, and the loop ends with ["A", "BC"].
    while (start < count && units[start] != 0) {
        size_t end = start;
        while (end < count && units[end] != 0) {
            ++end;
        }
        strings.push_back(Utf8OfUnits(units + start, end - start));
        start = end + 1;
    }
    return strings;
}

// A stored value that is not a well-formed value of its kind, as the views
// name it: its real type and data, the layer it is stored at, and what the
// module reads in its place (empty where the view does not read the layers).
json StoredForm(DWORD type, const std::vector<BYTE>& bytes, const char* layer,
                const std::string& reads)
{
    json stored = {{"layer", layer}, {"type", TypeName(type)},
                   {"data", regfile::FormatValueData(type, bytes)}};
    if (!reads.empty()) {
        stored["reads"] = reads;
    }
    return stored;
}

std::string StoredText(const json& stored)
{
    std::string text = "stored: " + stored["type"].get<std::string>() + " " +
                       stored["data"].get<std::string>();
    if (stored.value("layer", "") == "defaults") {
        text += " in the defaults";
    }
    if (stored.contains("reads")) {
        text += "; the module reads " + stored["reads"].get<std::string>();
    }
    return text;
}

// What the module reads, by the layer its getter answered from.
std::string ReadsText(DWORD source)
{
    switch (source) {
    case VALUE_SOURCE_BUILTIN: return "the built-in default";
    case VALUE_SOURCE_DEFAULTS: return "the defaults' value";
    case VALUE_SOURCE_SUPPRESSED: return "nothing (a marker hides it)";
    }
    return "it as shown";
}

json Entry(const SessionValue& value)
{
    return {{"name", value.name}, {"kind", KindName(value.kind)}};
}

// One value as the store's getter answers it: the value and the layer it
// came from, and the stored bytes where they are not a well-formed value of
// the kind (bytes in hex; stored, when not null, their real type and data).
struct LayeredValue {
    json value;
    DWORD source = VALUE_SOURCE_BUILTIN;
    bool hasBytes = false;
    std::string bytes;
    json stored;
};

// connection and defaults are the keys the getter reads, opened once for
// every value; name is the value's name in UTF-16 and *bytes a buffer for
// its stored bytes, both kept by a caller that reads many values.
LayeredValue ReadLayeredValue(const SessionValue& value, const Utf16Text& name, DWORD session,
                              const regfile::OpenKey& connection,
                              const regfile::OpenKey& defaults, std::vector<BYTE>* bytes)
{
    LayeredValue read;
    DWORD status;
    if (value.getAlloc != nullptr) {
        void* buffer = nullptr;
        DWORD size = 0;
        status = value.getAlloc(session, &buffer, &size, &read.source);
        if (status == ERROR_SUCCESS) {
            read.value = buffer == nullptr ? json(nullptr)
                                           : DecodeUnits(value.kind,
                                                         static_cast<const WCHAR*>(buffer),
                                                         size / sizeof(WCHAR));
            FreeSettingBuffer(buffer);
        }
    } else {
        DWORD number = 0;
        status = value.getWord(session, &number, &read.source);
        read.value = number;
    }
    if (status != ERROR_SUCCESS) {
        throw Failure{kExitFailure, std::string("reading ") + value.name + ": " +
                                        DescribeWin32Error(status)};
    }
    // The layers in the getter's order. A marker shows its bytes; a value
    // that is not well formed shows its real type and what the module reads
    // instead, even when the getter passed over it: a value hidden by its
    // type is never left out. A well-formed value ends the lookup.
    const struct {
        const regfile::OpenKey* key;
        const char* layer;
    } layers[] = {{&connection, "session"}, {&defaults, "defaults"}};
    for (const auto& layer : layers) {
        DWORD type = REG_NONE;
        if (!ReadStored(layer.key->Get(), name, &type, bytes)) {
            continue;
        }
        if (type == REG_NONE) {
            if (read.source == VALUE_SOURCE_SUPPRESSED || read.source == VALUE_SOURCE_DEFAULTS) {
                read.hasBytes = true;
                read.bytes = Hex(*bytes);
            }
        } else if (!IsWellFormed(value.kind, type, *bytes)) {
            read.hasBytes = true;
            read.bytes = Hex(*bytes);
            read.stored = StoredForm(type, *bytes, layer.layer, ReadsText(read.source));
        }
        break;
    }
    return read;
}

// The value as the views' entry names it: its name and kind, and what
// ReadLayeredValue found.
json ReadLayered(const SessionValue& value, DWORD session, const regfile::OpenKey& connection,
                 const regfile::OpenKey& defaults)
{
    std::vector<BYTE> bytes;
    LayeredValue read = ReadLayeredValue(value, Utf16OfAscii(value.name), session, connection,
                                         defaults, &bytes);
    json entry = Entry(value);
    entry["value"] = std::move(read.value);
    entry["source"] = SourceName(read.source);
    if (read.hasBytes) {
        entry["bytes"] = std::move(read.bytes);
    }
    if (!read.stored.is_null()) {
        entry["stored"] = std::move(read.stored);
    }
    return entry;
}

// One value as it is stored at a scope's key, decoded where it is a
// well-formed value of its kind.
json ReadAtScope(const SessionValue& value, const regfile::OpenKey& key)
{
    json entry = Entry(value);
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    if (!ReadStored(key.Get(), Utf16OfAscii(value.name), &type, &bytes)) {
        entry["value"] = nullptr;
        entry["source"] = "not stored";
        return entry;
    }
    entry["source"] = type == REG_NONE ? "suppressed" : "stored";
    if (type != REG_NONE && IsWellFormed(value.kind, type, bytes)) {
        if (value.kind == ValueKind::Number || value.kind == ValueKind::Flag) {
            entry["value"] = regfile::DwordAt(bytes.data());
        } else {
            const Utf16Text units = regfile::Utf16FromBytes(bytes.data(), bytes.size());
            entry["value"] = DecodeUnits(value.kind, units.data(), units.size());
        }
    } else {
        entry["value"] = nullptr;
        entry["bytes"] = Hex(bytes);
        if (type != REG_NONE) {
            entry["stored"] = StoredForm(type, bytes, "session", "");
            entry["stored"].erase("layer");
        }
    }
    return entry;
}

bool IsStoredSource(const std::string& source)
{
    // Whatever comes from the defaults, is built in or is not stored fails this test. Both
    // SourceName and ReadAtScope supply the words.
    return source == "session" || source == "suppressed" || source == "stored";
}

// * any run of characters, ? one; letters compared without case.
bool MatchesPattern(const char* pattern, const char* text)
{
    // The last star seen and the text position where it stopped. Going back to the last star alone
    // is enough, since an earlier one never needs to take more.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text != 0) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern != 0 &&
                   (*pattern == '?' || std::tolower(static_cast<unsigned char>(*pattern)) ==
                                           std::tolower(static_cast<unsigned char>(*text)))) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. For *Name against ClientName, the n at index 4 matches N, t fails against a, and
            // the search resumes at index 5.
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up; stars left over match nothing, and anything else left means no match.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == 0;
}

std::string Columns(const char* format, const std::string& a, const std::string& b,
                    const std::string& c, const std::string& d)
{
    // The format must take exactly four strings. Longer results are cut by snprintf at 1023
    // characters.
    char line[1024];
    snprintf(line, sizeof(line), format, a.c_str(), b.c_str(), c.c_str(), d.c_str());
    std::string text = line;
    // A value longer than the line keeps its whole text.
    if (text.size() >= sizeof(line) - 1) {
        // A full buffer may have been cut, so the row is rebuilt without padding, with the newline
        // that the format would have added.
        text = a + " " + b + " " + c + " " + d + "\n";
    }
    return text;
}

void PrintValuesTable(const json& values)
{
    const char* format = "%-22s %-12s %-10s %s\n";
    Print(Columns(format, "NAME", "KIND", "SOURCE", "VALUE"));
    for (const json& entry : values) {
        std::string shown = ShowText(entry["value"]);
        if (entry.contains("stored")) {
            shown += "  (" + StoredText(entry["stored"]) + ")";
        } else if (entry.contains("bytes")) {
            const std::string bytes = entry["bytes"].get<std::string>();
            shown += "  (stored: " + (bytes.empty() ? std::string("no bytes") : bytes) + ")";
        }
        Print(Columns(format, entry["name"].get<std::string>(), entry["kind"].get<std::string>(),
                      entry["source"].get<std::string>(), shown));
    }
}

// What show and get read: through the getters (layered) or at one scope's
// key, and the session (none for a scope without one).
struct RecordTarget {
    explicit RecordTarget(const ReadRequest& request)
        : layered(request.scope.empty()),
          scope(&ScopeNamed(layered ? "connection" : request.scope)),
          sessionText(OneSession(request.session, request.sessionOption)),
          session(scope->hasSession ? ResolveSession(sessionText) : 0)
    {
        if (!layered) {
            CheckSessionForScope(*scope, sessionText);
        }
    }

    bool layered;
    const Scope* scope;
    std::string sessionText;
    DWORD session;
};

// The target's values, read from its keys.
struct RecordReader : RecordTarget {
    explicit RecordReader(const ReadRequest& request)
        : RecordTarget(request),
          primary(regfile::OpenForReading(ScopeKeyPath(*scope, session).c_str())),
          defaults(regfile::OpenForReading(ScopeKeyPath(ScopeNamed("defaults"), 0).c_str()))
    {
    }

    json Read(const SessionValue& value) const
    {
        return layered ? ReadLayered(value, session, primary, defaults)
                       : ReadAtScope(value, primary);
    }

    // The request's session and scope as the JSON output names them.
    bool HasRecord() const { return regfile::KeyExists(SessionRecordPath(session).c_str()); }

    void Describe(json* document) const
    {
        if (scope->hasSession) {
            (*document)["session"] = session;
            (*document)["record"] = HasRecord();
        }
        if (!layered) {
            (*document)["scope"] = scope->name;
        }
    }

    std::string Heading() const
    {
        // Gives for example "Session 3" when layered, "Session 3, scope user" for a scope that has
        // a session, and "Scope " with its name for one that has none.
        std::string text = scope->hasSession ? "Session " + std::to_string(session) : "";
        if (!layered) {
            text += std::string(text.empty() ? "Scope " : ", scope ") + scope->name;
        }
        return text + "\n";
    }

    regfile::OpenKey primary;
    regfile::OpenKey defaults;
};

std::string PlainValue(const json& value)
{
    // No value prints nothing at all, while an empty string prints an empty line, so a script can
    // tell them apart.
    if (value.is_null()) {
        return "";
    }
    if (value.is_string()) {
        return value.get<std::string>() + "\n";
    }
    if (value.is_array()) {
        std::string text;
        for (const json& item : value) {
            text += item.get<std::string>() + "\n";
        }
        return text;
    }
    return value.dump() + "\n";
}

// The values stored at the key under names outside the catalogue: stored
// (by a .reg file, most often with a typo) but never read by the module.
json Uncatalogued(HKEY key, const std::string& pattern)
{
    json entries = json::array();
    WCHAR name[16384];
    for (DWORD index = 0; key != NULL; ++index) {
        DWORD cch = 16384;
        if (RegEnumValueW(key, index, name, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
            break;
        }
        const std::string text = Utf8OfUnits(name, cch);
        if (FindSessionValue(text) != nullptr ||
            (!pattern.empty() && !MatchesPattern(pattern.c_str(), text.c_str()))) {
            continue;
        }
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        if (!ReadStored(key, Utf16Text(name, cch), &type, &bytes)) {
            continue;
        }
        entries.push_back({{"name", text}, {"type", TypeName(type)},
                           {"data", regfile::FormatValueData(type, bytes)},
                           {"closest", ClosestNamesText(text)}});
    }
    return entries;
}

}  // namespace

std::vector<regfile::KeptSection> RecordSections(const ReadRequest& request)
{
    const RecordTarget target(request);
    const Utf16Text defaults = ScopeKeyPath(ScopeNamed("defaults"), 0);
    if (target.scope == &ScopeNamed("defaults")) {
        return {{defaults, {}}};
    }
    if (!target.scope->hasSession) {
        return {};  // the root scope's key holds every session's: all of it
    }
    return {{SessionRecordPath(target.session), {}}, {defaults, {}}};
}

int RunShow(const ReadRequest& request)
{
    const RecordReader reader(request);
    // Under --json the note is the document's, not a line of plain text.
    json notes = json::array();
    const bool noRecord = reader.scope->hasSession && !reader.HasRecord();
    if (noRecord) {
        const std::string note =
            "session " + std::to_string(reader.session) + " has no record" +
            (reader.layered ? ": the values shown come from the defaults and the built-in ones"
                            : "");
        if (request.asJson) {
            notes.push_back(note);
        } else {
            Note(note);
        }
    }
    json values = json::array();
    for (const SessionValue& value : SessionValues()) {
        if (!request.pattern.empty() && !MatchesPattern(request.pattern.c_str(), value.name)) {
            continue;
        }
        json entry = reader.Read(value);
        const bool storedForSession =
            IsStoredSource(entry["source"].get<std::string>()) ||
            (entry.contains("stored") && entry["stored"].value("layer", "session") == "session");
        if (request.storedOnly && !storedForSession) {
            continue;
        }
        values.push_back(std::move(entry));
    }
    const json outside = Uncatalogued(reader.primary.Get(), request.pattern);
    if (request.asJson) {
        json document;
        reader.Describe(&document);
        document["values"] = values;
        if (!notes.empty()) {
            document["notes"] = notes;
        }
        if (!outside.empty()) {
            document["notInCatalogue"] = outside;
        }
        PrintJson(document);
    } else {
        Print(reader.Heading());
        PrintValuesTable(values);
        for (const json& entry : outside) {
            Print(Columns("%-22s %-12s %-10s %s\n", entry["name"].get<std::string>(),
                          "(unknown)", "stored",
                          entry["type"].get<std::string>() + " " +
                              entry["data"].get<std::string>() +
                              "  (not in the catalogue: the module never reads it; the "
                              "closest are " + entry["closest"].get<std::string>() + ")"));
        }
    }
    return kExitSuccess;
}

int RunGet(const ReadRequest& request)
{
    const SessionValue& value = LookUpValue(request.name);
    const RecordReader reader(request);
    json entry = reader.Read(value);
    if (request.valueOnly && request.asJson) {
        json document = {{"value", entry["value"]}};
        if (reader.scope->hasSession) {
            document["record"] = reader.HasRecord();
        }
        PrintJson(document);
    } else if (request.valueOnly) {
        Print(PlainValue(entry["value"]));
    } else if (request.asJson) {
        reader.Describe(&entry);
        PrintJson(entry);
    } else {
        PrintValuesTable(json::array({entry}));
    }
    return kExitSuccess;
}

std::vector<regfile::KeptSection> SessionListSections()
{
    return {{SESSION_RECORD_ROOT, {Utf16OfAscii("ClientName"), Utf16OfAscii("ClientHardwareId")}},
            {ScopeKeyPath(ScopeNamed("defaults"), 0), {}}};
}

int RunSessions(bool asJson)
{
    std::vector<DWORD> numbers;
    {
        const regfile::OpenKey root = regfile::OpenForReading(SESSION_RECORD_ROOT);
        WCHAR name[256];
        for (DWORD index = 0; root.Get() != NULL; ++index) {
            DWORD cch = 256;
            if (RegEnumKeyExW(root.Get(), index, name, &cch, NULL, NULL, NULL, NULL) !=
                ERROR_SUCCESS) {
                break;
            }
            // Session keys are named by the number read as a signed decimal.
            const std::string text = Utf8OfUnits(name, cch);
            DWORD number = 0;
            if (!text.empty() && text[0] == '-') {
                if (ParseNumber(text.substr(1), &number) && number != 0 && number <= 0x80000000u) {
                    numbers.push_back(static_cast<DWORD>(0u - number));
                }
            } else if (ParseNumber(text, &number) && number <= 0x7FFFFFFFu &&
                       text.find_first_not_of("0123456789") == std::string::npos &&
                       (text == "0" || text[0] != '0')) {
                numbers.push_back(number);
            }
        }
    }
    std::sort(numbers.begin(), numbers.end());
    const regfile::OpenKey defaults =
        regfile::OpenForReading(ScopeKeyPath(ScopeNamed("defaults"), 0).c_str());
    // The two values' names and one buffer for their stored bytes serve
    // every session.
    const SessionValue& clientName = LookUpValue("ClientName");
    const SessionValue& hardwareId = LookUpValue("ClientHardwareId");
    const Utf16Text clientNameUnits = Utf16OfAscii(clientName.name);
    const Utf16Text hardwareIdUnits = Utf16OfAscii(hardwareId.name);
    std::vector<BYTE> bytes;
    // Each session is printed as it is read.
    Print(asJson ? (numbers.empty() ? "{\n  \"sessions\": []\n}\n" : "{\n  \"sessions\": [\n")
                 : Columns("%-10s %-24s %s%s\n", "SESSION", "CLIENT NAME", "HARDWARE ID", ""));
    for (size_t i = 0; i < numbers.size(); ++i) {
        const DWORD session = numbers[i];
        const regfile::OpenKey connection =
            regfile::OpenForReading(ScopeKeyPath(ScopeNamed("connection"), session).c_str());
        const LayeredValue name =
            ReadLayeredValue(clientName, clientNameUnits, session, connection, defaults, &bytes);
        const LayeredValue id =
            ReadLayeredValue(hardwareId, hardwareIdUnits, session, connection, defaults, &bytes);
        if (asJson) {
            json entry = {{"session", session}, {"clientName", name.value},
                          {"clientHardwareId", id.value}};
            if (!name.stored.is_null()) {
                entry["clientNameStored"] = name.stored;
            }
            if (!id.stored.is_null()) {
                entry["clientHardwareIdStored"] = id.stored;
            }
            std::string text = entry.dump(2, ' ', false, json::error_handler_t::replace);
            std::string indented = "    ";
            for (char c : text) {
                indented += c;
                if (c == '\n') {
                    indented += "    ";
                }
            }
            Print(indented + (i + 1 < numbers.size() ? ",\n" : "\n  ]\n}\n"));
        } else {
            // A value hidden by its type is named after the columns.
            std::string notes;
            const struct {
                const SessionValue* value;
                const LayeredValue* read;
            } listed[] = {{&clientName, &name}, {&hardwareId, &id}};
            for (const auto& item : listed) {
                if (!item.read->stored.is_null()) {
                    notes += std::string("  (") + item.value->name + " " +
                             StoredText(item.read->stored) + ")";
                }
            }
            Print(Columns("%-10s %-24s %s%s\n", std::to_string(session), ShowText(name.value),
                          id.value.dump(), notes));
        }
    }
    return kExitSuccess;
}

int RunDescribe(const std::string& name, bool asJson)
{
    // Everything printed comes from the value's table entry; no registry key is read.
    const SessionValue& value = LookUpValue(name);
    if (asJson) {
        PrintJson({{"name", value.name}, {"kind", KindName(value.kind)},
                   {"displayName", value.displayName}, {"meaning", value.meaning}});
    } else {
        Print(std::string(value.name) + " (" + KindName(value.kind) + "): " + value.displayName +
              "\n" + value.meaning + "\n");
    }
    return kExitSuccess;
}

int RunWhere(bool asJson)
{
    // The text is the host's own description, so this command needs no knowledge of which kind of
    // registry is in use.
    const std::string where = RegistryInUse();
    if (asJson) {
        PrintJson({{"registry", where}});
    } else {
        Print(where + "\n");
    }
    return kExitSuccess;
}

}  // namespace sessinfo
