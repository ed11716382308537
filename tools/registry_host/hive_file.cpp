// The registry on the stand-in: a hive file in .reg form (version 5), read
// into the stand-in at start and written back after a change. A command that
// names the keys it reads or changes gets only those: the whole file is
// still decoded and checked, so a hive that fails for one command fails for
// all, but the keys it does not name are never built. A change that named
// its keys writes back only those: the rest of the file is copied as it was
// (hive_splice.cpp), where the hive's sections stand alone; else the whole
// hive is loaded and written. Such a change is held to the keys it named:
// the stand-in records its calls, and one outside them fails the command
// before anything is written.
//
// A change holds the hive's lock while it reads and writes the hive, and
// writes it back as an atomic file, so a reader sees the old hive or the new
// one whole. The new hive keeps the old one's owner, group and permission
// bits.
#include "tools/registry_host/atomic_file.h"
#include "tools/registry_host/hive.h"

#include "tools/regfile/regfile.h"

#include "platform/test_controls.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace registry_host {

namespace {

HiveLocation g_hive;
int g_lockFd = -1;
size_t g_loadedOperations = 0;  // what the hive held: the size of its write-back
// A writer's hive as it was read, for SaveRegistryIfChanged: empty when
// there was none, as a hive that loads has at least its header.
std::string g_loadedBytes;
// A change that named its keys, in a hive whose sections stand alone: the
// roots of what was loaded, and every section of the file. Empty roots:
// the whole hive was loaded and is written whole.
std::vector<regfile::Utf16Text> g_roots;
std::vector<regfile::SectionSpan> g_spans;

HostError Failed(const std::string& what)
{
    return HiveError(g_hive.named, what);
}

// The caller may replace the hive: refuses one without write permission
// (root included, who would otherwise replace a read-only hive).
void CheckWritable(const struct stat& info)
{
    if (!S_ISREG(info.st_mode)) {
        throw Failed("not a regular file");
    }
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (geteuid() == 0 ? (info.st_mode & 0222) == 0
                       : faccessat(AT_FDCWD, g_hive.target.c_str(), W_OK, AT_EACCESS) != 0) {
        throw Failed(std::string("the hive may not be written (mode ") + mode + "): " +
                     Reason(EACCES) + "; nothing was changed");
    }
}

// The folder a written hive goes to exists; only the default one's is made.
void PrepareFolder()
{
    const std::string directory = Directory(g_hive.target);
    if (g_hive.isDefault) {
        MakeDirectories(g_hive.named, directory);
        return;
    }
    struct stat folder;
    const int error = stat(directory.c_str(), &folder) != 0 ? errno
                      : S_ISDIR(folder.st_mode)             ? 0
                                                            : ENOTDIR;
    if (error != 0) {
        throw Failed("the hive's folder " + directory + " is missing (" + Reason(error) +
                     "); folders are made only for the default hive");
    }
}

std::string ReadHive()
{
    std::string bytes;
    const int fd = open(g_hive.target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw Failed("cannot read the hive: " + Reason(errno));
    }
    // Read straight into the string, sized for the whole file; a file that
    // grows meanwhile is read to its end all the same.
    struct stat info;
    const size_t size = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    bytes.resize(size + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got = read(fd, &bytes[have], bytes.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            close(fd);
            throw Failed("cannot read the hive: " + Reason(error));
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    close(fd);
    bytes.resize(have);
    return bytes;
}

}  // namespace

const char* HiveOptionHelp()
{
    return "The hive file (else TOLVANE_HIVE, else $XDG_STATE_HOME/tolvane/registry.reg or "
           "~/.local/state/tolvane/registry.reg)";
}

void OpenRegistry(const HostOptions& options, bool forWriting)
{
    // A command makes the hive's every key, value and line a few small heap
    // blocks, several times over, and frees them in bulk: without the fast
    // bins, whose consolidation then dominates, and with the freed memory
    // kept for the next copy instead of returned and faulted in again, a
    // command on a large hive takes a fifth to a third less time, which
    // keeps the writers within 4x the file floor at 5,000 sessions.
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest it takes
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    SetProcessSession();
    g_hive = FindHive(options);
    struct stat info;
    bool exists = stat(g_hive.target.c_str(), &info) == 0;
    const int missing = exists ? 0 : errno;
    if (exists && S_ISDIR(info.st_mode)) {
        throw Failed("the hive is a directory");
    }
    if (forWriting) {
        PrepareFolder();
        g_lockFd = TakeHiveLock(g_hive, &info, exists, options.waitSeconds);
        RemoveLeftovers(g_hive.target);
        exists = stat(g_hive.target.c_str(), &info) == 0;
        if (exists) {
            CheckWritable(info);
        }
    }
    g_loadedBytes.clear();
    g_roots.clear();
    g_spans.clear();
    if (!exists) {
        if (forWriting || options.missingHiveIsEmpty) {
            return;  // created on first write
        }
        if (missing != ENOENT) {
            throw Failed("cannot read the hive: " + Reason(missing));
        }
        if (g_hive.isDefault) {
            // A fresh account: nothing was ever stored, and nothing is lost.
            cli::Note(g_hive.named + ": nothing has been stored yet (the hive is made by "
                                     "the first change)");
            return;
        }
        throw Failed("no such hive: " + Reason(ENOENT) +
                     " (a command that changes a record creates it; check the name)");
    }
    regfile::ParseOptions parseOptions;
    if (options.sections) {
        try {
            parseOptions.sections = options.sections();
        } catch (const cli::Failure&) {
            parseOptions.sections.clear();
        }
    }
    std::vector<regfile::Utf16Text> roots;
    for (const regfile::KeptSection& section : parseOptions.sections) {
        roots.push_back(section.root);
        // A change writes back whole subtrees.
        if (forWriting && !section.valueNames.empty()) {
            parseOptions.sections.clear();
            roots.clear();
            break;
        }
    }
    parseOptions.spans = forWriting && !roots.empty();
    std::vector<regfile::Operation> operations;
    {
        std::string bytes = ReadHive();
        const auto parse = [&bytes, &operations](const regfile::ParseOptions& how,
                                                 regfile::ParseReport* report) {
            // A line of a written hive (an operation) takes some 80 bytes.
            if (how.sections.empty()) {
                operations.reserve(bytes.size() / 64 + 16);
            }
            regfile::ParseError parseError;
            if (!regfile::ParseRegFile(bytes, how, &operations, report, &parseError)) {
                throw HostError{cli::kExitFailure,
                                g_hive.named + ":" + std::to_string(parseError.line) + ": " +
                                    parseError.message + " (the hive is left as it is)"};
            }
        };
        regfile::ParseReport report;
        parse(parseOptions, &report);
        if (parseOptions.spans) {
            if (SectionsStandAlone(bytes, report, roots)) {
                g_roots = std::move(roots);
                g_spans = std::move(report.spans);
            } else {
                // Sections that do not stand alone are written whole.
                report = regfile::ParseReport();
                parse(regfile::ParseOptions(), &report);
            }
        }
        if (forWriting) {
            g_loadedBytes = std::move(bytes);
        }
    }
    g_loadedOperations = operations.size();
    size_t failed = 0;
    const DWORD status = regfile::ApplyOperations(operations, &failed);
    if (status != ERROR_SUCCESS) {
        throw HostError{cli::kExitFailure, g_hive.named + ":" +
                                               std::to_string(operations[failed].line) + ": " +
                                               cli::DescribeWin32Error(status)};
    }
    if (!g_roots.empty()) {
        PlatformTest_ClearCalls();
        PlatformTest_RecordCalls(TRUE);
    }
}

namespace {

// The registry as the hive's operations, in the order they are written.
std::vector<regfile::Operation> HiveOperations()
{
    std::vector<regfile::Operation> operations;
    operations.reserve(g_loadedOperations + g_loadedOperations / 8 + 16);
    const DWORD status = regfile::ExportTree(regfile::Utf16Text(), &operations);
    if (status != ERROR_SUCCESS) {
        throw Failed("reading the registry back: " + cli::DescribeWin32Error(status));
    }
    // A key with neither values nor anything else to say is left out when
    // its first subkey follows: creating the subkey creates it. Filtered in
    // place, as the registry's copy is the hive's whole size.
    size_t kept = 0;
    for (size_t i = 0; i < operations.size(); ++i) {
        const regfile::Operation& operation = operations[i];
        if (operation.kind == regfile::OperationKind::CreateKey && i + 1 < operations.size() &&
            operations[i + 1].kind == regfile::OperationKind::CreateKey &&
            regfile::KeyIsWithin(operations[i + 1].keyPath, operation.keyPath)) {
            continue;
        }
        if (kept != i) {
            operations[kept] = std::move(operations[i]);
        }
        ++kept;
    }
    operations.resize(kept);
    return operations;
}

// The hive's new text, handed to a writer: the spliced sections, or the
// whole export.
class HiveText {
public:
    HiveText()
    {
        if (g_roots.empty()) {
            operations_ = HiveOperations();
            return;
        }
        CheckCallsWithin(g_roots, g_hive.named);
        std::vector<regfile::Operation> registry;
        const DWORD status = regfile::ExportTree(regfile::Utf16Text(), &registry);
        if (status != ERROR_SUCCESS) {
            throw Failed("reading the registry back: " + cli::DescribeWin32Error(status));
        }
        plan_ = PlanSplice(g_loadedBytes, g_spans, g_roots, std::move(registry));
    }

    bool Write(const FileWriter& write) const
    {
        return g_roots.empty() ? regfile::WriteRegFile(operations_, write) : WriteSplice(plan_, write);
    }

    // Nothing would change: the text is exactly the bytes that were loaded.
    bool WritesLoadedBytes() const
    {
        if (g_loadedBytes.empty()) {
            // No hive, and a registry that holds nothing but its root: there
            // is nothing to create.
            return std::all_of(operations_.begin(), operations_.end(), [](const regfile::Operation& op) {
                return op.kind == regfile::OperationKind::CreateKey && op.keyPath.empty();
            });
        }
        size_t position = 0;
        const bool same = Write([&position](std::string_view bytes) {
            if (g_loadedBytes.compare(position, bytes.size(), bytes.data(), bytes.size()) != 0) {
                return false;
            }
            position += bytes.size();
            return true;
        });
        return same && position == g_loadedBytes.size();
    }

private:
    std::vector<regfile::Operation> operations_;
    SplicePlan plan_;
};

void WriteHive(const HiveText& text)
{
    AtomicFileOptions options;
    options.keepOwnerAndMode = true;
    AtomicFileFailure failure;
    const bool written = WriteFileAtomically(
        g_hive.target, [&text](const FileWriter& write) { return text.Write(write); }, options,
        &failure);
    if (written) {
        return;
    }
    const std::string unchanged = ": " + failure.reason + "; nothing was changed";
    switch (failure.step) {
    case AtomicStep::MakeTemporary: throw Failed("cannot write beside the hive" + unchanged);
    case AtomicStep::KeepOwner: throw Failed("cannot keep the hive's owner " + failure.owner + unchanged);
    case AtomicStep::KeepMode: throw Failed("cannot keep the hive's permissions" + unchanged);
    case AtomicStep::Write: throw Failed("cannot write the new hive " + failure.temporary + unchanged);
    case AtomicStep::Replace:
    case AtomicStep::Exists: throw Failed("cannot replace the hive" + unchanged);
    }
}

}  // namespace

void SaveRegistry()
{
    WriteHive(HiveText());
}

bool SaveRegistryIfChanged()
{
    const HiveText text;
    if (text.WritesLoadedBytes()) {
        return false;
    }
    WriteHive(text);
    return true;
}

void CloseRegistry()
{
    g_loadedBytes = std::string();
    g_roots.clear();
    g_spans = std::vector<regfile::SectionSpan>();
    PlatformTest_RecordCalls(FALSE);
    PlatformTest_ClearCalls();
    if (g_lockFd >= 0) {
        close(g_lockFd);
        g_lockFd = -1;
    }
}

std::string RegistryInUse()
{
    return g_hive.target == g_hive.named ? g_hive.named
                                         : g_hive.named + " (a link to " + g_hive.target + ")";
}

}  // namespace registry_host
