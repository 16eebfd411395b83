#include "marks/examination.h"

#include <cstdlib>
#include <cstring>

#include "marks/rewrite.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

}  // namespace

bool LoadFileHead(const char* path, FileHead* head) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too (its reads then fail): the open need not
  // ask what it opened before the read. The backup privilege it also stands for is never
  // enabled in this program's token, so it grants nothing more.
  HANDLE file = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  head->disk_file = true;
  if (file == INVALID_HANDLE_VALUE) return false;

  head->disk_file = GetFileType(file) == FILE_TYPE_DISK;
  bool ok = head->disk_file;
  head->count = 0;
  while (ok && head->count < sizeof head->bytes) {
    DWORD got = 0;
    ok = ReadFile(file, head->bytes + head->count,
                  static_cast<DWORD>(sizeof head->bytes - head->count), &got, nullptr) != FALSE;
    if (got == 0) break;
    head->count += got;
  }
  head->mark = ok ? DetectBom(head->bytes, head->count) : nullptr;
  // The rewrite needs the file's identity; it also tells a folder from a regular file.
  if (head->mark != nullptr) {
    ok = GetFileInformationByHandle(file, &head->identity) &&
         (head->identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         ReadIdentity(file, &head->once);
  }
  CloseHandle(file);
  return ok;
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

// Reads the first step of the held file into the buffer: as many bytes as the shift moves at a
// time, or the whole file when it is smaller. False when a read fails; *asked_for then tells
// whether another program asked for the file.
bool ReadFirstStep(HANDLE file, std::uint64_t size, unsigned char* buffer, std::size_t* count,
                   bool* asked_for) {
  const std::size_t wanted = size < kShiftStep ? static_cast<std::size_t>(size) : kShiftStep;
  *count = 0;
  while (*count < wanted) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + *count, static_cast<DWORD>(wanted - *count), &got, nullptr)) {
      *asked_for = GetLastError() == ERROR_LOCK_VIOLATION;
      return false;
    }
    if (got == 0) break;
    *count += got;
  }
  return true;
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
  DataRangeList ranges = ListDataRanges(file, size);
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kShiftStep));
  if (ranges.items == nullptr || buffer == nullptr) {
    std::free(buffer);
    std::free(ranges.items);
    CloseHandle(file);
    return RemoveOutcome::kLoadFailed;
  }
  // It still begins with the mark, now that it is held; the shift's first step is read with it.
  std::size_t count = 0;
  bool asked_for = false;
  RemoveOutcome outcome = RemoveOutcome::kRemoved;
  if (!ReadFirstStep(file, size, buffer, &count, &asked_for)) {
    // Another program asked for the file before anything was written: it is left to that one.
    outcome = asked_for ? RemoveOutcome::kSaveFailed : RemoveOutcome::kLoadFailed;
  } else if (count != (size < kShiftStep ? size : kShiftStep) ||
             DetectBom(buffer, count) != &mark) {
    outcome = RemoveOutcome::kSaveFailed;
  }
  if (outcome != RemoveOutcome::kRemoved) {
    std::free(buffer);
    std::free(ranges.items);
    CloseHandle(file);
    return outcome;
  }

  unsigned char start[4];
  std::memcpy(start, buffer, mark.signature_length);
  Shift shift = {file, size, start, mark.signature_length, &ranges, buffer, count};
  shift.started = GetTickCount64();
  bool saved = ShiftForward(&shift);
  if (!saved) ShiftBack(&shift);
  if (!CloseHandle(file) && saved) {
    // An error reported only by the close may mean the rewrite never reached the disk whole:
    // the original goes back.
    saved = false;
    HANDLE again = OpenForRewrite(path, head.identity);
    if (again != INVALID_HANDLE_VALUE) {
      shift.file = again;
      ShiftBack(&shift);
      CloseHandle(again);
    }
  }
  std::free(buffer);
  std::free(ranges.items);
  if (saved) return RemoveOutcome::kRemoved;
  // Left to another program as it was at that instant.
  if (shift.let_go) return RemoveOutcome::kSaveFailed;
  // A read that failed is told as before the shift, when the whole file was read first.
  return shift.read_failed ? RemoveOutcome::kLoadFailed : RemoveOutcome::kSaveFailed;
}
