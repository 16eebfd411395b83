// Following links through descriptors. The system follows a link's text in one call and tells
// nothing of the links on the way; here each name of a text is opened as itself (O_PATH,
// O_NOFOLLOW) in the folder reached so far, so that each link met is seen, judged and read
// (readlinkat on its own descriptor) before its text is followed from the folder it sits in.
// Nothing is looked up twice by name: what a name led to is what is followed.

#include "link_resolution.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "system_calls.h"

using posix::SystemCalls;

namespace {

// The most links one lookup follows, as for the kernel's own lookups (MAXSYMLINKS).
constexpr int kMostLinks = 40;

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void Close() {
    if (fd_ >= 0) SystemCalls().close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Where a lookup ended: never at a link. The folder it ended in and the name there, so that
// the object can be opened with other flags, and the object itself with its state.
struct Reached {
  Descriptor folder;
  std::string name;
  Descriptor object;  // O_PATH
  struct stat status;
};

// One name in a folder, opened as itself: a link is opened, not followed.
int OpenName(int folder, const char* name) {
  return SystemCalls().open(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
}

// The same, for a name on the way: a folder is asked for first, because the system mounts a
// file system mounted on demand (an automount point) only for a lookup that wants a folder or
// opens more than a path; O_PATH alone would give the empty folder beneath it. A link or
// anything else that is no folder fails that with ENOTDIR.
int OpenNameOnTheWay(int folder, const char* name) {
  const int fd = SystemCalls().open(folder, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  return OpenName(folder, name);
}

// The proc file system's links (a process's root, folder, open files) lead where the kernel
// says, not where their text says.
bool OnProcFileSystem(int fd) {
  struct statfs about;
  // One that cannot be asked is taken for one of them.
  return fstatfs(fd, &about) != 0 || about.f_type == PROC_SUPER_MAGIC;
}

bool ReadText(int link, std::string* text) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = readlinkat(link, "", buffer.data(), buffer.size());
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) == buffer.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  text->assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

bool Resolve(int from, const std::string& text, int* links, Reached* reached);

// Follows the link open as link, with state status, found in folder, to where its text leads,
// if it may be followed.
bool Follow(int folder, int link, const struct stat& status, int* links, Reached* reached) {
  if (++*links > kMostLinks) {
    errno = ELOOP;
    return false;
  }
  if (OnProcFileSystem(link)) {
    errno = EACCES;
    return false;
  }
  // No link is made with more than one name: a second one may have been given to it in
  // anyone's folder (where hard links are not protected), where it is not its owner's.
  struct stat folder_status;
  if (status.st_nlink > 1 &&
      (fstat(folder, &folder_status) != 0 || folder_status.st_uid != status.st_uid)) {
    errno = EACCES;
    return false;
  }
  std::string text;
  if (!ReadText(link, &text) || !Resolve(folder, text, links, reached)) return false;
  if (!posix::MayFollow(status, reached->status)) {
    errno = EACCES;
    return false;
  }
  return true;
}

// The names of text, in order. A text that ends in "/" leads only to a folder, and "/" alone
// to the root itself: "." is the last name of both.
std::vector<std::string> NamesOf(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    if (end > at) names.emplace_back(text, at, end - at);
    at = end + 1;
  }
  if (names.empty() || text.back() == '/') names.emplace_back(".");
  return names;
}

// A lookup ends at object, with state status, by name in the folder reached (*current, or from
// while nothing was reached).
bool EndAt(int from, Descriptor* current, const std::string& name, Descriptor object,
           const struct stat& status, Reached* reached) {
  reached->folder =
      current->valid() ? std::move(*current) : Descriptor(fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!reached->folder.valid()) return false;
  reached->name = name;
  reached->object = std::move(object);
  reached->status = status;
  return true;
}

// Looks text up from the folder from (a relative text) or from the root, name by name,
// following each link met on the way.
bool Resolve(int from, const std::string& text, int* links, Reached* reached) {
  if (text.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::vector<std::string> names = NamesOf(text);
  // The folder reached so far, once it is no longer from.
  Descriptor current;
  if (text[0] == '/') {
    current = Descriptor(OpenNameOnTheWay(AT_FDCWD, "/"));
    if (!current.valid()) return false;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int folder = current.valid() ? current.get() : from;
    Descriptor object(OpenNameOnTheWay(folder, names[i].c_str()));
    struct stat status;
    if (!object.valid() || fstat(object.get(), &status) != 0) return false;
    const bool last = i + 1 == names.size();
    if (!S_ISLNK(status.st_mode)) {
      if (last) return EndAt(from, &current, names[i], std::move(object), status, reached);
      // Whatever it is, the next name is looked up in it: anything but a folder fails there.
      current = std::move(object);
      continue;
    }
    Reached target;
    if (!Follow(folder, object.get(), status, links, &target)) return false;
    if (last) {
      *reached = std::move(target);
      return true;
    }
    current = std::move(target.object);
  }
  return false;
}

// The link as the system follows it, in one call, judged by what it opened; then the name must
// still be the link that was judged.
int FollowBySystem(const char* name, int flags, const struct stat& link, struct stat* status) {
  FileSystemCalls& calls = SystemCalls();
  const int followed = calls.open(AT_FDCWD, name, flags, 0);
  if (followed < 0) return -1;
  struct stat again;
  if (fstat(followed, status) != 0 || !posix::MayFollow(link, *status) ||
      lstat(name, &again) != 0 || again.st_dev != link.st_dev || again.st_ino != link.st_ino) {
    calls.close(followed);
    errno = EACCES;
    return -1;
  }
  return followed;
}

}  // namespace

namespace posix {

// In the spirit of the kernel's protected links: a link that another user planted in a shared
// folder cannot lead a privileged walk to files that are not theirs.
bool MayFollow(const struct stat& link, const struct stat& target) {
  return link.st_uid == geteuid() || link.st_uid == target.st_uid;
}

int OpenThroughLink(const char* name, int flags, bool in_walk, struct stat* status) {
  FileSystemCalls& calls = SystemCalls();
  const char* slash = std::strrchr(name, '/');
  const std::string folder_name = slash == nullptr ? std::string(".")
                                  : slash == name  ? std::string("/")
                                                   : std::string(name, slash);
  const char* link_name = slash == nullptr ? name : slash + 1;
  Descriptor folder(calls.open(AT_FDCWD, folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder.valid()) return -1;
  Descriptor link(OpenName(folder.get(), link_name));
  struct stat link_status;
  if (!link.valid() || fstat(link.get(), &link_status) != 0) return -1;
  if (!S_ISLNK(link_status.st_mode)) {
    // No longer a link: opened as anything else is.
    const int fd = calls.open(folder.get(), link_name, flags | O_NOFOLLOW, 0);
    if (fd >= 0 && fstat(fd, status) != 0) {
      calls.close(fd);
      return -1;
    }
    return fd;
  }
  // A walk of /proc stays in it; a path the user gave is followed as typed.
  if (!in_walk && OnProcFileSystem(link.get())) {
    return FollowBySystem(name, flags, link_status, status);
  }

  int links = 0;
  Reached reached;
  if (!Follow(folder.get(), link.get(), link_status, &links, &reached)) return -1;
  // Opened now with the caller's flags, by its name in the folder it was found in: it must
  // still be what the links led to, and name must still be the link that was judged.
  const int fd = calls.open(reached.folder.get(), reached.name.c_str(), flags | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  struct stat again;
  if (fstat(fd, status) != 0 || status->st_dev != reached.status.st_dev ||
      status->st_ino != reached.status.st_ino ||
      fstatat(folder.get(), link_name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_dev != link_status.st_dev || again.st_ino != link_status.st_ino) {
    calls.close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace posix
