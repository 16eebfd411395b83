// The least work a tool that removes byte-order marks in place can do: the benchmark's limit.
//
//     limit PATH...
//
// A folder is walked with openat and getdents64, each level relative to the descriptor of the
// one above, so no path is ever looked up from the root. A regular file is opened, its first
// four bytes read, and closed; only a file that begins with a mark is rewritten in place without
// it: the text after the mark moves to offset 0 in steps of a 1 MiB buffer (pread, pwrite), then
// the file is cut (ftruncate), one mark per run; a step that fails moves the text back. Links to
// folders are followed; FIFOs, sockets and devices are never opened. Prints nothing; exit code
// 1 when any file or folder could not be handled.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Mark {
  unsigned char bytes[4];
  std::size_t length;
};

// U+FEFF in each encoding scheme; each four-byte mark comes before the two-byte mark it
// begins with, so the first match is the right one.
constexpr Mark kMarks[] = {
    {{0x00, 0x00, 0xFE, 0xFF}, 4},  // UTF-32BE
    {{0xFF, 0xFE, 0x00, 0x00}, 4},  // UTF-32LE
    {{0xFE, 0xFF, 0x00, 0x00}, 2},  // UTF-16BE
    {{0xFF, 0xFE, 0x00, 0x00}, 2},  // UTF-16LE
    {{0xEF, 0xBB, 0xBF, 0x00}, 3},  // UTF-8
};

// What glibc's readdir asks for at a time.
constexpr std::size_t kListingStep = 32768;

// The bytes each step of a rewrite moves.
constexpr std::size_t kStep = std::size_t{1} << 20;

bool g_failed = false;
// The rewrite's buffer, allocated at the first marked file.
std::unique_ptr<unsigned char[]> g_buffer;

std::size_t MarkLength(const unsigned char* head, std::size_t count) {
  for (const Mark& mark : kMarks) {
    if (mark.length <= count && std::memcmp(head, mark.bytes, mark.length) == 0) {
      return mark.length;
    }
  }
  return 0;
}

bool ReadAll(int fd, unsigned char* bytes, std::size_t count, off_t offset) {
  std::size_t held = 0;
  while (held < count) {
    const ssize_t got = pread(fd, bytes + held, count - held, offset + static_cast<off_t>(held));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    held += static_cast<std::size_t>(got);
  }
  return true;
}

// Writes count bytes at offset; *reached, when given, follows the end of what was written.
bool WriteAll(int fd, const unsigned char* bytes, std::size_t count, off_t offset,
              off_t* reached = nullptr) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
    if (reached != nullptr) *reached = offset + static_cast<off_t>(done);
  }
  return true;
}

// Moves [mark_length, size) to offset 0, a step at a time, each step read before it is written
// over; *changed follows how far the file is changed. False when a step fails.
bool ShiftDown(int fd, off_t size, std::size_t mark_length, off_t* changed) {
  for (off_t at = static_cast<off_t>(mark_length); at < size;) {
    const std::size_t step = static_cast<std::size_t>(
        size - at < static_cast<off_t>(kStep) ? size - at : static_cast<off_t>(kStep));
    if (!ReadAll(fd, g_buffer.get(), step, at)) return false;
    if (!WriteAll(fd, g_buffer.get(), step, at - static_cast<off_t>(mark_length), changed)) {
      return false;
    }
    at += static_cast<off_t>(step);
  }
  return true;
}

// Puts the original back below changed: the text moves up again from the top down, so that no
// byte is overwritten before it has moved, then the mark goes back at the start.
void ShiftUp(int fd, off_t size, const unsigned char* mark, std::size_t mark_length,
             off_t changed) {
  const off_t low = static_cast<off_t>(mark_length);
  for (off_t top = changed; top > low;) {
    const off_t bottom =
        top - low > static_cast<off_t>(kStep) ? top - static_cast<off_t>(kStep) : low;
    const std::size_t step = static_cast<std::size_t>(top - bottom);
    if (ReadAll(fd, g_buffer.get(), step, bottom - low)) {
      WriteAll(fd, g_buffer.get(), step, bottom);
    }
    top = bottom;
  }
  WriteAll(fd, mark, mark_length, 0);
  ftruncate(fd, size);
}

void RewriteWithoutMark(int folder, const char* name, const unsigned char* head,
                        std::size_t mark_length) {
  const int fd = openat(folder, name, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    g_failed = true;
    return;
  }
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= mark_length;
  if (ok && g_buffer == nullptr) g_buffer.reset(new unsigned char[kStep]);
  const off_t size = ok ? status.st_size : 0;
  if (ok) {
    off_t changed = 0;
    const bool shifted = ShiftDown(fd, size, mark_length, &changed);
    if (!shifted || ftruncate(fd, size - static_cast<off_t>(mark_length)) != 0) {
      // A cut that fails may have cut: the whole text moves back.
      ShiftUp(fd, size, head, mark_length, shifted ? size : changed);
      ok = false;
    }
  }
  if (close(fd) != 0 || !ok) g_failed = true;
}

void HandleFile(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    g_failed = true;
    return;
  }
  unsigned char head[4];
  ssize_t got;
  do {
    got = pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) {
    g_failed = true;
    return;
  }
  const std::size_t mark_length = MarkLength(head, static_cast<std::size_t>(got));
  if (mark_length > 0) RewriteWithoutMark(folder, name, head, mark_length);
}

// A folder's identity, to stop a link back to an enclosing folder from walking without end.
struct Walked {
  dev_t device;
  ino_t inode;
  const Walked* enclosing;
};

void WalkFolder(int fd, const Walked* enclosing);

void HandleEntry(int folder, const char* name, unsigned char type, const Walked* walked) {
  if (type == DT_UNKNOWN || type == DT_LNK) {
    struct stat status;
    if (fstatat(folder, name, &status, 0) != 0) {
      g_failed = true;
      return;
    }
    type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
  }
  if (type == DT_REG) {
    HandleFile(folder, name);
  } else if (type == DT_DIR) {
    const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inner < 0) {
      g_failed = true;
      return;
    }
    WalkFolder(inner, walked);
  }
}

void WalkFolder(int fd, const Walked* enclosing) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    g_failed = true;
    return;
  }
  const Walked self = {status.st_dev, status.st_ino, enclosing};
  for (const Walked* at = enclosing; at != nullptr; at = at->enclosing) {
    if (at->device == self.device && at->inode == self.inode) {
      close(fd);
      return;
    }
  }

  std::vector<char> listing(kListingStep);
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, listing.data(), listing.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) g_failed = true;
      break;
    }
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      const char* record = listing.data() + at;
      unsigned short length;
      std::memcpy(&length, record + 16, sizeof length);
      const unsigned char type = static_cast<unsigned char>(record[18]);
      const char* name = record + 19;
      at += length;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      HandleEntry(fd, name, type, &self);
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file-size limit fails, as any other, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    struct stat status;
    if (stat(argv[i], &status) != 0) {
      g_failed = true;
    } else if (S_ISDIR(status.st_mode)) {
      const int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        g_failed = true;
      } else {
        WalkFolder(fd, nullptr);
      }
    } else if (S_ISREG(status.st_mode)) {
      HandleFile(AT_FDCWD, argv[i]);
    }
  }
  return g_failed ? 1 : 0;
}
