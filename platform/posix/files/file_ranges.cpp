// The data ranges of an open file: which parts of it hold data, and giving the blocks of a range
// back to the file system.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "open_file.h"
#include "platform_api.h"

using posix::FileOf;
using posix::MayChange;
using posix::PosixFile;
using posix::StatusOf;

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
