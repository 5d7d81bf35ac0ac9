// The Win32 types of the public interface (DWORD, SYSTEMTIME, VARIANT, ...).
//
// On Windows they are the platform's own; elsewhere they come from our implementation of the
// Win32 subset the library uses, with the same field widths.
#ifndef VELTO_WIN32_TYPES_H
#define VELTO_WIN32_TYPES_H

#if defined(_WIN32)
// Winsock 2 must come before windows.h, which would otherwise bring in the old Winsock.
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#else
#include <velto/win32/win32.h>
#endif

#endif  // VELTO_WIN32_TYPES_H
