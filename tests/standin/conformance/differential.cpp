// The differential: one program of directed and random registry sequences,
// built against the stand-in and for Windows, that prints one normalised line
// per operation. Run on both with the same seed, the two outputs must agree
// line for line (differential_compare.cpp), outside the known differences
// listed there.
//
//   registry_differential [--seed N] [--operations N]
//
// The calls: open, create, query, set, delete value, close, RegDeleteTreeW,
// and the enumeration calls RegEnumKeyExW, RegEnumValueW, RegQueryInfoKeyW
// and RegDeleteKeyW.
//
// Normalised: handles are named by the program's slot numbers, never by their
// values; outputs that no caller may rely on after a failure (a size or a
// handle after 5, 6 or 1018, a buffer after ERROR_MORE_DATA) are not printed;
// a key's last write time is printed only as written or not, since Wine's
// are real times and the stand-in keeps none.
// A line that may differ for a known reason ends in " ~" and the name of its
// class.
//
// Every key the program touches lies below kRoot, which it deletes at the
// start and at the end. Handles are used after their close only before the
// next open (Wine hands a closed handle's value out again at once), and the
// bytes written always sit between non-zero guard bytes (Windows looks one
// unit past a string's bytes for a terminator to store).
#include "platform/win32.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Built on WCHAR and not on wchar_t, whose width differs between platforms. A Text may hold a zero
// unit, but the calls get c_str(), so they see it only up to the first one.
typedef std::basic_string<WCHAR> Text;

// Relative to HKEY_LOCAL_MACHINE. Its last component is also spelled out in DeleteTree, DeleteKey
// and DeleteRoot, and the part before it in DeleteRoot and main, so a change here must be made in
// those places too.
const LPCWSTR kRoot = TEXT("Software\\Velmora\\Differential");
// Joined to the access mask of every open and create, so that a 32-bit and a 64-bit build work on
// the same keys.
const REGSAM kView = KEY_WOW64_64KEY;
// SlotName has a table of exactly this many names, so the two must grow together.
const size_t kSlots = 8;
// Surrounds the input bytes in Set. It must not be zero, or a read past the data could find a
// terminator there.
const BYTE kGuard = 0xCC;
// Output buffers are filled with this before a call, so a byte that still prints as BD was most
// likely not written.
const BYTE kFill = 0xBD;
// Preset in the output words. When DEADBEEF shows up as a type or count in a line, the call left
// that output alone, and this too is compared.
const DWORD kUnset = 0xDEADBEEF;
// Two kFill bytes as one unit. The name buffers are filled with it, and the checks for overruns
// and untouched names compare against it.
const WCHAR kFillUnit = 0xBDBD;
const DWORD kMaxKeyNameCch = 255;
const DWORD kMaxValueNameCch = 16383;

// splitmix64: the same sequence from the same seed on every compiler.
struct Random {
    // Each draw advances this once, so one draw more or less anywhere shifts every later choice of
    // the run.
    uint64_t state;
    uint64_t Next()
    {
        // The addition wraps modulo 2^64, which is well defined for an unsigned type.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0, since it is the divisor.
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
    // Georgian: small letters below their capitals (ა, Ა), capitals below
    // their small letters (Ⴀ, ⴀ), and a letter of no case between them.
    {TEXT("\u10D0\u10DC\u10D8"), TEXT("\u1C90\u1C9C\u1C98"), TEXT("\u2D00"), TEXT("\u16A0")},
};
// 13 groups of four names. Group order matters as well: ValueName draws mostly from the first
// three.
const unsigned kNameGroupCount = sizeof(kNameGroups) / sizeof(kNameGroups[0]);

// KEY_ALL_ACCESS stands twice so that a random handle gets it 2 times in 10, and enough calls get
// past the access check. The directed loops go over this table too and so run that mask twice.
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

// REG_SZ and REG_MULTI_SZ stand twice to be drawn twice as often, as strings have the terminator
// rules worth testing. The last entry is not one of the predefined types.
const DWORD kTypes[] = {REG_NONE,     REG_SZ,    REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
                        REG_MULTI_SZ, REG_QWORD, REG_SZ,        REG_MULTI_SZ, 0x12345};
const unsigned kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// Decides both which types get text as data and which results may carry the terminator-overrun
// mark.
bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

struct Slot {
    // Stays set after a close, because Close goes on to use the dead value. Whether the slot is in
    // use is told by open alone, never by this.
    HKEY handle = NULL;
    // The mask asked for when the key was opened. QueryInfo needs it to tell whether a line falls
    // in the info-access class.
    REGSAM access = 0;
    bool open = false;
};

// How a call is given a class buffer and its length.
enum ClassForm {
    // The order is relied on: the values index the forms tables in EnumKey and QueryInfo, and
    // DirectedEnumeration counts from the first to the last.
    CLASS_NONE,         // both NULL
    CLASS_LENGTH_ONLY,  // lpClass NULL, the length asked for
    CLASS_BUFFER,       // both
    CLASS_NO_LENGTH,    // lpClass without its length
};

class Run {
public:
    // The handle is borrowed: Run never closes it, and main does so only after CloseAll.
    Run(uint64_t seed, HKEY velmora) : random_{seed}, velmora_(velmora) {}

    void Directed();
    void DirectedEnumeration();
    void RandomOperation();
    void CloseAll();
    // Counts printed lines, those of the directed parts included, and is what main compares with
    // --operations.
    unsigned long Lines() const { return line_; }

private:
    // Printing
    void Begin(const char* operation);
    void Put(const char* format, ...);
    void PutText(const WCHAR* text);
    void PutBytes(const BYTE* bytes, size_t count);
    // An enumerated name of cch units, whether terminated, in a buffer of
    // capacity units.
    void PutName(const WCHAR* name, DWORD cch, size_t capacity);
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
    // Capacities are in units for names, in bytes for data; a capacity of -1
    // passes NULL for the buffer (the name's, or lpData).
    LSTATUS EnumKey(HKEY key, const char* keyName, DWORD index, DWORD capacity,
                    ClassForm classForm, DWORD classCapacity, bool withTime, bool reserved);
    LSTATUS EnumValue(HKEY key, const char* keyName, DWORD index, int nameCapacity, bool withType,
                      int capacity, bool withCount, bool reserved);
    // outputs: bit i asks for the i-th count (subkeys, longest subkey name,
    // longest class, values, longest value name, largest data, security
    // descriptor, time).
    void QueryInfo(HKEY key, const char* keyName, REGSAM access, unsigned outputs,
                   ClassForm classForm, DWORD classCapacity, bool reserved);
    void DeleteKey(int parent, const Text& path, bool nullPath);
    void DeleteKeyOf(HKEY key, const char* keyName, const WCHAR* path);
    // Every index from 0 until ERROR_NO_MORE_ITEMS, as a program walks a key.
    void EnumAll(int slot, bool keys);

    void SetRandom(int slot);
    void QueryRandom(int slot);
    void EnumRandom(HKEY key, const char* keyName, bool keys);
    void QueryInfoRandom(HKEY key, const char* keyName, REGSAM access);
    DWORD IndexRandom();
    std::vector<BYTE> Data(DWORD type);
    std::vector<unsigned> InNameOrder(const std::vector<Text>& names);

    // A parent of -1 stands for HKEY_LOCAL_MACHINE. Paths used with that handle must first go
    // through FullPath, or they would name keys outside kRoot.
    HKEY HandleOf(int parent) const { return parent < 0 ? HKEY_LOCAL_MACHINE : slots_[parent].handle; }
    Text FullPath(int parent, const Text& path) const;
    static const char* SlotName(int slot);

    Random random_;
    HKEY velmora_;  // kRoot's parent
    Slot slots_[kSlots];
    unsigned long line_ = 0;
    std::string text_;
    std::vector<WCHAR> names_ = std::vector<WCHAR>(kMaxValueNameCch + 8);
    // Set while the key enumerated had its values written in the order of
    // their names, which Windows and Wine list alike.
    bool valuesInNameOrder_ = false;
};

const char* Run::SlotName(int slot)
{
    // Indexed by slot number; any negative slot is the predefined handle.
    static const char* const names[] = {"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7"};
    return slot < 0 ? "HKLM" : names[slot];
}

void Run::Begin(const char* operation)
{
    text_.clear();
    // The number is raised here, so a method that returns before Begin neither prints a line nor
    // counts as an operation.
    Put("%lu %s", ++line_, operation);
}

void Run::Put(const char* format, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    // Anything past 511 characters is cut off. PutText stays below that by appending unit by unit
    // and giving long strings only as a length.
    vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    text_ += buffer;
}

void Run::PutText(const WCHAR* text)
{
    if (text == NULL) {
        // Without quotes, so that a NULL name and an empty one, printed as "", stay distinct.
        text_ += " (null)";
        return;
    }
    text_ += " \"";
    size_t length = 0;
    for (; text[length] != 0; ++length) {
    }
    // A name of 16383 units prints as "<16383 units>". Two long names of equal length therefore
    // look the same in the output.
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

void Run::PutName(const WCHAR* name, DWORD cch, size_t capacity)
{
    // A name of cch units needs cch + 1 with its terminator. With capacity 5, a cch of 4 leaves
    // name[4] for the terminator, while a cch of 5 would make the check below read the guard unit.
    // It also covers a NULL name buffer, whose capacity is passed as 0.
    if (cch >= capacity) {
        Put(" (no room for %lu units)", static_cast<unsigned long>(cch));
        return;
    }
    // The copy ends the name at cch even if the call stored no terminator, which is then reported
    // separately.
    PutText(Text(name, cch).c_str());
    if (name[cch] != 0) {
        Put(" unterminated");
    }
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
    // The mark must be the last thing on the line. It is decided by this program for each line,
    // and the line is printed in full either way.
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
    // Two times in three only the first three groups are used, otherwise all 13. Together about
    // three names in four come from the first three: 2/3 + 1/3 * 3/13 = 0.74.
    const unsigned groups = random_.OneIn(3) ? kNameGroupCount : 3;
    return kNameGroups[random_.Below(groups)][random_.Below(4)];
}

// Relative to a handle's key, or to kRoot for HKLM.
Text Run::RelativePath(int parent)
{
    // Values 0 to 4 each select one unusual form, 1 path in 20; the rest give a plain path. Forms
    // 0 and 1 need a handle, and for HKLM they fall through to a plain path, so a path for HKLM is
    // never empty.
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
            // Now and then a doubled separator, to compare how an empty component is treated.
            path += random_.OneIn(12) ? TEXT("\\\\") : TEXT("\\");
        }
        path += Name();
    }
    if (form == 3) {
        path += TEXT("\\");  // a trailing one
    }
    if (form == 4) {
        // 255 units is the longest name a key may have, so this component is at the limit, where
        // the 300 units above are past it.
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
    // With no slot open nothing is drawn, as Below cannot take 0.
    return count == 0 ? -1 : open[random_.Below(count)];
}

int Run::FreeSlot()
{
    // The lowest free slot is taken, so the numbers in the output follow from the order of opens
    // and closes and not from handle values.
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
    // A path that brings its own leading separator gets no second one, so "\alpha" becomes
    // kRoot\alpha. An empty path leaves kRoot itself, without a trailing separator.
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
    // With all slots in use there is no call and no line. Callers must take -1 to mean that no
    // handle was opened, for this reason or because the call failed.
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
    // The path as chosen, without kRoot; the parent's name before it tells which key it starts
    // from.
    PutText(path.c_str());
    Put(" %" PRIX32 " = %ld", static_cast<uint32_t>(access), static_cast<long>(status));
    // Key and disposition are used only after success; after a failure the slot stays free and
    // neither is printed.
    if (status == ERROR_SUCCESS) {
        slots_[target].handle = key;
        slots_[target].access = access;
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
    // The caller's buffer starts at offset 8, and the dump below covers offsets 4 to capacity + 9.
    // A capacity may therefore be at most 70 before the dump would run off the array; the callers
    // go up to 40.
    BYTE buffer[80];
    memset(buffer, kFill, sizeof(buffer));
    BYTE* data = capacity >= 0 ? buffer + 8 : NULL;
    // Without a buffer the size handed in is meaningless, so it is set to a value that would stand
    // out if it came back unchanged.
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
    // The other failures promise nothing about type and count, so printing them there would give
    // differences that mean nothing. After ERROR_FILE_NOT_FOUND they are compared as well.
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
    // Four guard bytes on each side. Four and not one keeps the data at an even address, as string
    // data wants.
    std::vector<BYTE> guarded(size + 8, kGuard);
    // An empty vector's data() may be NULL, which memcpy must not be given even for 0 bytes.
    if (!nullData && size != 0) {
        memcpy(guarded.data() + 4, data, size);
    }
    // The size goes in unchanged even when the data is NULL, so that NULL with a size other than 0
    // is tried as well.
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
        // The handle is of kRoot's parent, so the path starts with kRoot's last component. The
        // separator rule is FullPath's: an empty path here names kRoot itself, and with it the
        // whole tree.
        full = TEXT("Differential");
        if (!path.empty() && path[0] != '\\') {
            full += TEXT("\\");
        }
        full += path;
    }
    // The handle's own key can be named by NULL or by an empty string. Both forms are tried, but
    // the line shows "" for either.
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
    // Only the flag is cleared. The calls below need the old handle value, and none of them opens
    // a key, so the value cannot have been given out again yet.
    slots_[slot].open = false;
    // A closed handle, before the next open: a second close, a query or an
    // enumeration.
    if (random_.OneIn(4)) {
        CloseValue(slots_[slot].handle, "closed", nullptr);
    } else if (random_.OneIn(4)) {
        Query(slots_[slot].handle, "closed", TEXT("V"), -1, true, true, false);
    } else if (random_.OneIn(6)) {
        const unsigned call = random_.Below(3);
        if (call < 2) {
            EnumRandom(slots_[slot].handle, "closed", call == 0);
        } else {
            // Full access is passed so that the line is not marked info-access: the handle is
            // invalid here, and access plays no part.
            QueryInfoRandom(slots_[slot].handle, "closed", KEY_ALL_ACCESS);
        }
    }
}

// Takes any handle value and leaves the slots alone, so it must not be used for a handle that a
// slot still counts as open.
void Run::CloseValue(HKEY value, const char* keyName, const char* knownClass)
{
    const LSTATUS status = RegCloseKey(value);
    Begin("close");
    Put(" %s = %ld", keyName, static_cast<long>(status));
    End(knownClass);
}

// The name buffer: a guard unit, capacity units, a guard unit.
LSTATUS Run::EnumKey(HKEY key, const char* keyName, DWORD index, DWORD capacity,
                     ClassForm classForm, DWORD classCapacity, bool withTime, bool reserved)
{
    WCHAR* const buffer = names_.data();
    // Only the part in use is refilled, which keeps a small buffer from costing a fill of over
    // 16000 units. Units past the second guard may still hold an earlier name.
    std::fill(names_.begin(), names_.begin() + capacity + 2, kFillUnit);
    // One unit before the class buffer serves as a guard, so a class capacity can be at most 7;
    // the callers go up to 4.
    WCHAR classBuffer[8];
    std::fill(classBuffer, classBuffer + 8, kFillUnit);
    const bool withClass = classForm == CLASS_BUFFER || classForm == CLASS_NO_LENGTH;
    const bool withClassLength = classForm == CLASS_BUFFER || classForm == CLASS_LENGTH_ONLY;
    // On the way in the length counts the terminator's place, on the way out it does not.
    DWORD cch = capacity;
    DWORD classCch = classForm == CLASS_BUFFER ? classCapacity : kUnset;
    FILETIME time = {kUnset, kUnset};
    DWORD reservedWord = 0;
    const LSTATUS status = RegEnumKeyExW(key, index, buffer + 1, &cch,
                                         reserved ? &reservedWord : NULL,
                                         withClass ? classBuffer + 1 : NULL,
                                         withClassLength ? &classCch : NULL, withTime ? &time : NULL);
    Begin("enumkey");
    Put(" %s %lX name %lu", keyName, static_cast<unsigned long>(index),
        static_cast<unsigned long>(capacity));
    static const char* const forms[] = {"", " class-length", " class %lu", " class %lu no-length"};
    // Two of the four formats take no argument; printf functions evaluate a surplus one and ignore
    // it.
    Put(forms[classForm], static_cast<unsigned long>(classCapacity));
    Put("%s%s = %ld", withTime ? " time" : "", reserved ? " reserved" : "", static_cast<long>(status));
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        Put(" cch %lu", static_cast<unsigned long>(cch));
        if (withClassLength) {
            Put(" class cch %lX", static_cast<unsigned long>(classCch));
        }
    }
    if (status == ERROR_SUCCESS) {
        PutName(buffer + 1, cch, capacity);
        // The guards are checked only after success; both lie just outside the units whose number
        // the call was given.
        if (buffer[0] != kFillUnit || buffer[capacity + 1] != kFillUnit) {
            Put(" overrun");
        }
        if (withClass) {
            // The first unit of the class buffer prints as 0000 if an empty class was stored and
            // as BDBD if nothing was. The guard should stay BDBD.
            Put(" class unit %04X guard %04X", static_cast<unsigned>(classBuffer[1]),
                static_cast<unsigned>(classBuffer[0]));
        }
        if (withTime) {
            // Wine's times are real ones; only whether one was written compares.
            Put(time.dwLowDateTime == kUnset && time.dwHighDateTime == kUnset ? " no time" : " timed");
        }
    } else if (status == ERROR_MORE_DATA) {
        // After ERROR_MORE_DATA the contents are not to be relied on, so the line says only
        // whether the first unit changed.
        Put(buffer[1] == kFillUnit ? " name untouched" : " name written");
    }
    // Without a length, Wine ignores the class buffer; the stand-in refuses it.
    End(classForm == CLASS_NO_LENGTH ? "class-without-length" : nullptr);
    return status;
}

LSTATUS Run::EnumValue(HKEY key, const char* keyName, DWORD index, int nameCapacity, bool withType,
                       int capacity, bool withCount, bool reserved)
{
    WCHAR* const names = names_.data();
    const size_t nameUnits = nameCapacity >= 0 ? static_cast<size_t>(nameCapacity) : 0;
    std::fill(names_.begin(), names_.begin() + nameUnits + 2, kFillUnit);
    BYTE buffer[80];
    memset(buffer, kFill, sizeof(buffer));
    BYTE* data = capacity >= 0 ? buffer + 8 : NULL;
    DWORD cch = nameCapacity >= 0 ? static_cast<DWORD>(nameCapacity) : 0;
    DWORD count = capacity >= 0 ? static_cast<DWORD>(capacity) : kUnset;
    DWORD type = kUnset;
    DWORD reservedWord = 0;
    const LSTATUS status = RegEnumValueW(key, index, nameCapacity >= 0 ? names + 1 : NULL, &cch,
                                         reserved ? &reservedWord : NULL, withType ? &type : NULL,
                                         data, withCount ? &count : NULL);
    Begin("enumvalue");
    Put(" %s %lX name %d", keyName, static_cast<unsigned long>(index), nameCapacity);
    if (capacity >= 0) {
        Put(" buffer %d", capacity);
    }
    Put("%s%s%s = %ld", withType ? " type" : "", withCount ? " count" : "",
        reserved ? " reserved" : "", static_cast<long>(status));
    const char* knownClass = nullptr;
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (withType) {
            Put(" type %lX", static_cast<unsigned long>(type));
        }
        if (withCount) {
            Put(" count %lX", static_cast<unsigned long>(count));
        }
        Put(" cch %lu", static_cast<unsigned long>(cch));
    }
    if (status == ERROR_SUCCESS) {
        PutName(names + 1, cch, nameUnits);
        if (names[0] != kFillUnit || names[nameUnits + 1] != kFillUnit) {
            Put(" overrun");
        }
        if (data != NULL) {
            PutBytes(buffer + 4, static_cast<size_t>(capacity) + 6);
            // As for RegQueryValueExW: Wine's terminator for a 1-byte string
            // in a 1-byte buffer lands outside the buffer.
            if (capacity == 1 && count == 1 && (!withType || IsStringType(type))) {
                knownClass = "terminator-overrun";
            }
        }
    } else if (status == ERROR_MORE_DATA) {
        Put(names[1] == kFillUnit ? " name untouched" : " name written");
    }
    // Which value an index names depends on the order: Windows lists values
    // in the order they were first written, Wine sorted by name. Where a key
    // holds one value, the two agree. The count is the same on both, so both
    // mark the line alike, before any class that depends on the value met.
    if ((status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && !valuesInNameOrder_) {
        DWORD values = 0;
        if (RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL,
                             NULL) == ERROR_SUCCESS &&
            values > 1) {
            knownClass = "value-order";
        }
    }
    End(knownClass);
    return status;
}

void Run::QueryInfo(HKEY key, const char* keyName, REGSAM access, unsigned outputs,
                    ClassForm classForm, DWORD classCapacity, bool reserved)
{
    DWORD counts[7];
    // Every word is preset, so one that was asked for but not written prints as DEADBEEF.
    for (DWORD& count : counts) {
        count = kUnset;
    }
    FILETIME time = {kUnset, kUnset};
    WCHAR classBuffer[8];
    std::fill(classBuffer, classBuffer + 8, kFillUnit);
    const bool withClass = classForm == CLASS_BUFFER || classForm == CLASS_NO_LENGTH;
    const bool withClassLength = classForm == CLASS_BUFFER || classForm == CLASS_LENGTH_ONLY;
    DWORD classCch = classForm == CLASS_BUFFER ? classCapacity : kUnset;
    DWORD reservedWord = 0;
    // Bit i selects counts[i], and bit 7 the time. For example, 0x09 asks for the number of
    // subkeys and the number of values and passes NULL for the other five and for the time.
    DWORD* const out[7] = {
        (outputs & 0x01) ? &counts[0] : NULL, (outputs & 0x02) ? &counts[1] : NULL,
        (outputs & 0x04) ? &counts[2] : NULL, (outputs & 0x08) ? &counts[3] : NULL,
        (outputs & 0x10) ? &counts[4] : NULL, (outputs & 0x20) ? &counts[5] : NULL,
        (outputs & 0x40) ? &counts[6] : NULL,
    };
    const LSTATUS status = RegQueryInfoKeyW(
        key, withClass ? classBuffer + 1 : NULL, withClassLength ? &classCch : NULL,
        reserved ? &reservedWord : NULL, out[0], out[1], out[2], out[3], out[4], out[5], out[6],
        (outputs & 0x80) ? &time : NULL);
    Begin("info");
    Put(" %s %02X", keyName, outputs);
    static const char* const forms[] = {"", " class-length", " class %lu", " class %lu no-length"};
    Put(forms[classForm], static_cast<unsigned long>(classCapacity));
    Put("%s = %ld", reserved ? " reserved" : "", static_cast<long>(status));
    if (status == ERROR_SUCCESS) {
        if (withClassLength) {
            Put(" class cch %lX", static_cast<unsigned long>(classCch));
        }
        if (withClass) {
            Put(" class unit %04X guard %04X", static_cast<unsigned>(classBuffer[1]),
                static_cast<unsigned>(classBuffer[0]));
        }
        static const char* const labels[] = {"subkeys", "longest", "class", "values",
                                             "longest name", "largest", "security"};
        for (int i = 0; i < 7; ++i) {
            if (out[i] != NULL) {
                Put(" %s %lX", labels[i], static_cast<unsigned long>(counts[i]));
            }
        }
        if (outputs & 0x80) {
            Put(time.dwLowDateTime == kUnset && time.dwHighDateTime == kUnset ? " no time" : " timed");
        }
    }
    // Wine asks no access of the handle, where KEY_QUERY_VALUE is needed,
    // and takes a class buffer of 0 units, which cannot hold the empty class.
    // Wine also ignores lpReserved, which must be NULL.
    const char* knownClass = nullptr;
    // A line carries one class only, so the first match wins: a reserved word hides missing
    // access, which hides the class buffer. The access tested is the mask asked for at the open,
    // not something read from the handle.
    if (reserved) {
        knownClass = "info-reserved";
    } else if ((access & KEY_QUERY_VALUE) == 0) {
        knownClass = "info-access";
    } else if (classForm == CLASS_BUFFER && classCapacity == 0) {
        knownClass = "info-class-buffer";
    }
    End(knownClass);
}

// For HKLM, through a handle of kRoot's parent, as for RegDeleteTreeW.
void Run::DeleteKey(int parent, const Text& path, bool nullPath)
{
    Text full = path;
    // The prefix is built as in DeleteTree. An empty path then names kRoot itself, which goes only
    // if it has no subkeys.
    if (parent < 0) {
        full = TEXT("Differential");
        if (!path.empty() && path[0] != '\\') {
            full += TEXT("\\");
        }
        full += path;
    }
    const LSTATUS status =
        RegDeleteKeyW(parent < 0 ? velmora_ : HandleOf(parent), nullPath ? NULL : full.c_str());
    Begin("delkey");
    Put(" %s", parent < 0 ? "root" : SlotName(parent));
    PutText(nullPath ? NULL : path.c_str());
    Put(" = %ld", static_cast<long>(status));
    End();
}

// For handles that have no slot. The path is passed on without a prefix, so with
// HKEY_LOCAL_MACHINE it would name a key outside kRoot; the one caller that does this passes an
// empty path.
void Run::DeleteKeyOf(HKEY key, const char* keyName, const WCHAR* path)
{
    const LSTATUS status = RegDeleteKeyW(key, path);
    Begin("delkey");
    Put(" %s", keyName);
    PutText(path);
    Put(" = %ld", static_cast<long>(status));
    End();
}

void Run::EnumAll(int slot, bool keys)
{
    // The limit of 64 ends the walk even if an implementation never reports the end.
    for (DWORD index = 0; index < 64; ++index) {
        const LSTATUS status =
            keys ? EnumKey(slots_[slot].handle, SlotName(slot), index, kMaxKeyNameCch + 1, CLASS_NONE,
                           0, false, false)
                 : EnumValue(slots_[slot].handle, SlotName(slot), index, 64, true, 40, true, false);
        // ERROR_MORE_DATA does not end the walk: the entry exists and merely does not fit, such as
        // a value whose name is longer than 63 units. The status that does end it has been printed
        // already, so the number of entries is compared too.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            break;
        }
    }
}

std::vector<BYTE> Run::Data(DWORD type)
{
    std::vector<BYTE> data;
    // A string type still gets arbitrary bytes one time in four, so that data which is not text is
    // stored under it as well.
    if (IsStringType(type) && !random_.OneIn(4)) {
        // Text of a few units, with or without its terminators, sometimes cut
        // to an odd count.
        const Text text = Name();
        const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        data.assign(bytes, bytes + text.size() * sizeof(WCHAR));
        // None, one or two terminators: missing, enough for a plain string, or enough for a
        // REG_MULTI_SZ list.
        const unsigned terminators = random_.Below(3);
        data.insert(data.end(), terminators * sizeof(WCHAR), 0);
        if (random_.OneIn(4) && !data.empty()) {
            // Leaves an odd number of bytes. With 2-byte units, "k" and one terminator make 4
            // bytes, cut here to 3.
            data.pop_back();
        }
        return data;
    }
    // Half the sizes are 0 to 8, around those of the number types, the others 0 to 23. Zero bytes
    // are made frequent below, so that the end often looks like a terminator.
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
        // NULL data with a size of 0, 1 or 2; only the first of these describes valid input.
        Set(slots_[slot].handle, SlotName(slot), name.c_str(), type, NULL, random_.Below(3), true);
        return;
    }
    const std::vector<BYTE> data = Data(type);
    // A NULL name, now and then, stands for the key's default value.
    Set(slots_[slot].handle, SlotName(slot), random_.OneIn(40) ? NULL : name.c_str(), type,
        data.data(), static_cast<DWORD>(data.size()), false);
}

void Run::QueryRandom(int slot)
{
    const Text name = ValueName();
    const unsigned form = random_.Below(10);
    int capacity = -1;
    // Three queries in ten pass no buffer. The others have one of 0 to 7 bytes half the time,
    // where many stored values do not fit, and otherwise one of 0 to 39.
    if (form >= 3) {
        capacity = random_.OneIn(2) ? static_cast<int>(random_.Below(8)) : static_cast<int>(random_.Below(40));
    }
    // Matters only without a buffer. A buffer without a count is an error in itself, so the call
    // below leaves the count out just 1 time in 60 there.
    const bool withCount = form != 0 || random_.OneIn(2);
    Query(slots_[slot].handle, SlotName(slot), random_.OneIn(40) ? NULL : name.c_str(), capacity,
          !random_.OneIn(4), capacity >= 0 ? !random_.OneIn(60) : withCount, random_.OneIn(80));
}

// Mostly within a key's entries or just past them, now and then far past.
DWORD Run::IndexRandom()
{
    if (random_.OneIn(40)) {
        // Around the point where a signed 32-bit index would turn negative, and near the largest
        // DWORD.
        static const DWORD farIndices[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFE};
        return farIndices[random_.Below(3)];
    }
    return random_.OneIn(4) ? random_.Below(40) : random_.Below(6);
}

void Run::EnumRandom(HKEY key, const char* keyName, bool keys)
{
    const DWORD index = IndexRandom();
    const unsigned size = random_.Below(10);
    // Half the buffers have 0 to 7 units, around the length of the short names; three in ten have
    // 0 to 257, which goes past the key name limit; the rest have 64 or 256, the latter enough for
    // any key name.
    const int nameCapacity = size < 5   ? static_cast<int>(random_.Below(8))
                             : size < 8 ? static_cast<int>(random_.Below(kMaxKeyNameCch + 3))
                             : size < 9 ? 64
                                        : static_cast<int>(kMaxKeyNameCch + 1);
    const bool reserved = random_.OneIn(80);
    if (keys) {
        const unsigned form = random_.Below(20);
        // Of 20 draws, 14 leave the class out, 2 ask for the length only, 3 pass both and 1 passes
        // a buffer without its length.
        const ClassForm classForm = form < 14   ? CLASS_NONE
                                    : form < 16 ? CLASS_LENGTH_ONLY
                                    : form < 19 ? CLASS_BUFFER
                                                : CLASS_NO_LENGTH;
        EnumKey(key, keyName, index, static_cast<DWORD>(nameCapacity), classForm,
                random_.Below(4), random_.OneIn(2), reserved);
        return;
    }
    int capacity = -1;
    if (!random_.OneIn(3)) {
        capacity = random_.OneIn(2) ? static_cast<int>(random_.Below(8))
                                    : static_cast<int>(random_.Below(40));
    }
    const bool withCount = capacity >= 0 ? !random_.OneIn(60) : !random_.OneIn(3);
    EnumValue(key, keyName, index, random_.OneIn(60) ? -1 : nameCapacity, !random_.OneIn(4),
              capacity, withCount, reserved);
}

void Run::QueryInfoRandom(HKEY key, const char* keyName, REGSAM access)
{
    // Half the calls ask for everything; the others take any mix of the eight outputs, none at all
    // included.
    const unsigned outputs = random_.OneIn(2) ? 0xFFu : random_.Below(256);
    const unsigned form = random_.Below(20);
    const ClassForm classForm = form < 12   ? CLASS_NONE
                                : form < 15 ? CLASS_LENGTH_ONLY
                                : form < 19 ? CLASS_BUFFER
                                            : CLASS_NO_LENGTH;
    QueryInfo(key, keyName, access, outputs, classForm, random_.Below(3), random_.OneIn(80));
}

void Run::RandomOperation()
{
    // The bounds below are weights out of 125: for example 35 for a query, 25 for a set and 8 for
    // a close. Adding a kind of operation means raising this total and keeping the bounds in
    // rising order.
    const unsigned choice = random_.Below(125);
    int slot = OpenSlot();
    // Without an open slot the only useful step is an open, whatever was drawn. Below this block
    // slot is therefore a valid index.
    if (slot < 0 || choice < 12) {
        if (FreeSlot() < 0) {
            // All slots are in use, so one is closed instead, and that is this step's operation.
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
        // In one case of three the path starts at kRoot. Other slots may hold keys inside the
        // deleted tree; they stay open, and later steps then work on deleted keys.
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
    } else if (choice < 100) {
        // Unlike the first block, this does not look for a free slot. If there is none, the step
        // prints nothing, and main's loop simply goes on.
        if (random_.OneIn(3)) {
            // A create through a handle with no subkey; the key exists.
            Create(slot, Text(), Access());
        } else {
            const int parent = random_.OneIn(2) ? -1 : slot;
            Open(parent, RelativePath(parent), Access());
        }
    } else if (choice < 114) {
        // Draws 100 to 106 enumerate subkeys, 107 to 113 values.
        EnumRandom(slots_[slot].handle, SlotName(slot), choice < 107);
    } else if (choice < 118) {
        QueryInfoRandom(slots_[slot].handle, SlotName(slot), slots_[slot].access);
    } else if (choice < 122) {
        if (random_.OneIn(3)) {
            // A subkey found by enumeration, as a program deletes what it walks.
            if (EnumKey(slots_[slot].handle, SlotName(slot), random_.Below(4), kMaxKeyNameCch + 1,
                        CLASS_NONE, 0, false, false) == ERROR_SUCCESS) {
                // EnumKey left the name at unit 1 of names_, and its buffer of 256 units holds any
                // key name with its terminator. The name is copied before anything else can fill
                // the buffer.
                DeleteKey(slot, Text(names_.data() + 1), false);
            }
            return;
        }
        // Often a single name, which more often names a key that can go.
        const int parent = random_.OneIn(3) ? -1 : slot;
        DeleteKey(parent, random_.OneIn(2) ? Name() : RelativePath(parent),
                  parent >= 0 && random_.OneIn(20));
    } else if (choice < 124) {
        // Prints up to 64 lines, so a run can end somewhat past the requested number.
        EnumAll(slot, random_.OneIn(2));
    } else {
        // Handles that were never opened.
        static const uintptr_t made[] = {0, 0x1234, 0x7FFFFFF0};
        const HKEY bogus = reinterpret_cast<HKEY>(made[random_.Below(3)]);
        const unsigned call = random_.Below(4);
        if (call < 2) {
            EnumRandom(bogus, "bogus", call == 0);
        } else if (call == 2) {
            QueryInfoRandom(bogus, "bogus", KEY_ALL_ACCESS);
        } else {
            DeleteKeyOf(bogus, "bogus", TEXT("x"));
        }
    }
}

// Every type, stored size and buffer size once, and the calls the random
// part rarely makes.
void Run::Directed()
{
    const int parent = -1;
    const int key = Create(parent, TEXT("Directed"), KEY_ALL_ACCESS | kView);
    // Without this key nothing below has meaning, so the whole part is left out.
    if (key < 0) {
        return;
    }
    const HKEY h = slots_[key].handle;
    const char* const name = SlotName(key);
    static const BYTE bytes[] = {0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x63, 0x00, 0x00, 0x00};
    static const DWORD types[] = {REG_NONE,     REG_SZ,    REG_EXPAND_SZ, REG_BINARY,
                                  REG_DWORD,    REG_MULTI_SZ, REG_QWORD, 0x12345};
    for (DWORD type : types) {
        // Sizes 0 to 10 and, for each, capacities from -1 (no buffer) to 13, which leaves room for
        // added terminators. This gives 8 types * 11 sizes * (1 set + 15 queries) = 1408 lines.
        for (DWORD size = 0; size <= sizeof(bytes); ++size) {
            Set(h, name, TEXT("D"), type, bytes, size, false);
            for (int capacity = -1; capacity <= static_cast<int>(sizeof(bytes)) + 3; ++capacity) {
                // Stored as D and asked for as d, so every one of these queries also needs names
                // to match without regard to case.
                Query(h, name, TEXT("d"), capacity, true, true, false);
            }
        }
    }
    // NULL data with size 0 and then with size 4, followed by a query that shows what the value
    // holds after both.
    Set(h, name, TEXT("N"), REG_SZ, NULL, 0, true);
    Set(h, name, TEXT("N"), REG_SZ, NULL, 4, true);
    Query(h, name, TEXT("N"), 0, true, true, false);
    // The longest value name allowed and one unit more, so the limit is tested from both sides.
    const Text longest(16383, static_cast<WCHAR>('n'));
    const Text tooLong(16384, static_cast<WCHAR>('n'));
    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    for (const Text* valueName : {&longest, &tooLong}) {
        Set(h, name, valueName->c_str(), REG_DWORD, bytes, 4, false);
        Query(h, name, valueName->c_str(), -1, true, true, false);
        DeleteValue(h, name, valueName->c_str());
        // With a bad handle and a bad name in one call, the status tells which of the two is
        // checked first. The last set adds NULL data to the mix.
        Query(bogus, "bogus", valueName->c_str(), -1, true, true, false);
        Set(bogus, "bogus", valueName->c_str(), REG_DWORD, bytes, 4, false);
        Set(bogus, "bogus", valueName->c_str(), REG_DWORD, NULL, 4, true);
    }
    // Values in the predefined handles' range close with 0 on Wine.
    CloseValue(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000010)), "high",
               "close-predefined-range");
    // Closing a predefined handle leaves it usable, on which the rest of the program depends.
    CloseValue(HKEY_LOCAL_MACHINE, "HKLM", nullptr);
    // Through handles of every access: each call on a live key, then on the
    // same key deleted.
    for (int round = 0; round < 2; ++round) {
        for (REGSAM mask : kAccessMasks) {
            // Made again for every mask, since the deletions further down may have removed it in
            // the pass before. Creating Child makes Access as well if it is missing.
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
                // The handle was opened before this and stays open, so the calls that follow meet
                // a deleted key.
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
            // Looks from kRoot, through a handle of its own, whether Child survived the deletion;
            // the limited handle might not be allowed to tell.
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

// The positions of names in the order the registry lists subkeys, which
// Windows and Wine share (and list values in, under Wine): learnt from a
// scratch key's subkeys, by calls that print nothing.
std::vector<unsigned> Run::InNameOrder(const std::vector<Text>& names)
{
    std::vector<unsigned> order;
    const Text scratch = Text(kRoot) + TEXT("\\Order");
    HKEY key = NULL;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, scratch.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | kView, NULL, &key, NULL) != ERROR_SUCCESS) {
        return order;
    }
    for (const Text& name : names) {
        HKEY child = NULL;
        if (RegCreateKeyExW(key, name.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | kView, NULL, &child, NULL) == ERROR_SUCCESS) {
            RegCloseKey(child);
        }
    }
    WCHAR listed[kMaxKeyNameCch + 1];
    DWORD cch = kMaxKeyNameCch + 1;
    for (DWORD index = 0;
         RegEnumKeyExW(key, index, listed, &cch, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
         ++index, cch = kMaxKeyNameCch + 1) {
        for (unsigned i = 0; i < names.size(); ++i) {
            if (names[i] == Text(listed, cch)) {
                order.push_back(i);
            }
        }
    }
    RegCloseKey(key);
    RegDeleteTreeW(velmora_, TEXT("Differential\\Order"));
    return order;
}

// Enumeration, key information and key deletion: a key with a subkey and a
// value from every name group, each index at every buffer size around its
// name's and its data's, each optional argument left out, handles of every
// access, and a deleted key.
void Run::DirectedEnumeration()
{
    const int key = Create(-1, TEXT("Directed\\Enum"), KEY_ALL_ACCESS | kView);
    if (key < 0) {
        return;
    }
    const HKEY h = slots_[key].handle;
    const char* const name = SlotName(key);
    QueryInfo(h, name, KEY_ALL_ACCESS, 0xFF, CLASS_BUFFER, 4, false);
    EnumKey(h, name, 0, 64, CLASS_NONE, 0, true, false);
    EnumValue(h, name, 0, 64, true, 40, true, false);
    static const BYTE bytes[] = {0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00, 0x01, 0x02};
    for (unsigned group = 0; group < kNameGroupCount; ++group) {
        const int child = Create(key, kNameGroups[group][group % 4], KEY_ALL_ACCESS | kView);
        if (child >= 0) {
            Close(child);
        }
    }
    const Text longestKey(kMaxKeyNameCch, static_cast<WCHAR>('y'));
    const int longChild = Create(key, longestKey, KEY_ALL_ACCESS | kView);
    if (longChild >= 0) {
        Close(longChild);
    }
    // The values are written in the order of their names, so that every
    // index names the same value on Windows and under Wine and the calls
    // below compare in full. The unnamed value comes first; no group's name
    // starts with 'n', so a key name of 'n's stands for the longest value
    // name in the order.
    std::vector<Text> valueNames;
    for (unsigned group = 0; group < kNameGroupCount; ++group) {
        valueNames.push_back(kNameGroups[group][(group + 1) % 4]);
    }
    valueNames.push_back(Text(kMaxKeyNameCch, static_cast<WCHAR>('n')));
    const Text longestValue(kMaxValueNameCch, static_cast<WCHAR>('n'));
    Set(h, name, TEXT(""), REG_SZ, bytes, 8, false);
    for (unsigned index : InNameOrder(valueNames)) {
        if (index == kNameGroupCount) {
            Set(h, name, longestValue.c_str(), REG_BINARY, bytes, 3, false);
        } else {
            Set(h, name, valueNames[index].c_str(), kTypes[index % kTypeCount], bytes,
                index % (sizeof(bytes) + 1), false);
        }
    }
    valuesInNameOrder_ = true;

    const unsigned subkeys = kNameGroupCount + 1;
    const unsigned values = kNameGroupCount + 2;
    for (unsigned outputs = 0; outputs < 0x100; outputs = outputs == 0 ? 1 : outputs << 1) {
        QueryInfo(h, name, KEY_ALL_ACCESS, outputs, CLASS_NONE, 0, false);
    }
    for (int form = CLASS_NONE; form <= CLASS_NO_LENGTH; ++form) {
        for (DWORD capacity = 0; capacity < 3; ++capacity) {
            QueryInfo(h, name, KEY_ALL_ACCESS, 0xFF, static_cast<ClassForm>(form), capacity, false);
        }
    }
    QueryInfo(h, name, KEY_ALL_ACCESS, 0xFF, CLASS_NONE, 0, true);

    static const DWORD nameCapacities[] = {0, 1, 2, 3, 4, 5, 6, 7, 254, 255, 256};
    for (DWORD index = 0; index < subkeys + 2; ++index) {
        for (DWORD capacity : nameCapacities) {
            EnumKey(h, name, index, capacity, CLASS_NONE, 0, capacity == 256, false);
        }
    }
    for (int form = CLASS_NONE; form <= CLASS_NO_LENGTH; ++form) {
        for (DWORD capacity = 0; capacity < 3; ++capacity) {
            EnumKey(h, name, 0, 64, static_cast<ClassForm>(form), capacity, true, false);
        }
    }
    EnumKey(h, name, 0, 64, CLASS_NONE, 0, false, true);

    static const int valueNameCapacities[] = {-1, 0, 1, 2, 3, 4, 5, 6, 64, 16383, 16384};
    for (DWORD index = 0; index < values + 2; ++index) {
        for (int capacity : valueNameCapacities) {
            EnumValue(h, name, index, capacity, true, 40, true, false);
        }
        for (int capacity = -1; capacity <= static_cast<int>(sizeof(bytes)) + 2; ++capacity) {
            EnumValue(h, name, index, kMaxValueNameCch + 1, true, capacity, true, false);
        }
        EnumValue(h, name, index, 64, false, -1, false, false);
        EnumValue(h, name, index, 64, false, 40, true, false);
        EnumValue(h, name, index, 64, true, 40, false, false);
        EnumValue(h, name, index, 64, true, 40, true, true);
    }
    static const DWORD farIndices[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (DWORD index : farIndices) {
        EnumKey(h, name, index, 64, CLASS_NONE, 0, true, false);
        EnumValue(h, name, index, 64, true, 40, true, false);
    }

    // Each call through a handle of every access.
    for (REGSAM mask : kAccessMasks) {
        const int access = Open(-1, TEXT("Directed\\Enum"), mask | kView);
        if (access < 0) {
            continue;
        }
        const HKEY a = slots_[access].handle;
        EnumKey(a, SlotName(access), 0, 64, CLASS_BUFFER, 2, true, false);
        EnumValue(a, SlotName(access), 0, 64, true, 40, true, false);
        QueryInfo(a, SlotName(access), mask, 0xFF, CLASS_NONE, 0, false);
        DeleteKey(access, TEXT("nothing"), false);
        Close(access);
    }

    // Deletion: only a key without subkeys goes, its own handle then sees a
    // deleted key.
    const int gone = Create(key, TEXT("Gone\\Leaf"), KEY_ALL_ACCESS | kView);
    if (gone >= 0) {
        Close(gone);
    }
    const int goneParent = Open(key, TEXT("gone"), KEY_READ | kView);
    DeleteKey(key, TEXT("Gone"), false);
    DeleteKey(key, TEXT("gone\\LEAF"), false);
    DeleteKey(key, TEXT("gone\\LEAF"), false);
    DeleteKey(key, TEXT("gone\\LEAF\\deeper"), false);
    if (goneParent >= 0) {
        const HKEY g = slots_[goneParent].handle;
        const char* const gName = SlotName(goneParent);
        EnumKey(g, gName, 0, 64, CLASS_NONE, 0, true, false);
        QueryInfo(g, gName, KEY_READ, 0xFF, CLASS_NONE, 0, false);
        DeleteKey(goneParent, Text(), false);
        EnumKey(g, gName, 0, 64, CLASS_NONE, 0, true, false);
        EnumValue(g, gName, 0, 64, true, 40, true, false);
        QueryInfo(g, gName, KEY_READ, 0xFF, CLASS_NONE, 0, false);
        DeleteKey(goneParent, Text(), false);
        DeleteKey(goneParent, TEXT("Leaf"), false);
        Close(goneParent);
    }
    valuesInNameOrder_ = false;
    DeleteKey(key, Text(), true);
    DeleteKey(key, TEXT("\\Gone"), false);
    DeleteKey(key, Text(300, static_cast<WCHAR>('x')), false);
    DeleteKey(key, longestKey, false);
    DeleteKey(-1, Text(), false);
    DeleteKeyOf(HKEY_LOCAL_MACHINE, "HKLM", TEXT(""));
    DeleteKeyOf(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)), "bogus", TEXT(""));
    QueryInfo(h, name, KEY_ALL_ACCESS, 0xFF, CLASS_NONE, 0, false);
    EnumAll(key, true);
    EnumAll(key, false);
    Close(key);
}

void Run::CloseAll()
{
    for (size_t i = 0; i < kSlots; ++i) {
        if (slots_[i].open) {
            // Close may add a line that uses the dead handle, but it opens nothing, so no slot is
            // left open after this loop.
            Close(static_cast<int>(i));
        }
    }
}

void DeleteRoot()
{
    HKEY software = NULL;
    // If the parent key does not exist there is nothing to delete, so a failure is passed over.
    // The parent itself is left in place.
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
        // An option without a value after it falls through to the usage message and exit code 2.
        if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = strtoull(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--operations") == 0 && i + 1 < argc) {
            operations = strtoul(argv[++i], NULL, 10);
        } else {
            fprintf(stderr, "usage: %s [--seed N] [--operations N]\n", argv[0]);
            return 2;
        }
    }
    // Leftovers of an earlier run would change dispositions and enumerations, so the tree must be
    // gone before the first line.
    DeleteRoot();
    HKEY velmora = NULL;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora"), 0, NULL,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kView, NULL, &velmora,
                        NULL) != ERROR_SUCCESS) {
        // Errors and the final count go to stderr, so that stdout holds nothing but the lines to
        // compare.
        fprintf(stderr, "cannot create the key above the differential's\n");
        return 1;
    }
    printf("seed %" PRIu64 "\n", seed);
    Run run(seed, velmora);
    run.Directed();
    run.DirectedEnumeration();
    // The directed lines count towards the target, so if they alone reach it, no random step is
    // made. The target is checked between steps only, and CloseAll adds its lines after it.
    while (run.Lines() < operations) {
        run.RandomOperation();
    }
    run.CloseAll();
    // Only now, as the deletions below kRoot went through this handle until the last operation.
    RegCloseKey(velmora);
    DeleteRoot();
    fprintf(stderr, "%lu operations\n", run.Lines());
    return 0;
}
