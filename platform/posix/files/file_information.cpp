// What an open file is: its identity, size, times and attributes, and its type.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "open_file.h"
#include "paths.h"
#include "platform_api.h"

using posix::AttributesOf;
using posix::FileOf;
using posix::PosixFile;
using posix::StatusOf;

namespace {

// 100 ns ticks since 1601-01-01, the Windows epoch, 11644473600 s before the POSIX one.
FILETIME FileTimeOf(const struct timespec& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.tv_sec) + 11644473600u) * 10000000u +
                              static_cast<std::uint64_t>(time.tv_nsec) / 100u;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

// The birth time, asked of the system where the state came from elsewhere (a link followed, a
// folder entered again): the descriptor, or for the current folder (no descriptor) the folder
// itself.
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

}  // namespace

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
