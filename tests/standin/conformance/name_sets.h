// What the table programs (fold_table.cpp, order_table.cpp) share: a key of
// their own below Software\Velmora to measure in, and the sets of one-unit
// value names that the registry takes for the same name.
#ifndef TESTS_CONFORMANCE_NAME_SETS_H
#define TESTS_CONFORMANCE_NAME_SETS_H

#include "platform/win32.h"

#include <vector>

const unsigned kNameUnits = 0x10000;

// The key Software\Velmora\<keyName>, which the measurement makes and deletes.
// program names the caller in what goes to stderr.
struct MeasureKey {
    LPCWSTR keyName;
    const char* program;
};

// Deletes the key and everything below it.
void DeleteMeasureKey(const MeasureKey& where);
// Creates the key; NULL, after saying why on stderr, when that fails.
HKEY CreateMeasureKey(const MeasureKey& where);

// lowest[u]: the lowest unit that names the same value as u, for every unit
// U+0001..U+FFFF. Units are taken in ascending order; each is first looked up
// as a value name, and when no value answers to it, a value of that name is
// written holding the unit itself. So a unit either finds the lowest unit
// that names the same value, or is the lowest of its kind. False, after
// saying why on stderr, when a call fails; the key is gone afterwards.
bool MeasureNameSets(const MeasureKey& where, std::vector<unsigned>* lowest);

#endif  // TESTS_CONFORMANCE_NAME_SETS_H
