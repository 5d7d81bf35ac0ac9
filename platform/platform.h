// The one platform header of the library's own code.
//
// Logic code includes this and calls the Win32 names directly: on Windows they are the real
// APIs, on Linux our implementation in platform/win32/. Nothing else in the logic tells the
// platforms apart.
#ifndef VELTO_PLATFORM_PLATFORM_H
#define VELTO_PLATFORM_PLATFORM_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <velto/win32_types.h>
#else
// The public types, and the functions and macros of our Win32 layer.
#include <velto/win32/win32.h>
#endif

#endif  // VELTO_PLATFORM_PLATFORM_H
