// Bounded UTF-16 string operations; standard C++ only, so the same body serves
// the stand-in and the Windows build.
#include "platform/win32.h"

namespace {

// Copies src into dest (cchDest units, at least 1) and terminates it; when src
// is longer, the first cchDest - 1 units are kept.
HRESULT CopyBounded(WCHAR* dest, size_t cchDest, LPCWSTR src)
{
    size_t i = 0;
    if (src != nullptr) {
        while (i + 1 < cchDest && src[i] != 0) {
            dest[i] = src[i];
            ++i;
        }
    }
    dest[i] = 0;
    if (src != nullptr && src[i] != 0) {
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT StringCchCopyW(WCHAR* dest, size_t cchDest, LPCWSTR src)
{
    if (dest == nullptr || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyBounded(dest, cchDest, src);
}

HRESULT StringCchCatW(WCHAR* dest, size_t cchDest, LPCWSTR src)
{
    if (dest == nullptr || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t used = 0;
    while (used < cchDest && dest[used] != 0) {
        ++used;
    }
    if (used == cchDest) {
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyBounded(dest + used, cchDest - used, src);
}

HRESULT StringCbCopyW(WCHAR* dest, size_t cbDest, LPCWSTR src)
{
    return StringCchCopyW(dest, cbDest / sizeof(WCHAR), src);
}

HRESULT StringCbLengthW(LPCWSTR psz, size_t cbMax, size_t* pcbLength)
{
    const size_t cchMax = cbMax / sizeof(WCHAR);
    size_t length = 0;
    HRESULT hr = STRSAFE_E_INVALID_PARAMETER;
    if (psz != nullptr && cchMax != 0 && cchMax <= STRSAFE_MAX_CCH) {
        while (length < cchMax && psz[length] != 0) {
            ++length;
        }
        if (length < cchMax) {
            hr = S_OK;
        }
    }
    if (pcbLength != nullptr) {
        *pcbLength = SUCCEEDED(hr) ? length * sizeof(WCHAR) : 0;
    }
    return hr;
}

}  // extern "C"
