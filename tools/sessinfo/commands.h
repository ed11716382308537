// The commands of sessinfo, one family per file: reading a record
// (read_commands.cpp), changing it (write_commands.cpp), .reg files out and
// in (regfile_commands.cpp). Each prints its result and returns its exit
// status, or throws a Failure.
#ifndef TOOLS_SESSINFO_COMMANDS_H
#define TOOLS_SESSINFO_COMMANDS_H

#include "tools/cli/cli.h"
#include "tools/regfile/regfile.h"

#include <string>
#include <vector>

namespace sessinfo {

// ---- Reading -------------------------------------------------------------------

struct ReadRequest {
    std::string name;        // get: the value's name
    std::string session;     // empty: the caller's session
    std::string sessionOption;  // --session: the same, as an option
    std::string scope;       // empty: the layers the getters read; else one scope's key
    bool valueOnly = false;  // get --value
    bool storedOnly = false; // show --stored
    std::string pattern;     // show --name: names matching, * and ? without case
    bool asJson = false;
};

int RunShow(const ReadRequest& request);
int RunGet(const ReadRequest& request);
int RunSessions(bool asJson);
int RunDescribe(const std::string& name, bool asJson);
int RunWhere(bool asJson);

// The keys show and get (RecordSections) and sessions read, for a host that
// loads only those; empty for all of them.
std::vector<regfile::KeptSection> RecordSections(const ReadRequest& request);
std::vector<regfile::KeptSection> SessionListSections();

// ---- Writing -----------------------------------------------------------------------

struct WriteRequest {
    std::string name;
    std::vector<std::string> values;
    std::string session;            // --session
    std::string positionalSession;  // delete NAME SESSION
    std::string scope = "connection";
    bool asJson = false;
};

// mode: WRITE_MODE_SET, WRITE_MODE_SUPPRESS or WRITE_MODE_DELETE.
int RunWrite(const WriteRequest& request, unsigned long mode);
int RunRemoveSession(const std::string& session, bool asJson);

// The keys the writers read and change, for a host that loads and writes
// back only those: the session's record for a session's scope, else the
// scope's key (the defaults key; the root's, which holds every record).
std::vector<regfile::KeptSection> WriteSections(const WriteRequest& request);
std::vector<regfile::KeptSection> RemoveSessionSections(const std::string& session);

// ---- .reg files ---------------------------------------------------------------------

struct ExportRequest {
    std::string session;
    bool all = false;
    bool withDefaults = false;  // a session's record alone unless asked (--all has them)
    std::string output;  // empty: standard output
    bool force = false;
    bool asJson = false;
};

struct ImportRequest {
    std::string path;  // "-": standard input
    bool dryRun = false;
    bool anyKey = false;
    bool lenient = false;  // skip the lines Windows' importer skips, and name them
    bool asJson = false;
};

// An import's file, read and parsed once (ReadImport), before the hive is
// opened: standard input can be read only once, and the keys the file names
// are the ones a host loads. A failure to read or parse it is kept, and met
// by RunImport once the hive is open, as before any hive's own fault.
struct ImportFile {
    bool read = false;
    bool failed = false;
    cli::Failure failure{0, ""};
    std::vector<regfile::Operation> operations;
    regfile::ParseReport report;
};

// The subtrees export writes, which are all it reads.
std::vector<regfile::KeptSection> ExportSections(const ExportRequest& request);
int RunExport(const ExportRequest& request);
void ReadImport(const ImportRequest& request, ImportFile* file);
// The keys the file's operations name (each a whole subtree); empty, for
// the whole hive, when it names very many or could not be read.
std::vector<regfile::KeptSection> ImportSections(const ImportFile& file);
int RunImport(const ImportRequest& request, ImportFile* file);

}  // namespace sessinfo

#endif  // TOOLS_SESSINFO_COMMANDS_H
