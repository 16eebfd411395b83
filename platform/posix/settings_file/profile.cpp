// Private-profile (INI) files on POSIX systems: GetPrivateProfileStringA and
// WritePrivateProfileStringA over the format code of platform/profile/, whose sources give the
// format. What this file adds is the system's part:
// - Files that are not regular or cannot be opened are not read: the reader treats them as
//   missing, the writer refuses to replace them.
// - The writer writes the changed copy into a new file beside the final target of any link and
//   renames it over that target.
// - Where the user may not write the target's folder, the user's own copy stands for the file
//   (profile_user_copy.h): the first write makes it from the file, reads take it once it exists.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_api.h"
#include "profile.h"
#include "profile/profile_read.h"
#include "profile/profile_scan.h"
#include "profile/profile_write.h"
#include "profile_user_copy.h"
#include "test_seams.h"

namespace {

std::string g_last_read;  // the file the last read took, or would have taken

enum class OpenResult { kOpened, kMissing, kRefused };

// Opens the file with the access given (O_RDONLY or O_RDWR) when it is a regular file.
// O_NONBLOCK keeps a FIFO from holding the open until a writer comes; O_NOCTTY keeps a terminal
// from becoming ours.
OpenResult OpenProfile(const char* path, int access, int* fd, struct stat* status) {
  *fd = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return errno == ENOENT ? OpenResult::kMissing : OpenResult::kRefused;
  if (fstat(*fd, status) == 0 && S_ISREG(status->st_mode)) return OpenResult::kOpened;
  close(*fd);
  *fd = -1;
  return OpenResult::kRefused;
}

// Where the bytes are written: the final target of a link, so that the link stays a link.
// A link whose target is missing is refused: writing beside the link would replace it.
bool ResolveTarget(const char* file, std::string* target) {
  char resolved[PATH_MAX];
  if (realpath(file, resolved) != nullptr) {
    *target = resolved;
    return true;
  }
  if (errno != ENOENT) return false;
  struct stat status;
  if (lstat(file, &status) == 0) return false;
  *target = file;
  return true;
}

// The file open for reading, by its descriptor.
class DescriptorSource : public ProfileSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}

 protected:
  // Retried after signals.
  StepResult ReadSome(char* buffer, std::size_t size, FileOffset offset) override {
    const ssize_t got = pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) return kAgain;
    return got <= 0 ? kFailed : got;
  }

 private:
  int fd_;
};

// The new file, by its descriptor.
class DescriptorSink : public ProfileSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}

 protected:
  // Retried after signals.
  StepResult WriteSome(const char* bytes, std::size_t size) override {
    const ssize_t put = write(fd_, bytes, size);
    if (put < 0 && errno == EINTR) return kAgain;
    return put <= 0 ? kFailed : put;
  }

 private:
  int fd_;
};

// True when the file still is as it was when it was read: a change meanwhile would make the
// copy a mix of two versions.
bool Unchanged(int fd, const struct stat& before) {
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_size == before.st_size &&
         now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

// What open(O_CREAT, 0666) would give a new file. The program runs on one thread, so the brief
// change of the mask cannot touch a file created meanwhile.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the changed copy to a new file beside the target and renames it over the target, so
// that a crash or a full disk leaves either the old file or the new one, never a part of
// either. An existing file (existing given) keeps its owner where the system lets us (an editor
// running as another user).
bool ReplaceFile(const std::string& target, int in, const struct stat* existing,
                 const ProfileEdit& edit) {
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : NewFileMode();
  if (existing != nullptr) (void)!fchown(fd, existing->st_uid, existing->st_gid);
  DescriptorSource source(in);
  DescriptorSink sink(fd);
  bool written = WriteProfileEdit(existing != nullptr ? &source : nullptr,
                                  existing != nullptr ? existing->st_size : 0, edit, &sink) &&
                 (existing == nullptr || Unchanged(in, *existing)) && fchmod(fd, mode) == 0 &&
                 fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (written && rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

void SetProfileReadStepForTesting(std::size_t bytes) { SetProfileReadStep(bytes); }

std::string ProfileFileLastRead() { return g_last_read; }

// A null section or key would ask for a list of names, which the program never does; it reads
// as a missing key.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file) {
  if (buffer == nullptr || size == 0) return 0;
  int fd = -1;
  struct stat status;
  OpenResult opened = OpenResult::kMissing;
  if (section != nullptr && key != nullptr && file != nullptr) {
    // Only a file that is itself a link has its folder elsewhere: the folders on the way are
    // followed by the system's own check of the folder.
    std::string target = file;
    struct stat own;
    if (lstat(file, &own) == 0 && S_ISLNK(own.st_mode) && !ResolveTarget(file, &target)) {
      target = file;
    }
    const std::string copy = UserCopyFor(file, target);
    // Where the file is missing too, the copy is where a write would go.
    g_last_read = copy.empty() ? std::string(file) : copy;
    if (!copy.empty()) opened = OpenProfile(copy.c_str(), O_RDONLY, &fd, &status);
    if (opened == OpenResult::kMissing) {
      opened = OpenProfile(file, O_RDONLY, &fd, &status);
      if (opened != OpenResult::kMissing) g_last_read = file;
    }
  }
  const bool found = opened == OpenResult::kOpened;
  DescriptorSource source(fd);
  const std::size_t length =
      AnswerProfileRead(found ? &source : nullptr, found ? status.st_size : 0, section, key,
                        default_value, buffer, size);
  if (found) close(fd);
  return static_cast<DWORD>(length);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (file == nullptr || *file == '\0') return FALSE;
  // A null key or value, the system's way to remove a section or a key, is refused with what
  // cannot be stored: the program never removes either.
  const ProfileChange change{section, key, value};
  if (!ProfileChangeStorable(change)) return FALSE;
  std::string target;
  if (!ResolveTarget(file, &target)) return FALSE;

  // A user who may not write the file's folder writes a copy of their own: the copy, once it
  // exists, like any file; before that, a new copy made from the file, which is only read.
  const std::string copy = UserCopyFor(file, target);
  std::string new_copy;  // the copy to make from the file, where there is none yet
  if (!copy.empty()) {
    struct stat found;
    if (lstat(copy.c_str(), &found) == 0 || errno != ENOENT) {
      if (!ResolveTarget(copy.c_str(), &target)) return FALSE;
    } else if (MakeUserCopyFolders(copy)) {
      new_copy = copy;
    } else {
      return FALSE;
    }
  }

  // Opened for writing as well as reading, so that a read-only file refuses the change as it
  // would on Windows, although the rename would replace it anyway.
  int fd = -1;
  struct stat status;
  const OpenResult opened =
      OpenProfile(target.c_str(), new_copy.empty() ? O_RDWR : O_RDONLY, &fd, &status);
  if (opened == OpenResult::kRefused) return FALSE;
  const bool existed = opened == OpenResult::kOpened;
  DescriptorSource source(fd);

  // A new file's lines end in LF, as POSIX text files do.
  ProfileEdit edit;
  bool ok = PlanProfileEdit(existed ? &source : nullptr, existed ? status.st_size : 0, change, "\n",
                            &edit);
  // Nothing to change: no new file.
  if (ok && edit.changed) {
    ok = ReplaceFile(new_copy.empty() ? target : new_copy, fd, existed ? &status : nullptr, edit);
  }
  if (fd >= 0) close(fd);
  return ok ? TRUE : FALSE;
}
