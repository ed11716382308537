// The Win32 surface of the module: the one place that chooses between the
// system's <windows.h> and our own stand-in for the few services the store
// uses. Everything else includes this header and calls the Win32 functions by
// their own names.
#ifndef PLATFORM_WIN32_H
#define PLATFORM_WIN32_H

#ifdef _WIN32
#  ifndef UNICODE
#    define UNICODE
#  endif
#  ifndef _UNICODE
#    define _UNICODE
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
// The session agent's services: session information and the service
// control handler (the lean <windows.h> leaves the latter out).
#  include <winsvc.h>
#  include <wtsapi32.h>
#  define PLATFORM_API
#else
#  include "standin_win32.h"
#endif

#include "bounded_string.h"

#endif  // PLATFORM_WIN32_H
