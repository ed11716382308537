// The commands that move records in .reg files: export and import.
#include "tools/sessinfo/command_support.h"
#include "tools/sessinfo/commands.h"
#include "tools/sessinfo/value_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace sessinfo {

namespace {

// Carries records between the registry and .reg text, with one vector of regfile::Operation as the
// form in between. Export gathers operations from the registry trees and formats them to standard
// output or a file. Import reads the whole input, parses it, checks the keys against the permitted
// roots, applies the operations with undo and then saves, so nothing is changed until parsing and
// the key check have passed. The JSON list and the dry-run text both build on DescribeOperation's
// entry. Errors leave as a Failure holding the exit status and the message.
json DescribeOperation(const regfile::Operation& operation)
{
    // Indexed by the numeric value of operation.kind, so the strings must keep the order of
    // OperationKind's enumerators, and a new kind needs its own string here.
    static const char* const kinds[] = {"create key", "delete key", "set value", "delete value"};
    json entry = {{"line", operation.line},
                  {"operation", kinds[static_cast<int>(operation.kind)]},
                  {"key", MachinePath(operation.keyPath)}};
    if (operation.kind == regfile::OperationKind::SetValue ||
        operation.kind == regfile::OperationKind::DeleteValue) {
        entry["name"] = regfile::Utf16ToUtf8(operation.valueName);
    }
    if (operation.kind == regfile::OperationKind::SetValue) {
        entry["type"] = operation.type;
        entry["bytes"] = Hex(operation.data);
    }
    return entry;
}

// A whole file's bytes, or standard input's for "-".
std::string ReadInput(const std::string& path)
{
    const bool standardInput = path == "-";
    std::error_code error;
    // Checked first because on Linux fopen can open a directory for reading and only the read then
    // fails. The overload with an error code does not throw: a missing path just gives false and
    // goes on to fopen, which supplies the reason.
    if (!standardInput && std::filesystem::is_directory(path, error)) {
        throw Failure{kExitFailure, path + ": a directory, not a .reg file"};
    }
    FILE* file = standardInput ? stdin : fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw Failure{kExitFailure, path + ": cannot read the file: " + strerror(errno)};
    }
    // Must come before the first read: text mode on Windows would translate line ends and stop at
    // a Ctrl-Z byte, which damages UTF-16 input.
    if (standardInput) {
        UseBinaryMode(stdin);
    }
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.append(buffer, got);
    }
    // fread returns 0 both at the end and on an error, and ferror tells them apart. errno is
    // copied now because fclose may overwrite it.
    const bool failed = ferror(file) != 0;
    const int reason = errno;
    if (!standardInput) {
        fclose(file);
    }
    if (failed) {
        throw Failure{kExitFailure, (standardInput ? std::string("standard input") : path) +
                                        ": cannot read the file: " + strerror(reason)};
    }
    return bytes;
}

// A value the file stores in a record or the defaults that the module will
// not read as the operator meant: a name outside the catalogue (a typo, most
// often), or a catalogue name stored with the wrong type. Imported all the
// same, as Windows' importer would; the warning says what the module reads.
std::vector<std::string> StoreWarnings(const std::vector<regfile::Operation>& operations)
{
    std::vector<std::string> warnings;
    for (const regfile::Operation& operation : operations) {
        if (operation.kind != regfile::OperationKind::SetValue ||
            !(regfile::KeyIsWithin(operation.keyPath, SESSION_RECORD_ROOT) ||
              regfile::KeyIsWithin(operation.keyPath, SETTING_DEFAULTS_ROOT))) {
            continue;
        }
        const std::string name = regfile::Utf16ToUtf8(operation.valueName);
        const SessionValue* value = FindSessionValue(name);
        const auto line = [&operation] { return std::to_string(operation.line) + ": warning: "; };
        if (value == nullptr) {
            warnings.push_back(line() + "'" + name + "' is no value of the record, so the module " +
                               "never reads it; the closest are " + ClosestNamesText(name));
        } else if (operation.type != REG_NONE &&
                   !IsWellFormed(value->kind, operation.type, operation.data)) {
            warnings.push_back(line() + value->name + " is a " + KindName(value->kind) +
                               ", stored here as " + TypeName(operation.type) + " " +
                               regfile::FormatValueData(operation.type, operation.data) +
                               ": the module will not read it as written (sessinfo get " +
                               value->name + " shows what it reads)");
        }
    }
    return warnings;
}

}  // namespace

namespace {

// The subtrees an export writes, in order. One session's record goes
// without the machine's defaults unless they are asked for: imported on
// another host, they would replace its own.
std::vector<Utf16Text> ExportedTrees(const ExportRequest& request)
{
    std::vector<Utf16Text> trees = {SESSION_RECORD_ROOT};
    if (!request.all) {
        trees[0] = SessionRecordPath(ResolveSession(request.session));
    }
    if (request.all || request.withDefaults) {
        trees.push_back(SETTING_DEFAULTS_ROOT);
    }
    return trees;
}

// Writes the trees as a .reg file a few thousand operations at a time, as
// the registry hands them over: the bytes of one WriteRegFile of them all,
// without their whole list in memory. false when write failed, or the
// registry did (*status and *tree then name it).
bool WriteTrees(const std::vector<Utf16Text>& trees, const FileWriter& write, size_t* keys,
                size_t* values, DWORD* status, const Utf16Text** tree)
{
    const size_t kBatch = 4096;
    if (!regfile::WriteRegHeader(write)) {
        return false;
    }
    std::vector<regfile::Operation> batch;
    batch.reserve(kBatch + 64);
    bool written = true;
    for (const Utf16Text& path : trees) {
        *status = regfile::ExportTree(path, [&](std::vector<regfile::Operation>* key) {
            ++*keys;
            *values += key->size() - 1;
            std::move(key->begin(), key->end(), std::back_inserter(batch));
            if (batch.size() >= kBatch) {
                written = regfile::WriteRegSections(batch, write);
                batch.clear();
            }
            return written;
        });
        if (!written) {
            *status = ERROR_SUCCESS;
            return false;
        }
        if (*status != ERROR_SUCCESS && *status != ERROR_FILE_NOT_FOUND) {
            *tree = &path;
            return false;
        }
    }
    *status = ERROR_SUCCESS;
    return regfile::WriteRegSections(batch, write);
}

// Each key a section kept whole, every value under it.
std::vector<regfile::KeptSection> WholeTrees(std::vector<Utf16Text> keys)
{
    std::vector<regfile::KeptSection> sections;
    for (Utf16Text& key : keys) {
        sections.push_back({std::move(key), {}});
    }
    return sections;
}

}  // namespace

std::vector<regfile::KeptSection> ExportSections(const ExportRequest& request)
{
    return WholeTrees(ExportedTrees(request));
}

int RunExport(const ExportRequest& request)
{
    if (request.all && !request.session.empty()) {
        throw Failure{kExitUsage, "give a SESSION or --all, not both"};
    }
    // -o - is standard output, as import - reads standard input.
    const bool toOutput = request.output.empty() || request.output == "-";
    if (request.asJson && toOutput) {
        throw Failure{kExitUsage, "export --json reports on a file: give -o FILE"};
    }
    if (request.force && toOutput) {
        throw Failure{kExitUsage, "--force replaces the file of -o FILE: give -o FILE"};
    }
    if (!toOutput) {
        // No folder is made: a mistyped path would leave folders behind.
        const std::filesystem::path folder = std::filesystem::u8path(request.output).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            throw Failure{kExitFailure, request.output + ": the folder " + folder.u8string() +
                                            " does not exist (export makes no folders: "
                                            "create it first)"};
        }
    }
    const std::vector<Utf16Text> trees = ExportedTrees(request);
    const json session = request.all ? json(nullptr) : json(ResolveSession(request.session));
    size_t keys = 0;
    size_t values = 0;
    DWORD status = ERROR_SUCCESS;
    const Utf16Text* failedTree = nullptr;
    const registry_host::FileContent content = [&](const FileWriter& write) {
        return WriteTrees(trees, write, &keys, &values, &status, &failedTree);
    };
    const auto failedExport = [&] {
        return Failure{kExitFailure,
                       "exporting " + MachinePath(*failedTree) + ": " + DescribeWin32Error(status)};
    };
    if (toOutput) {
        UseBinaryMode(stdout);
        // Standard output takes the file as it is formatted: a registry that
        // fails part way leaves what came before it there.
        if (!content([](std::string_view piece) {
                Print(piece);
                return true;
            })) {
            throw failedExport();
        }
        return kExitSuccess;
    }
    try {
        WriteWholeFile(request.output, content, request.force);
    } catch (const Failure&) {
        // Nothing was written; the registry's failure is the one to tell.
        if (failedTree != nullptr) {
            throw failedExport();
        }
        throw;
    }
    if (request.asJson) {
        PrintJson({{"file", request.output}, {"session", session}, {"keys", keys},
                   {"values", values}});
    }
    return kExitSuccess;
}

void ReadImport(const ImportRequest& request, ImportFile* file)
{
    file->read = true;
    try {
        const std::string bytes = ReadInput(request.path);
        regfile::ParseOptions options;
        options.lenient = request.lenient;
        regfile::ParseError parseError;
        if (!regfile::ParseRegFile(bytes, options, &file->operations, &file->report, &parseError)) {
            throw Failure{kExitFailure, request.path + ":" + std::to_string(parseError.line) +
                                            ": " + parseError.message};
        }
    } catch (const Failure& failure) {
        file->failed = true;
        file->failure = failure;
        file->operations.clear();
    }
}

std::vector<regfile::KeptSection> ImportSections(const ImportFile& file)
{
    // Past this many keys the file is loaded whole: each named key costs a
    // look at every line of the hive. Naming their parents instead (the
    // records' root, for a file of every record) was measured slower: the
    // check that the change stayed within them looks at every registry call
    // the import makes, which costs more than the whole hive's formatting
    // saves when those parents hold most of it.
    const size_t kMostKeys = 64;
    if (file.failed) {
        return {};
    }
    std::vector<Utf16Text> keys;
    const regfile::KeyPath* last = nullptr;
    for (const regfile::Operation& operation : file.operations) {
        if (last != nullptr && *last == operation.keyPath) {
            continue;
        }
        last = &operation.keyPath;
        const auto within = [&operation](const Utf16Text& key) {
            return regfile::KeyIsWithin(operation.keyPath, key);
        };
        if (std::any_of(keys.begin(), keys.end(), within)) {
            continue;
        }
        // A key above ones named before takes their place.
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [&operation](const Utf16Text& key) {
                                      return regfile::KeyIsWithin(key, operation.keyPath);
                                  }),
                   keys.end());
        keys.push_back(operation.keyPath);
        if (keys.size() > kMostKeys) {
            return {};
        }
    }
    return WholeTrees(std::move(keys));
}

int RunImport(const ImportRequest& request, ImportFile* file)
{
    const std::string& path = request.path;
    if (!file->read) {
        ReadImport(request, file);
    }
    if (file->failed) {
        throw file->failure;
    }
    const std::vector<regfile::Operation>& operations = file->operations;
    const regfile::ParseReport& report = file->report;
    regfile::ParseError parseError;
    // What was read, but perhaps not as meant, and what lenient mode left out.
    for (const regfile::ParseError& warning : report.warnings) {
        Note(path + ":" + std::to_string(warning.line) + ": warning: " + warning.message);
    }
    for (const regfile::ParseError& skipped : report.skipped) {
        Note(path + ":" + std::to_string(skipped.line) + ": skipped: " + skipped.message);
    }
    for (const std::string& warning : StoreWarnings(operations)) {
        Note(path + ":" + warning);
    }
    const std::vector<Utf16Text> roots = {SESSION_RECORD_ROOT, SETTING_DEFAULTS_ROOT,
                                          SETTING_POLICY_ROOT};
    if (!request.anyKey && !regfile::CheckKeysWithin(operations, roots, &parseError)) {
        throw Failure{kExitFailure, path + ":" + std::to_string(parseError.line) + ": " +
                                        parseError.message + " (--any-key allows it)"};
    }
    if (!request.dryRun) {
        // A failure half-way is undone; what could not be is named.
        regfile::ApplyFailure failure;
        if (regfile::ApplyOperationsOrRestore(operations, &failure) != ERROR_SUCCESS) {
            std::string message = path + ":" + std::to_string(operations[failure.index].line) +
                                  ": " + DescribeWin32Error(failure.status);
            if (failure.notRestored.empty()) {
                message += "; the registry is as it was before the import";
            } else {
                message += "; the undo could not put back:";
                for (const std::string& line : failure.notRestored) {
                    message += "\n  " + line;
                }
            }
            throw Failure{kExitFailure, message};
        }
        SaveRegistry();
    }
    if (request.asJson) {
        json list = json::array();
        for (const regfile::Operation& operation : operations) {
            list.push_back(DescribeOperation(operation));
        }
        json skipped = json::array();
        for (const regfile::ParseError& line : report.skipped) {
            skipped.push_back({{"line", line.line}, {"message", line.message}});
        }
        PrintJson({{"file", path}, {"applied", !request.dryRun}, {"operations", list},
                   {"skipped", skipped}});
    } else if (request.dryRun) {
        for (const regfile::Operation& operation : operations) {
            const json entry = DescribeOperation(operation);
            std::string line = entry["operation"].get<std::string>() + " " +
                               entry["key"].get<std::string>();
            if (entry.contains("name")) {
                line += " \"" + entry["name"].get<std::string>() + "\"";
            }
            if (operation.kind == regfile::OperationKind::SetValue) {
                line += " = " + regfile::FormatValueData(operation.type, operation.data);
            }
            Print(path + ":" + std::to_string(operation.line) + ": " + line + "\n");
        }
    }
    return kExitSuccess;
}

}  // namespace sessinfo
