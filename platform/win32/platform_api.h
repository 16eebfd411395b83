#pragma once
// The calls the program makes, on Windows: the system's own, from mingw-w64's headers, and the
// few of this layer's own below them. Every call the program makes has a narrow (A) form here;
// UNICODE is never defined, so no name turns into its wide form.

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

/// FindFirstFileA and FindNextFileA from the system's wide listing, each entry also telling
/// whether opening its name opens that entry and nothing else: the name converts to the code
/// page and back exactly, holds no "\\", "/" or ":", is no DOS device name (CON, PRN, AUX, NUL,
/// COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension and trailing blanks) and does not end in
/// a dot or a blank. The name given is the one the narrow listing gives (closest matches
/// included). The listing is closed with FindClose. (listings.cpp)
HANDLE FindFirstExactFileA(LPCSTR pattern, WIN32_FIND_DATAA* data, BOOL* name_exact);
BOOL FindNextExactFileA(HANDLE listing, WIN32_FIND_DATAA* data, BOOL* name_exact);

/// The command line from the system's wide one, with every character that the code page has no
/// exact form of written as the byte 0x01: split like GetCommandLineA, an entry is the same in
/// both only where the user's own text reached the program unchanged. (command_line.cpp)
LPSTR GetExactCommandLineA();
