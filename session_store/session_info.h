// The session settings store: a registry-backed record of named values per
// session below HKEY_LOCAL_MACHINE, read through layered getters and changed
// through writers, with one family of accessors per value.
//
// Rules shared by every operation declared here:
// - Every operation returns a Win32 error code (ERROR_SUCCESS, 0, on success)
//   and delivers its results through out-pointers. A missing required pointer
//   gives ERROR_INVALID_PARAMETER (87) with nothing written and no key opened.
// - Lookup: the value is read at the primary key of the scope, then, unless
//   LOOKUP_SKIP_DEFAULTS is set, at the defaults key (defaultsRoot, or the
//   standard defaults root, a separator and subkey, whatever the scope), then
//   the caller's built-in default is taken. A getter absorbs every registry
//   failure: a value that cannot be read at a key counts as absent there.
// - pSource is optional; when given it receives one VALUE_SOURCE_ code naming
//   the step that answered.
// - A REG_NONE value at the primary key is a suppression marker: the number
//   and string getters then return the built-in default (VALUE_SOURCE_
//   SUPPRESSED) without asking the defaults key. Flags know no markers, and at
//   the defaults key a REG_NONE value is an ordinary value.
// - Sizes are byte counts and include every terminator (both closing NULs of
//   a multi-string). A buffer getter takes the capacity in *pcbSize and gives
//   back the bytes delivered, or with ERROR_MORE_DATA (234) the bytes needed;
//   a capacity of 0 asks for the size. A string read without a NUL unit gets
//   one appended and counted. An odd stored byte count is taken as rounded up
//   to whole units: the missing high byte of the last unit is delivered as 0
//   and counted, so a value of n bytes, n odd, occupies n + 1 bytes (n + 3
//   with an appended terminator).
// - Buffers and lists handed out by the allocating getter come zero-filled
//   from the process heap and belong to the caller, who releases each exactly
//   once with FreeSettingBuffer. One is handed out only with the result 0.
// - Key paths are composed into a local buffer of KEY_PATH_CCH units and cut
//   silently after 259 units. Every key opened or created is closed within the
//   call. No lock is taken and nothing is kept between calls.
// - A scope other than the four KEY_SCOPE_ values has no primary key: getters
//   go straight to the defaults step, writers refuse it with
//   ERROR_INVALID_PARAMETER; no key is opened or created from it.
#ifndef SESSION_STORE_SESSION_INFO_H
#define SESSION_STORE_SESSION_INFO_H

#include "../platform/win32.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CURRENT_SESSION_ID 0xFFFFFFFFu
#define KEY_PATH_CCH 260
#define SESSION_TEXT_CCH 11

#define KEY_SCOPE_ROOT 1u
#define KEY_SCOPE_CONNECTION 2u
#define KEY_SCOPE_USER 4u
#define KEY_SCOPE_DEFAULTS 16u

#define LOOKUP_SKIP_DEFAULTS 1u

#define VALUE_SOURCE_PRIMARY 0u
#define VALUE_SOURCE_SUPPRESSED 1u
#define VALUE_SOURCE_DEFAULTS 2u
#define VALUE_SOURCE_BUILTIN 4u

#define WRITE_MODE_SET 0u
#define WRITE_MODE_SUPPRESS 1u
#define WRITE_MODE_DELETE 2u

#define STRING_FORM_PLAIN 0u
#define STRING_FORM_MULTI 1u
#define STRING_FORM_LIST 2u

// Fixed roots below HKEY_LOCAL_MACHINE.
#define SETTING_POLICY_ROOT TEXT("Software\\Policies\\Velmora")
#define SETTING_DEFAULTS_ROOT TEXT("Software\\Velmora\\GroupPolicy\\Defaults")
#define SESSION_RECORD_ROOT TEXT("Software\\Velmora\\Orn\\Session")

// The list form of a multi-string: one zero-filled heap block holding count,
// then count pointers (aligned to the pointer width; directly after count on
// 32-bit builds), then the multi-string's bytes, then 16 zero bytes. Pointer i
// addresses string i inside the block. The list holds the non-empty strings
// before the first empty one; each is NUL-terminated within the block.
typedef struct SettingStringList {
    DWORD count;
    WCHAR* strings[1];  // count entries
} SettingStringList;

// ---- Session and key paths ----------------------------------------------

// [out] pSessionId: the session of the calling thread's impersonation token,
// or of the process when the thread does not impersonate (OpenThreadToken
// fails with ERROR_NO_TOKEN). Any other failure, the token's own included, is
// the result and the process is not asked.
DWORD GetCallerSessionId(DWORD* pSessionId);

// Writes sessionId as a signed 32-bit decimal, as session keys are named,
// backwards so that it ends just before end, with no terminator; returns its
// first unit. SESSION_TEXT_CCH units before end are enough ("-2147483648").
WCHAR* FormatSessionText(DWORD sessionId, WCHAR* end);

// Composes the key path of scope into keyPath, a buffer of KEY_PATH_CCH
// units: ROOT  root\subkey;  CONNECTION  root\{n}\Connection\subkey;
// USER  root\{n}\User\subkey;  DEFAULTS  defaultsRoot\subkey. A NULL root or
// defaultsRoot selects the fixed one; {n} is sessionId read as a signed
// decimal, CURRENT_SESSION_ID resolved with GetCallerSessionId (whose error is
// the result, keyPath untouched). Any other scope writes nothing and gives 0.
// [in] subkey required; [out] keyPath required.
DWORD BuildSettingKeyPath(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                          LPCWSTR defaultsRoot, WCHAR* keyPath);

// ---- Flag and number getters ---------------------------------------------

// Reads a flag: 1 when any of its (at most 4) stored bytes is non-zero, else
// 0; the built-in default as passed. Never reports VALUE_SOURCE_SUPPRESSED.
// [in] subkey, valueName required; [out] pValue required; [out] pSource.
DWORD GetSettingFlag(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                     LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD defaultValue, DWORD* pValue,
                     DWORD* pSource);

// Reads a number: any value of at most 4 bytes, its bytes over the low-order
// bytes of *pValue (a shorter value leaves the remaining high-order bytes as
// the caller had them, whatever an earlier failed read left in its buffer).
// A REG_NONE value of at most 4 bytes at the primary key is a marker.
DWORD GetSettingDword(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                      LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD defaultValue, DWORD* pValue,
                      DWORD* pSource);

// Read primitives: open keyPath below rootKey for reading, query valueName
// once, close. The open's result when it fails, else the query's.
// RegReadFlag leaves *pValue untouched on failure. RegReadDword reads at most
// cbData bytes into pData and sets *pMarker to 1 for a REG_NONE value (0 on
// every other outcome).
DWORD RegReadFlag(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, DWORD* pValue);
DWORD RegReadDword(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, void* pData, DWORD cbData,
                   DWORD* pMarker);

// ---- String getters --------------------------------------------------------

// Reads a string or multi-string into the caller's buffer. [in] defaultValue,
// defaultSize: the built-in default and its byte size (NULL: none; a size
// query still reports defaultSize). form STRING_FORM_PLAIN copies the default
// as a string bounded by defaultSize (234 with the cut string when it does
// not fit); any other form copies defaultSize bytes. [in,out] pcbSize
// required; buffer may be NULL only with a capacity of 0. Results 0, 87, 234.
DWORD GetSettingString(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                       LPCWSTR defaultsRoot, LPCWSTR valueName, const void* defaultValue,
                       DWORD defaultSize, void* buffer, DWORD* pcbSize, DWORD* pSource, DWORD form);

// Read primitive of GetSettingString: a size query (capacity 0) reports the
// stored count plus room for a terminator; a read appends a missing
// terminator, or gives 234 with the size needed when it does not fit.
// A REG_NONE value sets *pMarker and is delivered as read; GetSettingString
// clears a marker's bytes from the caller's buffer before its built-in stage.
DWORD RegReadString(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, void* buffer, DWORD* pcbSize,
                    DWORD* pMarker);

// ---- Allocating string getter and string lists ---------------------------

// Hands the value out in a new heap buffer ([out] ppBuffer, required), or for
// STRING_FORM_LIST as a SettingStringList; [out] pcbSize (required) receives
// the string's byte count (for a list too, except the built-in default's list,
// which reports the list's size). *ppBuffer may be NULL with 0: no built-in
// default, or a REG_NONE value at the defaults key. Results 0, 87, and 8 when
// the built-in default cannot be built.
DWORD GetSettingStringAlloc(DWORD scope, DWORD flags, DWORD sessionId, LPCWSTR subkey,
                            LPCWSTR root, LPCWSTR defaultsRoot, LPCWSTR valueName,
                            const void* defaultValue, DWORD defaultSize, void** ppBuffer,
                            DWORD* pcbSize, DWORD* pSource, DWORD form);

// Read primitive of GetSettingStringAlloc: a size query and a read on one open
// key, both asking for the type, so that a value suppressed between the two is
// a marker too. The registry's result, or 8 when an allocation fails;
// *ppBuffer is set only with 0 and no marker.
DWORD RegReadStringAlloc(HKEY rootKey, LPCWSTR keyPath, LPCWSTR valueName, void** ppBuffer,
                         DWORD* pcbSize, DWORD form, DWORD* pMarker);

// Size of the SettingStringList for cbMultiString bytes at multiString, and
// [out] its header size (count and pointers). 0 when the size does not fit in
// 32 bits.
DWORD MeasureSettingStringList(const void* multiString, DWORD cbMultiString, DWORD* pcbHeader);

// Fills list, a zero-filled block of at least the measured size, from the same
// bytes and the measured header size. Returns 0.
DWORD BuildSettingStringList(const void* multiString, DWORD cbMultiString, DWORD cbHeader,
                             SettingStringList* list);

// Releases a buffer or list handed out by the store: 0, or the last error when
// the heap refuses it.
DWORD FreeSettingBuffer(void* pBuffer);

// ---- Writers -----------------------------------------------------------------

// Create the key (with every missing parent, in every mode), then by mode:
// WRITE_MODE_DELETE removes the value (an absent one counts as removed);
// WRITE_MODE_SUPPRESS removes it and writes a REG_NONE marker with the same
// data (the flag writer treats it as WRITE_MODE_SET); any other mode stores
// the value. Registry codes are passed up unchanged.

// Stores REG_DWORD 1 for any non-zero value, else 0.
DWORD SetSettingFlag(DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                     LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD value);
// Stores the 4 bytes of value as REG_DWORD (as REG_NONE when suppressing).
DWORD SetSettingDword(DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                      LPCWSTR defaultsRoot, LPCWSTR valueName, DWORD value);
// Stores cbData bytes of data as REG_SZ (isMultiString 0) or REG_MULTI_SZ.
// cbData 0 asks to measure a plain string: its terminator must lie within the
// first 260 units, else ERROR_INVALID_DATA (13); a multi-string or a NULL data
// cannot be measured (13). A marker holds exactly cbData bytes, 0 allowed.
DWORD SetSettingString(DWORD scope, DWORD mode, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                       LPCWSTR defaultsRoot, LPCWSTR valueName, const void* data, DWORD cbData,
                       DWORD isMultiString);

// The same writers for several values of one setting key, on one open key:
// OpenSettingWriter builds the path and creates the key as the writers do
// (every missing parent, the same refusals) and hands it out in *pKey (NULL
// on failure); each *At writer then does on it what its writer above does,
// mode for mode. The caller closes the key with RegCloseKey.
DWORD OpenSettingWriter(DWORD scope, DWORD sessionId, LPCWSTR subkey, LPCWSTR root,
                        LPCWSTR defaultsRoot, HKEY* pKey);
DWORD SetSettingFlagAt(HKEY key, DWORD mode, LPCWSTR valueName, DWORD value);
DWORD SetSettingDwordAt(HKEY key, DWORD mode, LPCWSTR valueName, DWORD value);
DWORD SetSettingStringAt(HKEY key, DWORD mode, LPCWSTR valueName, const void* data, DWORD cbData,
                         DWORD isMultiString);

// ---- Per-session values ----------------------------------------------------
// One family per value, named after the value as stored. Getters read the
// session's Connection key below SESSION_RECORD_ROOT, then the defaults key,
// then the value's built-in default (strings: none, multi-strings: the empty
// multi-string, numbers: 0 except AppState 1, flags: 0). Setters write at the
// caller's scope with the same root and an empty subkey. Each accessor returns
// its engine's result unchanged.

DWORD SessionInfo_GetSessionGUID(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetSessionGUIDAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetSessionGUID(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetClientName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetClientNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetClientName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetDomainName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetDomainNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetDomainName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetUserName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetUserNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetUserName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetWorkDirectory(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetWorkDirectoryAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetWorkDirectory(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetInitialProgram(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetInitialProgramAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetInitialProgram(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetDesktopName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetDesktopNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetDesktopName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetClientAddress(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetClientAddressAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetClientAddress(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetClientDirectory(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetClientDirectoryAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetClientDirectory(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetClientLicense(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetClientLicenseAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetClientLicense(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetClientType(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetClientTypeAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetClientType(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetClientVersion(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetClientVersionAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetClientVersion(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetAudioDriverName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetAudioDriverNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetAudioDriverName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetINetClient(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetINetClient(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetEncryptionLevel(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetEncryptionLevel(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetClientAddressFamily(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetClientAddressFamily(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetVRes(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetVRes(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetHRes(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetHRes(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetColorDepth(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetColorDepth(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetNegotiatedColorDepth(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetNegotiatedColorDepth(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetSerialNumber(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetSerialNumber(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetProtocolType(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetProtocolType(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetClientBuildNumber(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetClientBuildNumber(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetClientHardwareId(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetClientHardwareId(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetClientProductId(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetClientProductId(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetOutBufCountHost(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetOutBufCountHost(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetOutBufCountClient(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetOutBufCountClient(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetOutBufLength(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetOutBufLength(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetClientCodePage(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetClientCodePage(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetUIModuleVersionH(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetUIModuleVersionH(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetUIModuleFlags(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetUIModuleFlags(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetUIFontSmoothing(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetUIFontSmoothing(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetUIPreferredIconBPP(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetUIPreferredIconBPP(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetWDModuleVersionH(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetWDModuleVersionH(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetWDORNBUfferLength(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetWDORNBUfferLength(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetPublishedName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetPublishedNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetPublishedName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetOEMID(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetOEMIDAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetOEMID(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetfPublishedApp(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetfPublishedApp(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetUserShadowSettings(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetUserShadowSettings(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetWDName(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetWDNameAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetWDName(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetWdDLL(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetWdDLLAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetWdDLL(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetWsxDLL(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetWsxDLLAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetWsxDLL(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetCfgDLL(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetCfgDLLAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetCfgDLL(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetWdPrefix(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetWdPrefixAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetWdPrefix(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetWdFlag(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetWdFlag(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetWdInputBufferLength(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetWdInputBufferLength(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetAppNames(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetAppNamesAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetAppNamesList(DWORD sessionId, SettingStringList** ppList, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetAppNames(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetTreskInUse(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetTreskInUse(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetTreskFarm(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetTreskFarmAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetTreskFarm(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetTreskTags(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetTreskTagsAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetTreskTagsList(DWORD sessionId, SettingStringList** ppList, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetTreskTags(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetSessionSharingKey(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_GetSessionSharingKeyAlloc(DWORD sessionId, void** ppBuffer, DWORD* pcbSize, DWORD* pSource);
DWORD SessionInfo_SetSessionSharingKey(DWORD scope, DWORD mode, DWORD sessionId, const void* data, DWORD cbData);

DWORD SessionInfo_GetAppState(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetAppState(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetBrisolsPresent(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetBrisolsPresent(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);

DWORD SessionInfo_GetSessionInPreLogoff(DWORD sessionId, DWORD* pValue, DWORD* pSource);
DWORD SessionInfo_SetSessionInPreLogoff(DWORD scope, DWORD mode, DWORD sessionId, DWORD value);
#ifdef __cplusplus
}
#endif

#endif  // SESSION_STORE_SESSION_INFO_H
