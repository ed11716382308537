/*
 * Pairs the store's readers and writers with bare registry call sequences that do comparable work,
 * so that the cost of one can be set against the other. Each case is a function without arguments,
 * listed by name in kBenchCases and matched by name with a baseline in kBenchComparisons. Setup
 * writes known values to the registry and fills the globals (session id, module function, composed
 * paths) on which the cases depend, so it has to come first. PrepareBenchRegistry runs setup and
 * then a check that calls every case, and undoes the setup when either fails. CleanUpBenchRegistry
 * removes the data afterwards, guided by what setup noted about the tree before its first write.
 */
#include "bench/bench_cases.h"

#include <stdio.h>
#include <string.h>

namespace {

// Both masks name the 64-bit registry view, so that a 32-bit build is not redirected to another
// copy of Software and meets the same keys as a 64-bit one.
const DWORD kReadAccess = KEY_READ | KEY_WOW64_64KEY;
const DWORD kWriteAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

// The parent and child names are kept apart because the cleanup deletes the child as a tree from a
// handle to its parent.
const WCHAR kSoftwareKey[] = TEXT("Software");
const WCHAR kVelmoraKey[] = TEXT("Velmora");
const WCHAR kVelmoraPath[] = TEXT("Software\\Velmora");
const WCHAR kSessionRecordsPath[] = TEXT("Software\\Velmora\\Orn\\Session");
// As the store composes it for an empty subkey: the separator stays.
const WCHAR kDefaultsPath[] = TEXT("Software\\Velmora\\GroupPolicy\\Defaults\\");
const WCHAR kNoSubkey[] = TEXT("");

// What the readers find at the session's Connection key.
const WCHAR kHardwareIdName[] = TEXT("ClientHardwareId");
// Not zero, because BareReadDword returns 0 for a missing key or value; a failed read therefore
// cannot pass for this one.
const DWORD kHardwareId = 0x5EED1D07u;
const WCHAR kClientNameName[] = TEXT("ClientName");
const WCHAR kClientName[] = TEXT("BENCH-CLIENT-07");
const WCHAR kAppNamesName[] = TEXT("AppNames");
// Two strings and the empty one that closes them (the literal's own NUL).
const WCHAR kAppNames[] = TEXT("notepad.exe\0calc.exe\0");
// Found at the defaults key only.
const WCHAR kHResName[] = TEXT("HRes");
// Not zero for the same reason, and stored under no session, so that a read of it has to go past
// the Connection key first.
const DWORD kDefaultsHRes = 1920;

// What the writers write at the session's Connection key.
const WCHAR kFlagName[] = TEXT("fPublishedApp");
const WCHAR kNumberName[] = TEXT("ColorDepth");
const DWORD kNumber = 24;
const WCHAR kStringName[] = TEXT("WorkDirectory");
const WCHAR kString[] = TEXT("C:\\Users\\bench\\Documents");

// Room for every string the readers meet, so that no read is a short one.
const DWORD kStringBufferBytes = 512;

// These three are set by SetUpBenchRegistry. The cases take no arguments and get their session and
// the module's function from here.
DWORD g_sessionId = 0;
TOLVANE_GET_SERIAL_NUMBER g_getSerialNumber = NULL;
// Whether Software\Velmora was there before setup wrote to it; decides between the two ways of
// cleaning up.
BOOL g_velmoraExisted = FALSE;
// Software\Velmora\Orn\Session\{n}\Connection\ as the store composes it.
WCHAR g_connectionPath[KEY_PATH_CCH];
// Entry i belongs to session kScalingSessionBase + i. The paths are composed once at setup, so
// that a bare scaling read pays for registry calls alone.
WCHAR g_scalingPaths[kMaxScalingThreads][KEY_PATH_CCH];
// One buffer shared by the bare and the store's string read, so those two cases must not run on
// several threads at once.
WCHAR g_stringBuffer[kStringBufferBytes / sizeof(WCHAR)];

// Writes the id in decimal. The digits come out lowest first and are then copied in reverse: 407
// is gathered as 7, 0, 4 and written as "407". The do-while gives "0" for session 0, where a plain
// while would give an empty text. The caller's buffer needs 11 characters, for the ten digits of
// the largest DWORD and the terminator.
void ComposeSessionText(DWORD sessionId, WCHAR* text)
{
    WCHAR digits[12];
    size_t count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(TEXT('0') + sessionId % 10);
        sessionId /= 10;
    } while (sessionId != 0);
    size_t out = 0;
    while (count > 0) {
        text[out++] = digits[--count];
    }
    text[out] = 0;
}

// Session 7 gives Software\Velmora\Orn\Session\7\Connection\, with the closing separator kept. The
// buffer must hold KEY_PATH_CCH characters, since that is the limit passed to each copy and
// append.
void ComposeConnectionPath(DWORD sessionId, WCHAR* path)
{
    WCHAR sessionText[12];
    ComposeSessionText(sessionId, sessionText);
    StringCchCopyW(path, KEY_PATH_CCH, kSessionRecordsPath);
    StringCchCatW(path, KEY_PATH_CCH, TEXT("\\"));
    StringCchCatW(path, KEY_PATH_CCH, sessionText);
    StringCchCatW(path, KEY_PATH_CCH, TEXT("\\Connection\\"));
}

// Creates the key, and those above it, when they are missing. For strings cbData must include the
// terminator; the callers get that by passing sizeof of the array.
LSTATUS PutValue(LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data, DWORD cbData)
{
    HKEY key = NULL;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                                     kWriteAccess, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), cbData);
    RegCloseKey(key);
    return status;
}

// The address of the by-value parameter is enough, as the value is stored before PutValue returns.
LSTATUS PutDword(LPCWSTR keyPath, LPCWSTR valueName, DWORD value)
{
    return PutValue(keyPath, valueName, REG_DWORD, &value, sizeof(value));
}

// The type of a stored value, or 0xFFFFFFFF when it is absent.
DWORD StoredType(LPCWSTR keyPath, LPCWSTR valueName)
{
    HKEY key = NULL;
    // Differs from REG_NONE, which is 0, so that a suppressed value and an absent one can be told
    // apart.
    DWORD type = 0xFFFFFFFFu;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, kReadAccess, &key) != ERROR_SUCCESS) {
        return type;
    }
    // Without a data or size pointer the query yields the type alone, whatever the length of the
    // value. On failure the type is set again, so that the answer does not hang on what the call
    // left in it.
    if (RegQueryValueExW(key, valueName, NULL, &type, NULL, NULL) != ERROR_SUCCESS) {
        type = 0xFFFFFFFFu;
    }
    RegCloseKey(key);
    return type;
}

// ---- Bare registry sequences ---------------------------------------------

DWORD BareReadDword(LPCWSTR keyPath, LPCWSTR valueName)
{
    // Stays 0 when the key or the value is missing; BareReadDwordFromDefaults takes that 0 as the
    // sign to look further.
    DWORD value = 0;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, kReadAccess, &key) != ERROR_SUCCESS) {
        return value;
    }
    DWORD type = REG_NONE;
    DWORD cbData = sizeof(value);
    RegQueryValueExW(key, valueName, NULL, &type, reinterpret_cast<BYTE*>(&value), &cbData);
    RegCloseKey(key);
    return value;
}

DWORD BareReadDwordOfSession(void)
{
    return BareReadDword(g_connectionPath, kHardwareIdName);
}

// The calls by which a caller learns its session, then the read.
DWORD BareReadDwordOfCallerSession(void)
{
    DWORD sessionId = 0;
    HANDLE token = NULL;
    // Succeeds only when the thread has a token of its own, which is the case while it
    // impersonates. Otherwise the process's session is the answer, got by the other call.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
        DWORD returnLength = 0;
        GetTokenInformation(token, TokenSessionId, &sessionId, sizeof(sessionId), &returnLength);
        CloseHandle(token);
    } else {
        ProcessIdToSessionId(GetCurrentProcessId(), &sessionId);
    }
    // The session id found above does not choose the key. The path is the one composed at setup,
    // so this case adds the cost of the session calls to the plain read and nothing for composing
    // a path.
    return BareReadDword(g_connectionPath, kHardwareIdName);
}

// The value is missing at the primary key and found at the defaults key.
DWORD BareReadDwordFromDefaults(void)
{
    // Each attempt opens and closes its own key, so a fallback costs two opens, two queries and
    // two closes.
    DWORD value = BareReadDword(g_connectionPath, kHResName);
    if (value != 0) {
        return value;
    }
    return BareReadDword(kDefaultsPath, kHResName);
}

DWORD BareReadString(void)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, g_connectionPath, 0, kReadAccess, &key) !=
        ERROR_SUCCESS) {
        return 0;
    }
    DWORD type = REG_NONE;
    // Holds the buffer's capacity on the way in and the stored size on the way out. The size is
    // what the case returns: for the 15 characters of kClientName and their terminator, 32 bytes.
    DWORD cbData = kStringBufferBytes;
    RegQueryValueExW(key, kClientNameName, NULL, &type, reinterpret_cast<BYTE*>(g_stringBuffer),
                     &cbData);
    RegCloseKey(key);
    return cbData;
}

// A size query, a zero-filled block with room for a terminator, the read.
DWORD BareReadStringAlloc(LPCWSTR valueName)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, g_connectionPath, 0, kReadAccess, &key) !=
        ERROR_SUCCESS) {
        return 0;
    }
    DWORD type = REG_NONE;
    DWORD cbData = 0;
    void* buffer = NULL;
    // With no data pointer this only fetches the size. The value is thus queried twice, and that
    // second query is part of what the allocating cases measure.
    if (RegQueryValueExW(key, valueName, NULL, &type, NULL, &cbData) == ERROR_SUCCESS) {
        // The additional WCHAR is already zero, so a string stored without its terminator would
        // still end inside the block. The read below is given cbData without this room, so it
        // cannot overwrite the zero.
        buffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbData + sizeof(WCHAR));
        if (buffer != NULL) {
            RegQueryValueExW(key, valueName, NULL, &type, static_cast<BYTE*>(buffer), &cbData);
        }
    }
    RegCloseKey(key);
    HeapFree(GetProcessHeap(), 0, buffer);
    return cbData;
}

DWORD BareReadClientNameAlloc(void)
{
    return BareReadStringAlloc(kClientNameName);
}

DWORD BareReadAppNamesAlloc(void)
{
    return BareReadStringAlloc(kAppNamesName);
}

// Opens by creating, so a write works whether or not the key exists yet. On success the caller
// owns the handle and has to close it.
LSTATUS BareCreate(HKEY* key)
{
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, g_connectionPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                           kWriteAccess, NULL, key, NULL);
}

// One create, one set and one close for each value, with no handle kept between calls. The result
// is the registry status, 0 on success, which CheckBenchCases relies on.
DWORD BareWrite(LPCWSTR valueName, DWORD type, const void* data, DWORD cbData)
{
    HKEY key = NULL;
    LSTATUS status = BareCreate(&key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    status = RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), cbData);
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

DWORD BareDelete(LPCWSTR valueName)
{
    HKEY key = NULL;
    LSTATUS status = BareCreate(&key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    status = RegDeleteValueW(key, valueName);
    RegCloseKey(key);
    // A value that was already gone counts as deleted, so this case can be repeated without a
    // write in between.
    return status == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(status);
}

DWORD BareSuppress(LPCWSTR valueName, const void* data, DWORD cbData)
{
    HKEY key = NULL;
    LSTATUS status = BareCreate(&key);
    if (status != ERROR_SUCCESS) {
        return static_cast<DWORD>(status);
    }
    // The result is ignored, since the value may well be absent. What counts is the state after
    // the next call: the value present, with its data, under type REG_NONE.
    RegDeleteValueW(key, valueName);
    status = RegSetValueExW(key, valueName, 0, REG_NONE, static_cast<const BYTE*>(data), cbData);
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

DWORD BareWriteFlag(void)
{
    const DWORD one = 1;
    return BareWrite(kFlagName, REG_DWORD, &one, sizeof(one));
}

DWORD BareDeleteFlag(void)
{
    return BareDelete(kFlagName);
}

DWORD BareWriteDword(void)
{
    return BareWrite(kNumberName, REG_DWORD, &kNumber, sizeof(kNumber));
}

DWORD BareDeleteDword(void)
{
    return BareDelete(kNumberName);
}

DWORD BareSuppressDword(void)
{
    return BareSuppress(kNumberName, &kNumber, sizeof(kNumber));
}

DWORD BareWriteString(void)
{
    return BareWrite(kStringName, REG_SZ, kString, sizeof(kString));
}

DWORD BareDeleteString(void)
{
    return BareDelete(kStringName);
}

DWORD BareSuppressString(void)
{
    return BareSuppress(kStringName, kString, sizeof(kString));
}

// ---- The store ---------------------------------------------------------------

DWORD StoreReadDword(void)
{
    // Stays 0 unless the store fills it in. The accessor's status is dropped here; CheckBenchCases
    // looks at the status and the source in separate calls, outside the timed function.
    DWORD value = 0;
    DWORD source = 0;
    SessionInfo_GetClientHardwareId(g_sessionId, &value, &source);
    return value;
}

DWORD StoreReadDwordFromDefaults(void)
{
    DWORD value = 0;
    DWORD source = 0;
    // Setup stores this value at the defaults key only, so the accessor has to miss at the
    // session's key before it can answer.
    SessionInfo_GetHRes(g_sessionId, &value, &source);
    return value;
}

DWORD ModuleGetSerialNumber(void)
{
    return g_getSerialNumber();
}

DWORD StoreReadString(void)
{
    // Passed in as the buffer's size in bytes and returned as the accessor leaves it, to be
    // compared with the stored size.
    DWORD cbSize = kStringBufferBytes;
    DWORD source = 0;
    SessionInfo_GetClientName(g_sessionId, g_stringBuffer, &cbSize, &source);
    return cbSize;
}

DWORD StoreReadStringAlloc(void)
{
    void* buffer = NULL;
    DWORD cbSize = 0;
    DWORD source = 0;
    SessionInfo_GetClientNameAlloc(g_sessionId, &buffer, &cbSize, &source);
    // The release is inside the case, as HeapFree is in the bare one, so that both sides measure a
    // whole allocate and free.
    FreeSettingBuffer(buffer);
    return cbSize;
}

DWORD StoreReadStringList(void)
{
    SettingStringList* list = NULL;
    DWORD cbSize = 0;
    DWORD source = 0;
    SessionInfo_GetAppNamesList(g_sessionId, &list, &cbSize, &source);
    // The count is taken before the list is released, and a missing list counts as 0. For
    // kAppNames the result is 2, unlike the bare case, which returns a size in bytes.
    DWORD count = list != NULL ? list->count : 0;
    FreeSettingBuffer(list);
    return count;
}

// The writers as the accessors call them: the session's Connection key, the
// record root, no subkey.
DWORD StoreWriteFlag(DWORD mode)
{
    // Takes the mode as an argument, which a table entry cannot pass; the small functions further
    // down fix one mode each to fit the table's signature.
    return SetSettingFlag(KEY_SCOPE_CONNECTION, mode, g_sessionId, kNoSubkey, SESSION_RECORD_ROOT,
                          NULL, kFlagName, 1);
}

DWORD StoreWriteDword(DWORD mode)
{
    return SetSettingDword(KEY_SCOPE_CONNECTION, mode, g_sessionId, kNoSubkey, SESSION_RECORD_ROOT,
                           NULL, kNumberName, kNumber);
}

DWORD StoreWriteString(DWORD mode)
{
    return SetSettingString(KEY_SCOPE_CONNECTION, mode, g_sessionId, kNoSubkey,
                            SESSION_RECORD_ROOT, NULL, kStringName, kString, sizeof(kString), 0);
}

DWORD StoreSetFlag(void)
{
    return StoreWriteFlag(WRITE_MODE_SET);
}

DWORD StoreSuppressFlag(void)
{
    return StoreWriteFlag(WRITE_MODE_SUPPRESS);
}

DWORD StoreDeleteFlag(void)
{
    return StoreWriteFlag(WRITE_MODE_DELETE);
}

DWORD StoreSetDword(void)
{
    return StoreWriteDword(WRITE_MODE_SET);
}

DWORD StoreSuppressDword(void)
{
    return StoreWriteDword(WRITE_MODE_SUPPRESS);
}

DWORD StoreDeleteDword(void)
{
    return StoreWriteDword(WRITE_MODE_DELETE);
}

DWORD StoreSetString(void)
{
    return StoreWriteString(WRITE_MODE_SET);
}

DWORD StoreSuppressString(void)
{
    return StoreWriteString(WRITE_MODE_SUPPRESS);
}

DWORD StoreDeleteString(void)
{
    return StoreWriteString(WRITE_MODE_DELETE);
}

}  // namespace

// The names are the keys by which kBenchComparisons and CheckBenchCases refer to the cases, so a
// name changed here must be changed there as well. A new case also needs an entry in one of the
// lists in CheckBenchCases, or it goes unchecked.
const BenchCase kBenchCases[] = {
    {"bare_read_dword", BareReadDwordOfSession},
    {"GetSettingDword", StoreReadDword},
    {"bare_session_read_dword", BareReadDwordOfCallerSession},
    {"Tolvane_GetSerialNumber", ModuleGetSerialNumber},
    {"bare_read_dword_defaults", BareReadDwordFromDefaults},
    {"GetSettingDword_defaults", StoreReadDwordFromDefaults},
    {"bare_read_string", BareReadString},
    {"GetSettingString", StoreReadString},
    {"bare_read_string_alloc", BareReadClientNameAlloc},
    {"GetSettingStringAlloc", StoreReadStringAlloc},
    {"bare_read_multi_alloc", BareReadAppNamesAlloc},
    {"GetSettingStringAlloc_list", StoreReadStringList},
    {"bare_write_flag", BareWriteFlag},
    {"bare_delete_flag", BareDeleteFlag},
    {"SetSettingFlag_set", StoreSetFlag},
    {"SetSettingFlag_suppress", StoreSuppressFlag},
    {"SetSettingFlag_delete", StoreDeleteFlag},
    {"bare_write_dword", BareWriteDword},
    {"bare_suppress_dword", BareSuppressDword},
    {"bare_delete_dword", BareDeleteDword},
    {"SetSettingDword_set", StoreSetDword},
    {"SetSettingDword_suppress", StoreSuppressDword},
    {"SetSettingDword_delete", StoreDeleteDword},
    {"bare_write_string", BareWriteString},
    {"bare_suppress_string", BareSuppressString},
    {"bare_delete_string", BareDeleteString},
    {"SetSettingString_set", StoreSetString},
    {"SetSettingString_suppress", StoreSuppressString},
    {"SetSettingString_delete", StoreDeleteString},
};
const size_t kBenchCaseCount = sizeof(kBenchCases) / sizeof(kBenchCases[0]);

// Each row names the measured case first and its baseline second. The store's suppress and delete
// modes are set against a bare write and, where there is one, against the bare sequence with the
// same effect. The flag has no bare suppress, because a suppressed flag stays a REG_DWORD and a
// plain write already matches it.
const BenchComparison kBenchComparisons[] = {
    {"GetSettingDword", "bare_read_dword", 1.15, 1.10},
    // The module also asks for the caller's session: under Wine the thread
    // token check is one more server round trip, which no store can save
    // without breaking impersonation, and on the stand-in a fixed cost that
    // weighs more the faster the read. So the module is judged against the
    // same calls in the baseline, and the plain read's ratio is reported.
    {"Tolvane_GetSerialNumber", "bare_read_dword", 0, 0},
    {"Tolvane_GetSerialNumber", "bare_session_read_dword", 1.25, 1.10},
    // The stand-in's open, query and close against the least a read by path
    // can cost.
    {"GetSettingDword_defaults", "bare_read_dword_defaults", 0, 0},
    {"GetSettingString", "bare_read_string", 1.25, 0},
    {"GetSettingStringAlloc", "bare_read_string", 0, 0},
    {"GetSettingStringAlloc", "bare_read_string_alloc", 0, 0},
    {"GetSettingStringAlloc_list", "bare_read_multi_alloc", 0, 0},
    {"SetSettingFlag_set", "bare_write_flag", 0, 0},
    {"SetSettingFlag_suppress", "bare_write_flag", 0, 0},
    {"SetSettingFlag_delete", "bare_write_flag", 0, 0},
    {"SetSettingFlag_delete", "bare_delete_flag", 0, 0},
    {"SetSettingDword_set", "bare_write_dword", 0, 0},
    {"SetSettingDword_suppress", "bare_write_dword", 0, 0},
    {"SetSettingDword_suppress", "bare_suppress_dword", 0, 0},
    {"SetSettingDword_delete", "bare_write_dword", 0, 0},
    {"SetSettingDword_delete", "bare_delete_dword", 0, 0},
    {"SetSettingString_set", "bare_write_string", 0, 0},
    {"SetSettingString_suppress", "bare_write_string", 0, 0},
    {"SetSettingString_suppress", "bare_suppress_string", 0, 0},
    {"SetSettingString_delete", "bare_write_string", 0, 0},
    {"SetSettingString_delete", "bare_delete_string", 0, 0},
};
const size_t kBenchComparisonCount = sizeof(kBenchComparisons) / sizeof(kBenchComparisons[0]);

// The match is exact and case-sensitive. Returns NULL for an unknown name, and otherwise a pointer
// into the static table, which the caller must not free.
const BenchCase* FindBenchCase(const char* name)
{
    for (size_t i = 0; i < kBenchCaseCount; ++i) {
        if (strcmp(kBenchCases[i].name, name) == 0) {
            return &kBenchCases[i];
        }
    }
    return NULL;
}

// A different value for every session (session 5 gives 0x7A110005), so that a read which strayed
// to another session's key shows up as a wrong number.
DWORD ScalingHardwareId(DWORD sessionId)
{
    return 0x7A110000u + sessionId;
}

// Takes the session as a parameter instead of using g_sessionId, so that threads can each read a
// session of their own without sharing a buffer or changing a global.
DWORD ReadHardwareIdOfSession(DWORD sessionId)
{
    DWORD value = 0;
    DWORD source = 0;
    SessionInfo_GetClientHardwareId(sessionId, &value, &source);
    return value;
}

// The session must lie in the range from kScalingSessionBase up to, but not including,
// kScalingSessionBase + kMaxScalingThreads, as the difference is used as an index unchecked. Setup
// must have composed the paths before.
DWORD BareReadHardwareIdOfSession(DWORD sessionId)
{
    return BareReadDword(g_scalingPaths[sessionId - kScalingSessionBase], kHardwareIdName);
}

// Stops at the first failure and returns its status, leaving in place what was written until then;
// PrepareBenchRegistry does the cleaning up.
DWORD SetUpBenchRegistry(DWORD sessionId, TOLVANE_GET_SERIAL_NUMBER getSerialNumber)
{
    g_sessionId = sessionId;
    g_getSerialNumber = getSerialNumber;
    HKEY velmora = NULL;
    // Has to be asked before the first PutDword, which creates this very key on its way to the
    // Connection key. Asked later, the answer would always be yes and the cleanup would leave the
    // created tree behind.
    g_velmoraExisted =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVelmoraPath, 0, kReadAccess, &velmora) == ERROR_SUCCESS;
    if (g_velmoraExisted) {
        RegCloseKey(velmora);
    }

    ComposeConnectionPath(sessionId, g_connectionPath);
    LSTATUS status = PutDword(g_connectionPath, kHardwareIdName, kHardwareId);
    if (status == ERROR_SUCCESS) {
        status = PutValue(g_connectionPath, kClientNameName, REG_SZ, kClientName,
                          sizeof(kClientName));
    }
    if (status == ERROR_SUCCESS) {
        status = PutValue(g_connectionPath, kAppNamesName, REG_MULTI_SZ, kAppNames,
                          sizeof(kAppNames));
    }
    if (status == ERROR_SUCCESS) {
        status = PutDword(kDefaultsPath, kHResName, kDefaultsHRes);
    }
    // The status in the loop condition skips the loop after an earlier failure and ends it at the
    // first one of its own.
    for (DWORD i = 0; i < kMaxScalingThreads && status == ERROR_SUCCESS; ++i) {
        const DWORD scalingSession = kScalingSessionBase + i;
        ComposeConnectionPath(scalingSession, g_scalingPaths[i]);
        status = PutDword(g_scalingPaths[i], kHardwareIdName, ScalingHardwareId(scalingSession));
    }
    return static_cast<DWORD>(status);
}

// Returns NULL when all is well, otherwise the name of the failing case or a message that begins
// with what failed. The texts are literals, so the caller has nothing to free. Setup must have
// succeeded before.
const char* CheckBenchCases(void)
{
    struct ReaderCheck {
        const char* name;
        DWORD expected;
    };
    // The string cases are checked by size in bytes: 32 for kClientName, and 44 for kAppNames,
    // whose 22 characters are 12 for the first string, 9 for the second and the closing NUL. The
    // list case returns the number of strings instead.
    const ReaderCheck readers[] = {
        {"bare_read_dword", kHardwareId},
        {"GetSettingDword", kHardwareId},
        {"bare_session_read_dword", kHardwareId},
        {"Tolvane_GetSerialNumber", kHardwareId},
        {"bare_read_dword_defaults", kDefaultsHRes},
        {"GetSettingDword_defaults", kDefaultsHRes},
        {"bare_read_string", sizeof(kClientName)},
        {"GetSettingString", sizeof(kClientName)},
        {"bare_read_string_alloc", sizeof(kClientName)},
        {"GetSettingStringAlloc", sizeof(kClientName)},
        {"bare_read_multi_alloc", sizeof(kAppNames)},
        {"GetSettingStringAlloc_list", 2},
    };
    for (const ReaderCheck& reader : readers) {
        // The result of the lookup is used directly, so every name in this list and in the
        // writers' list below must exist in kBenchCases.
        if (FindBenchCase(reader.name)->call() != reader.expected) {
            return reader.name;
        }
    }

    DWORD value = 0;
    // A start value that stands for no answer, so that a call which succeeds without setting the
    // source is noticed. It is put back before each of the next two calls, or the previous answer
    // could pass for a new one.
    DWORD source = 0xdeadbeefu;
    if (SessionInfo_GetClientHardwareId(g_sessionId, &value, &source) != ERROR_SUCCESS ||
        source != VALUE_SOURCE_PRIMARY) {
        return "GetSettingDword: not answered by the primary key";
    }
    DWORD cbSize = kStringBufferBytes;
    source = 0xdeadbeefu;
    // The case itself returns only a size, so the content is compared here, terminator included.
    if (SessionInfo_GetClientName(g_sessionId, g_stringBuffer, &cbSize, &source) !=
            ERROR_SUCCESS ||
        source != VALUE_SOURCE_PRIMARY ||
        memcmp(g_stringBuffer, kClientName, sizeof(kClientName)) != 0) {
        return "GetSettingString: not the stored string from the primary key";
    }
    source = 0xdeadbeefu;
    if (SessionInfo_GetHRes(g_sessionId, &value, &source) != ERROR_SUCCESS ||
        source != VALUE_SOURCE_DEFAULTS) {
        return "GetSettingDword_defaults: not answered by the defaults key";
    }
    // Covers every session that setup prepared, through the store and through the bare read, so
    // that a scaling run with any number of threads up to the maximum rests on checked values.
    for (DWORD i = 0; i < kMaxScalingThreads; ++i) {
        const DWORD scalingSession = kScalingSessionBase + i;
        if (ReadHardwareIdOfSession(scalingSession) != ScalingHardwareId(scalingSession) ||
            BareReadHardwareIdOfSession(scalingSession) != ScalingHardwareId(scalingSession)) {
            return "scaling sessions: a reader found another value";
        }
    }

    // Each writer succeeds and leaves the value in the state of its mode.
    struct WriterCheck {
        const char* name;
        LPCWSTR valueName;
        DWORD typeAfter;
    };
    const DWORD absent = 0xFFFFFFFFu;
    // The order matters, as each case starts from the state the one before it left. Every delete
    // follows a case that leaves the value present, so its absence afterwards is the delete's own
    // work. The flag's suppress follows a delete, so the REG_DWORD found after it must be newly
    // written.
    const WriterCheck writers[] = {
        {"bare_write_flag", kFlagName, REG_DWORD},
        {"bare_delete_flag", kFlagName, absent},
        {"SetSettingFlag_set", kFlagName, REG_DWORD},
        {"SetSettingFlag_delete", kFlagName, absent},
        {"SetSettingFlag_suppress", kFlagName, REG_DWORD},
        {"bare_write_dword", kNumberName, REG_DWORD},
        {"bare_suppress_dword", kNumberName, REG_NONE},
        {"bare_delete_dword", kNumberName, absent},
        {"SetSettingDword_set", kNumberName, REG_DWORD},
        {"SetSettingDword_suppress", kNumberName, REG_NONE},
        {"SetSettingDword_delete", kNumberName, absent},
        {"bare_write_string", kStringName, REG_SZ},
        {"bare_suppress_string", kStringName, REG_NONE},
        {"bare_delete_string", kStringName, absent},
        {"SetSettingString_set", kStringName, REG_SZ},
        {"SetSettingString_suppress", kStringName, REG_NONE},
        {"SetSettingString_delete", kStringName, absent},
    };
    for (const WriterCheck& writer : writers) {
        // Reads the type back through a separate handle after the writer has returned, so the
        // check does not rest on the writer's status alone.
        if (FindBenchCase(writer.name)->call() != ERROR_SUCCESS ||
            StoredType(g_connectionPath, writer.valueName) != writer.typeAfter) {
            return writer.name;
        }
    }
    return NULL;
}

// On FALSE the cleanup has already been done. On TRUE the data stays for the measurements, and the
// caller has to call CleanUpBenchRegistry when they are over.
BOOL PrepareBenchRegistry(DWORD sessionId, TOLVANE_GET_SERIAL_NUMBER getSerialNumber)
{
    DWORD error = SetUpBenchRegistry(sessionId, getSerialNumber);
    if (error != ERROR_SUCCESS) {
        fprintf(stderr, "setting up the registry failed: %lu\n", static_cast<unsigned long>(error));
        CleanUpBenchRegistry();
        return FALSE;
    }
    const char* mismatch = CheckBenchCases();
    if (mismatch != NULL) {
        fprintf(stderr, "case check failed: %s\n", mismatch);
        CleanUpBenchRegistry();
        return FALSE;
    }
    return TRUE;
}

// Relies on g_velmoraExisted and g_sessionId as setup left them, so it belongs after
// SetUpBenchRegistry, whether that succeeded or not. The statuses of the deletions are ignored,
// because after a setup that broke off some of the keys may never have been made.
void CleanUpBenchRegistry(void)
{
    HKEY key = NULL;
    // The tree was not there before setup, so it can go as a whole. RegDeleteTreeW removes the
    // named subkey together with all below it, which is why the handle is to its parent, Software.
    if (!g_velmoraExisted) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoftwareKey, 0, kWriteAccess, &key) ==
            ERROR_SUCCESS) {
            RegDeleteTreeW(key, kVelmoraKey);
            RegCloseKey(key);
        }
        return;
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionRecordsPath, 0, kWriteAccess, &key) ==
        ERROR_SUCCESS) {
        WCHAR sessionText[12];
        ComposeSessionText(g_sessionId, sessionText);
        // Takes the session's key with the Connection key beneath it; the other sessions' records
        // under the same parent remain.
        RegDeleteTreeW(key, sessionText);
        for (DWORD i = 0; i < kMaxScalingThreads; ++i) {
            ComposeSessionText(kScalingSessionBase + i, sessionText);
            RegDeleteTreeW(key, sessionText);
        }
        RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDefaultsPath, 0, kWriteAccess, &key) == ERROR_SUCCESS) {
        // Only the value is removed here. The defaults key itself stays, as it may hold other
        // values in a tree that was there before.
        RegDeleteValueW(key, kHResName);
        RegCloseKey(key);
    }
}
