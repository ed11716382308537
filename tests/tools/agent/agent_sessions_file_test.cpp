// The stand-in's sessions read from a JSON document: what a good document
// makes the platform answer (read back as the agent reads a session), and a
// table of bad documents, each reported with its line and adding nothing.
#include "tools/agent/session_mapping.h"
#include "tools/agent/sessions_file.h"
#include "tools/regfile/regfile.h"

#include "agent_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

class SessionsFileTest : public StoreTest {};

struct Listed {
    DWORD session;
    DWORD state;
    WString station;
};

// The session list, copied out of the platform's block before it is freed.
std::vector<Listed> ListedSessions()
{
    PWTS_SESSION_INFOW infos = nullptr;
    DWORD count = 0;
    std::vector<Listed> listed;
    // The reserved argument must be 0 and the version 1. A failed call gives the same empty list
    // as a host without sessions.
    if (WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count)) {
        for (DWORD i = 0; i < count; ++i) {
            listed.push_back({infos[i].SessionId, static_cast<DWORD>(infos[i].State),
                              WString(infos[i].pWinStationName)});
        }
        WTSFreeMemory(infos);
    }
    return listed;
}

// Every value the agent reads of the session, as text, and every class it
// found unanswered with its code.
std::map<std::string, std::string> AgentView(DWORD session)
{
    const agent::SessionAnswers answers = agent::ReadSessionAnswers(session);
    std::map<std::string, std::string> view;
    for (const agent::AnsweredValue& value : answers.values) {
        if (value.row->type == agent::RecordType::Number) {
            view[value.row->valueName] = std::to_string(value.number);
        } else {
            const WCHAR* text = answers.Text(value);
            // The view is bounded by the value's own length, not by a search for a terminator.
            view[value.row->valueName] =
                regfile::Utf16ToUtf8(regfile::Utf16View(text, value.length));
        }
    }
    for (const agent::UnansweredClass& missing : answers.unanswered) {
        // The prefix keeps class names apart from value names, which share this map.
        view[std::string("unanswered ") + missing.className] = std::to_string(missing.code);
    }
    return view;
}

TEST_F(SessionsFileTest, EveryKindOfAnswerReachesTheAgentAsWritten)
{
    // The numbers sit on their limits: 4294967295 is the largest 32-bit value and 65535 the
    // largest 16-bit one. The ClientName inside WTSClientInfo differs from WTSClientName on
    // purpose, to show which of the two the agent uses. Sessions 5 and 9 leave out the state and
    // most classes to show the defaults.
    const std::string document = R"({"sessions": [
  {"session": 2, "state": "WTSDisconnected",
   "answers": {
     "WTSWinStationName": "RDP-Tcp#7",
     "WTSUserName": "zoë",
     "WTSClientName": "THIN-07",
     "WTSInitialProgram": "",
     "WTSClientHardwareId": 0,
     "WTSClientBuildNumber": 4294967295,
     "WTSClientProductId": 65535,
     "WTSClientProtocolType": 2,
     "WTSClientAddress": {"family": 2, "address": "192.0.2.7"},
     "WTSClientDisplay": {"hres": 1920, "vres": 1080, "colorDepth": 8},
     "WTSClientInfo": {"EncryptionLevel": 3, "OutBufLength": 530, "ClientName": "IGNORED"},
     "WTSDomainName": {"error": 1722}}},
  {"session": 5,
   "answers": {"WTSClientAddress": {"family": 23, "address": "2001:db8::42"}}},
  {"session": 9, "answers": {"WTSClientAddress": {"family": 0}}}
]})";
    ASSERT_EQ(agent::LoadSessionsText(document), "");

    const std::vector<Listed> listed = ListedSessions();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].session, 2u);
    EXPECT_EQ(listed[0].state, static_cast<DWORD>(WTSDisconnected));
    // The document has no separate member for the station: the listed name is the
    // WTSWinStationName answer.
    EXPECT_EQ(listed[0].station, Utf16OfAscii("RDP-Tcp#7"));
    EXPECT_EQ(listed[1].session, 5u);
    // A session without a "state" member is listed as active.
    EXPECT_EQ(listed[1].state, static_cast<DWORD>(WTSActive));
    EXPECT_EQ(listed[1].station, WString());

    // Whole maps are compared, so a value too many fails the test just as a missing one does. Code
    // 1722 is the one the document gives for WTSDomainName; 50 is ERROR_NOT_SUPPORTED, the answer
    // for a class the document leaves out.
    const std::map<std::string, std::string> expected = {
        {"UserName", "zoë"},
        {"ClientName", "THIN-07"},
        // The empty InitialProgram and the 0 hardware id and buffer counts
        // mean none: they are not written.
        {"ClientBuildNumber", "4294967295"},
        {"ClientProductId", "65535"},
        {"ProtocolType", "2"},
        {"ClientAddress", "192.0.2.7"},
        {"ClientAddressFamily", "2"},
        {"HRes", "1920"},
        {"VRes", "1080"},
        {"ColorDepth", "8"},
        {"EncryptionLevel", "3"},
        {"OutBufLength", "530"},
        {"unanswered WTSDomainName", "1722"},
        // Left out of the document: not supported.
        {"unanswered WTSWorkingDirectory", "50"},
        {"unanswered WTSClientDirectory", "50"},
    };
    EXPECT_EQ(AgentView(2), expected);

    const std::map<std::string, std::string> five = AgentView(5);
    // The agent turns the address bytes back into text, and the short IPv6 form comes out as it
    // was written. Family 23 is AF_INET6 on Windows.
    EXPECT_EQ(five.at("ClientAddress"), "2001:db8::42");
    EXPECT_EQ(five.at("ClientAddressFamily"), "23");
    EXPECT_EQ(five.at("unanswered WTSUserName"), "50");
    const std::map<std::string, std::string> nine = AgentView(9);
    // Family 0: no address, and no family either.
    EXPECT_EQ(nine.count("ClientAddress"), 0u);
    EXPECT_EQ(nine.count("ClientAddressFamily"), 0u);
}

TEST_F(SessionsFileTest, AnEmptyListIsAHostWithoutSessions)
{
    EXPECT_EQ(agent::LoadSessionsText(R"({"sessions": []})"), "");
    EXPECT_TRUE(ListedSessions().empty());
}

struct BadDocument {
    const char* what;
    const char* text;
    // Counted from 1, and the line of the faulty item itself, not of the document's end.
    int line;
    const char* message;  // a part of the message
};

const BadDocument kBadDocuments[] = {
    {"empty", "", 1, "not JSON"},
    {"trailing comma", "{\"sessions\": [\n {\"session\": 2,\n  \"answers\": {\"WTSClientName\": \"A\",}}]}",
     3, "not JSON"},
    {"bytes that are not UTF-8", "{\"sessions\": [{\"session\": 2, \"answers\":\n {\"WTSUserName\": \"\xC3\x28\"}}]}",
     2, "not JSON"},
    {"not an object", "[]", 1, "an object with \"sessions\""},
    {"no sessions", "{}", 1, "\"sessions\" is missing"},
    {"misspelt member", "{\"sessions\": [],\n \"sesions\": []}", 2, "\"sesions\" is not known"},
    {"sessions not a list", "{\"sessions\": {}}", 1, "an array of sessions"},
    {"no session number", "{\"sessions\": [\n {\"answers\": {}}]}", 2, "\"session\" is missing"},
    {"negative session", "{\"sessions\": [{\"session\": -1}]}", 1, "from 0 to 4294967294"},
    {"the current session's number", "{\"sessions\": [{\"session\": 4294967295}]}", 1,
     "from 0 to 4294967294"},
    {"fractional session", "{\"sessions\": [{\"session\": 2.5}]}", 1, "whole number"},
    {"session given twice", "{\"sessions\": [{\"session\": 2},\n\n {\"session\": 2}]}", 3,
     "session 2 is given twice"},
    {"class given twice",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\n \"WTSClientName\": \"A\",\n "
     "\"WTSClientName\": \"B\"}}]}",
     3, "\"WTSClientName\" is given twice"},
    {"unknown class", "{\"sessions\": [{\"session\": 2, \"answers\": {\n\"WTSClientNmae\": \"A\"}}]}",
     2, "not an information class: WTSClientNmae"},
    {"number for a text class",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\n\"WTSClientName\": 7}}]}", 2,
     "a string is expected"},
    {"text for a number class",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\n\"WTSClientHardwareId\": \"7\"}}]}", 2,
     "whole number"},
    {"16-bit class out of range",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\n\"WTSClientProductId\": 65536\n}}]}", 2,
     "from 0 to 65535"},
    {"32-bit class out of range",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\n\"WTSClientHardwareId\": 4294967296}}]}", 2,
     "from 0 to 4294967295"},
    {"bad IPv4 address",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSClientAddress\":\n"
     " {\"family\": 2,\n  \"address\": \"192.0.2.256\"}}}]}",
     3, "not an IPv4 address"},
    {"IPv4 text for IPv6",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSClientAddress\": {\"family\": 23, "
     "\"address\": \"192.0.2.7\"}}}]}",
     1, "not an IPv6 address"},
    {"address without a family that has one",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSClientAddress\": {\"family\": 0, "
     "\"address\": \"192.0.2.7\"}}}]}",
     1, "only for family 2"},
    {"display without its depth",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\n\"WTSClientDisplay\": {\"hres\": 1, "
     "\"vres\": 2}}}]}",
     2, "\"colorDepth\" is missing"},
    {"unknown client information member",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSClientInfo\": {\n\"Colour\": 1}}}]}", 2,
     "not a member of the client information"},
    {"client name longer than its field",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSClientInfo\": {\"ClientName\": "
     "\"ABCDEFGHIJKLMNOPQRSTU\"}}}]}",
     1, "longer than 20 units"},
    {"failure code 0",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSUserName\": {\"error\": 0}}}]}", 1,
     "not 0"},
    {"an answer for a class that can only fail",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSSessionInfo\": 1}}]}", 1,
     "can only fail"},
    {"unknown state", "{\"sessions\": [{\"session\": 2,\n \"state\": \"Active\"}]}", 2,
     "not a connection state: Active"},
    // The first session is good; the file as a whole is not.
    {"good session before a bad one",
     "{\"sessions\": [{\"session\": 2, \"answers\": {\"WTSClientName\": \"A\"}},\n"
     " {\"session\": 3, \"answers\": {\"WTSClientName\": null}}]}",
     2, "a string is expected"},
};

TEST_F(SessionsFileTest, ABadDocumentIsReportedWithItsLineAndAddsNothing)
{
    for (const BadDocument& bad : kBadDocuments) {
        SCOPED_TRACE(bad.what);
        const std::string error = agent::LoadSessionsText(bad.text);
        const std::string prefix = std::to_string(bad.line) + ": ";
        EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
        EXPECT_NE(error.find(bad.message), std::string::npos) << error;
        // The rows share one platform, so a session left behind by one row would fail here. The
        // last row needs this most: its first session is good, and must not be added before the
        // second has been read.
        EXPECT_TRUE(ListedSessions().empty());
    }
}

TEST_F(SessionsFileTest, AFileIsNamedInItsErrors)
{
    const std::string path = testing::TempDir() + "agent-sessions-file-test.json";
    // A file left by an earlier run would spoil the check for a missing one.
    std::remove(path.c_str());
    const std::string missing = agent::LoadSessionsFile(path);
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    EXPECT_EQ(missing.rfind(path + ": cannot be read", 0), 0u) << missing;

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the file is loaded.
    std::ofstream(path) << "{\"sessions\": [\n{\"session\": 4, \"answers\": {\"WTSUserName\": 4}}]}";
    const std::string bad = agent::LoadSessionsFile(path);
    EXPECT_EQ(bad.rfind(path + ":2: ", 0), 0u) << bad;

    // Opening the file for output empties it first, so the good document replaces the bad one.
    // Session 4 can be used again because the failed load did not add it.
    std::ofstream(path) << "{\"sessions\": [{\"session\": 4, \"answers\": {\"WTSUserName\": \"al\"}}]}";
    EXPECT_EQ(agent::LoadSessionsFile(path), "");
    EXPECT_EQ(AgentView(4).at("UserName"), "al");
    std::remove(path.c_str());
}

}  // namespace
