#pragma once
// The calls the program makes, written for POSIX systems under their Windows names. Each does
// what the program expects of the Windows call of that name; nothing more of Windows is here.
// Texts are narrow, in the character set of the locale the process started in.

#include <climits>
#include <cstdint>

typedef unsigned char BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::uint64_t ULONGLONG;
typedef std::int32_t LONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;
typedef struct PlatformModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef struct PlatformWindow* HWND;  // a dialog or one of its controls

#define WINAPI
#define CALLBACK
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// GLib defines these too, to the same values, for the GTK dialogs that include both.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260

/// The longest path the system takes, in characters, terminator not counted.
constexpr DWORD kPathLimit = PATH_MAX - 1;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(static_cast<WORD>(i))))
#define LOWORD(l) (static_cast<WORD>(static_cast<UINT_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<UINT_PTR>(l) >> 16) & 0xFFFF))
#define MAKEWPARAM(lo, hi) \
  (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(hi)) << 16) | static_cast<WORD>(lo)))

// Files and folders.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// Never given here: a link answers for what it points to.
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define OPEN_EXISTING 3u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_BEGIN 0u
#define INFINITE 0xFFFFFFFFu
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_DISK_FULL 112u
// DeviceIoControl codes: CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 51, METHOD_NEITHER, FILE_READ_DATA)
// and CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 50, METHOD_BUFFERED, FILE_WRITE_DATA).
#define FSCTL_QUERY_ALLOCATED_RANGES 0x000940CFu
#define FSCTL_SET_ZERO_DATA 0x000980C8u

// Dialogs and message boxes.
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  std::int64_t QuadPart;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];  // a POSIX name has at most NAME_MAX (255) bytes
  char cAlternateFileName[14];
};

/// A range of a file: its start and its length.
struct FILE_ALLOCATED_RANGE_BUFFER {
  LARGE_INTEGER FileOffset;
  LARGE_INTEGER Length;
};

/// The bytes from FileOffset up to BeyondFinalZero.
struct FILE_ZERO_DATA_INFORMATION {
  LARGE_INTEGER FileOffset;
  LARGE_INTEGER BeyondFinalZero;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;    // st_mtim, in 100 ns ticks since 1601-01-01
  DWORD dwVolumeSerialNumber;  // st_dev, folded to 32 bits
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;  // st_ino
  DWORD nFileIndexLow;
};

/// A file's identifier among those of its volume, in 16 bytes.
struct FILE_ID_128 {
  BYTE Identifier[16];
};

struct FILE_ID_INFO {
  ULONGLONG VolumeSerialNumber;  // st_dev
  FILE_ID_128 FileId;
};

/// The kinds of GetFileInformationByHandleEx; only FileIdInfo is answered here.
enum FILE_INFO_BY_HANDLE_CLASS { FileIdInfo = 18 };

/// The program's entry, called by the layer's main once the command line is recorded.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// Process and module.

/// The command line recorded at start, program name first, quoted so that splitting it by the
/// Windows rules gives back the process's argv.
LPSTR GetCommandLineA();
/// The command line with every character that GetCommandLineA gives only by the code page's
/// closest match written as the byte 0x01 instead, so that an entry split from both lines is
/// the same only where the user's own text reached the program unchanged. Not a Windows call;
/// here the line is made of the arguments' own bytes: the same as GetCommandLineA.
LPSTR GetExactCommandLineA();
/// The program's own module (any name gives the same handle: there is one module).
HMODULE GetModuleHandleA(LPCSTR name);
/// The real path of the running executable, terminated; answers the number of characters
/// written, or size when it was cut to size - 1 characters, or 0 (and an empty text) when it
/// cannot be found.
/// Without /proc it is the regular file named by the path the process was started by.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
/// True when the byte begins a two-byte character of the locale's character set.
BOOL IsDBCSLeadByte(BYTE byte);

// Paths, attributes and the current directory.
//
// The layer remembers, between calls, only the current directory, which is the process's own
// state: its full path (set by SetCurrentDirectoryA, asked of the system only while nothing has
// set it), the folders entered on the way to it with the identity each had, and two things that
// entering it found out, which save a folder walk asking them again: its state (see CreateFileA)
// and a descriptor open for reading it (see FindFirstFileA). Each call below says where its
// answer rests on that; open files and listings carry what they know with their handles.

/// Joins a relative name to the remembered current directory and folds "." and ".." by text
/// alone, without touching the file system. Answers the length written; when the result does
/// not fit in size characters and a terminator, answers the size needed and leaves the buffer
/// unwritten; 0 for an empty name or an unknown current directory.
DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part);
/// From lstat, and for a link from stat of what it points to: FILE_ATTRIBUTE_DIRECTORY for a
/// folder, FILE_ATTRIBUTE_DEVICE for anything that is neither a folder nor a regular file
/// (FIFO, socket, device), FILE_ATTRIBUTE_READONLY without write permission, else
/// FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES when it cannot be asked. An entry of the
/// current directory is asked by its name alone.
DWORD GetFileAttributesA(LPCSTR path);
/// Makes the folder current (opened as CreateFileA opens what a link leads to, then fchdir); on
/// failure the current directory is unchanged. The remembered current directory again: only checked
/// to exist (on "."). A folder entered before on the way to the current one: entered by its full
/// path and refused, the current directory then unknown, when it is no longer the folder it was.
BOOL SetCurrentDirectoryA(LPCSTR path);
/// The remembered current directory's full path; answers its length, or the size needed
/// (terminator included) when it does not fit, or 0 when it is unknown.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

/// Lists the current folder (pattern "*.*" or "*": every entry). The listing is read whole
/// when it opens, so an open listing holds no descriptor. The first listing of a folder that
/// SetCurrentDirectoryA entered and could read reads it through the descriptor that entered it,
/// which saves an openat and a close for each folder a walk lists (on a walk of 100,000 files in
/// 5,460 folders, 10,922 calls or 0.11 a file, strace -c; bench/run's detection pass took
/// 0.2 % and 2.2 % longer without it in two runs, medians of 7 paired runs); any other opens
/// ".". INVALID_HANDLE_VALUE when the folder cannot be read. Each entry comes with dwFileAttributes
/// as of the listing, the rest zero: from the type the listing gives (FILE_ATTRIBUTE_DIRECTORY,
/// FILE_ATTRIBUTE_NORMAL for a regular file, FILE_ATTRIBUTE_DEVICE for a FIFO, socket or device),
/// and where it gives none or a link, from stat as GetFileAttributesA answers,
/// INVALID_FILE_ATTRIBUTES when that fails.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
/// The next entry, or FALSE when there is none.
BOOL FindNextFileA(HANDLE listing, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE listing);
/// FindFirstFileA and FindNextFileA, each entry also telling whether opening its name opens that
/// entry and nothing else. Not Windows calls: on Windows the narrow listing gives a name the
/// code page cannot spell by its closest match, which can be another name or a path. Here a
/// listed name is the entry's own bytes, which hold no separator: always TRUE.
HANDLE FindFirstExactFileA(LPCSTR pattern, WIN32_FIND_DATAA* data, BOOL* name_exact);
BOOL FindNextExactFileA(HANDLE listing, WIN32_FIND_DATAA* data, BOOL* name_exact);

// Open files.

/// Opens an existing file (OPEN_EXISTING only), never blocking and never becoming the
/// controlling terminal; INVALID_HANDLE_VALUE on failure. One of three ways:
/// - No access at all: a query, which opens nothing for reading or writing (O_PATH), so that
///   neither a FIFO nor a device notices; with FILE_FLAG_BACKUP_SEMANTICS a folder too. The
///   current folder, queried by the full path SetCurrentDirectoryA entered it by, answers with
///   the state it had then and opens nothing: a folder walk asks the identity of each folder it
///   enters, and this saves it an openat, a statx, an ioctl and a close for each (on a walk of
///   100,000 files in 5,460 folders, 21,844 calls or 0.22 a file, strace -c, and 3 % of the
///   time of bench/run's detection pass, median of 7 paired runs).
///   Should that folder have been renamed away since and another put at its path (Windows
///   holds its current folder open, which forbids both), the answer is the current folder's.
/// - GENERIC_READ alone with FILE_FLAG_BACKUP_SEMANTICS: whatever opens is handed over unasked
///   (a folder, a FIFO, a device put there just before): GetFileInformationByHandle and
///   GetFileType ask its state when first called, and a read of a folder or a FIFO fails
///   without a byte (pread). Only where a link was followed, so that the state is known anyway,
///   a FIFO, socket or device is closed again and not handed over.
/// - Otherwise, for GENERIC_READ and/or GENERIC_WRITE, never a folder. Opened for writing with a
///   share mode of 0, the file is held for this process alone (a write lease; where none can be
///   had, a lock that other runs of the program respect) and SIGINT, SIGTERM, SIGHUP and SIGQUIT
///   wait until it is closed; when another program has it open, INVALID_HANDLE_VALUE.
/// The system follows the links in the folders of the path; a last part that is a link is
/// followed only when that link, and every link its text and their texts lead through (at most
/// 40), belongs to the user running the program or to the owner of what it finally leads to,
/// and, when it has more than one name, sits in a folder of its owner. A link of the proc file
/// system is never followed inside a link's text, nor as the last part of an entry of a walk
/// (while a listing is open); as the last part of any other path it is followed by the system,
/// when it belongs to that user or to the owner of what it opened.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
/// Opens again, with the access and share mode given, the very regular file that a query
/// (CreateFileA with no access) holds, whatever its name leads to now (through /proc/self/fd;
/// without /proc, by its name, which must still lead to the same file). Anything but a regular
/// file is not opened. INVALID_HANDLE_VALUE on failure.
HANDLE ReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags);
/// Reads up to size bytes at the file position; at the end answers TRUE with 0 bytes. For a
/// held file, fails as WriteFile does below once another program asked for it.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytes_read, void* overlapped);
/// Writes up to size bytes at the file position; the count written may be short. For a held
/// file (see CreateFileA), the first write after another program asked for the file fails with
/// ERROR_LOCK_VIOLATION and writes nothing: that program waits until the file is closed, or
/// until the system's lease break time has passed, and the writer may finish or undo what it
/// does, whichever is shorter (GetFileHoldTimeLeft says how long it has); later writes go on.
/// Once the hold is lost (its break time nearly over, or the lease gone), every write fails with
/// ERROR_SHARING_VIOLATION and writes nothing.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytes_written, void* overlapped);
/// Why the last ReadFile, WriteFile or SetEndOfFile failed: ERROR_LOCK_VIOLATION and
/// ERROR_SHARING_VIOLATION (above), ERROR_DISK_FULL, ERROR_READ_FAULT or ERROR_WRITE_FAULT.
/// Other calls do not set it.
DWORD GetLastError();
/// Milliseconds the hold on a held file is still sure to last: INFINITE while no other program
/// has asked for it (and for a file held by a lock, which nobody breaks, or a file not held);
/// after a request, what is left of the lease break time, counted from the last moment the hold
/// knew no break had begun and less a margin; 0 once it is lost. Not a Windows call: the
/// sharing mode that holds a file there cannot be outlasted.
DWORD GetFileHoldTimeLeft(HANDLE file);
/// The file's length now; for a file held by a write lease that is in force, the length this
/// process gave it (nobody else can change it), else from fstat.
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
/// Milliseconds of the monotonic clock, which goes on while the process is stopped.
ULONGLONG GetTickCount64();
/// Moves the file position (FILE_BEGIN only).
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position,
                      DWORD method);
/// Cuts or extends the file to the file position; for a held file whose hold is lost, fails
/// with ERROR_SHARING_VIOLATION and changes nothing.
BOOL SetEndOfFile(HANDLE file);
/// From fstat, as of the open (for a held file, as of the moment the hold was taken; for one
/// handed over unasked, as of the first call of this or GetFileType; for the current folder,
/// as of its entry; see CreateFileA): identity
/// (device, inode), size, links, times and the attributes above.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
/// FileIdInfo only, into a FILE_ID_INFO: the device, and as the identifier the inode number
/// (bytes 0-7), the inode's generation (8-11; zero for a handle that only queries, or where the
/// file system has none) and a fold of the birth time (12-15; zero where none is kept), so that a
/// new file on an inode number that a removed file had gets another identifier wherever the file
/// system tells them apart. FALSE for any other kind, or when the state cannot be had.
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                  DWORD size);
/// FILE_TYPE_DISK for a regular file or a folder, FILE_TYPE_PIPE for a FIFO or socket,
/// FILE_TYPE_CHAR for a device.
DWORD GetFileType(HANDLE file);
/// Closes the file, ending its hold; FALSE when the system reports an error on close.
BOOL CloseHandle(HANDLE handle);
/// FSCTL_QUERY_ALLOCATED_RANGES: the ranges of the asked part of the file that hold data, from
/// SEEK_DATA and SEEK_HOLE (the whole part where holes cannot be told); FALSE with *returned
/// above 0 when more ranges follow than fit. FSCTL_SET_ZERO_DATA: the range reads as zeros and
/// its whole blocks go back to the file system (fallocate's PUNCH_HOLE); FALSE where that
/// cannot be done. Other codes: FALSE.
BOOL DeviceIoControl(HANDLE file, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, void* overlapped);

// Profile (INI) files.

/// The value of key in section (names compared without regard to ASCII case), with blanks
/// around it and one pair of enclosing quotes removed, cut to size - 1 characters; the default
/// when the file, the section or the key is missing. Answers the length copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file);
/// Sets key in section, creating the file and the section when missing. The file is replaced
/// whole and atomically; every other line stays as it was. FALSE when a text is null, or the
/// file could not be read or replaced.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

// Text.

int lstrlenA(LPCSTR text);
/// Compares without regard to ASCII case; other bytes compare by value. 0 when equal.
int lstrcmpiA(LPCSTR a, LPCSTR b);
/// Formats %s, %d, %u and %% into buffer; answers the number of characters written. Unlike the
/// Windows call there is no 1024-character cut: callers size the buffer from kPathLimit.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);

// Dialogs and message boxes.

/// Runs the dialog built from the program's template number (MAKEINTRESOURCEA) modally and
/// answers the result given to EndDialog, or -1 when it cannot be shown.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure,
                        LPARAM init_param);
/// Ends the modal run once the procedure returns; the result becomes DialogBoxParamA's answer.
BOOL EndDialog(HWND dialog, INT_PTR result);
/// The control with that identifier, or null.
HWND GetDlgItem(HWND dialog, int control_id);
/// BM_SETCHECK and BM_GETCHECK on check boxes; other messages answer 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetDlgItemTextA(HWND dialog, int control_id, LPCSTR text);
/// A modal box with the text and one OK button; answers IDOK.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
