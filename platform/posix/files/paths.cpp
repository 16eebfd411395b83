// Paths and the current directory on POSIX systems: full paths folded by text, the attributes
// of what a path names, and the current directory, entered only through folders and links that
// may be trusted, and remembered so that a folder walk asks the system little.

#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "current_folder.h"
#include "link_resolution.h"
#include "platform_api.h"
#include "system_calls.h"

using posix::CurrentFolder;
using posix::EnteredFolder;
using posix::OpenThroughLink;
using posix::ProcessFolder;
using posix::SystemCalls;

namespace {

bool IsFolderOrAbove(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool KnowCurrentDirectory() {
  CurrentFolder& current = ProcessFolder();
  if (current.known) return true;
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return false;
  current.path = buffer.data();
  current.known = true;
  return true;
}

}  // namespace

namespace posix {

// Opens name, following a final link only as OpenThroughLink allows; *status gets the state of
// what was opened. -1 with errno EACCES for a link that may not be followed.
bool StatDescriptor(int fd, struct stat* status, struct timespec* birth) {
  struct statx found;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
            &found) != 0) {
    *birth = {};
    return fstat(fd, status) == 0;
  }
  *status = {};
  status->st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
  status->st_ino = found.stx_ino;
  status->st_mode = found.stx_mode;
  status->st_nlink = found.stx_nlink;
  status->st_uid = found.stx_uid;
  status->st_gid = found.stx_gid;
  status->st_rdev = makedev(found.stx_rdev_major, found.stx_rdev_minor);
  status->st_size = static_cast<off_t>(found.stx_size);
  status->st_blksize = static_cast<blksize_t>(found.stx_blksize);
  status->st_blocks = static_cast<blkcnt_t>(found.stx_blocks);
  status->st_atim = {found.stx_atime.tv_sec, found.stx_atime.tv_nsec};
  status->st_mtim = {found.stx_mtime.tv_sec, found.stx_mtime.tv_nsec};
  status->st_ctim = {found.stx_ctime.tv_sec, found.stx_ctime.tv_nsec};
  *birth = {};
  if ((found.stx_mask & STATX_BTIME) != 0) {
    *birth = {found.stx_btime.tv_sec, static_cast<long>(found.stx_btime.tv_nsec)};
  }
  return true;
}

int OpenTrusted(const char* name, int flags, struct stat* status, bool* status_taken,
                struct timespec* birth) {
  FileSystemCalls& calls = SystemCalls();
  if (status_taken != nullptr) *status_taken = false;
  struct timespec unasked;
  if (birth == nullptr) birth = &unasked;
  birth->tv_nsec = kBirthUnknown;
  const int direct = calls.open(AT_FDCWD, name, flags | O_NOFOLLOW, 0);
  if (direct >= 0) {
    // Only a query opens a link itself (O_PATH with O_NOFOLLOW); any other open of one fails
    // with ELOOP. So what opened here is no link, and a caller that can do without its state
    // is spared the question.
    if (status_taken != nullptr && (flags & O_PATH) == 0) return direct;
    if (!StatDescriptor(direct, status, birth)) {
      calls.close(direct);
      return -1;
    }
    if (!S_ISLNK(status->st_mode)) {
      if (status_taken != nullptr) *status_taken = true;
      return direct;
    }
    // O_PATH with O_NOFOLLOW opens the link itself.
    calls.close(direct);
  } else {
    // Anything but a link: a link met with O_NOFOLLOW fails with ELOOP, or with ENOTDIR when
    // a folder is asked for.
    struct stat link;
    if ((errno != ELOOP && !(errno == ENOTDIR && (flags & O_DIRECTORY) != 0)) ||
        lstat(name, &link) != 0 || !S_ISLNK(link.st_mode)) {
      return -1;
    }
  }
  // A walk lists the folder whose entries it opens: while a listing is open, name is an entry
  // the walk met, not a path the user gave.
  const bool in_walk = OpenListingCount() > 0;
  const int followed = OpenThroughLink(name, flags, in_walk, status);
  if (followed >= 0 && status_taken != nullptr) *status_taken = true;
  return followed;
}

// The name to give the system for a full path: the last part alone when the path names an entry
// of the current directory, which is the common case in a folder walk. The system then looks up
// one name instead of every folder from the root.
const char* RelativeToCurrentFolder(const char* full) {
  if (!ProcessFolder().known) return full;
  const std::string& current = ProcessFolder().path;
  const std::size_t length = current == "/" ? 0 : current.size();
  if (std::strncmp(full, current.c_str(), length) != 0 || full[length] != '/') return full;
  const char* name = full + length + 1;
  if (*name == '\0' || std::strchr(name, '/') != nullptr) return full;
  return name;
}

DWORD AttributesOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (!S_ISREG(status.st_mode)) return FILE_ATTRIBUTE_DEVICE;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

}  // namespace posix

using posix::AttributesOf;
using posix::OpenTrusted;
using posix::RelativeToCurrentFolder;

namespace {

// Joins name to the current directory unless it is absolute, and folds "//", "." and ".." by
// text. A trailing "/" is kept, so that "file/" still fails as a folder would.
bool ResolvePath(const char* name, std::string* full) {
  if (name == nullptr || *name == '\0') return false;
  std::string joined;
  if (name[0] != '/') {
    if (!KnowCurrentDirectory()) return false;
    joined = ProcessFolder().path;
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

DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace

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
  struct stat status;
  if (path == nullptr || *path == '\0' || lstat(RelativeToCurrentFolder(path), &status) != 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  // A link answers for what it points to; whether it may be followed is asked when it is
  // opened or entered.
  if (S_ISLNK(status.st_mode) && stat(RelativeToCurrentFolder(path), &status) != 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(status);
}

namespace {

// The current folder is now full, entered on the way through the first kept of the folders
// entered before, with the state status (and birth) it had when it was entered.
void Became(const std::string& full, std::size_t kept, const struct stat& status,
            const struct timespec& birth) {
  CurrentFolder& current = ProcessFolder();
  current.entered.resize(kept);
  if (kept == 0 || current.entered.back().path != full) {
    current.entered.push_back({full, status.st_dev, status.st_ino});
  }
  current.path = full;
  current.known = true;
  current.status = status;
  current.birth = birth;
  current.status_known = true;
}

// Back up to a folder entered before (the kept-th): it must still be that folder.
BOOL EnterAgain(const std::string& full, std::size_t kept) {
  CurrentFolder& current = ProcessFolder();
  const EnteredFolder before = current.entered[kept - 1];
  struct stat status;
  posix::DropUnlisted();
  if (chdir(full.c_str()) != 0) return FALSE;
  if (stat(".", &status) != 0 || status.st_dev != before.device || status.st_ino != before.inode) {
    // Somewhere else now; it is not taken for the folder that was asked for.
    current.known = false;
    current.status_known = false;
    return FALSE;
  }
  Became(full, kept, status, {0, posix::kBirthUnknown});
  return TRUE;
}

}  // namespace

BOOL SetCurrentDirectoryA(LPCSTR path) {
  std::string full;
  if (!ResolvePath(path, &full)) return FALSE;
  if (full.size() > 1 && full.back() == '/') full.pop_back();
  CurrentFolder& current = ProcessFolder();
  // A folder walk makes its folder current again before each entry. When it still is, the
  // question is only whether it can still be entered and still exists: asked of "." alone
  // rather than of every folder from the root.
  if (current.known && full == current.path) {
    struct stat status;
    return stat(".", &status) == 0 && status.st_nlink > 0 ? TRUE : FALSE;
  }

  std::size_t kept = current.entered.size();
  while (kept > 0 && !IsFolderOrAbove(current.entered[kept - 1].path, full)) --kept;
  if (kept > 0 && current.entered[kept - 1].path == full) return EnterAgain(full, kept);

  // Opened for reading, the folder is held for the listing that follows its entry; one that may
  // be entered but not read (execute permission alone) is opened only to be entered.
  struct stat status;
  struct timespec birth;
  posix::DropUnlisted();
  const char* name = RelativeToCurrentFolder(full.c_str());
  int folder = OpenTrusted(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, &status, nullptr, &birth);
  const bool readable = folder >= 0;
  if (!readable && errno == EACCES) {
    folder = OpenTrusted(name, O_PATH | O_CLOEXEC, &status, nullptr, &birth);
  }
  if (folder < 0) return FALSE;
  const bool entered = S_ISDIR(status.st_mode) && fchdir(folder) == 0;
  if (!entered || !readable) SystemCalls().close(folder);
  if (!entered) return FALSE;
  Became(full, kept, status, birth);
  if (readable) current.unlisted = folder;
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  if (!KnowCurrentDirectory()) return 0;
  return CopyOut(ProcessFolder().path, size, buffer);
}
