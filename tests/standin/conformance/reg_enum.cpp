// Enumeration, key information and key deletion, call by call: every result
// code and every output, printed one line per call. Under Wine the output is
// what the registry does (reg_enum.expected was taken there); on the stand-in
// it must be the same text, but for the order of values (see EnumerationOrder).
//
// Outputs are pre-filled with sentinels (0xdeadbeef, 0xbd bytes) so that an
// output left untouched shows as such.
#include "platform/win32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const LPCWSTR kKeyPath = TEXT("Software\\Velmora\\EnumTest");
const DWORD kSentinel = 0xdeadbeef;

std::string Narrow(const WCHAR* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return out;
}

void PrintBytes(const BYTE* data, DWORD count)
{
    for (DWORD i = 0; i < count; ++i) {
        printf("%s%02x", i == 0 ? "" : " ", data[i]);
    }
}

void DeleteTree()
{
    HKEY parent = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora"), 0,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, &parent) == ERROR_SUCCESS) {
        RegDeleteTreeW(parent, TEXT("EnumTest"));
        RegCloseKey(parent);
    }
}

HKEY Create(LPCWSTR path, REGSAM access)
{
    HKEY key = NULL;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_NON_VOLATILE,
                                     access | KEY_WOW64_64KEY, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        printf("create failed: %ld\n", static_cast<long>(status));
        return NULL;
    }
    return key;
}

void SetValue(HKEY key, LPCWSTR name, DWORD type, const void* data, DWORD size)
{
    LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    if (status != ERROR_SUCCESS) {
        printf("set failed: %ld\n", static_cast<long>(status));
    }
}

void EnumKey(const char* label, HKEY key, DWORD index, DWORD capacity)
{
    WCHAR name[64];
    for (WCHAR& unit : name) {
        unit = 0xBDBD;
    }
    DWORD cch = capacity;
    FILETIME time = {kSentinel, kSentinel};
    LSTATUS status = RegEnumKeyExW(key, index, name, &cch, NULL, NULL, NULL, &time);
    printf("%s: enum key %lu cap %lu -> %ld cch %lu", label, static_cast<unsigned long>(index),
           static_cast<unsigned long>(capacity), static_cast<long>(status),
           static_cast<unsigned long>(cch));
    if (status == ERROR_SUCCESS) {
        printf(" name \"%s\" nul %d", Narrow(name, cch).c_str(), name[cch] == 0);
    } else {
        printf(" first unit %04x", static_cast<unsigned>(name[0]));
    }
    printf("\n");
}

void EnumValue(const char* label, HKEY key, DWORD index, DWORD nameCapacity, bool withData,
               DWORD dataCapacity)
{
    WCHAR name[64];
    for (WCHAR& unit : name) {
        unit = 0xBDBD;
    }
    BYTE data[64];
    memset(data, 0xBD, sizeof(data));
    DWORD cch = nameCapacity;
    DWORD type = kSentinel;
    DWORD cb = dataCapacity;
    LSTATUS status = RegEnumValueW(key, index, name, &cch, NULL, &type, withData ? data : NULL, &cb);
    printf("%s: enum value %lu cap %lu/%s%lu -> %ld cch %lu type %lx cb %lu", label,
           static_cast<unsigned long>(index), static_cast<unsigned long>(nameCapacity),
           withData ? "" : "null ", static_cast<unsigned long>(dataCapacity),
           static_cast<long>(status), static_cast<unsigned long>(cch),
           static_cast<unsigned long>(type), static_cast<unsigned long>(cb));
    if (name[0] != 0xBDBD && cch < 64) {
        printf(" name \"%s\"", Narrow(name, cch).c_str());
    }
    if (withData && status == ERROR_SUCCESS) {
        printf(" data ");
        PrintBytes(data, cb + 2 <= sizeof(data) ? cb + 2 : cb);
    }
    printf("\n");
}

void QueryInfo(const char* label, HKEY key)
{
    DWORD subKeys = kSentinel, maxSubKey = kSentinel, maxClass = kSentinel, values = kSentinel,
          maxName = kSentinel, maxData = kSentinel;
    LSTATUS status = RegQueryInfoKeyW(key, NULL, NULL, NULL, &subKeys, &maxSubKey, &maxClass,
                                      &values, &maxName, &maxData, NULL, NULL);
    printf("%s: query info -> %ld", label, static_cast<long>(status));
    if (status == ERROR_SUCCESS) {
        printf(" subkeys %lu max %lu class %lu values %lu max name %lu max data %lu",
               static_cast<unsigned long>(subKeys), static_cast<unsigned long>(maxSubKey),
               static_cast<unsigned long>(maxClass), static_cast<unsigned long>(values),
               static_cast<unsigned long>(maxName), static_cast<unsigned long>(maxData));
    }
    printf("\n");
}

// The order beyond ASCII: names that sort differently by their capitals and
// by their small letters (À lies below ×, à above it), letters of one name
// in three forms (K, k, the Kelvin sign), and letters that name alone.
// Subkeys come out in that order; values in the order they were first
// written, on Windows, and sorted like subkeys under Wine (its own
// conformance test marks that as its fault), so that line is Wine's own in
// reg_enum.wine-departures.
void EnumerationOrder()
{
    HKEY key = Create(TEXT("Software\\Velmora\\EnumTest\\Order"), KEY_ALL_ACCESS);
    if (key == NULL) {
        return;
    }
    const WCHAR names[] = {0x00e4, 0x00d7, 0x03c3, 0x03c2, 0x00b5, 0x03bc, 0x01c6, 0x01c5, 0x24d0,
                           0x212a, 0x212b, 0x0131, 0x0130, 0x00df, 0x1e9e, u'_', u'[', 0x00c0,
                           0x00f7, 0x0100, 0x0101, 0x0410, 0x0430, 0x0402, u'K', 0x00c5};
    const DWORD one = 1;
    for (WCHAR unit : names) {
        const WCHAR name[2] = {unit, 0};
        SetValue(key, name, REG_DWORD, &one, 4);
        HKEY child = NULL;
        if (RegCreateKeyExW(key, name, 0, NULL, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &child, NULL) == ERROR_SUCCESS) {
            RegCloseKey(child);
        }
    }
    for (int keys = 0; keys < 2; ++keys) {
        printf("order of %s:", keys ? "subkeys" : "values");
        for (DWORD index = 0;; ++index) {
            WCHAR name[8];
            DWORD cch = 8;
            const LSTATUS status =
                keys ? RegEnumKeyExW(key, index, name, &cch, NULL, NULL, NULL, NULL)
                     : RegEnumValueW(key, index, name, &cch, NULL, NULL, NULL, NULL);
            if (status != ERROR_SUCCESS) {
                printf(" -> %ld", static_cast<long>(status));
                break;
            }
            printf(" %04x", static_cast<unsigned>(name[0]));
        }
        printf("\n");
    }
    RegCloseKey(key);
}

}  // namespace

int main()
{
    DeleteTree();
    HKEY key = Create(kKeyPath, KEY_ALL_ACCESS);
    if (key == NULL) {
        return 1;
    }
    // Created out of order, names that sort differently by upper and lower
    // case ('_' lies between the capitals and the small letters).
    const LPCWSTR subkeys[] = {TEXT("c"), TEXT("Ab"), TEXT("A_"), TEXT("b"), TEXT("aa")};
    for (LPCWSTR name : subkeys) {
        WCHAR path[128];
        size_t length = 0;
        for (const WCHAR* p = kKeyPath; *p != 0; ++p) {
            path[length++] = *p;
        }
        path[length++] = u'\\';
        for (const WCHAR* p = name; *p != 0; ++p) {
            path[length++] = *p;
        }
        path[length] = 0;
        HKEY child = Create(path, KEY_ALL_ACCESS);
        if (child != NULL) {
            RegCloseKey(child);
        }
    }
    const DWORD number = 0x01020304;
    // The registry under Wine stores a terminator that follows the caller's
    // bytes: "abcd" cut to 6 bytes has none after it.
    const WCHAR text[] = TEXT("abcd");
    // Written in the order of their names, the one order in which Windows
    // (in the order written) and Wine (by name) list values alike; the
    // order itself is printed by EnumerationOrder.
    SetValue(key, TEXT(""), REG_NONE, NULL, 0);
    SetValue(key, TEXT("_x"), REG_BINARY, "\x01\x02\x03", 3);
    SetValue(key, TEXT("Alpha"), REG_SZ, text, 6);  // no terminator
    SetValue(key, TEXT("Beta"), REG_SZ, TEXT("abc"), 8);
    SetValue(key, TEXT("zeta"), REG_DWORD, &number, 4);
    SetValue(key, TEXT("Alpha"), REG_SZ, text, 6);  // replaced: keeps its place

    QueryInfo("full", key);
    for (DWORD i = 0; i < 6; ++i) {
        EnumKey("keys", key, i, 64);
    }
    EnumKey("short name", key, 1, 2);   // "A_" needs 3 with its NUL
    EnumKey("exact name", key, 1, 3);
    EnumKey("zero capacity", key, 0, 0);
    for (DWORD i = 0; i < 6; ++i) {
        EnumValue("values", key, i, 64, true, 64);
    }
    EnumValue("no data", key, 2, 64, false, 0);
    EnumValue("short data", key, 2, 64, true, 5);
    EnumValue("exact data", key, 2, 64, true, 6);
    EnumValue("room for terminator", key, 2, 64, true, 7);
    EnumValue("short value name", key, 2, 5, true, 64);
    EnumValue("exact value name", key, 2, 6, true, 64);
    {
        WCHAR name[64];
        DWORD cch = 64;
        DWORD classCch = kSentinel;
        const LSTATUS status = RegEnumKeyExW(key, 0, name, &cch, NULL, NULL, &classCch, NULL);
        printf("class length only: enum key 0 cap 64 -> %ld cch %lu class cch %lx\n",
               static_cast<long>(status), static_cast<unsigned long>(cch),
               static_cast<unsigned long>(classCch));
    }
    // A value deleted and written again in another case takes the new name
    // (and, last by name too, the last place).
    SetValue(key, TEXT("Zulu"), REG_DWORD, &number, 4);
    RegDeleteValueW(key, TEXT("Zulu"));
    SetValue(key, TEXT("ZULU"), REG_DWORD, &number, 4);
    EnumValue("written again", key, 5, 64, false, 0);
    RegDeleteValueW(key, TEXT("zulu"));

    // Access: each enumeration needs its own right.
    HKEY queryOnly = NULL;
    HKEY enumOnly = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &queryOnly);
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY,
                  &enumOnly);
    EnumKey("query only", queryOnly, 0, 64);
    EnumValue("query only", queryOnly, 0, 64, true, 64);
    QueryInfo("query only", queryOnly);
    EnumKey("enumerate only", enumOnly, 0, 64);
    EnumValue("enumerate only", enumOnly, 0, 64, true, 64);
    // RegQueryInfoKeyW checks no access under Wine; Microsoft documents
    // KEY_QUERY_VALUE, which the stand-in asks for (tested on its own).
    RegCloseKey(queryOnly);
    RegCloseKey(enumOnly);

    // Deletion: only a key without subkeys goes.
    HKEY grandchild = Create(TEXT("Software\\Velmora\\EnumTest\\b\\deep"), KEY_ALL_ACCESS);
    HKEY deep = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora\\EnumTest\\b\\deep"), 0,
                  KEY_READ | KEY_WOW64_64KEY, &deep);
    printf("delete key with subkey: %ld\n", static_cast<long>(RegDeleteKeyW(key, TEXT("b"))));
    printf("delete leaf: %ld\n", static_cast<long>(RegDeleteKeyW(key, TEXT("b\\deep"))));
    printf("delete leaf again: %ld\n", static_cast<long>(RegDeleteKeyW(key, TEXT("b\\deep"))));
    printf("delete emptied key: %ld\n", static_cast<long>(RegDeleteKeyW(key, TEXT("B"))));
    printf("delete missing: %ld\n", static_cast<long>(RegDeleteKeyW(key, TEXT("nothing"))));
    EnumKey("deleted key's handle", deep, 0, 64);
    EnumValue("deleted key's handle", deep, 0, 64, true, 64);
    QueryInfo("deleted key's handle", deep);
    // The deleted key is reported before what is wrong with the path.
    printf("deleted key's handle: delete \"\\x\" -> %ld\n",
           static_cast<long>(RegDeleteKeyW(deep, TEXT("\\x"))));
    RegCloseKey(deep);
    RegCloseKey(grandchild);
    QueryInfo("after deletions", key);
    for (DWORD i = 0; i < 5; ++i) {
        EnumKey("keys left", key, i, 64);
    }
    HKEY self = NULL;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Velmora\\EnumTest\\c"), 0,
                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, &self);
    printf("delete own key: %ld\n", static_cast<long>(RegDeleteKeyW(self, TEXT(""))));
    RegCloseKey(self);
    EnumKey("after own key", key, 3, 64);

    RegCloseKey(key);
    EnumerationOrder();
    DeleteTree();
    return 0;
}
