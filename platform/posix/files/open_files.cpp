// Open files on POSIX systems: opened, by a query or for reading and writing, read and written
// at a position of their own, held for the program alone while they are rewritten, and closed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "current_folder.h"
#include "file_hold.h"
#include "open_file.h"
#include "paths.h"
#include "platform_api.h"
#include "system_calls.h"
#include "test_seams.h"

using posix::FileOf;
using posix::MayChange;
using posix::OpenTrusted;
using posix::PosixFile;
using posix::RelativeToCurrentFolder;
using posix::StatDescriptor;
using posix::SystemCalls;

namespace {

// The error of the last read or write that failed, for GetLastError.
DWORD g_last_error = 0;

// A write lease keeps every other program out while it is in force: the file's length is then
// what this process made it, and need not be asked.
bool LengthKnown(PosixFile* file) {
  return file->held && file->hold.leased && HoldInForce(file->fd, file->status, &file->hold);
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

namespace posix {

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

// A held file that the hold no longer keeps for this process is written and cut no more.
bool MayChange(PosixFile* file) {
  if (!file->held || HoldInForce(file->fd, file->status, &file->hold)) return true;
  g_last_error = ERROR_SHARING_VIOLATION;
  return false;
}

}  // namespace posix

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
