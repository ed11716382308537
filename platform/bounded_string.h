// Bounded UTF-16 string operations with the strsafe semantics the store
// relies on. One set serves every target, so the store sees the same
// behaviour on Windows and on the stand-in.
//
//   StringCchCopyW(dest, cchDest, src): copies src with its terminator; when
//     it does not fit, the first cchDest - 1 units and a terminator are left
//     and STRSAFE_E_INSUFFICIENT_BUFFER is returned. cchDest 0 writes nothing.
//   StringCchCatW(dest, cchDest, src): appends src after the text already in
//     dest, cut like the copy; a dest with no terminator within cchDest units
//     is left as it is (STRSAFE_E_INVALID_PARAMETER).
//   StringCbCopyW(dest, cbDest, src): StringCchCopyW over cbDest / 2 units;
//     below 2 bytes it writes nothing.
//   StringCbLengthW(psz, cbMax, pcbLength): succeeds when a NUL unit lies
//     within the first cbMax / 2 units and reports the length before it in
//     bytes; never reads beyond those units. A NULL psz fails.
#ifndef PLATFORM_BOUNDED_STRING_H
#define PLATFORM_BOUNDED_STRING_H

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#  define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#endif
#ifndef STRSAFE_E_INVALID_PARAMETER
#  define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
#endif
#ifndef STRSAFE_MAX_CCH
#  define STRSAFE_MAX_CCH 2147483647
#endif

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_API HRESULT StringCchCopyW(WCHAR* dest, size_t cchDest, LPCWSTR src);
PLATFORM_API HRESULT StringCchCatW(WCHAR* dest, size_t cchDest, LPCWSTR src);
PLATFORM_API HRESULT StringCbCopyW(WCHAR* dest, size_t cbDest, LPCWSTR src);
PLATFORM_API HRESULT StringCbLengthW(LPCWSTR psz, size_t cbMax, size_t* pcbLength);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_BOUNDED_STRING_H
