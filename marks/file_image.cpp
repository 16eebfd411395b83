#include "marks/file_image.h"

#include <cstdlib>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Reads and writes go in steps of 16 MiB: a DWORD count carries them, and a request for a held
// file (see WriteAt) is seen soon.
constexpr std::size_t kTransferStep = std::size_t{16} << 20;
// Files up to this size are loaded without asking how much memory is free.
constexpr std::uint64_t kSizeWorthAskingAbout = std::uint64_t{16} << 20;

std::uint64_t FileSize(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The same file, unchanged since it was examined: identity, size and modification time.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return SameIdentity(a, b) && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

bool Seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<std::int64_t>(offset);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool CutAt(HANDLE file, std::uint64_t length) {
  return Seek(file, length) && SetEndOfFile(file) != FALSE;
}

// How far a rewrite has come.
struct Shift {
  std::uint64_t total;    // bytes it writes in all
  std::uint64_t done;     // bytes written so far
  std::uint64_t changed;  // the file is changed below this offset, nowhere above it
};

// Writes the bytes at offset, in steps. A program that asks for the held file meanwhile waits
// until it is closed; the layer says so once, by a write that fails with ERROR_LOCK_VIOLATION
// and writes nothing. Moving the text forward (shift), the rewrite then goes on when less is
// left to write than is written, and stops otherwise, since undoing puts back only what was
// changed: either way that program waits the shorter time. Putting the original back (no
// shift) must go through, and simply writes again.
bool WriteAt(HANDLE file, std::uint64_t offset, const unsigned char* bytes, std::size_t count,
             Shift* shift = nullptr) {
  if (!Seek(file, offset)) return false;
  bool asked = false;
  while (count > 0) {
    const DWORD step = static_cast<DWORD>(count < kTransferStep ? count : kTransferStep);
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes, step, &written, nullptr) != FALSE;
    bytes += written;
    count -= written;
    offset += written;
    if (shift != nullptr) {
      shift->done += written;
      if (written > 0 && offset > shift->changed) shift->changed = offset;
    }
    if (ok && written > 0) continue;
    if (!ok && written == 0 && !asked && GetLastError() == ERROR_LOCK_VIOLATION) {
      asked = true;
      const bool go_on = shift == nullptr || shift->total - shift->done <= shift->done;
      if (go_on && Seek(file, offset)) continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool LoadFileHead(const char* path, bool type_first, FileHead* head) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too (its reads then fail): the open need not
  // ask what it opened before the read. The backup privilege it also stands for is never
  // enabled in this program's token, so it grants nothing more.
  HANDLE file = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool ok = !type_first || GetFileType(file) == FILE_TYPE_DISK;
  head->count = 0;
  while (ok && head->count < sizeof head->bytes) {
    DWORD got = 0;
    ok = ReadFile(file, head->bytes + head->count,
                  static_cast<DWORD>(sizeof head->bytes - head->count), &got, nullptr) != FALSE;
    if (got == 0) break;
    head->count += got;
  }
  head->mark = ok ? DetectBom(head->bytes, head->count) : nullptr;
  // The rewrite needs the file's identity; it also tells a device that could be read (one put
  // in place of a listed file just before the open) from the regular file that was listed.
  if (head->mark != nullptr) {
    ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &head->identity) &&
         (head->identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  CloseHandle(file);
  return ok;
}

namespace {

bool AppendRange(DataRangeList* ranges, std::size_t* capacity, DataRange range) {
  if (ranges->count == *capacity) {
    const std::size_t grown = *capacity == 0 ? 16 : *capacity * 2;
    void* items = std::realloc(ranges->items, grown * sizeof(DataRange));
    if (items == nullptr) return false;
    ranges->items = static_cast<DataRange*>(items);
    *capacity = grown;
  }
  ranges->items[ranges->count++] = range;
  return true;
}

// Where the file holds data. A file the system cannot tell holes in is one range, whole; so
// is one whose ranges the memory cannot list. Null items when not even that can be had.
DataRangeList ListDataRanges(HANDLE file, std::uint64_t size) {
  DataRangeList ranges = {nullptr, 0};
  std::size_t capacity = 0;
  FILE_ALLOCATED_RANGE_BUFFER asked;
  asked.FileOffset.QuadPart = 0;
  asked.Length.QuadPart = static_cast<std::int64_t>(size);
  FILE_ALLOCATED_RANGE_BUFFER found[64];
  bool known = true;
  while (known && asked.Length.QuadPart > 0) {
    DWORD returned = 0;
    const BOOL all = DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked,
                                     found, sizeof found, &returned, nullptr);
    const std::size_t count = returned / sizeof found[0];
    known = all || count > 0;
    for (std::size_t i = 0; known && i < count; ++i) {
      known = AppendRange(
          &ranges, &capacity,
          {static_cast<std::uint64_t>(found[i].FileOffset.QuadPart),
           static_cast<std::uint64_t>(found[i].FileOffset.QuadPart + found[i].Length.QuadPart)});
    }
    if (all) break;
    // More ranges follow the last one given.
    const std::uint64_t next = ranges.count > 0 ? ranges.items[ranges.count - 1].end : size;
    asked.FileOffset.QuadPart = static_cast<std::int64_t>(next);
    asked.Length.QuadPart = static_cast<std::int64_t>(size - next);
  }
  if (!known) {
    ranges.count = 0;
    if (!AppendRange(&ranges, &capacity, {0, size})) {
      std::free(ranges.items);
      ranges.items = nullptr;
    }
  }
  return ranges;
}

std::uint64_t DataBytes(const DataRangeList& ranges) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < ranges.count; ++i)
    total += ranges.items[i].end - ranges.items[i].begin;
  return total;
}

// Reads in the rewrite's steps, so that a request for the file is seen soon; *asked_for tells
// that a read failed because another program asked for the file.
bool ReadAt(HANDLE file, std::uint64_t offset, unsigned char* bytes, std::size_t count,
            std::size_t* got_total, bool* asked_for) {
  if (!Seek(file, offset)) return false;
  *got_total = 0;
  while (count > 0) {
    const DWORD step = static_cast<DWORD>(count < kTransferStep ? count : kTransferStep);
    DWORD got = 0;
    if (!ReadFile(file, bytes, step, &got, nullptr)) {
      *asked_for = GetLastError() == ERROR_LOCK_VIOLATION;
      return false;
    }
    if (got == 0) break;
    bytes += got;
    count -= got;
    *got_total += got;
  }
  return true;
}

const unsigned char kZeros[4] = {0, 0, 0, 0};

// The bytes before each range that a shift by skip overwrote, below changed, put back as
// zeros: the hole before the range is given back whole where the system can, else those bytes
// are written.
bool RefillHoles(HANDLE file, const DataRangeList& ranges, std::size_t skip,
                 std::uint64_t changed) {
  bool ok = true;
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < ranges.count; ++i) {
    const DataRange& range = ranges.items[i];
    const std::uint64_t from =
        range.begin - previous_end > skip ? range.begin - skip : previous_end;
    if (range.begin > previous_end && from < changed) {
      FILE_ZERO_DATA_INFORMATION zero;
      zero.FileOffset.QuadPart = static_cast<std::int64_t>(previous_end);
      zero.BeyondFinalZero.QuadPart = static_cast<std::int64_t>(range.begin);
      DWORD returned = 0;
      if (!DeviceIoControl(file, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned,
                           nullptr)) {
        ok = WriteAt(file, from, kZeros, static_cast<std::size_t>(range.begin - from)) && ok;
      }
    }
    previous_end = range.end;
  }
  return ok;
}

// Puts back the original below changed: the ranges of data as they were, the holes as holes.
void Unshift(HANDLE file, const unsigned char* image, const DataRangeList& ranges, std::size_t skip,
             std::uint64_t changed) {
  for (std::size_t i = 0; i < ranges.count && ranges.items[i].begin < changed; ++i) {
    const DataRange& range = ranges.items[i];
    const std::uint64_t end = range.end < changed ? range.end : changed;
    WriteAt(file, range.begin, image + range.begin, static_cast<std::size_t>(end - range.begin));
  }
  RefillHoles(file, ranges, skip, changed);
}

}  // namespace

unsigned char* LoadWholeFile(HANDLE file, std::uint64_t size, const DataRangeList& ranges,
                             std::size_t* count, bool* asked_for) {
  *asked_for = false;
  // A file that the memory cannot hold is refused before it is read, rather than brought in
  // until the system runs out. A small one is simply asked of the heap, which refuses it when
  // it must: asking the system about its memory would cost more than the load. Holes take no
  // memory: the image's pages there are never touched.
  if (size > SIZE_MAX) return nullptr;
  const std::uint64_t data = DataBytes(ranges);
  if (data > kSizeWorthAskingAbout) {
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory) && data > memory.ullAvailPhys) return nullptr;
  }
  const std::size_t wanted = static_cast<std::size_t>(size);
  unsigned char* image = static_cast<unsigned char*>(std::calloc(wanted > 0 ? wanted : 1, 1));
  if (image == nullptr) return nullptr;

  std::size_t held = 0;
  for (std::size_t i = 0; i < ranges.count; ++i) {
    const DataRange& range = ranges.items[i];
    std::size_t got = 0;
    const std::size_t length = static_cast<std::size_t>(range.end - range.begin);
    if (!ReadAt(file, range.begin, image + range.begin, length, &got, asked_for)) {
      std::free(image);
      return nullptr;
    }
    held = static_cast<std::size_t>(range.begin) + got;
    if (got < length) break;  // the file ends early
  }
  // It ends in a hole.
  if (ranges.count == 0 || ranges.items[ranges.count - 1].end < size) held = wanted;
  *count = held;
  return image;
}

bool SaveWholeFile(HANDLE file, const unsigned char* image, std::size_t count, std::size_t skip,
                   const DataRangeList& ranges) {
  // Each range of data moves skip bytes towards the start, in the order of the file, so that a
  // failure leaves everything after it as it was; the bytes it leaves behind at the end of a
  // range, where a hole follows, become zeros. The holes themselves are not touched.
  Shift shift = {count - skip, 0, 0};
  bool ok = true;
  for (std::size_t i = 0; ok && i < ranges.count; ++i) {
    const DataRange& range = ranges.items[i];
    const std::uint64_t from = range.begin > skip ? range.begin : skip;
    if (range.end <= from) continue;
    ok = WriteAt(file, from - skip, image + from, static_cast<std::size_t>(range.end - from),
                 &shift);
    if (ok && range.end < count) {
      const std::uint64_t left = range.end - skip > range.begin ? range.end - skip : range.begin;
      ok = WriteAt(file, left, kZeros, static_cast<std::size_t>(range.end - left), &shift);
    }
  }
  if (ok && CutAt(file, count - skip)) return true;

  // The original goes back as far as the rewrite had come, and the file keeps its length.
  Unshift(file, image, ranges, skip, ok ? count : shift.changed);
  CutAt(file, count);
  return false;
}

namespace {

// Opens the file at path for the rewrite, held for the program alone, provided that it is still
// the regular file examined: the path is first only queried, which opens nothing (no FIFO, no
// device), and the very file found is then opened. Answers INVALID_HANDLE_VALUE otherwise, or
// when another program has it open.
HANDLE OpenForRewrite(const char* path, const BY_HANDLE_FILE_INFORMATION& examined) {
  HANDLE query = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (query == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION found;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (GetFileType(query) == FILE_TYPE_DISK && GetFileInformationByHandle(query, &found) &&
      (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && SameIdentity(found, examined)) {
    file = ReOpenFile(query, GENERIC_READ | GENERIC_WRITE, 0, 0);
  }
  CloseHandle(query);
  return file;
}

}  // namespace

RemoveOutcome RemoveMark(const char* path, const FileHead& head, const BomSignature& mark) {
  HANDLE file = OpenForRewrite(path, head.identity);
  if (file == INVALID_HANDLE_VALUE) return RemoveOutcome::kSaveFailed;

  // Read-only, hidden and system files are not rewritten: the platform's own rewriting open
  // refuses them, and so do we where the open alone would not.
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(file, &now) || (now.dwFileAttributes & kKept) != 0 ||
      !SameFile(now, head.identity)) {
    CloseHandle(file);
    return RemoveOutcome::kSaveFailed;
  }

  const std::uint64_t size = FileSize(now);
  const DataRangeList ranges = ListDataRanges(file, size);
  std::size_t count = 0;
  bool asked_for = false;
  unsigned char* image =
      ranges.items != nullptr ? LoadWholeFile(file, size, ranges, &count, &asked_for) : nullptr;
  if (image == nullptr) {
    std::free(ranges.items);
    CloseHandle(file);
    // Another program asked for the file before anything was written: it is left to that one.
    return asked_for ? RemoveOutcome::kSaveFailed : RemoveOutcome::kLoadFailed;
  }
  if (count != size || DetectBom(image, count) != &mark) {
    std::free(image);
    std::free(ranges.items);
    CloseHandle(file);
    return RemoveOutcome::kSaveFailed;
  }

  bool saved = SaveWholeFile(file, image, count, mark.signature_length, ranges);
  if (!CloseHandle(file) && saved) {
    // An error reported only by the close may mean the rewrite never reached the disk whole:
    // the original goes back.
    saved = false;
    HANDLE again = OpenForRewrite(path, head.identity);
    if (again != INVALID_HANDLE_VALUE) {
      Unshift(again, image, ranges, mark.signature_length, count);
      CutAt(again, count);
      CloseHandle(again);
    }
  }
  std::free(image);
  std::free(ranges.items);
  return saved ? RemoveOutcome::kRemoved : RemoveOutcome::kSaveFailed;
}
