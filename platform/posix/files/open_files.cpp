// Open files on POSIX systems: a descriptor with the state it had when it was opened, read and
// written at a position of its own, and held for the program alone while it is rewritten.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "current_folder.h"
#include "file_hold.h"
#include "paths.h"
#include "platform_api.h"
#include "system_calls.h"
#include "test_seams.h"

using posix::AttributesOf;
using posix::OpenTrusted;
using posix::RelativeToCurrentFolder;
using posix::StatDescriptor;
using posix::SystemCalls;

namespace {

// An open file: its descriptor, its state when it was opened, and the position that ReadFile
// and WriteFile use. A query of the current folder needs no descriptor (fd -1). A query
// (O_PATH) keeps the name it was opened by, for ReOpenFile where /proc cannot reopen it. A file
// opened only to be read is asked its state the first time a caller wants it.
struct PosixFile {
  int fd;
  struct stat status;
  off_t position;
  std::string name;
  FileHold hold;
  bool held;                 // taken for this process alone
  bool reported;             // the request of another program for the held file was told
  bool status_known = true;  // status holds the file's state
  // The file's birth time, zero where none is kept; tv_nsec kBirthUnknown while not asked.
  struct timespec birth = {0, posix::kBirthUnknown};
  off_t length = 0;  // a held file's length, which nobody else can change while leased
};

// The error of the last read or write that failed, for GetLastError.
DWORD g_last_error = 0;

// A write lease keeps every other program out while it is in force: the file's length is then
// what this process made it, and need not be asked.
bool LengthKnown(PosixFile* file) {
  return file->held && file->hold.leased && HoldInForce(file->fd, file->status, &file->hold);
}

// A held file that the hold no longer keeps for this process is written and cut no more.
bool MayChange(PosixFile* file) {
  if (!file->held || HoldInForce(file->fd, file->status, &file->hold)) return true;
  g_last_error = ERROR_SHARING_VIOLATION;
  return false;
}

// 100 ns ticks since 1601-01-01, the Windows epoch, 11644473600 s before the POSIX one.
FILETIME FileTimeOf(const struct timespec& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.tv_sec) + 11644473600u) * 10000000u +
                              static_cast<std::uint64_t>(time.tv_nsec) / 100u;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

PosixFile* FileOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<PosixFile*>(handle);
}

// The file's state, asked of the system the first time for a file opened only to be read; null
// when it cannot be had.
const struct stat* StatusOf(PosixFile* file) {
  if (!file->status_known) {
    if (!StatDescriptor(file->fd, &file->status, &file->birth)) return nullptr;
    file->status_known = true;
  }
  return &file->status;
}

// The birth time, asked of the system where the state came from elsewhere (a path's attributes,
// a link followed, a folder entered again): the descriptor, or for the current folder (no
// descriptor) the folder itself.
const struct timespec* BirthOf(PosixFile* file) {
  if (file->birth.tv_nsec == posix::kBirthUnknown) {
    struct statx found;
    const int at = file->fd >= 0 ? file->fd : AT_FDCWD;
    if (statx(at, file->fd >= 0 ? "" : ".", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME,
              &found) != 0) {
      return nullptr;
    }
    file->birth = {};
    if ((found.stx_mask & STATX_BTIME) != 0) {
      file->birth = {found.stx_btime.tv_sec, static_cast<long>(found.stx_btime.tv_nsec)};
    }
  }
  return &file->birth;
}

int AccessFlags(DWORD access) {
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) return O_RDWR;
  if (access & GENERIC_WRITE) return O_WRONLY;
  return O_RDONLY;
}

// A file opened for writing that nobody else may share is held for the program alone.
bool WantsHold(DWORD access, DWORD share) { return (access & GENERIC_WRITE) != 0 && share == 0; }

// Wraps an open descriptor; a file to be held is taken for this process alone first. The
// ending signals wait from before the open on (hold), so that none can end the process between
// the open and the hold.
HANDLE Opened(int fd, const struct stat& status, const struct timespec& birth, DWORD access,
              DWORD share, std::string name, const FileHold& hold) {
  PosixFile* file = new PosixFile{fd, status, 0, std::move(name), hold, false, false};
  file->birth = birth;
  if (WantsHold(access, share)) {
    file->held = true;
    // The state once the file is ours: whatever happened to it before the hold is seen. It is
    // still the same file (dev, ino) as status says.
    if (!HoldFile(fd, status, &file->hold) || !StatDescriptor(fd, &file->status, &file->birth) ||
        file->status.st_dev != status.st_dev || file->status.st_ino != status.st_ino) {
      CloseHandle(file);
      return INVALID_HANDLE_VALUE;
    }
    file->length = file->status.st_size;
  }
  return file;
}

// /proc/self/fd, opened once: a descriptor's own entry there reopens the very file it holds.
int ProcessDescriptors() {
  static const int folder = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return folder;
}

// Holds the ending signals for an open that will hold its file; gives them back when the open
// fails.
struct SignalsForOpen {
  explicit SignalsForOpen(bool wanted) : hold{false, {}} {
    if (wanted) HoldEndingSignals(&hold);
  }
  void Failed() { ReleaseHeldSignals(&hold); }
  FileHold hold;
};

}  // namespace

namespace {

// The current folder, queried by the path it was entered by: its state is the one taken when
// it was entered. Null for any other path.
PosixFile* QueryOfCurrentFolder(const char* path) {
  const posix::CurrentFolder& current = posix::ProcessFolder();
  if (!current.status_known || !current.known || path != current.path) return nullptr;
  PosixFile* folder = new PosixFile{-1, current.status, 0, ".", {}, false, false};
  folder->birth = current.birth;
  return folder;
}

// Opened only to be read, by a caller that takes a folder too (whose reads then fail): the open
// alone, its state asked only when wanted. Opening never blocks (O_NONBLOCK), and what opened
// is read with pread, which a folder answers with EISDIR and a FIFO with ESPIPE, so neither
// gives a byte. Where a link was followed the state is at hand, and a FIFO, socket or device
// found there is closed again at once.
HANDLE OpenedUnasked(const char* name, int open_flags) {
  struct stat status = {};
  bool status_taken = false;
  const int fd = OpenTrusted(name, open_flags, &status, &status_taken);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  if (status_taken && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    SystemCalls().close(fd);
    return INVALID_HANDLE_VALUE;
  }
  PosixFile* file = new PosixFile{fd, status, 0, {}, {}, false, false};
  file->status_known = status_taken;
  return file;
}

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void*, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (path == nullptr || *path == '\0' || disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  const bool query = access == 0;
  const bool folders_too = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  if (query && folders_too) {
    if (PosixFile* folder = QueryOfCurrentFolder(path)) return folder;
  }
  const char* name = RelativeToCurrentFolder(path);
  // A query opens nothing: no device is started, no FIFO waited for.
  const int open_flags =
      query ? O_PATH | O_CLOEXEC : O_CLOEXEC | O_NOCTTY | O_NONBLOCK | AccessFlags(access);
  if (!query && folders_too && (open_flags & O_ACCMODE) == O_RDONLY) {
    return OpenedUnasked(name, open_flags);
  }

  SignalsForOpen signals(WantsHold(access, share));
  struct stat status;
  struct timespec birth;
  const int fd = OpenTrusted(name, open_flags, &status, nullptr, &birth);
  if (fd < 0) {
    signals.Failed();
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISDIR(status.st_mode) && !folders_too) {
    SystemCalls().close(fd);
    signals.Failed();
    return INVALID_HANDLE_VALUE;
  }
  return Opened(fd, status, birth, access, share, query ? std::string(name) : std::string(),
                signals.hold);
}

HANDLE ReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD) {
  PosixFile* query = FileOf(original);
  if (query == nullptr || query->fd < 0 || access == 0) return INVALID_HANDLE_VALUE;
  // Only a regular file is reopened: the query opened nothing, and what it found decides.
  if (!S_ISREG(query->status.st_mode)) return INVALID_HANDLE_VALUE;
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | AccessFlags(access);

  // /proc/self/fd/N reopens the very file the query holds, whatever its name means now.
  // Without /proc, the name is opened again, not following a link, and must lead to the same
  // file; a device put there in the instant between would have been opened by then.
  FileSystemCalls& calls = SystemCalls();
  SignalsForOpen signals(WantsHold(access, share));
  int fd = -1;
  if (ProcessDescriptors() >= 0) {
    fd = calls.open(ProcessDescriptors(), std::to_string(query->fd).c_str(), flags, 0);
  } else if (!query->name.empty()) {
    struct stat now;
    if (lstat(query->name.c_str(), &now) == 0 && now.st_dev == query->status.st_dev &&
        now.st_ino == query->status.st_ino) {
      fd = calls.open(AT_FDCWD, query->name.c_str(), flags | O_NOFOLLOW, 0);
    }
  }
  if (fd < 0) {
    signals.Failed();
    return INVALID_HANDLE_VALUE;
  }
  // A held file is checked once it is held; any other is checked now.
  struct stat status = query->status;
  if (!WantsHold(access, share) &&
      (fstat(fd, &status) != 0 || status.st_dev != query->status.st_dev ||
       status.st_ino != query->status.st_ino)) {
    calls.close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return Opened(fd, status, query->birth, access, share, std::string(), signals.hold);
}

namespace {

// True, once for each held file, when another program has asked for it: the read or write at
// hand then fails with ERROR_LOCK_VIOLATION.
bool AskedFor(PosixFile* file) {
  if (!file->held || file->reported || !TakeRequestForFile()) return false;
  file->reported = true;
  g_last_error = ERROR_LOCK_VIOLATION;
  return true;
}

}  // namespace

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* bytes_read, void*) {
  PosixFile* file = FileOf(handle);
  if (bytes_read != nullptr) *bytes_read = 0;
  if (file == nullptr || AskedFor(file)) return FALSE;
  ssize_t got;
  do {
    got = SystemCalls().pread(file->fd, buffer, size, file->position);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    g_last_error = ERROR_READ_FAULT;
    return FALSE;
  }
  file->position += got;
  if (bytes_read != nullptr) *bytes_read = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* bytes_written, void*) {
  PosixFile* file = FileOf(handle);
  if (bytes_written != nullptr) *bytes_written = 0;
  if (file == nullptr || !MayChange(file) || AskedFor(file)) return FALSE;
  ssize_t put;
  do {
    put = SystemCalls().pwrite(file->fd, buffer, size, file->position);
  } while (put < 0 && errno == EINTR);
  if (put < 0) {
    g_last_error = errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    return FALSE;
  }
  file->position += put;
  if (file->position > file->length) file->length = file->position;
  if (bytes_written != nullptr) *bytes_written = static_cast<DWORD>(put);
  return TRUE;
}

DWORD GetLastError() { return g_last_error; }

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* new_position,
                      DWORD method) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr || method != FILE_BEGIN || distance.QuadPart < 0) return FALSE;
  file->position = static_cast<off_t>(distance.QuadPart);
  if (new_position != nullptr) new_position->QuadPart = file->position;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr || !MayChange(file)) return FALSE;
  int result;
  do {
    result = SystemCalls().ftruncate(file->fd, file->position);
  } while (result != 0 && errno == EINTR);
  if (result == 0) file->length = file->position;
  if (result != 0) g_last_error = ERROR_WRITE_FAULT;
  return result == 0;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr || file->fd < 0 || size == nullptr) return FALSE;
  if (LengthKnown(file)) {
    size->QuadPart = file->length;
    return TRUE;
  }
  struct stat now;
  if (fstat(file->fd, &now) != 0) return FALSE;
  size->QuadPart = now.st_size;
  return TRUE;
}

DWORD GetFileHoldTimeLeft(HANDLE handle) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr || !file->held) return INFINITE;
  return static_cast<DWORD>(HoldTimeLeft(file->fd, file->status, &file->hold));
}

ULONGLONG GetTickCount64() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr) return FALSE;
  // The state seen when the file was opened, or first asked for: the callers ask right after
  // the open, or right after reading the file's first bytes.
  const struct stat* known = StatusOf(file);
  if (known == nullptr) return FALSE;
  const struct stat& status = *known;
  const std::uint64_t device = static_cast<std::uint64_t>(status.st_dev);
  const std::uint64_t inode = static_cast<std::uint64_t>(status.st_ino);
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  std::memset(info, 0, sizeof *info);
  info->dwFileAttributes = AttributesOf(status);
  info->ftCreationTime = FileTimeOf(status.st_ctim);
  info->ftLastAccessTime = FileTimeOf(status.st_atim);
  info->ftLastWriteTime = FileTimeOf(status.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                  DWORD size) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr || kind != FileIdInfo || info == nullptr || size < sizeof(FILE_ID_INFO)) {
    return FALSE;
  }
  const struct stat* status = StatusOf(file);
  const struct timespec* birth = status != nullptr ? BirthOf(file) : nullptr;
  if (birth == nullptr) return FALSE;
  // The inode number, then what tells the file that has it now from one removed before it, as
  // NTFS keeps a sequence number in its file identifiers: the inode's generation, which ext4 and
  // XFS draw anew for each file (asked of a descriptor open for reading or writing; a query of
  // a path gives none), and the birth time, where the file system keeps one. ext4 gives a freed
  // inode number to the next file at once, and its birth times move in ticks of milliseconds,
  // so the generation is what tells them apart there.
  int generation = 0;
  if (file->fd >= 0 && ioctl(file->fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
  const std::uint64_t inode = static_cast<std::uint64_t>(status->st_ino);
  const std::uint32_t born = static_cast<std::uint32_t>(birth->tv_sec) * 1000000007u ^
                             static_cast<std::uint32_t>(birth->tv_nsec);
  FILE_ID_INFO* id = static_cast<FILE_ID_INFO*>(info);
  id->VolumeSerialNumber = static_cast<std::uint64_t>(status->st_dev);
  std::memcpy(id->FileId.Identifier, &inode, sizeof inode);
  std::memcpy(id->FileId.Identifier + 8, &generation, sizeof generation);
  std::memcpy(id->FileId.Identifier + 12, &born, sizeof born);
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr) return FILE_TYPE_UNKNOWN;
  const struct stat* status = StatusOf(file);
  if (status == nullptr) return FILE_TYPE_UNKNOWN;
  const mode_t mode = status->st_mode;
  if (S_ISREG(mode) || S_ISDIR(mode)) return FILE_TYPE_DISK;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FILE_TYPE_CHAR;
  return FILE_TYPE_UNKNOWN;
}

BOOL CloseHandle(HANDLE handle) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr) return FALSE;
  bool closed = true;
  if (file->fd >= 0) {
    // Linux releases the descriptor even when close is interrupted: EINTR is not a failure.
    const int result = SystemCalls().close(file->fd);
    closed = result == 0 || errno == EINTR;
  }
  // Closing ended the hold: signals that waited for the file to be whole take effect now.
  ReleaseHeldSignals(&file->hold);
  delete file;
  return closed;
}

namespace {

// The next range of data at or after at and before end, in *data and *hole (where it ends);
// false when only a hole is left. Where holes cannot be told, all of it counts as data.
bool NextDataRange(int fd, off_t at, off_t end, off_t* data, off_t* hole) {
  *data = lseek(fd, at, SEEK_DATA);
  if (*data < 0 && errno == ENXIO) return false;  // nothing but a hole from here on
  if (*data < 0) {
    *data = at;
    *hole = end;
    return true;
  }
  if (*data >= end) return false;
  *hole = lseek(fd, *data, SEEK_HOLE);
  if (*hole < 0 || *hole > end) *hole = end;
  return true;
}

// FSCTL_QUERY_ALLOCATED_RANGES: the ranges of data within the range asked, as many as fit.
BOOL QueryAllocatedRanges(PosixFile* file, const void* in, DWORD in_size, void* out, DWORD out_size,
                          DWORD* returned) {
  if (in == nullptr || in_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER) || out == nullptr) {
    return FALSE;
  }
  const FILE_ALLOCATED_RANGE_BUFFER asked = *static_cast<const FILE_ALLOCATED_RANGE_BUFFER*>(in);
  auto* ranges = static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out);
  const std::size_t room = out_size / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
  const off_t start = static_cast<off_t>(asked.FileOffset.QuadPart);
  const off_t end = static_cast<off_t>(asked.FileOffset.QuadPart + asked.Length.QuadPart);
  // A file with a block for every byte has no room for a hole: it is asked nothing.
  const struct stat* status = StatusOf(file);
  const bool dense = status != nullptr && status->st_blocks * 512 >= status->st_size;
  if (dense && room > 0 && end > start) {
    ranges[0] = asked;
    if (returned != nullptr) *returned = sizeof *ranges;
    return TRUE;
  }
  std::size_t count = 0;
  BOOL complete = TRUE;
  off_t data = 0;
  off_t hole = 0;
  for (off_t at = start; at < end && NextDataRange(file->fd, at, end, &data, &hole); at = hole) {
    if (count == room) {
      // As Windows answers ERROR_MORE_DATA: the ranges that fit are given.
      complete = FALSE;
      break;
    }
    ranges[count].FileOffset.QuadPart = data;
    ranges[count].Length.QuadPart = hole - data;
    ++count;
  }
  if (returned != nullptr) *returned = static_cast<DWORD>(count * sizeof *ranges);
  return complete;
}

// FSCTL_SET_ZERO_DATA: the blocks in the range go back to the file system; what is left of a
// block reads as zeros.
BOOL SetZeroData(PosixFile* file, const void* in, DWORD in_size) {
  if (!MayChange(file)) return FALSE;
  if (in == nullptr || in_size < sizeof(FILE_ZERO_DATA_INFORMATION)) return FALSE;
  const FILE_ZERO_DATA_INFORMATION zero = *static_cast<const FILE_ZERO_DATA_INFORMATION*>(in);
  const off_t length = static_cast<off_t>(zero.BeyondFinalZero.QuadPart - zero.FileOffset.QuadPart);
  if (length <= 0) return TRUE;
  return fallocate(file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                   static_cast<off_t>(zero.FileOffset.QuadPart), length) == 0;
}

}  // namespace

BOOL DeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, void*) {
  PosixFile* file = FileOf(handle);
  if (returned != nullptr) *returned = 0;
  if (file == nullptr || file->fd < 0) return FALSE;
  if (code == FSCTL_QUERY_ALLOCATED_RANGES) {
    return QueryAllocatedRanges(file, in, in_size, out, out_size, returned);
  }
  if (code == FSCTL_SET_ZERO_DATA) return SetZeroData(file, in, in_size);
  return FALSE;
}
