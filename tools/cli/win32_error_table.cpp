// The Win32 codes the tools meet, in words: all the stand-in has, and what
// Windows falls back on for a code its message table lacks (Wine's has no
// text for the session codes, for one).
#include "tools/cli/win32_error_table.h"

namespace cli {

namespace {

struct ErrorText {
    DWORD code;
    const char* text;
};

// The codes the store, regfile, the hive and the agent's session queries
// give.
const ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "success"},
    {1, "incorrect function"},
    {ERROR_FILE_NOT_FOUND, "not found"},
    {3, "path not found"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "invalid handle"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_INVALID_DATA, "invalid data"},
    {ERROR_OUTOFMEMORY, "not enough storage"},
    {ERROR_BAD_LENGTH, "bad length"},
    {32, "the file is in use by another process"},
    {ERROR_NOT_SUPPORTED, "not supported"},
    {ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ERROR_CALL_NOT_IMPLEMENTED, "not implemented"},
    {122, "the buffer is too small"},
    {ERROR_BAD_PATHNAME, "bad path name"},
    {183, "already exists"},
    {ERROR_MORE_DATA, "more data is available"},
    {258, "timed out"},
    {ERROR_NO_MORE_ITEMS, "no more items"},
    {ERROR_NOACCESS, "invalid access to memory"},
    {ERROR_NO_TOKEN, "no token"},
    {1009, "the registry is corrupt"},
    {ERROR_KEY_DELETED, "the key has been deleted"},
    {1021, "cannot create a stable subkey under a volatile key"},
    {1060, "no such service"},
    {1062, "the service has not been started"},
    {ERROR_BAD_IMPERSONATION_LEVEL, "bad impersonation level"},
    {ERROR_INTERNAL_ERROR, "internal error"},
    {1722, "the RPC server is unavailable"},
    {ERROR_CTX_WINSTATION_NOT_FOUND, "the session was not found"},
};

}  // namespace

const char* KnownWin32ErrorText(DWORD code)
{
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

}  // namespace cli
