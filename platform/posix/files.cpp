// Files, folders, the current directory and the module, on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_hold.h"
#include "module_path.h"
#include "platform_api.h"
#include "test_seams.h"

namespace {

// An open file: its descriptor, its state when it was opened, and the position that ReadFile
// and WriteFile use. A query of the current folder needs no descriptor (fd -1). A query
// (O_PATH) keeps the name it was opened by, for ReOpenFile where /proc cannot reopen it.
struct PosixFile {
  int fd;
  struct stat status;
  off_t position;
  std::string name;
  FileHold hold;
  bool held;       // taken for this process alone
  bool reported;   // the request of another program for the held file was told to the writer
};

// The error of the last read or write that failed, for GetLastError.
DWORD g_last_error = 0;

// A folder listing, read whole when it opens: names and their types, each name terminated.
struct PosixListing {
  std::vector<char> names;
  std::vector<unsigned char> types;
  std::size_t next_name;
  std::size_t next_type;
};

int g_open_listings = 0;

std::string g_module_file_name;  // set by the tests; empty: the executable's own

// The current directory as text, kept by SetCurrentDirectoryA so that resolving a name needs
// no getcwd; asked of the system only when nothing has set it yet.
std::string g_current_directory;
bool g_current_known = false;

// The state of the regular file whose attributes were asked last, for the open that follows.
// Only a path that is not a link is kept.
struct LastRegularFile {
  std::string path;
  struct stat status;
  bool valid;
};
LastRegularFile g_last_regular = {};

// The state of the current directory, taken when it was entered, while it is known.
struct stat g_current_status;
bool g_current_status_known = false;

// The folders entered on the way to the current directory, outermost first, each with the
// identity it had when it was entered. Going back up to one of them by its full path looks up
// every folder on the way again; one that is no longer the folder it was (a link or a folder
// swapped in meanwhile) is not entered.
struct EnteredFolder {
  std::string path;
  dev_t device;
  ino_t inode;
};
std::vector<EnteredFolder> g_entered;

int SystemOpen(int folder, const char* path, int flags, mode_t mode) {
  return openat(folder, path, flags, mode);
}

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls = {SystemOpen, pread, pwrite, ftruncate, close};
  return calls;
}

// A link is followed only when it belongs to the user running the program or to the owner of
// what it points to, in the spirit of the kernel's protected links: a link that another user
// planted in a shared folder cannot lead a privileged walk to files that are not theirs.
bool MayFollow(const struct stat& link, const struct stat& target) {
  return link.st_uid == geteuid() || link.st_uid == target.st_uid;
}

// Opens name, following a final link only when MayFollow allows it; *status gets the state of
// what was opened. -1 with errno EACCES for a link that may not be followed. The link is looked
// at again after the open, so that one swapped in between is not taken for the one checked.
int OpenTrusted(const char* name, int flags, struct stat* status) {
  FileSystemCalls& calls = SystemCalls();
  struct stat link;
  const int direct = calls.open(AT_FDCWD, name, flags | O_NOFOLLOW, 0);
  if (direct >= 0) {
    if (fstat(direct, status) != 0) {
      calls.close(direct);
      return -1;
    }
    if (!S_ISLNK(status->st_mode)) return direct;
    // O_PATH with O_NOFOLLOW opens the link itself.
    link = *status;
    calls.close(direct);
  } else if (errno != ELOOP || lstat(name, &link) != 0 || !S_ISLNK(link.st_mode)) {
    return -1;
  }
  const int followed = calls.open(AT_FDCWD, name, flags, 0);
  if (followed < 0) return -1;
  struct stat again;
  if (fstat(followed, status) != 0 || !MayFollow(link, *status) || lstat(name, &again) != 0 ||
      again.st_dev != link.st_dev || again.st_ino != link.st_ino) {
    calls.close(followed);
    errno = EACCES;
    return -1;
  }
  return followed;
}

bool IsFolderOrAbove(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool KnowCurrentDirectory() {
  if (g_current_known) return true;
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return false;
  g_current_directory = buffer.data();
  g_current_known = true;
  return true;
}

// The name to give the system for a full path: the last part alone when the path names an entry
// of the current directory, which is the common case in a folder walk. The system then looks up
// one name instead of every folder from the root.
const char* SystemName(const char* full) {
  if (!g_current_known) return full;
  const std::string& current = g_current_directory;
  const std::size_t length = current == "/" ? 0 : current.size();
  if (std::strncmp(full, current.c_str(), length) != 0 || full[length] != '/') return full;
  const char* name = full + length + 1;
  if (*name == '\0' || std::strchr(name, '/') != nullptr) return full;
  return name;
}

// Joins name to the current directory unless it is absolute, and folds "//", "." and ".." by
// text. A trailing "/" is kept, so that "file/" still fails as a folder would.
bool ResolvePath(const char* name, std::string* full) {
  if (name == nullptr || *name == '\0') return false;
  std::string joined;
  if (name[0] != '/') {
    if (!KnowCurrentDirectory()) return false;
    joined = g_current_directory;
    joined += '/';
  }
  joined += name;

  std::string folded;
  std::size_t i = 0;
  while (i < joined.size()) {
    while (i < joined.size() && joined[i] == '/') ++i;
    const std::size_t start = i;
    while (i < joined.size() && joined[i] != '/') ++i;
    const std::size_t length = i - start;
    if (length == 0 || (length == 1 && joined[start] == '.')) continue;
    if (length == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      const std::size_t slash = folded.rfind('/');
      folded.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    folded += '/';
    folded.append(joined, start, length);
  }
  if (folded.empty()) {
    folded = "/";
  } else if (joined.back() == '/') {
    folded += '/';
  }
  *full = folded;
  return true;
}

DWORD AttributesOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (!S_ISREG(status.st_mode)) return FILE_ATTRIBUTE_DEVICE;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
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

DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

PosixFile* FileOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<PosixFile*>(handle);
}

void FillFindData(PosixListing* listing, WIN32_FIND_DATAA* data) {
  const char* name = listing->names.data() + listing->next_name;
  const std::size_t length = std::strlen(name);
  const unsigned char type = listing->types[listing->next_type];
  listing->next_name += length + 1;
  ++listing->next_type;

  std::memset(data, 0, sizeof *data);
  std::memcpy(data->cFileName, name, length < MAX_PATH ? length + 1 : MAX_PATH);
  data->cFileName[MAX_PATH - 1] = '\0';
  data->dwFileAttributes = type == DT_DIR   ? FILE_ATTRIBUTE_DIRECTORY
                           : type == DT_REG ? FILE_ATTRIBUTE_NORMAL
                                            : 0;
}

}  // namespace

FileSystemCalls& ActiveFileSystemCalls() { return SystemCalls(); }

void RestoreFileSystemCalls() { SystemCalls() = {SystemOpen, pread, pwrite, ftruncate, close}; }

void ForgetCurrentDirectory() {
  g_current_known = false;
  g_current_status_known = false;
  g_entered.clear();
}

int OpenListingCount() { return g_open_listings; }

HMODULE GetModuleHandleA(LPCSTR) {
  static int module_anchor;
  return reinterpret_cast<HMODULE>(&module_anchor);
}

void SetModuleFileNameForTesting(const char* path) { g_module_file_name = path != nullptr ? path : ""; }

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (size == 0) return 0;
  const std::string path = !g_module_file_name.empty() ? g_module_file_name : FindExecutable();
  if (path.empty()) {
    buffer[0] = '\0';
    return 0;
  }
  const DWORD kept = path.size() < size - 1 ? static_cast<DWORD>(path.size()) : size - 1;
  std::memcpy(buffer, path.data(), kept);
  buffer[kept] = '\0';
  return kept;
}

// Read with plain calls into a buffer of its own: the program asks before every whole load.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char text[8192];
  std::size_t held = 0;
  for (;;) {
    const ssize_t got = read(fd, text + held, sizeof text - 1 - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
    text[held] = '\0';
    // Both lines come first; the rest of the file is not needed.
    const char* line = std::strstr(text, "MemAvailable:");
    if (held == sizeof text - 1 || (line != nullptr && std::strchr(line, '\n') != nullptr)) break;
  }
  close(fd);
  text[held] = '\0';

  unsigned long long total = 0, available = 0;
  bool have_available = false;
  for (const char* line = text; *line != '\0';) {
    unsigned long long* value = nullptr;
    const char* number = nullptr;
    if (std::strncmp(line, "MemTotal:", 9) == 0) {
      value = &total;
      number = line + 9;
    } else if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      value = &available;
      number = line + 13;
      have_available = true;
    }
    if (value != nullptr) *value = std::strtoull(number, nullptr, 10) * 1024;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  if (!have_available) return FALSE;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->dwMemoryLoad = total > 0 ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  return TRUE;
}

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part) {
  std::string full;
  if (!ResolvePath(name, &full)) return 0;
  const DWORD answer = CopyOut(full, size, buffer);
  if (file_part != nullptr && answer < size) {
    const std::size_t slash = full.rfind('/');
    *file_part = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
  }
  return answer;
}

DWORD GetFileAttributesA(LPCSTR path) {
  g_last_regular.valid = false;
  struct stat status;
  if (path == nullptr || *path == '\0' || lstat(SystemName(path), &status) != 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  // A link answers for what it points to; whether it may be followed is asked when it is
  // opened or entered.
  if (S_ISLNK(status.st_mode)) {
    if (stat(SystemName(path), &status) != 0) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(status);
  }
  if (S_ISREG(status.st_mode)) {
    g_last_regular.path = path;
    g_last_regular.status = status;
    g_last_regular.valid = true;
  }
  return AttributesOf(status);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  std::string full;
  if (!ResolvePath(path, &full)) return FALSE;
  if (full.size() > 1 && full.back() == '/') full.pop_back();
  // A folder walk makes its folder current again before each entry. When it still is, the
  // question is only whether it can still be entered and still exists: asked of "." alone
  // rather than of every folder from the root.
  if (g_current_known && full == g_current_directory) {
    struct stat status;
    return stat(".", &status) == 0 && status.st_nlink > 0 ? TRUE : FALSE;
  }

  // Back up to a folder entered before: it must still be that folder.
  std::size_t kept = g_entered.size();
  while (kept > 0 && !IsFolderOrAbove(g_entered[kept - 1].path, full)) --kept;
  if (kept > 0 && g_entered[kept - 1].path == full) {
    const EnteredFolder& before = g_entered[kept - 1];
    struct stat status;
    if (chdir(full.c_str()) != 0) return FALSE;
    if (stat(".", &status) != 0 || status.st_dev != before.device ||
        status.st_ino != before.inode) {
      // Somewhere else now; it is not taken for the folder that was asked for.
      g_current_known = false;
      g_current_status_known = false;
      return FALSE;
    }
    g_entered.resize(kept);
    g_current_directory = full;
    g_current_known = true;
    g_current_status = status;
    g_current_status_known = true;
    return TRUE;
  }

  struct stat status;
  const int folder = OpenTrusted(SystemName(full.c_str()), O_PATH | O_CLOEXEC, &status);
  if (folder < 0) return FALSE;
  const bool entered = S_ISDIR(status.st_mode) && fchdir(folder) == 0;
  SystemCalls().close(folder);
  if (!entered) return FALSE;
  g_entered.resize(kept);
  g_entered.push_back({full, status.st_dev, status.st_ino});
  g_current_directory = full;
  g_current_known = true;
  g_current_status = status;
  g_current_status_known = true;
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  if (!KnowCurrentDirectory()) return 0;
  return CopyOut(g_current_directory, size, buffer);
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  // Only the patterns that match every entry are needed.
  if (pattern == nullptr || (std::strcmp(pattern, "*.*") != 0 && std::strcmp(pattern, "*") != 0)) {
    return INVALID_HANDLE_VALUE;
  }
  DIR* folder = opendir(".");
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  PosixListing* listing = new PosixListing{{}, {}, 0, 0};
  errno = 0;
  while (const struct dirent* entry = readdir(folder)) {
    const std::size_t length = std::strlen(entry->d_name);
    listing->names.insert(listing->names.end(), entry->d_name, entry->d_name + length + 1);
    listing->types.push_back(entry->d_type);
  }
  const bool complete = errno == 0;
  closedir(folder);
  if (!complete || listing->types.empty()) {
    delete listing;
    return INVALID_HANDLE_VALUE;
  }
  ++g_open_listings;
  FillFindData(listing, data);
  return listing;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  PosixListing* listing = static_cast<PosixListing*>(handle);
  if (listing == nullptr || listing->next_type >= listing->types.size()) return FALSE;
  FillFindData(listing, data);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<PosixListing*>(handle);
  --g_open_listings;
  return TRUE;
}

namespace {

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
HANDLE Opened(int fd, const struct stat& status, DWORD access, DWORD share, std::string name,
              const FileHold& hold) {
  PosixFile* file = new PosixFile{fd, status, 0, std::move(name), hold, false, false};
  if (WantsHold(access, share)) {
    file->held = true;
    // The state once the file is ours: whatever happened to it before the hold is seen. It is
    // still the same file (dev, ino) as status says.
    if (!TakeFile(fd) || fstat(fd, &file->status) != 0 || file->status.st_dev != status.st_dev ||
        file->status.st_ino != status.st_ino) {
      CloseHandle(file);
      return INVALID_HANDLE_VALUE;
    }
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

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void*, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (path == nullptr || *path == '\0' || disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  const bool query = access == 0;
  const bool folders_too = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;

  // The current folder, just entered: its state is the one taken when it was entered.
  if (query && folders_too && g_current_status_known && g_current_known &&
      path == g_current_directory) {
    return new PosixFile{-1, g_current_status, 0, ".", {}, false, false};
  }

  int open_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (query) {
    // Opens nothing: no device is started, no FIFO waited for.
    open_flags = O_PATH | O_CLOEXEC;
  } else {
    open_flags |= AccessFlags(access);
  }

  // The open that examines a file right after its attributes were asked takes their state
  // rather than asking again. Should the path have changed in between, the head read is of
  // another file than the state says; that is harmless, because a rewrite opens the file
  // again, compares that open's own state with this one and reads the image whole to check
  // its mark, and a folder, FIFO or device opened for reading (without blocking) fails the read.
  // The name was no link then; should it be one now, it is opened as any link is.
  const bool known = g_last_regular.valid && (open_flags & O_ACCMODE) == O_RDONLY && !query &&
                     g_last_regular.path == path;
  g_last_regular.valid = false;

  FileSystemCalls& calls = SystemCalls();
  const char* name = SystemName(path);
  SignalsForOpen signals(WantsHold(access, share));
  if (known) {
    const int fd = calls.open(AT_FDCWD, name, open_flags | O_NOFOLLOW, 0);
    if (fd >= 0) return new PosixFile{fd, g_last_regular.status, 0, {}, {}, false, false};
    if (errno != ELOOP) return INVALID_HANDLE_VALUE;
  }
  struct stat status;
  const int fd = OpenTrusted(name, open_flags, &status);
  if (fd < 0) {
    signals.Failed();
    return INVALID_HANDLE_VALUE;
  }
  if (known) return new PosixFile{fd, g_last_regular.status, 0, {}, {}, false, false};
  if (S_ISDIR(status.st_mode) && !folders_too) {
    calls.close(fd);
    signals.Failed();
    return INVALID_HANDLE_VALUE;
  }
  return Opened(fd, status, access, share, query ? std::string(name) : std::string(),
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
  return Opened(fd, status, access, share, std::string(), signals.hold);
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
  if (file == nullptr || AskedFor(file)) return FALSE;
  ssize_t put;
  do {
    put = SystemCalls().pwrite(file->fd, buffer, size, file->position);
  } while (put < 0 && errno == EINTR);
  if (put < 0) {
    g_last_error = errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    return FALSE;
  }
  file->position += put;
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
  if (file == nullptr) return FALSE;
  int result;
  do {
    result = SystemCalls().ftruncate(file->fd, file->position);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr) return FALSE;
  // The state seen when the file was opened: the callers ask right after the open.
  const struct stat& status = file->status;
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

DWORD GetFileType(HANDLE handle) {
  PosixFile* file = FileOf(handle);
  if (file == nullptr) return FILE_TYPE_UNKNOWN;
  const mode_t mode = file->status.st_mode;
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

BOOL DeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD in_size, void* out,
                     DWORD out_size, DWORD* returned, void*) {
  PosixFile* file = FileOf(handle);
  if (returned != nullptr) *returned = 0;
  if (file == nullptr || file->fd < 0) return FALSE;
  if (code == FSCTL_QUERY_ALLOCATED_RANGES) {
    if (in == nullptr || in_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER) || out == nullptr) {
      return FALSE;
    }
    const FILE_ALLOCATED_RANGE_BUFFER asked = *static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(in);
    auto* ranges = static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out);
    const std::size_t room = out_size / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
    const off_t end = static_cast<off_t>(asked.FileOffset.QuadPart + asked.Length.QuadPart);
    std::size_t count = 0;
    // A file with a block for every byte has no room for a hole: it is asked nothing.
    const bool dense = file->status.st_blocks * 512 >= file->status.st_size;
    if (dense && room > 0 && end > asked.FileOffset.QuadPart) {
      ranges[0] = asked;
      if (returned != nullptr) *returned = sizeof *ranges;
      return TRUE;
    }
    for (off_t at = static_cast<off_t>(asked.FileOffset.QuadPart); at < end;) {
      off_t data = lseek(file->fd, at, SEEK_DATA);
      off_t hole = data;
      if (data < 0 && errno == ENXIO) break;  // nothing but a hole from here on
      if (data < 0) {
        // Holes cannot be told here: all of it counts as data.
        data = at;
        hole = end;
      } else {
        hole = lseek(file->fd, data, SEEK_HOLE);
        if (hole < 0) hole = end;
      }
      if (data >= end) break;
      if (hole > end) hole = end;
      if (count == room) {
        // As Windows answers ERROR_MORE_DATA: the ranges that fit are given.
        if (returned != nullptr) *returned = static_cast<DWORD>(count * sizeof *ranges);
        return FALSE;
      }
      ranges[count].FileOffset.QuadPart = data;
      ranges[count].Length.QuadPart = hole - data;
      ++count;
      at = hole;
    }
    if (returned != nullptr) *returned = static_cast<DWORD>(count * sizeof *ranges);
    return TRUE;
  }
  if (code == FSCTL_SET_ZERO_DATA) {
    if (in == nullptr || in_size < sizeof(FILE_ZERO_DATA_INFORMATION)) return FALSE;
    const FILE_ZERO_DATA_INFORMATION zero = *static_cast<FILE_ZERO_DATA_INFORMATION*>(in);
    const off_t length = static_cast<off_t>(zero.BeyondFinalZero.QuadPart - zero.FileOffset.QuadPart);
    if (length <= 0) return TRUE;
    // The blocks in the range go back to the file system; what is left of a block reads as zeros.
    return fallocate(file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                     static_cast<off_t>(zero.FileOffset.QuadPart), length) == 0;
  }
  return FALSE;
}
