// sessinfo: a session's record as the module sees it, and the store's
// writers, from the command line; .reg files out and in. This file wires the
// command line to the commands.
#include "tools/cli/arguments.h"
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/commands.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#ifndef SESSINFO_VERSION
#error "the build defines SESSINFO_VERSION"
#endif

using namespace sessinfo;

namespace {

const char kSessionHelp[] = "Session number (default: the caller's session)";
const char kNameHelp[] = "Value name (compared without case)";
const char kReadScopeHelp[] =
    "Read the values stored at one scope's key (connection, user, root or defaults) "
    "instead of the layers the module reads";

const char kGlobalOptions[] =
    "Global options, before or after the command: --json, and on Linux --hive FILE and "
    "--wait SECONDS (sessinfo --help). A VALUE that starts with - follows --, as in: "
    "sessinfo set ClientName -- -x";

// --wait: seconds, 0 or more; said as such, not as a range of doubles.
std::string CheckSeconds(std::string& text)
{
    char* end = nullptr;
    const double seconds = strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != 0 || !(seconds >= 0) || seconds > 1e9) {
        return "takes a number of seconds, 0 or more (0: do not wait), not '" + text + "'";
    }
    return "";
}

// CLI11's own messages, said as the tool says the rest.
std::string InToolStyle(std::string message)
{
    const auto replacePrefix = [&message](const std::string& prefix, const std::string& with) {
        if (message.compare(0, prefix.size(), prefix) == 0) {
            message = with + message.substr(prefix.size());
            return true;
        }
        return false;
    };
    if (replacePrefix("The following arguments were not expected: ", "not expected: ") ||
        replacePrefix("The following argument was not expected: ", "not expected: ")) {
        return message;
    }
    const size_t most = message.find(": At Most 1 required but received ");
    if (most != std::string::npos) {
        return message.substr(0, most) + " is given " +
               message.substr(most + std::string(": At Most 1 required but received ").size()) +
               " times: give it once";
    }
    const size_t missing = message.find(": 1 required ");
    if (missing != std::string::npos && message.size() > 8 &&
        message.compare(message.size() - 8, 8, " missing") == 0) {
        return message.substr(0, missing) + " needs a value";
    }
    if (message.size() > 12 && message.compare(message.size() - 12, 12, " is required") == 0) {
        return "give the " + message.substr(0, message.size() - 12);
    }
    // A validator's text follows the option's name.
    const size_t failed = message.find(": Validation failed");
    if (failed != std::string::npos) {
        return message.substr(0, failed);
    }
    return message;
}

// What a command does with the registry.
enum class Use {
    Records,  // reads records: a hive that does not exist is refused
    Nothing,  // reads no record (describe, where): a missing hive is empty
    Changes,  // changes records: takes the lock; the first change makes the hive
};

// The selected command, run.
struct Command {
    CLI::App* app;
    Use use;
    std::function<int()> run;
    // The keys it reads (and, for a change, changes), for a host that loads
    // only those; unset for all.
    std::function<std::vector<regfile::KeptSection>()> sections;
    // What it reads before the hive is opened.
    std::function<void()> prepare;
};

}  // namespace

int main(int argc, char** argv)
{
    cli::SetProgramName("sessinfo");
    CLI::App app{"Shows and manages the session records of the settings store.", "sessinfo"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.set_version_flag("--version", "sessinfo " SESSINFO_VERSION);
    HostOptions host;
    bool asJson = false;
    CLI::Option* hiveOption = nullptr;
    CLI::Option* linuxOnly = nullptr;
    // CLI11 stores an option's value where it was told when it parses, so
    // this outlives the block that adds the option.
    std::string ignored;
    if (const char* hiveHelp = HiveOptionHelp(); hiveHelp != nullptr) {
        hiveOption = app.add_option("--hive", host.hive, hiveHelp);
        app.add_option("--wait", host.waitSeconds,
                       "Seconds a change waits for another one's lock on the hive "
                       "(default 30; 0: do not wait)")
            ->check(CLI::Validator(CheckSeconds, "SECONDS"));
    } else {
        // Taken, unlisted, to say what they are for rather than "not expected".
        linuxOnly = app.add_option("--hive,--wait", ignored)->group("")->multi_option_policy(
            CLI::MultiOptionPolicy::TakeLast);
    }
    app.add_flag("--json", asJson, "Print the result as JSON (and errors as JSON on stderr)");

    std::vector<Command> commands;
    auto addCommand = [&](const char* name, const char* help, Use use, std::function<int()> run,
                          std::function<std::vector<regfile::KeptSection>()> sections = nullptr) {
        CLI::App* sub = app.add_subcommand(name, help);
        sub->footer(kGlobalOptions);
        commands.push_back({sub, use, std::move(run), std::move(sections), nullptr});
        return sub;
    };

    ReadRequest read;
    CLI::App* show = addCommand("show", "Every value of a session's record, with its layer",
                                Use::Records, [&] { return RunShow(read); },
                                [&read] { return RecordSections(read); });
    show->add_option("SESSION", read.session, kSessionHelp);
    show->add_option("--session", read.sessionOption, "The session, given as an option");
    show->add_option("--scope", read.scope, kReadScopeHelp);
    show->add_flag("--stored", read.storedOnly, "Only the values stored for the session");
    show->add_option("--name", read.pattern,
                     "Only the values whose names match PATTERN (* and ?, without case)");

    CLI::App* get = addCommand("get", "One value of a session's record, with its layer",
                               Use::Records, [&] { return RunGet(read); },
                               [&read] { return RecordSections(read); });
    get->add_option("NAME", read.name, kNameHelp)->required();
    get->add_option("SESSION", read.session, kSessionHelp);
    get->add_option("--session", read.sessionOption, "The session, given as an option");
    get->add_option("--scope", read.scope, kReadScopeHelp);
    get->add_flag("--value", read.valueOnly,
                  "Print the value alone (a multi-string one string a line; nothing for none)");

    WriteRequest write;
    auto addWriter = [&](const char* name, const char* help, DWORD mode, const char* valuesHelp) {
        CLI::App* sub =
            addCommand(name, help, Use::Changes, [&write, mode] { return RunWrite(write, mode); },
                       [&write] { return WriteSections(write); });
        sub->add_option("NAME", write.name, kNameHelp)->required();
        if (valuesHelp != nullptr) {
            sub->add_option("VALUE", write.values, valuesHelp);
        }
        sub->add_option("--session", write.session, "Session number (default: the caller's)");
        if (valuesHelp == nullptr) {
            sub->add_option("SESSION", write.positionalSession, "The session, given in place");
        }
        sub->add_option("--scope", write.scope, "connection (default), user, root or defaults");
    };
    addWriter("set", "Store a value with the store's writer", WRITE_MODE_SET,
              "The value: text; one argument per string of a multi-string; a number in decimal "
              "or 0x hex; a flag as 0, 1, true or false");
    addWriter("suppress", "Hide a value behind a suppression marker", WRITE_MODE_SUPPRESS,
              "Bytes the marker holds, given like set's (default: none for strings, 0 for "
              "numbers)");
    addWriter("delete", "Remove a stored value (exit 3 when none was stored)", WRITE_MODE_DELETE,
              nullptr);

    std::string removed;
    CLI::App* removeSession =
        addCommand("remove-session", "Remove a session's whole record (exit 3 when it has none)",
                   Use::Changes, [&] { return RunRemoveSession(removed, asJson); },
                   [&removed] { return RemoveSessionSections(removed); });
    removeSession->add_option("SESSION", removed, "Session number")->required();

    addCommand("sessions", "The sessions that have a record", Use::Records,
               [&] { return RunSessions(asJson); }, SessionListSections);

    std::string described;
    CLI::App* describe = addCommand("describe", "What a value means", Use::Nothing,
                                    [&] { return RunDescribe(described, asJson); });
    describe->add_option("NAME", described, kNameHelp)->required();

    addCommand("where", "The registry in use: the hive file, or the system's registry",
               Use::Nothing, [&] { return RunWhere(asJson); });

    ExportRequest exportRequest;
    CLI::App* exportCommand = addCommand(
        "export", "A session's record (or all of them, with the defaults key) as a .reg file",
        Use::Records, [&] { return RunExport(exportRequest); },
        [&exportRequest] { return ExportSections(exportRequest); });
    exportCommand->add_option("SESSION", exportRequest.session, kSessionHelp);
    exportCommand->add_flag("--all", exportRequest.all, "Every session's record, and the defaults");
    exportCommand->add_flag("--with-defaults", exportRequest.withDefaults,
                            "Add the machine-wide defaults key to the session's record");
    exportCommand->add_option("-o,--output", exportRequest.output,
                              "File to write, whole or not at all (default: standard output)");
    exportCommand->add_flag("--force", exportRequest.force, "Replace the file of -o if it exists");

    ImportRequest importRequest;
    ImportFile importFile;
    CLI::App* importCommand = addCommand("import", "Apply a .reg file (version 5 or REGEDIT4)",
                                         Use::Changes,
                                         [&] { return RunImport(importRequest, &importFile); },
                                         [&importFile] { return ImportSections(importFile); });
    commands.back().prepare = [&] { ReadImport(importRequest, &importFile); };
    importCommand->add_option("FILE", importRequest.path, "The .reg file; - for standard input")
        ->required();
    importCommand->add_flag("--dry-run", importRequest.dryRun,
                            "Check the file and list its operations only");
    importCommand->add_flag("--any-key", importRequest.anyKey,
                            "Allow keys outside the store's roots");
    importCommand->add_flag("--lenient", importRequest.lenient,
                            "Leave out the lines Windows' importer skips, naming each on "
                            "standard error, and import the rest (default: refuse the file)");

    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    // Windows' way of asking for help, taken everywhere.
    for (size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        if (arguments[i] == "/?" || arguments[i] == "-?") {
            arguments[i] = "--help";
        }
    }
    int parsedStatus = kExitSuccess;
    std::string message;
    if (!cli::ParseArguments(app, arguments, &parsedStatus, &message)) {
        if (message.empty()) {
            return parsedStatus;  // help or the version
        }
        const bool jsonAsked =
            std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
        if (app.get_subcommands().empty() && message == "A subcommand is required") {
            message = "no command given";
        }
        // The first word that is neither an option nor an option's value
        // names the command: one that is not known is named as such.
        if (app.get_subcommands().empty()) {
            for (size_t i = 1; i < arguments.size(); ++i) {
                const std::string& word = arguments[i];
                if (word == "--hive" || word == "--wait") {
                    ++i;
                } else if (word.empty() || word[0] != '-') {
                    message = "unknown command '" + word + "'";
                    break;
                }
            }
        }
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        ReportFailure({kExitUsage, InToolStyle(message) +
                                       (chosen.empty()
                                            ? " (sessinfo --help lists the commands and their "
                                              "options)"
                                            : " (sessinfo " + chosen[0]->get_name() +
                                                  " --help lists its options)")},
                      jsonAsked);
        return kExitUsage;
    }
    if (linuxOnly != nullptr && linuxOnly->count() > 0) {
        ReportFailure({kExitUsage, "--hive and --wait are for Linux, where the registry is a hive "
                                   "file; on Windows sessinfo works on the system registry"},
                      asJson);
        return kExitUsage;
    }

    read.asJson = write.asJson = exportRequest.asJson = importRequest.asJson = asJson;
    host.hiveGiven = hiveOption != nullptr && hiveOption->count() > 0;
    int status = kExitFailure;
    try {
        for (const Command& command : commands) {
            if (!command.app->parsed()) {
                continue;
            }
            // Only the commands that read records need the hive to exist.
            host.missingHiveIsEmpty = command.use != Use::Records;
            host.sections = command.sections;
            if (command.prepare) {
                command.prepare();
            }
            OpenRegistry(host, command.use == Use::Changes &&
                                   !(command.app == importCommand && importRequest.dryRun));
            status = command.run();
            FinishOutput();
        }
    } catch (const Failure& failure) {
        ReportFailure(failure, asJson);
        status = failure.status;
    }
    CloseRegistry();
    return status;
}
