// Operations applied to the registry, and a subtree read back from it,
// through the Win32 calls alone, always in the 64-bit view.
#include "tools/regfile/regfile.h"

#include "tools/cli/cli.h"

#include <set>
#include <unordered_set>

namespace regfile {

namespace {

// Applies operations to the registry one after another, keeping the last key opened so that a run
// of values under one path opens it once. When an undo is wanted, what a change replaces goes into
// a journal of steps before the change is made, and a failure plays that journal back from its
// end. A subtree about to be deleted is saved by the walk that also serves exports and restored by
// the loop that applies operations, so the loop must be able to replay what the walk produces.
// Results are Win32 codes throughout, and the deleting helpers count an absent key or value as
// done.
const REGSAM kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
// Reading asks for less than writing, so a key that the caller may read but not change can still
// be exported.
const REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
// A tree that keeps changing while it is read gives up after this many
// fresh starts of one enumeration.
const int kEnumerationRetries = 16;
// Four bytes hold the whole two-byte unit that follows the data, even when the data has an odd
// length: after 3 bytes, that unit may start at offset 3 or 4, and the padding covers offsets 3 to
// 6.
const size_t kStringPadding = 4;

// Windows creates at most 32 levels of keys in one call, so a deeper path is
// created in steps, each below the key the step before opened.
const size_t kLevelsPerCreate = 32;

// Opens the key, creating whatever levels are missing, and leaves it in *key. Levels made by
// earlier steps stay when a later step fails; the journal covers them because it names the
// outermost missing key before this runs.
DWORD CreateKey(const Utf16Text& path, OpenKey* key)
{
    key->Close();
    HKEY parent = HKEY_LOCAL_MACHINE;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(u'\\', start);
        // The first find ends level 1 and this loop moves on by up to 31 more, so a step has at
        // most 32 components. A path of 40 levels takes two steps, of 32 and 8; one of exactly 32
        // runs out of separators and takes one.
        for (size_t levels = 1; levels < kLevelsPerCreate && end != Utf16Text::npos; ++levels) {
            end = path.find(u'\\', end + 1);
        }
        const Utf16Text step = path.substr(start, end == Utf16Text::npos ? end : end - start);
        HKEY child = NULL;
        const DWORD status = static_cast<DWORD>(RegCreateKeyExW(
            parent, step.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, kWriteAccess, NULL, &child, NULL));
        // The intermediate key is closed before the status is looked at, so it is released on
        // failure as well. The root is not ours to close.
        if (parent != HKEY_LOCAL_MACHINE) {
            RegCloseKey(parent);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (end == Utf16Text::npos) {
            *key->Out() = child;
            return ERROR_SUCCESS;
        }
        parent = child;
        start = end + 1;
    }
}

DWORD DeleteTree(const Utf16Text& path)
{
    const size_t separator = path.rfind(u'\\');
    const Utf16Text parentPath = separator == Utf16Text::npos ? Utf16Text() : path.substr(0, separator);
    const Utf16Text leaf = separator == Utf16Text::npos ? path : path.substr(separator + 1);
    OpenKey parent;
    DWORD status = OpenMachineKey(parentPath.c_str(), kWriteAccess, &parent);
    if (status == ERROR_SUCCESS) {
        status = static_cast<DWORD>(RegDeleteTreeW(parent.Get(), leaf.c_str()));
    }
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// A value deleted from an open key; one that is not there is no failure.
DWORD DeleteValueIn(HKEY key, const Utf16Text& name)
{
    const DWORD status = static_cast<DWORD>(RegDeleteValueW(key, name.c_str()));
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

DWORD DeleteValue(const Utf16Text& path, const Utf16Text& name)
{
    OpenKey key;
    DWORD status = OpenMachineKey(path.c_str(), kWriteAccess, &key);
    if (status == ERROR_SUCCESS) {
        status = DeleteValueIn(key.Get(), name);
    }
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Appends the values of an open key in the registry's order.
DWORD ExportValues(HKEY key, const KeyPath& path, std::vector<Operation>* operations)
{
    // Each attempt measures and reads from the start, since a value that outgrew the buffers says
    // the earlier measurements no longer hold.
    for (int attempt = 0; attempt < kEnumerationRetries; ++attempt) {
        DWORD maxName = 0;
        DWORD maxData = 0;
        DWORD status = static_cast<DWORD>(RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL,
                                                           NULL, &maxName, &maxData, NULL, NULL));
        if (status != ERROR_SUCCESS) {
            return status;
        }
        std::vector<Operation> found;
        // The measured name length leaves out the terminator, hence one unit more. The spare data
        // byte keeps the buffer non-empty when every value is of zero length.
        std::vector<WCHAR> name(maxName + 1);
        std::vector<BYTE> data(maxData + 1);
        bool grew = false;
        for (DWORD index = 0;; ++index) {
            // The call overwrites both sizes with what it used, so they are set back to the full
            // capacity for each value.
            DWORD cch = static_cast<DWORD>(name.size());
            DWORD cb = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            status = static_cast<DWORD>(
                RegEnumValueW(key, index, name.data(), &cch, NULL, &type, data.data(), &cb));
            if (status == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (status == ERROR_MORE_DATA) {
                grew = true;  // changed since it was measured: measure again
                break;
            }
            if (status != ERROR_SUCCESS) {
                return status;
            }
            Operation operation;
            operation.kind = OperationKind::SetValue;
            operation.keyPath = path;
            // On return the length excludes the terminator. Length 0 is the key's unnamed value.
            operation.valueName.assign(name.data(), cch);
            operation.type = type;
            operation.data.assign(data.begin(), data.begin() + cb);
            found.push_back(std::move(operation));
        }
        if (!grew) {
            // Values reach the caller only after a complete pass; an abandoned attempt therefore
            // leaves no duplicates in the export.
            for (Operation& operation : found) {
                operations->push_back(std::move(operation));
            }
            return ERROR_SUCCESS;
        }
    }
    return ERROR_MORE_DATA;
}

DWORD SubkeyNames(HKEY key, std::vector<Utf16Text>* names)
{
    names->clear();
    // A key name has at most 255 characters, so this buffer holds any name with its terminator and
    // needs no measuring or retry.
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
        DWORD cch = 256;
        const DWORD status = static_cast<DWORD>(
            RegEnumKeyExW(key, index, name, &cch, NULL, NULL, NULL, NULL));
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        names->emplace_back(name, cch);
    }
}

// A key's own part of an export: its CreateKey and its values, and the names
// of its subkeys.
DWORD ExportKey(const KeyPath& path, std::vector<Operation>* operations,
                std::vector<Utf16Text>* subkeys)
{
    OpenKey key;
    DWORD status = OpenMachineKey(path.c_str(), kReadAccess, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    Operation create;
    create.kind = OperationKind::CreateKey;
    create.keyPath = path;
    operations->push_back(std::move(create));
    status = ExportValues(key.Get(), path, operations);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return SubkeyNames(key.Get(), subkeys);
}

// What an undo puts back, one change at a time.
struct UndoStep {
    // This field has no default, so whoever makes a step must set it before the step enters the
    // journal.
    enum class Kind { RemoveKey, SetValue, RemoveValue, RestoreTree } kind;
    Utf16Text keyPath;
    Utf16Text valueName;
    DWORD type = REG_NONE;
    // The type and bytes matter for SetValue only; they are what stood there before the change,
    // not what the operation writes.
    std::vector<BYTE> data;
    std::vector<Operation> tree;  // RestoreTree: the subtree as it was exported
};

// Removes path and every path below it from *paths.
void ForgetPaths(std::set<Utf16Text>* paths, const Utf16Text& path)
{
    paths->erase(path);
    Utf16Text below = path;
    below.push_back(u'\\');
    auto first = paths->lower_bound(below);
    auto last = first;
    while (last != paths->end() && last->compare(0, below.size(), below) == 0) {
        ++last;
    }
    paths->erase(first, last);
}

// The journal of one import, and what it has learnt of the registry on the
// way: the keys it has seen exist, and the keys it created itself, whose
// removal undoes everything below them, values included. What it knows of a
// tree holds until the import deletes that tree.
struct Journal {
    std::vector<UndoStep> steps;
    std::unordered_set<Utf16Text> existing;
    std::set<Utf16Text> created;

    void ForgetTree(const Utf16Text& path)
    {
        // All of what was seen to exist: finding what lay below path would
        // cost more than probing again.
        existing.clear();
        ForgetPaths(&created, path);
    }
};

// Whether path is one of the keys the import created, or below one. Names
// compare exactly here: a key named in another case is only probed again.
bool CreatedByImport(const Journal& journal, const Utf16Text& path)
{
    if (journal.created.empty()) {
        return false;
    }
    for (size_t at = path.find(u'\\'); at != Utf16Text::npos; at = path.find(u'\\', at + 1)) {
        if (journal.created.count(path.substr(0, at)) != 0) {
            return true;
        }
    }
    return journal.created.count(path) != 0;
}

// Whether a key exists, asking the registry once for each key that does.
bool ProbeKey(Journal* journal, const Utf16Text& path)
{
    if (journal->existing.count(path) != 0) {
        return true;
    }
    if (!KeyExists(path.c_str())) {
        return false;
    }
    journal->existing.insert(path);
    return true;
}

// Before a key is created: the outermost of its keys that does not exist yet,
// which the undo removes with all that comes to be below it. Keys exist from
// the root down to some level, so a binary search over the levels finds it.
// *created: whether the key is then one the import created, or below one.
DWORD NoteKeyCreation(const Utf16Text& path, Journal* journal, bool* created)
{
    *created = CreatedByImport(*journal, path);
    if (*created) {
        return ERROR_SUCCESS;
    }
    std::vector<size_t> ends;  // where each level's path ends
    for (size_t at = path.find(u'\\'); at != Utf16Text::npos; at = path.find(u'\\', at + 1)) {
        ends.push_back(at);
    }
    ends.push_back(path.size());
    const size_t last = ends.size() - 1;
    size_t known = ends.size();  // the deepest level seen to exist; none
    for (size_t level = ends.size(); level-- > 0;) {
        if (journal->existing.count(path.substr(0, ends[level])) != 0) {
            known = level;
            break;
        }
    }
    if (known == last) {
        return ERROR_SUCCESS;
    }
    size_t low = known == ends.size() ? 0 : known + 1;  // levels [0, low) exist
    size_t high = last;                                  // level high is missing...
    bool highMissing = false;                            // ...once this is true
    if (known != ends.size()) {
        // An import mostly adds keys beside the ones it added before: the
        // child of the deepest key seen to exist is the likeliest to be
        // the one missing.
        if (ProbeKey(journal, path.substr(0, ends[low]))) {
            ++low;
        } else {
            high = low;
            highMissing = true;
        }
    }
    if (!highMissing && (low > last || ProbeKey(journal, path))) {
        return ERROR_SUCCESS;
    }
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (ProbeKey(journal, path.substr(0, ends[middle]))) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    UndoStep step;
    step.kind = UndoStep::Kind::RemoveKey;
    step.keyPath = path.substr(0, ends[low]);
    journal->created.insert(step.keyPath);
    journal->steps.push_back(std::move(step));
    *created = true;
    return ERROR_SUCCESS;
}

// Before a value is set or deleted: what stood there.
DWORD NoteValue(HKEY key, const Operation& operation, Journal* journal)
{
    UndoStep step;
    bool present = false;
    const DWORD status = ReadValue(key, operation.valueName, &present, &step.type, &step.data);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    step.kind = present ? UndoStep::Kind::SetValue : UndoStep::Kind::RemoveValue;
    step.keyPath = operation.keyPath;
    step.valueName = operation.valueName;
    journal->steps.push_back(std::move(step));
    return ERROR_SUCCESS;
}

// Before a subtree is deleted: all of it.
DWORD NoteTree(const Utf16Text& path, Journal* journal)
{
    UndoStep step;
    step.kind = UndoStep::Kind::RestoreTree;
    step.keyPath = path;
    const DWORD status = ExportTree(path, &step.tree);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) {
        journal->steps.push_back(std::move(step));
    }
    return status;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// *scratch: a buffer the caller keeps from one value to the next.
DWORD SetValue(HKEY key, const Utf16Text& name, DWORD type, const std::vector<BYTE>& data,
               std::vector<BYTE>* scratch)
{
    // For a string whose last unit is not NUL, the registry stores two bytes
    // more than asked when a NUL unit follows the bytes in the caller's
    // memory, so such a string is passed from a copy followed by bytes that
    // are never zero. Other types, and strings that end in a NUL unit (as
    // nearly every string in a file does), are stored as they stand.
    const size_t size = data.size();
    const bool endsInNul = size >= 2 && size % 2 == 0 && data[size - 1] == 0 && data[size - 2] == 0;
    const BYTE* bytes = data.data();
    if (IsStringType(type) && !endsInNul) {
        scratch->assign(data.begin(), data.end());
        scratch->insert(scratch->end(), kStringPadding, 0xFF);
        bytes = scratch->data();
    }
    return static_cast<DWORD>(
        RegSetValueExW(key, name.c_str(), 0, type, bytes, static_cast<DWORD>(size)));
}

DWORD Undo(const UndoStep& step)
{
    switch (step.kind) {
    case UndoStep::Kind::RemoveKey:
        return DeleteTree(step.keyPath);
    case UndoStep::Kind::RestoreTree: {
        size_t failed = 0;
        return ApplyOperations(step.tree, &failed);
    }
    case UndoStep::Kind::SetValue: {
        OpenKey key;
        std::vector<BYTE> scratch;
        DWORD status = CreateKey(step.keyPath, &key);
        if (status == ERROR_SUCCESS) {
            status = SetValue(key.Get(), step.valueName, step.type, step.data, &scratch);
        }
        return status;
    }
    case UndoStep::Kind::RemoveValue:
        return DeleteValue(step.keyPath, step.valueName);
    }
    return ERROR_INVALID_PARAMETER;
}

std::string DescribeUndo(const UndoStep& step, DWORD status)
{
    const std::string key = "HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(step.keyPath);
    const std::string value =
        step.valueName.empty() ? std::string("the unnamed value")
                               : "value \"" + Utf16ToUtf8(step.valueName) + "\"";
    std::string text;
    switch (step.kind) {
    case UndoStep::Kind::RemoveKey: text = "key " + key + " was created and is still there"; break;
    case UndoStep::Kind::RestoreTree: text = "key " + key + " was deleted and is not whole again"; break;
    case UndoStep::Kind::SetValue: text = value + " of " + key + " was changed and not set back"; break;
    case UndoStep::Kind::RemoveValue: text = value + " of " + key + " was written and is still there"; break;
    }
    return text + ": " + cli::DescribeWin32Error(status);
}

// ApplyOperations, noting in *journal (when given) what an undo of each
// change needs.
DWORD Apply(const std::vector<Operation>& operations, size_t* pFailed, Journal* journal)
{
    OpenKey current;
    const KeyPath* currentPath = nullptr;
    // Whether the current key is one the import created (its values need
    // no note).
    bool currentCreated = false;
    std::vector<BYTE> scratch;
    for (size_t i = 0; i < operations.size(); ++i) {
        const Operation& operation = operations[i];
        DWORD status = ERROR_SUCCESS;
        const bool needsKey = operation.kind == OperationKind::CreateKey ||
                              (operation.kind == OperationKind::SetValue &&
                               (currentPath == nullptr || *currentPath != operation.keyPath));
        if (needsKey) {
            current.Close();
            currentPath = nullptr;
            if (journal != nullptr) {
                status = NoteKeyCreation(operation.keyPath, journal, &currentCreated);
            }
            if (status == ERROR_SUCCESS) {
                status = CreateKey(operation.keyPath, &current);
            }
            if (status == ERROR_SUCCESS) {
                currentPath = &operation.keyPath;
            }
        }
        if (status == ERROR_SUCCESS) {
            switch (operation.kind) {
            case OperationKind::CreateKey:
                break;
            case OperationKind::DeleteKey:
                current.Close();
                currentPath = nullptr;
                if (journal != nullptr) {
                    status = NoteTree(operation.keyPath, journal);
                    journal->ForgetTree(operation.keyPath);
                }
                if (status == ERROR_SUCCESS) {
                    status = DeleteTree(operation.keyPath);
                }
                break;
            case OperationKind::SetValue:
                if (journal != nullptr && !currentCreated) {
                    status = NoteValue(current.Get(), operation, journal);
                }
                if (status == ERROR_SUCCESS) {
                    status = SetValue(current.Get(), operation.valueName, operation.type,
                                      operation.data, &scratch);
                }
                break;
            case OperationKind::DeleteValue: {
                // In the key the operations before it opened, else in the key
                // named, when it is there at all.
                OpenKey named;
                HKEY key = NULL;
                if (currentPath != nullptr && *currentPath == operation.keyPath) {
                    key = current.Get();
                } else {
                    status = OpenMachineKey(operation.keyPath.c_str(), kWriteAccess, &named);
                    if (status == ERROR_SUCCESS) {
                        key = named.Get();
                    } else if (status == ERROR_FILE_NOT_FOUND) {
                        status = ERROR_SUCCESS;  // nothing there to delete
                    }
                }
                // Below a key the import created, the value is either not
                // there or gone with that key on an undo.
                if (key != NULL && journal != nullptr &&
                    !CreatedByImport(*journal, operation.keyPath)) {
                    status = NoteValue(key, operation, journal);
                }
                if (key != NULL && status == ERROR_SUCCESS) {
                    status = DeleteValueIn(key, operation.valueName);
                }
                break;
            }
            }
        }
        if (status != ERROR_SUCCESS) {
            if (pFailed != nullptr) {
                *pFailed = i;
            }
            return status;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadValue(HKEY key, const WCHAR* name, bool* present, DWORD* type, std::vector<BYTE>* data)
{
    // The first query goes into the room data already has, so that a caller
    // reading many values through one buffer makes one query for each; a
    // larger value is read again at its measured size.
    // An absent value or a failure gives *data back at the size it had.
    const size_t given = data->size();
    DWORD got = static_cast<DWORD>(data->capacity());
    for (int attempt = 0; attempt < kEnumerationRetries; ++attempt) {
        data->resize(got);
        DWORD status = static_cast<DWORD>(
            RegQueryValueExW(key, name, NULL, type, got == 0 ? NULL : data->data(), &got));
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data->empty() && got != 0)) {
            got += 1;  // grown since it was measured, or measured only
            continue;
        }
        if (status == ERROR_FILE_NOT_FOUND) {
            data->resize(given);
            *present = false;
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) {
            data->resize(given);
            return status;
        }
        data->resize(got);
        *present = true;
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

DWORD OpenMachineKey(const WCHAR* path, REGSAM access, OpenKey* key)
{
    key->Close();
    const DWORD status =
        static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, key->Out()));
    if (status != ERROR_SUCCESS) {
        *key->Out() = NULL;
    }
    return status;
}

OpenKey OpenForReading(const WCHAR* path)
{
    OpenKey key;
    OpenMachineKey(path, kReadAccess, &key);
    return key;
}

bool KeyExists(const WCHAR* path)
{
    OpenKey key;
    return OpenMachineKey(path, kReadAccess, &key) == ERROR_SUCCESS;
}

DWORD ApplyOperations(const std::vector<Operation>& operations, size_t* pFailed)
{
    return Apply(operations, pFailed, nullptr);
}

DWORD ApplyOperationsOrRestore(const std::vector<Operation>& operations, ApplyFailure* failure)
{
    Journal journal;
    failure->notRestored.clear();
    failure->index = 0;
    failure->status = Apply(operations, &failure->index, &journal);
    if (failure->status == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    for (auto step = journal.steps.rbegin(); step != journal.steps.rend(); ++step) {
        const DWORD status = Undo(*step);
        if (status != ERROR_SUCCESS) {
            failure->notRestored.push_back(DescribeUndo(*step, status));
        }
    }
    return failure->status;
}

namespace {

// ExportTree's walk; keyDone, when set, is called after each key's
// operations were appended, and stops the walk when it returns false.
DWORD WalkTree(Utf16View keyPath, std::vector<Operation>* operations,
               const std::function<bool()>& keyDone)
{
    // One frame per level of the walk: where the level's path ends in
    // `path`, its subkeys' names, and the next of them to visit.
    struct Frame {
        size_t pathLength;
        std::vector<Utf16Text> subkeys;
        size_t next;
    };
    Utf16Text path(keyPath);
    std::vector<Frame> stack;
    stack.push_back({path.size(), {}, 0});
    DWORD status = ExportKey(KeyPath(path), operations, &stack.back().subkeys);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (keyDone && !keyDone()) {
        return ERROR_SUCCESS;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.subkeys.size()) {
            stack.pop_back();
            continue;
        }
        path.resize(frame.pathLength);
        if (!path.empty()) {
            path.push_back(u'\\');
        }
        path += frame.subkeys[frame.next++];
        std::vector<Utf16Text> subkeys;
        status = ExportKey(KeyPath(path), operations, &subkeys);
        // A subkey deleted since it was listed is no longer part of the tree.
        if (status == ERROR_FILE_NOT_FOUND) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (keyDone && !keyDone()) {
            return ERROR_SUCCESS;
        }
        stack.push_back({path.size(), std::move(subkeys), 0});
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD ExportTree(Utf16View keyPath, std::vector<Operation>* operations)
{
    return WalkTree(keyPath, operations, nullptr);
}

DWORD ExportTree(Utf16View keyPath, const std::function<bool(std::vector<Operation>*)>& each)
{
    std::vector<Operation> operations;
    return WalkTree(keyPath, &operations, [&operations, &each] {
        const bool more = each(&operations);
        operations.clear();
        return more;
    });
}

}  // namespace regfile
