#pragma once
// The calls the program makes, on Windows: the system's own, from mingw-w64's headers. Every
// call the program makes has a narrow (A) form here; UNICODE is never defined, so no name
// turns into its wide form.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#undef UNICODE
#undef _UNICODE

#include <windows.h>
// After <windows.h>: the file-system control codes and records (allocated ranges, zeroed data).
#include <winioctl.h>

/// The longest path the narrow calls take, in characters, terminator not counted (MAX_PATH is
/// 260 with its terminator; the program's buffers hold 260 characters and one more).
constexpr DWORD kPathLimit = MAX_PATH;

/// How long the hold on a file opened without sharing is still sure to last: on Windows the
/// sharing mode holds until the handle is closed, and no other program can outlast it (it is
/// refused, and never waits), so always INFINITE. The POSIX layer's write lease can be broken
/// by force; its own form of this call says how long it has.
inline DWORD GetFileHoldTimeLeft(HANDLE) { return INFINITE; }
