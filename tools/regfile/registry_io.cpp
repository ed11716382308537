// Operations applied to the registry, and a subtree read back from it,
// through the Win32 calls alone, always in the 64-bit view.
#include "tools/regfile/regfile.h"

#include <cstdio>

namespace regfile {

namespace {

const REGSAM kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
const REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
// A tree that keeps changing while it is read gives up after this many
// fresh starts of one enumeration.
const int kEnumerationRetries = 16;
const size_t kStringPadding = 4;

// Holds one open key; closes it on every path.
class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() { Close(); }

    HKEY* Out() { return &handle_; }
    HKEY Get() const { return handle_; }
    void Close()
    {
        if (handle_ != NULL && handle_ != HKEY_LOCAL_MACHINE) {
            RegCloseKey(handle_);
        }
        handle_ = NULL;
    }

private:
    HKEY handle_ = NULL;
};

DWORD CreateKey(const Utf16Text& path, OpenKey* key)
{
    key->Close();
    return static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL,
                                              REG_OPTION_NON_VOLATILE, kWriteAccess, NULL,
                                              key->Out(), NULL));
}

DWORD DeleteTree(const Utf16Text& path)
{
    const size_t separator = path.rfind(u'\\');
    const Utf16Text parentPath = separator == Utf16Text::npos ? Utf16Text() : path.substr(0, separator);
    const Utf16Text leaf = separator == Utf16Text::npos ? path : path.substr(separator + 1);
    OpenKey parent;
    DWORD status = static_cast<DWORD>(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, kWriteAccess, parent.Out()));
    if (status == ERROR_SUCCESS) {
        status = static_cast<DWORD>(RegDeleteTreeW(parent.Get(), leaf.c_str()));
    }
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

DWORD DeleteValue(const Operation& operation)
{
    OpenKey key;
    DWORD status = static_cast<DWORD>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, operation.keyPath.c_str(),
                                                    0, kWriteAccess, key.Out()));
    if (status == ERROR_SUCCESS) {
        status = static_cast<DWORD>(RegDeleteValueW(key.Get(), operation.valueName.c_str()));
    }
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Appends the values of an open key in the registry's order.
DWORD ExportValues(HKEY key, const Utf16Text& path, std::vector<Operation>* operations)
{
    for (int attempt = 0; attempt < kEnumerationRetries; ++attempt) {
        DWORD maxName = 0;
        DWORD maxData = 0;
        DWORD status = static_cast<DWORD>(RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL,
                                                           NULL, &maxName, &maxData, NULL, NULL));
        if (status != ERROR_SUCCESS) {
            return status;
        }
        std::vector<Operation> found;
        std::vector<WCHAR> name(maxName + 1);
        std::vector<BYTE> data(maxData + 1);
        bool grew = false;
        for (DWORD index = 0;; ++index) {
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
            operation.valueName.assign(name.data(), cch);
            operation.type = type;
            operation.data.assign(data.begin(), data.begin() + cb);
            found.push_back(std::move(operation));
        }
        if (!grew) {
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

}  // namespace

DWORD ApplyOperations(const std::vector<Operation>& operations, size_t* pFailed)
{
    OpenKey current;
    const Utf16Text* currentPath = nullptr;
    for (size_t i = 0; i < operations.size(); ++i) {
        const Operation& operation = operations[i];
        DWORD status = ERROR_SUCCESS;
        switch (operation.kind) {
        case OperationKind::CreateKey:
            status = CreateKey(operation.keyPath, &current);
            currentPath = status == ERROR_SUCCESS ? &operation.keyPath : nullptr;
            break;
        case OperationKind::DeleteKey:
            current.Close();
            currentPath = nullptr;
            status = DeleteTree(operation.keyPath);
            break;
        case OperationKind::SetValue: {
            if (currentPath == nullptr || *currentPath != operation.keyPath) {
                status = CreateKey(operation.keyPath, &current);
                currentPath = status == ERROR_SUCCESS ? &operation.keyPath : nullptr;
            }
            // The registry stores two bytes more than asked when a string's
            // bytes are followed by a NUL unit in the caller's memory, so
            // what follows them here is never zero.
            std::vector<BYTE> padded(operation.data);
            padded.insert(padded.end(), kStringPadding, 0xFF);
            if (status == ERROR_SUCCESS) {
                status = static_cast<DWORD>(
                    RegSetValueExW(current.Get(), operation.valueName.c_str(), 0, operation.type,
                                   padded.data(), static_cast<DWORD>(operation.data.size())));
            }
            break;
        }
        case OperationKind::DeleteValue:
            status = DeleteValue(operation);
            break;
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

DWORD ExportTree(Utf16View keyPath, std::vector<Operation>* operations)
{
    const Utf16Text path(keyPath);
    OpenKey key;
    DWORD status = static_cast<DWORD>(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, kReadAccess, key.Out()));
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
    std::vector<Utf16Text> names;
    status = SubkeyNames(key.Get(), &names);
    key.Close();
    if (status != ERROR_SUCCESS) {
        return status;
    }
    for (const Utf16Text& name : names) {
        Utf16Text child = path;
        if (!child.empty()) {
            child.push_back(u'\\');
        }
        child += name;
        status = ExportTree(child, operations);
        // A subkey deleted since it was listed is no longer part of the tree.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

std::string DescribeWin32Error(DWORD code)
{
    const char* text;
    switch (code) {
    case ERROR_SUCCESS: text = "success"; break;
    case ERROR_FILE_NOT_FOUND: text = "not found"; break;
    case ERROR_ACCESS_DENIED: text = "access denied"; break;
    case ERROR_INVALID_HANDLE: text = "invalid handle"; break;
    case ERROR_NOT_ENOUGH_MEMORY: text = "not enough memory"; break;
    case ERROR_INVALID_DATA: text = "invalid data"; break;
    case ERROR_INVALID_PARAMETER: text = "invalid parameter"; break;
    case ERROR_BAD_PATHNAME: text = "bad path name"; break;
    case ERROR_MORE_DATA: text = "more data is available"; break;
    case ERROR_NO_MORE_ITEMS: text = "no more items"; break;
    case ERROR_NOACCESS: text = "invalid access to memory"; break;
    case ERROR_KEY_DELETED: text = "the key has been deleted"; break;
    default: text = "error"; break;
    }
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%s (%lu)", text, static_cast<unsigned long>(code));
    return buffer;
}

}  // namespace regfile
