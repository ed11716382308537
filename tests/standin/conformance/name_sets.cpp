/*
 * Uses a scratch key as a lookup table: each value stores the unit that created it, so querying an
 * equivalent name returns that earlier unit. Creation and deletion must use the same path and
 * 64-bit view to reach the same key.
 */
#include "tests/standin/conformance/name_sets.h"

#include <cstdio>
#include <string>

void DeleteMeasureKey(const MeasureKey& where)
{
    HKEY software = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora"), 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, &software) == ERROR_SUCCESS) {
        RegDeleteTreeW(software, where.keyName);
        RegCloseKey(software);
    }
}

HKEY CreateMeasureKey(const MeasureKey& where)
{
    const std::basic_string<WCHAR> path =
        std::basic_string<WCHAR>(TEXT("Software\\Velmora\\")) + where.keyName;
    HKEY key = NULL;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        fprintf(stderr, "%s: creating the key failed with %ld\n", where.program,
                static_cast<long>(status));
        return NULL;
    }
    return key;
}

bool MeasureNameSets(const MeasureKey& where, std::vector<unsigned>* lowest)
{
    // RegCreateKeyExW also opens an existing key, so values left by an interrupted run would be
    // taken for results.
    DeleteMeasureKey(where);
    const HKEY key = CreateMeasureKey(where);
    if (key == NULL) {
        return false;
    }
    lowest->assign(kNameUnits, 0);
    bool ok = true;
    // Unit 0 would give an empty name, the key's default value, so lowest[0] stays 0.
    for (unsigned unit = 1; unit < kNameUnits && ok; ++unit) {
        const WCHAR name[2] = {static_cast<WCHAR>(unit), 0};
        DWORD found = 0;
        DWORD size = sizeof(found);
        LSTATUS status =
            RegQueryValueExW(key, name, NULL, NULL, reinterpret_cast<BYTE*>(&found), &size);
        // Units ascend, so a stored number must be below the current one. If U+0061 finds the
        // value written for U+0041, lowest[0x61] becomes 0x41.
        if (status == ERROR_SUCCESS && size == sizeof(found) && found < unit) {
            (*lowest)[unit] = found;
        } else if (status == ERROR_FILE_NOT_FOUND) {
            const DWORD data = unit;
            status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                    sizeof(data));
            (*lowest)[unit] = unit;
            ok = status == ERROR_SUCCESS;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "%s: unit %04X: status %ld\n", where.program, unit,
                    static_cast<long>(status));
        }
    }
    // Failures inside the loop also reach this cleanup, because they clear ok instead of
    // returning.
    RegCloseKey(key);
    DeleteMeasureKey(where);
    return ok;
}
