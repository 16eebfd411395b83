// Private-profile (INI) files on Windows: the program's own GetPrivateProfileStringA and
// WritePrivateProfileStringA (platform_api.h gives the system's names to them), over the format
// code of platform/profile/ that the POSIX layer uses too, whose sources give the format. What
// this file adds is the system's part:
// - Only a disk file is read (FILE_TYPE_DISK, not a folder): a device, pipe or folder reads as
//   missing and is never replaced.
// - The writer writes the changed copy into a new file beside the file (the one a link leads
//   to), flushes it and moves it over the file in one step, so that a kill or a full disk
//   leaves either the old file or the new one; when any step fails the new file is deleted and
//   the old one is as it was. A kill while the copy is written leaves the copy, under a name of
//   its own beside the file, which no later call reads or takes for its own.

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "profile/profile_read.h"
#include "profile/profile_write.h"

namespace {

enum class OpenResult { kOpened, kMissing, kRefused };

// Opens the file with the access and sharing given when it is a disk file.
OpenResult OpenProfile(const char* path, DWORD access, DWORD sharing, HANDLE* file,
                       BY_HANDLE_FILE_INFORMATION* info) {
  *file =
      CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (*file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OpenResult::kMissing
                                                                          : OpenResult::kRefused;
  }
  if (GetFileType(*file) == FILE_TYPE_DISK && GetFileInformationByHandle(*file, info) &&
      (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return OpenResult::kOpened;
  }
  CloseHandle(*file);
  *file = INVALID_HANDLE_VALUE;
  SetLastError(ERROR_ACCESS_DENIED);
  return OpenResult::kRefused;
}

FileOffset SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<FileOffset>((static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) |
                                 info.nFileSizeLow);
}

// The file open for reading, read at offsets whatever its file pointer says.
class HandleSource : public ProfileSource {
 public:
  explicit HandleSource(HANDLE file) : file_(file) {}

 protected:
  StepResult ReadSome(char* buffer, std::size_t size, FileOffset offset) override {
    const ULONGLONG at = static_cast<ULONGLONG>(offset);
    OVERLAPPED overlapped = {};
    overlapped.Offset = static_cast<DWORD>(at);
    overlapped.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kMaxStep));
    DWORD got = 0;
    if (!ReadFile(file_, buffer, want, &got, &overlapped) || got == 0) return kFailed;
    return static_cast<StepResult>(got);
  }

 private:
  static constexpr std::size_t kMaxStep = 1u << 30;
  HANDLE file_;
};

// The new file, written from its start on.
class HandleSink : public ProfileSink {
 public:
  explicit HandleSink(HANDLE file) : file_(file) {}

 protected:
  StepResult WriteSome(const char* bytes, std::size_t size) override {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kMaxStep));
    DWORD put = 0;
    if (!WriteFile(file_, bytes, want, &put, nullptr) || put == 0) return kFailed;
    return static_cast<StepResult>(put);
  }

 private:
  static constexpr std::size_t kMaxStep = 1u << 30;
  HANDLE file_;
};

// True when the file still is as it was when it was read: a change meanwhile would make the
// copy a mix of two versions.
bool Unchanged(HANDLE file, const BY_HANDLE_FILE_INFORMATION& before) {
  BY_HANDLE_FILE_INFORMATION now;
  return GetFileInformationByHandle(file, &now) && now.nFileSizeHigh == before.nFileSizeHigh &&
         now.nFileSizeLow == before.nFileSizeLow &&
         now.ftLastWriteTime.dwLowDateTime == before.ftLastWriteTime.dwLowDateTime &&
         now.ftLastWriteTime.dwHighDateTime == before.ftLastWriteTime.dwHighDateTime;
}

// The length of the path's folder part: up to and including its last separator (or the ':' of
// a drive). The path is read character by character, so that the second byte of a double-byte
// character is never taken for a separator.
std::size_t FolderLength(const char* path) {
  std::size_t length = 0;
  for (std::size_t i = 0; path[i] != '\0';) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
    ++i;
  }
  return length;
}

// Where the new copy goes and what it replaces: the file that the open file is, named as the
// system names it when a link led there, so that the link stays a link (as it did with the
// system's writer, which writes into the file). The system's name comes as "\\?\X:\..." or
// "\\?\UNC\server\...", which the narrow calls take as "X:\..." and "\\server\...". Where
// it cannot name the file within the path limit, the file is replaced under the name given.
void FinalPathOf(HANDLE file, const char* path, char* target) {
  constexpr char kLocal[] = "\\\\?\\";
  constexpr char kShare[] = "\\\\?\\UNC\\";
  char named[kPathBufferSize + 8];
  const DWORD length = GetFinalPathNameByHandleA(file, named, sizeof named, FILE_NAME_NORMALIZED);
  const char* rest = nullptr;
  const char* prefix = "";
  if (length > 0 && length < sizeof named) {
    if (std::strncmp(named, kShare, sizeof kShare - 1) == 0) {
      rest = named + sizeof kShare - 1;
      prefix = "\\\\";
    } else if (std::strncmp(named, kLocal, sizeof kLocal - 1) == 0) {
      rest = named + sizeof kLocal - 1;
    }
  }
  if (rest == nullptr || std::strlen(prefix) + std::strlen(rest) > kPathLimit - 1) {
    rest = path;
    prefix = "";
  }
  std::strcpy(target, prefix);
  std::strcat(target, rest);
}

// A new file beside the target is named "~vm", five hex digits and ".tmp": twelve characters,
// as many as "_setting.ini", so that its path fits wherever the settings file's does. A name
// taken already (another writer's, or one that a kill left behind) is passed over.
constexpr char kTemporaryPattern[] = "~vm%05lx.tmp";
constexpr std::size_t kTemporaryNameLength = 12;
constexpr int kNameAttempts = 256;

// Creates the new file beside the target; its path goes to name (kPathBufferSize characters).
HANDLE CreateTemporary(const char* target, DWORD attributes, char* name) {
  const std::size_t folder = FolderLength(target);
  if (folder + kTemporaryNameLength > kPathLimit - 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(name, target, folder);
  static DWORD counter = 0;
  const DWORD seed = GetCurrentProcessId() * 2654435761u + static_cast<DWORD>(GetTickCount64());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    wsprintfA(name + folder, kTemporaryPattern,
              static_cast<unsigned long>((seed + ++counter) & 0xFFFFF));
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// Writes the changed copy into a new file beside the target and flushes it to the disk; its
// path goes to temporary (kPathBufferSize characters). An existing file (existing given) keeps
// its hidden, system and archive attributes. False, with no new file left, when the copy cannot
// be made whole or the file changed meanwhile.
bool WriteCopyBeside(const char* target, HANDLE in, const BY_HANDLE_FILE_INFORMATION* existing,
                     const ProfileEdit& edit, char* temporary) {
  constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD kept = existing != nullptr ? existing->dwFileAttributes & kCopiedAttributes : 0;
  HANDLE out = CreateTemporary(target, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, temporary);
  if (out == INVALID_HANDLE_VALUE) return false;
  HandleSource source(in);
  HandleSink sink(out);
  bool written = WriteProfileEdit(existing != nullptr ? &source : nullptr,
                                  existing != nullptr ? SizeOf(*existing) : 0, edit, &sink) &&
                 (existing == nullptr || Unchanged(in, *existing)) && FlushFileBuffers(out);
  const DWORD error = GetLastError();
  written = CloseHandle(out) && written;
  if (written) return true;
  DeleteFileA(temporary);
  SetLastError(error);
  return false;
}

}  // namespace

// A null section or key would ask for a list of names, which the program never does; it reads
// as a missing key. Others may write the file meanwhile, as with the system's reader, and may
// replace it: what this read sees is the file as it was opened.
DWORD ReadPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file) {
  if (buffer == nullptr || size == 0) return 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  const bool found =
      section != nullptr && key != nullptr && file != nullptr &&
      OpenProfile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &handle, &info) == OpenResult::kOpened;
  HandleSource source(handle);
  const std::size_t length = AnswerProfileRead(found ? &source : nullptr, found ? SizeOf(info) : 0,
                                               section, key, default_value, buffer, size);
  if (found) CloseHandle(handle);
  return static_cast<DWORD>(length);
}

BOOL StorePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  // A null key or value, the system's way to remove a section or a key, is refused with what
  // cannot be stored: the program never removes either.
  const ProfileChange change{section, key, value};
  if (file == nullptr || *file == '\0' || !ProfileChangeStorable(change)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (std::strlen(file) > kPathLimit) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }

  // Opened for writing as well as reading, so that a read-only file refuses the change, and
  // shared for reading and writing only: no other writer can replace the file while it is
  // copied, and one that writes into it meanwhile is seen by the unchanged check.
  HANDLE in = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  const OpenResult opened = OpenProfile(file, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &in, &info);
  if (opened == OpenResult::kRefused) return FALSE;
  const bool existed = opened == OpenResult::kOpened;

  // A new file's lines end in CRLF, as Windows text files do.
  HandleSource source(in);
  ProfileEdit edit;
  bool ok = PlanProfileEdit(existed ? &source : nullptr, existed ? SizeOf(info) : 0, change, "\r\n",
                            &edit);
  char target[kPathBufferSize] = "";
  char temporary[kPathBufferSize] = "";
  // Nothing to change: no new file.
  if (ok && edit.changed) {
    if (existed) {
      FinalPathOf(in, file, target);
    } else {
      std::strcpy(target, file);
    }
    ok = WriteCopyBeside(target, in, existed ? &info : nullptr, edit, temporary);
  }
  const DWORD error = GetLastError();
  if (existed) CloseHandle(in);
  SetLastError(error);
  if (!ok || temporary[0] == '\0') return ok ? TRUE : FALSE;

  // Moved once the file is no longer open here: the system replaces no file that is open
  // without FILE_SHARE_DELETE.
  if (!MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD move_error = GetLastError();
    DeleteFileA(temporary);
    SetLastError(move_error);
    return FALSE;
  }
  return TRUE;
}
