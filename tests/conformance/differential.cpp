// The differential: one program of directed and random registry sequences,
// built against the stand-in and for Windows, that prints one normalised line
// per operation. Run on both with the same seed, the two outputs must agree
// line for line (differential_compare.cpp), outside the known differences
// listed there.
//
//   registry_differential [--seed N] [--operations N]
//
// Normalised: handles are named by the program's slot numbers, never by their
// values; outputs that no caller may rely on after a failure (a size or a
// handle after 5, 6 or 1018, a buffer after ERROR_MORE_DATA) are not printed.
// A line that may differ for a known reason ends in " ~" and the name of its
// class.
//
// Every key the program touches lies below kRoot, which it deletes at the
// start and at the end. Handles are used after their close only before the
// next open (Wine hands a closed handle's value out again at once), and the
// bytes written always sit between non-zero guard bytes (Windows looks one
// unit past a string's bytes for a terminator to store).
#include "platform/win32.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::basic_string<WCHAR> Text;

const LPCWSTR kRoot = TEXT("Software\\Velmora\\Differential");
const REGSAM kView = KEY_WOW64_64KEY;
const size_t kSlots = 8;
const BYTE kGuard = 0xCC;
const BYTE kFill = 0xBD;
const DWORD kUnset = 0xDEADBEEF;

// splitmix64: the same sequence from the same seed on every compiler.
struct Random {
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
    bool OneIn(unsigned n) { return Below(n) == 0; }
};

// Names in groups whose members name alike, or nearly: case variants,
// non-ASCII letters that fold and some that do not (final sigma, the micro
// sign, title case, dotless i, the Kelvin sign).
const LPCWSTR kNameGroups[][4] = {
    {TEXT("alpha"), TEXT("ALPHA"), TEXT("Alpha"), TEXT("aLPHA")},
    {TEXT("σοφία"), TEXT("ΣΟΦΊΑ"), TEXT("Σοφία"), TEXT("σοφια")},
    {TEXT("ǆ"), TEXT("Ǆ"), TEXT("ǅ"), TEXT("dž")},
    {TEXT("ς"), TEXT("σ"), TEXT("Σ"), TEXT("s")},
    {TEXT("µ"), TEXT("μ"), TEXT("Μ"), TEXT("m")},
    {TEXT("ἀρχή"), TEXT("ἈΡΧΉ"), TEXT("Ἀρχή"), TEXT("αρχη")},
    {TEXT("ƀⓐ"), TEXT("ɃⒶ"), TEXT("ƀⒶ"), TEXT("bA")},
    {TEXT("k"), TEXT("K"), TEXT("\u212A"), TEXT("\u212B")},
    {TEXT("i"), TEXT("I"), TEXT("\u0131"), TEXT("\u0130")},
    {TEXT("Größe"), TEXT("GRÖSSE"), TEXT("größe"), TEXT("GRÖẞE")},
    {TEXT("."), TEXT(".."), TEXT("a/b"), TEXT(" ")},
    {TEXT("ⅻ"), TEXT("Ⅻ"), TEXT("ꙁ"), TEXT("Ꙁ")},
};
const unsigned kNameGroupCount = sizeof(kNameGroups) / sizeof(kNameGroups[0]);

const REGSAM kAccessMasks[] = {
    KEY_ALL_ACCESS,
    KEY_ALL_ACCESS,
    KEY_READ,
    KEY_SET_VALUE,
    KEY_QUERY_VALUE,
    KEY_QUERY_VALUE | KEY_SET_VALUE,
    KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
    KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE,
    DELETE | KEY_ENUMERATE_SUB_KEYS,
    0,
};
const unsigned kAccessMaskCount = sizeof(kAccessMasks) / sizeof(kAccessMasks[0]);

const DWORD kTypes[] = {REG_NONE,     REG_SZ,    REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
                        REG_MULTI_SZ, REG_QWORD, REG_SZ,        REG_MULTI_SZ, 0x12345};
const unsigned kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

struct Slot {
    HKEY handle = NULL;
    bool open = false;
};

class Run {
public:
    Run(uint64_t seed, HKEY velmora) : random_{seed}, velmora_(velmora) {}

    void Directed();
    void RandomOperation();
    void CloseAll();
    unsigned long Lines() const { return line_; }

private:
    // Printing
    void Begin(const char* operation);
    void Put(const char* format, ...);
    void PutText(const WCHAR* text);
    void PutBytes(const BYTE* bytes, size_t count);
    void End(const char* knownClass = nullptr);

    // Choices
    Text Name();
    Text ValueName();
    Text RelativePath(int parent);
    REGSAM Access() { return kAccessMasks[random_.Below(kAccessMaskCount)] | kView; }
    int OpenSlot();
    int FreeSlot();

    // Operations, each one line
    // The slot of the new handle, or -1.
    int Open(int parent, const Text& path, REGSAM access);
    int Create(int parent, const Text& path, REGSAM access);
    int OpenOrCreate(bool create, int parent, const Text& path, REGSAM access);
    void Query(HKEY key, const char* keyName, const WCHAR* name, int capacity, bool withType,
               bool withCount, bool reserved);
    void Set(HKEY key, const char* keyName, const WCHAR* name, DWORD type, const BYTE* data,
             DWORD size, bool nullData);
    void DeleteValue(HKEY key, const char* keyName, const WCHAR* name);
    void DeleteTree(int parent, const Text& path);
    void Close(int slot);
    void CloseValue(HKEY value, const char* keyName, const char* knownClass);

    void SetRandom(int slot);
    void QueryRandom(int slot);
    std::vector<BYTE> Data(DWORD type);

    HKEY HandleOf(int parent) const { return parent < 0 ? HKEY_LOCAL_MACHINE : slots_[parent].handle; }
    Text FullPath(int parent, const Text& path) const;
    static const char* SlotName(int slot);

    Random random_;
    HKEY velmora_;  // kRoot's parent
    Slot slots_[kSlots];
    unsigned long line_ = 0;
    std::string text_;
};

const char* Run::SlotName(int slot)
{
    static const char* const names[] = {"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7"};
    return slot < 0 ? "HKLM" : names[slot];
}

void Run::Begin(const char* operation)
{
    text_.clear();
    Put("%lu %s", ++line_, operation);
}

void Run::Put(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    text_ += buffer;
}

void Run::PutText(const WCHAR* text)
{
    if (text == NULL) {
        text_ += " (null)";
        return;
    }
    text_ += " \"";
    size_t length = 0;
    for (; text[length] != 0; ++length) {
    }
    if (length > 40) {
        Put("<%lu units>", static_cast<unsigned long>(length));
    } else {
        for (size_t i = 0; i < length; ++i) {
            const unsigned unit = static_cast<unsigned>(text[i]);
            if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\') {
                text_ += static_cast<char>(unit);
            } else {
                Put("\\u%04X", unit);
            }
        }
    }
    text_ += '"';
}

void Run::PutBytes(const BYTE* bytes, size_t count)
{
    text_ += " [";
    for (size_t i = 0; i < count; ++i) {
        Put("%02X", bytes[i]);
    }
    text_ += ']';
}

void Run::End(const char* knownClass)
{
    if (knownClass != nullptr) {
        text_ += " ~";
        text_ += knownClass;
    }
    text_ += '\n';
    fputs(text_.c_str(), stdout);
}

Text Run::Name()
{
    return kNameGroups[random_.Below(kNameGroupCount)][random_.Below(4)];
}

// Mostly from a few groups, so that queries and deletes often meet a value.
Text Run::ValueName()
{
    const unsigned groups = random_.OneIn(3) ? kNameGroupCount : 3;
    return kNameGroups[random_.Below(groups)][random_.Below(4)];
}

// Relative to a handle's key, or to kRoot for HKLM.
Text Run::RelativePath(int parent)
{
    const unsigned form = random_.Below(20);
    if (parent >= 0 && form == 0) {
        return Text();
    }
    if (parent >= 0 && form == 1) {
        // A component too long, right below an existing key, so that no key
        // is made before it.
        return Text(300, static_cast<WCHAR>('x')) + TEXT("\\") + Name();
    }
    Text path;
    if (form == 2) {
        path += TEXT("\\");  // a leading separator
    }
    const unsigned depth = 1 + random_.Below(3);
    for (unsigned i = 0; i < depth; ++i) {
        if (i != 0) {
            path += random_.OneIn(12) ? TEXT("\\\\") : TEXT("\\");
        }
        path += Name();
    }
    if (form == 3) {
        path += TEXT("\\");  // a trailing one
    }
    if (form == 4) {
        path += TEXT("\\") + Text(255, static_cast<WCHAR>('y'));
    }
    return path;
}

int Run::OpenSlot()
{
    int open[kSlots];
    int count = 0;
    for (size_t i = 0; i < kSlots; ++i) {
        if (slots_[i].open) {
            open[count++] = static_cast<int>(i);
        }
    }
    return count == 0 ? -1 : open[random_.Below(count)];
}

int Run::FreeSlot()
{
    for (size_t i = 0; i < kSlots; ++i) {
        if (!slots_[i].open) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Text Run::FullPath(int parent, const Text& path) const
{
    if (parent >= 0) {
        return path;
    }
    Text full = kRoot;
    if (!path.empty() && path[0] != '\\') {
        full += TEXT("\\");
    }
    return full + path;
}

int Run::Open(int parent, const Text& path, REGSAM access)
{
    return OpenOrCreate(false, parent, path, access);
}

int Run::Create(int parent, const Text& path, REGSAM access)
{
    return OpenOrCreate(true, parent, path, access);
}

int Run::OpenOrCreate(bool create, int parent, const Text& path, REGSAM access)
{
    const int target = FreeSlot();
    if (target < 0) {
        return -1;
    }
    const Text full = FullPath(parent, path);
    HKEY key = NULL;
    DWORD disposition = kUnset;
    const LSTATUS status =
        create ? RegCreateKeyExW(HandleOf(parent), full.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                                 access, NULL, &key, &disposition)
               : RegOpenKeyExW(HandleOf(parent), full.c_str(), 0, access, &key);
    Begin(create ? "create" : "open");
    Put(" %s", SlotName(parent));
    PutText(path.c_str());
    Put(" %" PRIX32 " = %ld", static_cast<uint32_t>(access), static_cast<long>(status));
    if (status == ERROR_SUCCESS) {
        slots_[target].handle = key;
        slots_[target].open = true;
        Put(" %s", SlotName(target));
        if (create) {
            Put(" disposition %lu", static_cast<unsigned long>(disposition));
        }
    }
    // Through a handle with no subkey, Wine reports a new key.
    End(create && parent >= 0 && full.empty() ? "create-self-disposition" : nullptr);
    return status == ERROR_SUCCESS ? target : -1;
}

void Run::Query(HKEY key, const char* keyName, const WCHAR* name, int capacity, bool withType,
                bool withCount, bool reserved)
{
    BYTE buffer[80];
    memset(buffer, kFill, sizeof(buffer));
    BYTE* data = capacity >= 0 ? buffer + 8 : NULL;
    DWORD count = capacity >= 0 ? static_cast<DWORD>(capacity) : kUnset;
    DWORD type = kUnset;
    DWORD reservedWord = 0;
    const LSTATUS status = RegQueryValueExW(key, name, reserved ? &reservedWord : NULL,
                                            withType ? &type : NULL, data,
                                            withCount ? &count : NULL);
    Begin("query");
    Put(" %s", keyName);
    PutText(name);
    if (capacity >= 0) {
        Put(" buffer %d", capacity);
    }
    Put("%s%s%s = %ld", withType ? " type" : "", withCount ? " count" : "",
        reserved ? " reserved" : "", static_cast<long>(status));
    const char* knownClass = nullptr;
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA || status == ERROR_FILE_NOT_FOUND) {
        if (withType) {
            Put(" type %lX", static_cast<unsigned long>(type));
        }
        if (withCount) {
            Put(" count %lX", static_cast<unsigned long>(count));
        }
        if (status == ERROR_SUCCESS && data != NULL) {
            // The guard before the buffer and two bytes past its end show any
            // write outside it.
            PutBytes(buffer + 4, static_cast<size_t>(capacity) + 6);
            // Wine's terminator for a 1-byte string in a 1-byte buffer lands
            // outside the buffer (the type may not have been asked for).
            if (capacity == 1 && count == 1 && (!withType || IsStringType(type))) {
                knownClass = "terminator-overrun";
            }
        }
    }
    End(knownClass);
}

void Run::Set(HKEY key, const char* keyName, const WCHAR* name, DWORD type, const BYTE* data,
              DWORD size, bool nullData)
{
    std::vector<BYTE> guarded(size + 8, kGuard);
    if (!nullData && size != 0) {
        memcpy(guarded.data() + 4, data, size);
    }
    const LSTATUS status = RegSetValueExW(key, name, 0, type, nullData ? NULL : guarded.data() + 4,
                                          size);
    Begin("set");
    Put(" %s", keyName);
    PutText(name);
    Put(" type %lX", static_cast<unsigned long>(type));
    if (nullData) {
        Put(" null %lu", static_cast<unsigned long>(size));
    } else {
        PutBytes(data, size);
    }
    Put(" = %ld", static_cast<long>(status));
    End();
}

void Run::DeleteValue(HKEY key, const char* keyName, const WCHAR* name)
{
    const LSTATUS status = RegDeleteValueW(key, name);
    Begin("delete");
    Put(" %s", keyName);
    PutText(name);
    Put(" = %ld", static_cast<long>(status));
    End();
}

// For HKLM, through a handle of kRoot's parent: RegDeleteTreeW has no way to
// name the 64-bit view, which a 32-bit program's HKLM\Software is not.
void Run::DeleteTree(int parent, const Text& path)
{
    Text full = path;
    if (parent < 0) {
        full = TEXT("Differential");
        if (!path.empty() && path[0] != '\\') {
            full += TEXT("\\");
        }
        full += path;
    }
    const bool nullPath = parent >= 0 && path.empty() && random_.OneIn(2);
    const LSTATUS status =
        RegDeleteTreeW(parent < 0 ? velmora_ : HandleOf(parent), nullPath ? NULL : full.c_str());
    Begin("deltree");
    Put(" %s", parent < 0 ? "root" : SlotName(parent));
    PutText(path.c_str());
    Put(" = %ld", static_cast<long>(status));
    End();
}

void Run::Close(int slot)
{
    const LSTATUS status = RegCloseKey(slots_[slot].handle);
    Begin("close");
    Put(" %s = %ld", SlotName(slot), static_cast<long>(status));
    End();
    slots_[slot].open = false;
    // A closed handle, before the next open: a second close, or a query.
    if (random_.OneIn(4)) {
        CloseValue(slots_[slot].handle, "closed", nullptr);
    } else if (random_.OneIn(4)) {
        Query(slots_[slot].handle, "closed", TEXT("V"), -1, true, true, false);
    }
}

void Run::CloseValue(HKEY value, const char* keyName, const char* knownClass)
{
    const LSTATUS status = RegCloseKey(value);
    Begin("close");
    Put(" %s = %ld", keyName, static_cast<long>(status));
    End(knownClass);
}

std::vector<BYTE> Run::Data(DWORD type)
{
    std::vector<BYTE> data;
    if (IsStringType(type) && !random_.OneIn(4)) {
        // Text of a few units, with or without its terminators, sometimes cut
        // to an odd count.
        const Text text = Name();
        const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        data.assign(bytes, bytes + text.size() * sizeof(WCHAR));
        const unsigned terminators = random_.Below(3);
        data.insert(data.end(), terminators * sizeof(WCHAR), 0);
        if (random_.OneIn(4) && !data.empty()) {
            data.pop_back();
        }
        return data;
    }
    const unsigned size = random_.OneIn(2) ? random_.Below(9) : random_.Below(24);
    for (unsigned i = 0; i < size; ++i) {
        data.push_back(static_cast<BYTE>(random_.OneIn(3) ? 0 : random_.Below(256)));
    }
    return data;
}

void Run::SetRandom(int slot)
{
    const DWORD type = kTypes[random_.Below(kTypeCount)];
    const Text name = ValueName();
    if (random_.OneIn(30)) {
        Set(slots_[slot].handle, SlotName(slot), name.c_str(), type, NULL, random_.Below(3), true);
        return;
    }
    const std::vector<BYTE> data = Data(type);
    Set(slots_[slot].handle, SlotName(slot), random_.OneIn(40) ? NULL : name.c_str(), type,
        data.data(), static_cast<DWORD>(data.size()), false);
}

void Run::QueryRandom(int slot)
{
    const Text name = ValueName();
    const unsigned form = random_.Below(10);
    int capacity = -1;
    if (form >= 3) {
        capacity = random_.OneIn(2) ? static_cast<int>(random_.Below(8)) : static_cast<int>(random_.Below(40));
    }
    const bool withCount = form != 0 || random_.OneIn(2);
    Query(slots_[slot].handle, SlotName(slot), random_.OneIn(40) ? NULL : name.c_str(), capacity,
          !random_.OneIn(4), capacity >= 0 ? !random_.OneIn(60) : withCount, random_.OneIn(80));
}

void Run::RandomOperation()
{
    const unsigned choice = random_.Below(100);
    int slot = OpenSlot();
    if (slot < 0 || choice < 12) {
        if (FreeSlot() < 0) {
            Close(OpenSlot());
            return;
        }
        const int parent = slot >= 0 && random_.OneIn(2) ? slot : -1;
        const Text path = RelativePath(parent);
        if (random_.OneIn(2)) {
            Open(parent, path, Access());
        } else {
            Create(parent, path, Access());
        }
        return;
    }
    if (choice < 20) {
        Close(slot);
    } else if (choice < 45) {
        SetRandom(slot);
    } else if (choice < 80) {
        QueryRandom(slot);
    } else if (choice < 90) {
        const Text name = ValueName();
        DeleteValue(slots_[slot].handle, SlotName(slot), random_.OneIn(40) ? NULL : name.c_str());
    } else if (choice < 95) {
        const int parent = random_.OneIn(3) ? -1 : slot;
        DeleteTree(parent, RelativePath(parent));
    } else if (choice < 97) {
        // Handles that were never opened.
        static const uintptr_t made[] = {0, 0x1234, 0x7FFFFFF0};
        const HKEY bogus = reinterpret_cast<HKEY>(made[random_.Below(3)]);
        if (random_.OneIn(2)) {
            Query(bogus, "bogus", TEXT("V"), -1, true, true, false);
        } else {
            CloseValue(bogus, "bogus", nullptr);
        }
    } else if (random_.OneIn(3)) {
        // A create through a handle with no subkey; the key exists.
        Create(slot, Text(), Access());
    } else {
        const int parent = random_.OneIn(2) ? -1 : slot;
        Open(parent, RelativePath(parent), Access());
    }
}

// Every type, stored size and buffer size once, and the calls the random
// part rarely makes.
void Run::Directed()
{
    const int parent = -1;
    const int key = Create(parent, TEXT("Directed"), KEY_ALL_ACCESS | kView);
    if (key < 0) {
        return;
    }
    const HKEY h = slots_[key].handle;
    const char* const name = SlotName(key);
    static const BYTE bytes[] = {0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x63, 0x00, 0x00, 0x00};
    static const DWORD types[] = {REG_NONE,     REG_SZ,    REG_EXPAND_SZ, REG_BINARY,
                                  REG_DWORD,    REG_MULTI_SZ, REG_QWORD, 0x12345};
    for (DWORD type : types) {
        for (DWORD size = 0; size <= sizeof(bytes); ++size) {
            Set(h, name, TEXT("D"), type, bytes, size, false);
            for (int capacity = -1; capacity <= static_cast<int>(sizeof(bytes)) + 3; ++capacity) {
                Query(h, name, TEXT("d"), capacity, true, true, false);
            }
        }
    }
    Set(h, name, TEXT("N"), REG_SZ, NULL, 0, true);
    Set(h, name, TEXT("N"), REG_SZ, NULL, 4, true);
    Query(h, name, TEXT("N"), 0, true, true, false);
    const Text longest(16383, static_cast<WCHAR>('n'));
    const Text tooLong(16384, static_cast<WCHAR>('n'));
    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    for (const Text* valueName : {&longest, &tooLong}) {
        Set(h, name, valueName->c_str(), REG_DWORD, bytes, 4, false);
        Query(h, name, valueName->c_str(), -1, true, true, false);
        DeleteValue(h, name, valueName->c_str());
        Query(bogus, "bogus", valueName->c_str(), -1, true, true, false);
        Set(bogus, "bogus", valueName->c_str(), REG_DWORD, bytes, 4, false);
        Set(bogus, "bogus", valueName->c_str(), REG_DWORD, NULL, 4, true);
    }
    // Values in the predefined handles' range close with 0 on Wine.
    CloseValue(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000010)), "high",
               "close-predefined-range");
    CloseValue(HKEY_LOCAL_MACHINE, "HKLM", nullptr);
    // Through handles of every access: each call on a live key, then on the
    // same key deleted.
    for (int round = 0; round < 2; ++round) {
        for (REGSAM mask : kAccessMasks) {
            const int child = Create(parent, TEXT("Directed\\Access\\Child"), KEY_ALL_ACCESS | kView);
            if (child >= 0) {
                Set(slots_[child].handle, SlotName(child), TEXT("V"), REG_DWORD, bytes, 4, false);
                Close(child);
            }
            const int access = Open(parent, TEXT("Directed\\Access"), mask | kView);
            if (access < 0) {
                continue;
            }
            const HKEY a = slots_[access].handle;
            const char* const aName = SlotName(access);
            if (round == 1) {
                DeleteTree(parent, TEXT("Directed\\Access"));
            }
            Set(a, aName, TEXT("V"), REG_DWORD, bytes, 4, false);
            Set(a, aName, TEXT("V"), REG_DWORD, NULL, 4, true);
            Query(a, aName, TEXT("V"), 8, true, true, false);
            Query(a, aName, TEXT("V"), -1, true, true, false);
            const int sub = Open(access, TEXT("Child"), KEY_READ | kView);
            if (sub >= 0) {
                Close(sub);
            }
            DeleteTree(access, Text());
            const int left = Open(parent, TEXT("Directed\\Access\\Child"), KEY_READ | kView);
            if (left >= 0) {
                Close(left);
            }
            DeleteValue(a, aName, TEXT("V"));
            DeleteTree(access, TEXT("Child"));
            Close(access);
        }
    }
    Close(key);
}

void Run::CloseAll()
{
    for (size_t i = 0; i < kSlots; ++i) {
        if (slots_[i].open) {
            Close(static_cast<int>(i));
        }
    }
}

void DeleteRoot()
{
    HKEY software = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora"), 0, KEY_ALL_ACCESS | kView,
                      &software) == ERROR_SUCCESS) {
        RegDeleteTreeW(software, TEXT("Differential"));
        RegCloseKey(software);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t seed = 1;
    unsigned long operations = 100000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = strtoull(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--operations") == 0 && i + 1 < argc) {
            operations = strtoul(argv[++i], NULL, 10);
        } else {
            fprintf(stderr, "usage: %s [--seed N] [--operations N]\n", argv[0]);
            return 2;
        }
    }
    DeleteRoot();
    HKEY velmora = NULL;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora"), 0, NULL,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kView, NULL, &velmora,
                        NULL) != ERROR_SUCCESS) {
        fprintf(stderr, "cannot create the key above the differential's\n");
        return 1;
    }
    printf("seed %" PRIu64 "\n", seed);
    Run run(seed, velmora);
    run.Directed();
    while (run.Lines() < operations) {
        run.RandomOperation();
    }
    run.CloseAll();
    RegCloseKey(velmora);
    DeleteRoot();
    fprintf(stderr, "%lu operations\n", run.Lines());
    return 0;
}
