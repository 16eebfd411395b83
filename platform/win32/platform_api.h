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

// ---------------------------------------------------------------------------------------------
// The settings file: the program's own profile calls in place of the system's.
//
// The system's writer cuts the file and writes it anew, so a kill during Apply left it empty or
// torn, a full disk cut it and the call still succeeded, and a file larger than its reader
// could hold in memory read as empty and was then cut to the three keys. The program's own
// calls (profile.cpp here, over the format code of platform/profile/ that the POSIX layer uses
// as well) read a file of any size in a fixed buffer and replace it whole: a new copy beside it,
// flushed, then moved over it.

/// GetPrivateProfileStringA as the program uses it: the value of the key in the section of the
/// file (named by its full path), cut to size - 1 characters and terminated; the default (null:
/// the empty text) when the file, the section or the key is missing, or the file is not a disk
/// file. Answers the characters copied.
DWORD ReadPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file);
/// WritePrivateProfileStringA as the program uses it: sets the key, creating the file and the
/// section when they are missing. FALSE, with the file as it was, when a text is null (the
/// system's removal of a key or a section, which the program never asks for), the file cannot
/// be replaced whole or the texts would not read back as the same line.
BOOL StorePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

// The core's calls, by the system's names, reach these: the system's writer cuts the file and
// writes it anew.
#define GetPrivateProfileStringA ReadPrivateProfileString
#define WritePrivateProfileStringA StorePrivateProfileString
