#include "marks/file_image.h"

#include <cstdlib>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Reads and writes go in steps that a DWORD count can carry.
constexpr std::size_t kTransferStep = std::size_t{1} << 30;
// Files up to this size are loaded without asking how much memory is free.
constexpr std::uint64_t kSizeWorthAskingAbout = std::uint64_t{16} << 20;

std::uint64_t FileSize(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// The same file, unchanged since it was examined: identity, size and modification time.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
         a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

bool Seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<std::int64_t>(offset);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool WriteAt(HANDLE file, std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
  if (!Seek(file, offset)) return false;
  while (count > 0) {
    const DWORD step = static_cast<DWORD>(count < kTransferStep ? count : kTransferStep);
    DWORD written = 0;
    if (!WriteFile(file, bytes, step, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

bool CutAt(HANDLE file, std::uint64_t length) {
  return Seek(file, length) && SetEndOfFile(file) != FALSE;
}

}  // namespace

bool LoadFileHead(const char* path, FileHead* head) {
  HANDLE file = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool ok = GetFileType(file) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(file, &head->identity) &&
            (head->identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  head->count = 0;
  while (ok && head->count < sizeof head->bytes) {
    DWORD got = 0;
    ok = ReadFile(file, head->bytes + head->count,
                  static_cast<DWORD>(sizeof head->bytes - head->count), &got, nullptr) != FALSE;
    if (got == 0) break;
    head->count += got;
  }
  CloseHandle(file);
  return ok;
}

unsigned char* LoadWholeFile(HANDLE file, std::uint64_t size, std::size_t* count) {
  // A file that the memory cannot hold is refused before it is read, rather than brought in
  // until the system runs out. A small one is simply asked of the heap, which refuses it when
  // it must: asking the system about its memory would cost more than the load.
  if (size > SIZE_MAX) return nullptr;
  if (size > kSizeWorthAskingAbout) {
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory) && size > memory.ullAvailPhys) return nullptr;
  }
  const std::size_t wanted = static_cast<std::size_t>(size);
  unsigned char* image = static_cast<unsigned char*>(std::malloc(wanted > 0 ? wanted : 1));
  if (image == nullptr) return nullptr;

  std::size_t held = 0;
  bool ok = Seek(file, 0);
  while (ok && held < wanted) {
    const std::size_t left = wanted - held;
    const DWORD step = static_cast<DWORD>(left < kTransferStep ? left : kTransferStep);
    DWORD got = 0;
    ok = ReadFile(file, image + held, step, &got, nullptr) != FALSE;
    if (got == 0) break;
    held += got;
  }
  if (!ok) {
    std::free(image);
    return nullptr;
  }
  *count = held;
  return image;
}

bool SaveWholeFile(HANDLE file, const unsigned char* image, std::size_t count, std::size_t skip) {
  const std::size_t kept = count - skip;
  if (WriteAt(file, 0, image + skip, kept) && CutAt(file, kept)) return true;
  WriteAt(file, 0, image, count);
  CutAt(file, count);
  return false;
}

RemoveOutcome RemoveMark(const char* path, const FileHead& head, const BomSignature& mark) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  std::size_t count = 0;
  unsigned char* image = LoadWholeFile(file, size, &count);
  if (image == nullptr) {
    CloseHandle(file);
    return RemoveOutcome::kLoadFailed;
  }
  if (count != size || DetectBom(image, count) != &mark) {
    std::free(image);
    CloseHandle(file);
    return RemoveOutcome::kSaveFailed;
  }

  bool saved = SaveWholeFile(file, image, count, mark.signature_length);
  if (!CloseHandle(file) && saved) {
    // An error reported only by the close may mean the rewrite never reached the disk whole:
    // the original goes back.
    saved = false;
    HANDLE again = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again != INVALID_HANDLE_VALUE) {
      WriteAt(again, 0, image, count);
      CutAt(again, count);
      CloseHandle(again);
    }
  }
  std::free(image);
  return saved ? RemoveOutcome::kRemoved : RemoveOutcome::kSaveFailed;
}
