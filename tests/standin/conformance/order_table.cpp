// Measures the order in which the registry enumerates one-unit names, for
// every unit U+0001..U+FFFF, and prints the stand-in's order table
// (platform/standin/case_order_table.cpp) from what it saw.
//
// Under Wine this is how the table is made (scripts/make-case-table.sh order); on
// the stand-in the same program checks that the stand-in orders names the way
// the table says: its output must be the table as committed.
//
// The measurement, in three steps:
//  1. The sets of units that name alike, as fold_table.cpp finds them
//     (MeasureNameSets, name_sets.h).
//  2. The unit that each set of two or more sorts at: the sets' names are
//     enumerated as subkeys of one key among fences, the nearest units on either side
//     of each member that name alone. Taking the enumerated names in turn, a
//     fence stands at its own unit and a set at the lowest of its members
//     above the name before it and below the next fence.
//  3. The check: every set, in the order of the units they sort as, is
//     enumerated in runs of kRun names, each run overlapping the next by one;
//     every run must come back in that order, so that the registry orders
//     each neighbouring pair, and so all of them, as the table does.
#include "platform/win32.h"
#include "tests/standin/conformance/name_sets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const MeasureKey kWhere = {TEXT("OrderTable"), "order_table"};
const unsigned kUnits = kNameUnits;
const size_t kRun = 64;
// The path separator names no key. It names alone and sorts as itself, so
// it is never enumerated: it serves as no fence and is left out of the check.
const unsigned kSeparatorUnit = 0x5C;

void DeleteKey()
{
    DeleteMeasureKey(kWhere);
}

HKEY CreateKey()
{
    return CreateMeasureKey(kWhere);
}

// The one-unit names of units, each made a subkey of an empty key once, in
// the order the registry enumerates them; empty on failure. Subkeys, since
// Windows lists values in the order they were written (Wine sorts values as
// it sorts subkeys, and the stand-in compares both alike).
std::vector<unsigned> Enumerated(const std::vector<unsigned>& units)
{
    std::vector<unsigned> order;
    const HKEY key = CreateKey();
    if (key == NULL) {
        return order;
    }
    bool ok = true;
    for (unsigned unit : units) {
        const WCHAR name[2] = {static_cast<WCHAR>(unit), 0};
        HKEY child = NULL;
        ok = ok && RegCreateKeyExW(key, name, 0, NULL, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &child,
                                   NULL) == ERROR_SUCCESS;
        if (child != NULL) {
            RegCloseKey(child);
        }
    }
    for (DWORD index = 0; ok; ++index) {
        WCHAR name[4];
        DWORD cch = 4;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &cch, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ok = status == ERROR_SUCCESS && cch == 1;
        if (ok) {
            order.push_back(name[0]);
        }
    }
    RegCloseKey(key);
    DeleteKey();
    if (!ok || order.size() != units.size()) {
        fprintf(stderr, "order_table: enumerating %u names failed\n",
                static_cast<unsigned>(units.size()));
        order.clear();
    }
    return order;
}

// sortUnit[u] for every lowest unit u of a set.
bool MeasureOrder(const std::vector<unsigned>& lowest, std::vector<unsigned>* sortUnit)
{
    std::vector<std::vector<unsigned>> members(kUnits);
    for (unsigned unit = 1; unit < kUnits; ++unit) {
        members[lowest[unit]].push_back(unit);
    }
    std::vector<bool> alone(kUnits, false);
    for (unsigned unit = 1; unit < kUnits; ++unit) {
        alone[unit] = members[unit].size() == 1;
    }
    sortUnit->assign(kUnits, 0);
    std::vector<unsigned> names;
    for (unsigned set = 1; set < kUnits; ++set) {
        if (alone[set]) {
            (*sortUnit)[set] = set;
        }
        if (members[set].size() < 2) {
            continue;
        }
        names.push_back(set);
        for (unsigned member : members[set]) {
            unsigned below = member - 1;
            while (below > 0 && (!alone[below] || below == kSeparatorUnit)) {
                --below;
            }
            unsigned above = member + 1;
            while (above < kUnits && (!alone[above] || above == kSeparatorUnit)) {
                ++above;
            }
            if (below > 0) {
                names.push_back(below);
            }
            if (above < kUnits) {
                names.push_back(above);
            }
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const std::vector<unsigned> order = Enumerated(names);
    if (order.empty()) {
        return false;
    }
    // Fences sort as themselves; each set takes the lowest of its members
    // above what came before it and below the next fence.
    unsigned previous = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const unsigned name = order[i];
        if (alone[name]) {
            if (name <= previous) {
                fprintf(stderr, "order_table: %04X comes after %04X\n", name, previous);
                return false;
            }
            previous = name;
            continue;
        }
        unsigned next = kUnits;
        for (size_t j = i + 1; j < order.size(); ++j) {
            if (alone[order[j]]) {
                next = order[j];
                break;
            }
        }
        unsigned chosen = 0;
        for (unsigned member : members[name]) {
            if (member > previous && member < next) {
                chosen = member;
                break;
            }
        }
        if (chosen == 0) {
            fprintf(stderr, "order_table: the set of %04X sorts between %04X and %04X, beside "
                    "none of its members\n", name, previous, next);
            return false;
        }
        (*sortUnit)[name] = chosen;
        previous = chosen;
    }
    return true;
}

// Step 3: every neighbouring pair of sets, in the order of their sort units,
// enumerated in that order.
bool CheckOrder(const std::vector<unsigned>& sortUnit)
{
    std::vector<unsigned> sets;
    for (unsigned unit = 1; unit < kUnits; ++unit) {
        if (sortUnit[unit] != 0 && unit != kSeparatorUnit) {
            sets.push_back(unit);
        }
    }
    std::sort(sets.begin(), sets.end(),
              [&](unsigned a, unsigned b) { return sortUnit[a] < sortUnit[b]; });
    for (size_t first = 0; first + 1 < sets.size(); first += kRun - 1) {
        const size_t last = std::min(first + kRun, sets.size());
        const std::vector<unsigned> run(sets.begin() + first, sets.begin() + last);
        const std::vector<unsigned> order = Enumerated(run);
        if (order != run) {
            size_t at = 0;
            while (at < order.size() && order[at] == run[at]) {
                ++at;
            }
            fprintf(stderr, "order_table: %04X (sorting as %04X) comes back where %04X (%04X) "
                    "was expected\n", order.empty() ? 0 : order[at], order.empty() ? 0 : sortUnit[order[at]],
                    run[at], sortUnit[run[at]]);
            return false;
        }
    }
    return true;
}

void PrintTable(const std::vector<unsigned>& sortUnit)
{
    std::vector<unsigned> moved;
    unsigned sets = 0;
    for (unsigned unit = 1; unit < kUnits; ++unit) {
        if (sortUnit[unit] != 0) {
            ++sets;
        }
        if (sortUnit[unit] != 0 && sortUnit[unit] != unit) {
            moved.push_back(unit);
        }
    }
    printf("// The registry's order of key and value names: names compare unit for\n"
           "// unit, each unit by the set of units that name alike (case_fold_table.cpp)\n"
           "// and each set by the unit it sorts as, then by length. Of %u sets, %u\n"
           "// sort as another unit than their lowest, the one the set maps to.\n"
           "//\n"
           "// Generated by scripts/make-case-table.sh order, which runs\n"
           "// tests/standin/conformance/order_table.cpp against the registry under Wine. Do not\n"
           "// edit; the order_table test checks the stand-in against this file.\n"
           "#include \"platform/standin/standin_internal.h\"\n"
           "\n"
           "namespace standin {\n"
           "\n"
           "// {lowest unit of a set, the unit it sorts as}, by lowest unit.\n"
           "const WCHAR kSortUnits[][2] = {\n",
           sets, static_cast<unsigned>(moved.size()));
    for (size_t i = 0; i < moved.size(); i += 4) {
        printf("   ");
        for (size_t j = i; j < moved.size() && j < i + 4; ++j) {
            printf(" {0x%04X, 0x%04X},", moved[j], sortUnit[moved[j]]);
        }
        printf("\n");
    }
    printf("};\n"
           "const size_t kSortUnitCount = sizeof(kSortUnits) / sizeof(kSortUnits[0]);\n"
           "\n"
           "}  // namespace standin\n");
}

}  // namespace

int main()
{
    std::vector<unsigned> lowest;
    std::vector<unsigned> sortUnit;
    if (!MeasureNameSets(kWhere, &lowest) || !MeasureOrder(lowest, &sortUnit) || !CheckOrder(sortUnit)) {
        return 1;
    }
    PrintTable(sortUnit);
    return 0;
}
