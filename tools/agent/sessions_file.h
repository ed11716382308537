// The stand-in's sessions from a file: one JSON document that lists each
// session with what every information class answers for it, so that the
// agent runs off Windows as it does on a host (docs/agent.md, "On Linux").
//
//   {"sessions": [{"session": 2, "state": "WTSActive",
//                  "answers": {"WTSClientName": "THIN-07",
//                              "WTSClientHardwareId": 0,
//                              "WTSClientAddress": {"family": 2, "address": "192.0.2.7"},
//                              "WTSClientDisplay": {"hres": 1920, "vres": 1080, "colorDepth": 8},
//                              "WTSClientInfo": {"EncryptionLevel": 2},
//                              "WTSDomainName": {"error": 1722}}}]}
//
// A class left out fails with ERROR_NOT_SUPPORTED (50), as the stand-in's
// classes do until they are given an answer.
#ifndef TOOLS_AGENT_SESSIONS_FILE_H
#define TOOLS_AGENT_SESSIONS_FILE_H

#include <string>

namespace agent {

// Reads the document and adds its sessions to the stand-in's (through the
// test controls), all or none: an empty string when they were added, else
// what is wrong and where ("LINE: message"); nothing is added then.
std::string LoadSessionsText(const std::string& text);

// The same for a file: "PATH:LINE: message", or "PATH: message" when the
// file cannot be read.
std::string LoadSessionsFile(const std::string& path);

}  // namespace agent

#endif  // TOOLS_AGENT_SESSIONS_FILE_H
