// Compares the differential's output on the stand-in with its output on the
// registry under Wine, line for line, and fails on the first difference that
// is not a known one.
//
//   registry_differential_compare STANDIN-OUTPUT WINE-OUTPUT
//
// Two lines may differ only when both end in the same known class and agree
// on the operation and its arguments (everything before " = "). The known
// classes are where Wine departs from documented Windows or from sound
// behaviour and the stand-in keeps the sound one:
//
//   create-self-disposition  RegCreateKeyExW with no subkey through a handle:
//                            Wine reports REG_CREATED_NEW_KEY for the key
//                            that exists; the stand-in REG_OPENED_EXISTING_KEY.
//   close-predefined-range   RegCloseKey of a value from 0x80000000 up that is
//                            no key: 0 on Wine, ERROR_INVALID_HANDLE here.
//   terminator-overrun       a 1-byte string read into a 1-byte buffer: Wine
//                            writes its terminator past the buffer; the
//                            stand-in keeps within it.
//   info-access              RegQueryInfoKeyW through a handle without
//                            KEY_QUERY_VALUE: Wine answers; the stand-in
//                            asks for the right the call is documented to
//                            need (ERROR_ACCESS_DENIED).
//   info-class-buffer        RegQueryInfoKeyW with a class buffer of 0 units:
//                            Wine succeeds without terminating it; the
//                            stand-in gives ERROR_MORE_DATA, as
//                            RegEnumKeyExW does on both.
//   info-reserved            RegQueryInfoKeyW with lpReserved not NULL: Wine
//                            ignores it; the stand-in refuses the call
//                            (ERROR_INVALID_PARAMETER).
//   class-without-length     RegEnumKeyExW with a class buffer but no length:
//                            Wine ignores the buffer; the stand-in refuses
//                            the call (ERROR_INVALID_PARAMETER), since the
//                            length may be NULL only when the buffer is.
//   value-order              RegEnumValueW of a key with more than one value:
//                            Wine lists values sorted by name (its own
//                            conformance test marks that as its fault);
//                            Windows and the stand-in in the order they were
//                            first written, so an index may name another
//                            value. The stand-in's own tests and reg_enum
//                            hold the rest of these calls.
//
// Other departures never reach the comparison, by how the program runs:
// outputs after a failure (Wine zeroes a size after 5, 6 or 1018 and leaves a
// handle untouched after 6) are not printed; a closed handle is used only
// before the next open (Wine reuses closed handle values at once, the
// stand-in never); written bytes sit between non-zero guards (Wine looks past
// a string's bytes for a terminator to store); and a too-long key name comes
// right below an existing key (Wine creates the parents of a path it then
// refuses); RegEnumKeyExW is never given a NULL name buffer or length (Wine
// does not check them before it writes).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

const char* const kKnownClasses[] = {
    "create-self-disposition",
    "close-predefined-range",
    "terminator-overrun",
    "info-access",
    "info-class-buffer",
    "info-reserved",
    "class-without-length",
    "value-order",
};

std::string KnownClass(const std::string& line)
{
    const size_t mark = line.rfind(" ~");
    if (mark == std::string::npos) {
        return std::string();
    }
    const std::string name = line.substr(mark + 2);
    for (const char* known : kKnownClasses) {
        if (name == known) {
            return name;
        }
    }
    return std::string();
}

std::string Call(const std::string& line)
{
    return line.substr(0, line.find(" = "));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " STANDIN-OUTPUT WINE-OUTPUT\n";
        return 2;
    }
    std::ifstream standin(argv[1]);
    std::ifstream wine(argv[2]);
    if (!standin || !wine) {
        std::cerr << "cannot read " << (!standin ? argv[1] : argv[2]) << "\n";
        return 2;
    }
    std::string a;
    std::string b;
    unsigned long lines = 0;
    std::map<std::string, unsigned long> known;
    for (;;) {
        const bool moreA = static_cast<bool>(std::getline(standin, a));
        const bool moreB = static_cast<bool>(std::getline(wine, b));
        if (!moreA && !moreB) {
            break;
        }
        ++lines;
        if (moreA && moreB && a == b) {
            continue;
        }
        const std::string knownClass = moreA && moreB ? KnownClass(a) : std::string();
        if (!knownClass.empty() && knownClass == KnownClass(b) && Call(a) == Call(b)) {
            ++known[knownClass];
            continue;
        }
        std::cerr << "line " << lines << " differs:\n  stand-in: " << (moreA ? a : "(end)")
                  << "\n  Wine:     " << (moreB ? b : "(end)") << "\n";
        return 1;
    }
    unsigned long knownTotal = 0;
    for (const auto& entry : known) {
        knownTotal += entry.second;
    }
    std::cout << lines << " lines: " << lines - knownTotal << " identical, " << knownTotal
              << " known differences";
    for (const auto& entry : known) {
        std::cout << "; " << entry.first << " " << entry.second;
    }
    std::cout << "\n";
    return 0;
}
