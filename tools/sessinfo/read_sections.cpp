// The parts of the hive each reader reads, so that on the stand-in only
// those are loaded from a hive file: a session's record and the defaults
// for show and get, the session keys' two listed values for sessions.
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/commands.h"

namespace sessinfo {

std::vector<regfile::KeptSection> RecordSections(const ReadRequest& request)
{
    const Utf16Text defaults = ScopeKeyPath(ScopeNamed("defaults"), 0);
    const std::string scope = request.scope.empty() ? "connection" : request.scope;
    if (scope == "defaults") {
        return {{defaults, {}}};
    }
    if (scope != "connection" && scope != "user") {
        return {};  // the root scope's key holds every session's: all of it
    }
    const std::string session = OneSession(request.session, request.sessionOption);
    return {{SessionRecordPath(ResolveSession(session)), {}}, {defaults, {}}};
}

std::vector<regfile::KeptSection> SessionListSections()
{
    return {{SESSION_RECORD_ROOT, {Utf16OfAscii("ClientName"), Utf16OfAscii("ClientHardwareId")}},
            {ScopeKeyPath(ScopeNamed("defaults"), 0), {}}};
}

}  // namespace sessinfo
