#include "tests/support/unnameable_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

UnnameableFolder UnnameableFolder::Removed(const std::string& path) {
  int fd = -1;
  // The order matters: the folder must be open before rmdir, as the descriptor is what keeps it
  // alive once its name is gone.
  if (mkdir(path.c_str(), 0700) != 0 ||
      (fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 ||
      rmdir(path.c_str()) != 0) {
    ADD_FAILURE() << "cannot make the removed folder " << path << ": " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return UnnameableFolder(-1);
  }
  return UnnameableFolder(fd);
}

UnnameableFolder UnnameableFolder::DeeperThanPathLimit(const std::string& base) {
  const std::string level(200, 'd');
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t length = base.size();
  while (fd >= 0 && length <= PATH_MAX) {
    const int inner = mkdirat(fd, level.c_str(), 0700) == 0
                          ? openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : -1;
    // Only the newest level stays open; a failed step leaves -1, which ends the loop.
    close(fd);
    fd = inner;
    // One separator and 200 letters: with a 20-byte base and a PATH_MAX of 4096, the loop makes 21
    // levels.
    length += 1 + level.size();
  }
  if (fd < 0) ADD_FAILURE() << "cannot make folders deeper than PATH_MAX under " << base;
  return UnnameableFolder(fd);
}

UnnameableFolder::UnnameableFolder(UnnameableFolder&& other) noexcept : fd_(other.fd_) {
  // Leaves the source without a descriptor, so only one destructor closes it.
  other.fd_ = -1;
}

UnnameableFolder::~UnnameableFolder() {
  if (fd_ >= 0) close(fd_);
}

void UnnameableFolder::Write(const std::string& name, const std::string& bytes) const {
  const int file = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written =
      file >= 0 && write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (file >= 0) close(file);
  if (!written) ADD_FAILURE() << "cannot write " << name << ": " << std::strerror(errno);
}

std::string UnnameableFolder::Read(const std::string& name) const {
  const int file = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return "";
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(file);
  return bytes;
}

const UnnameableStart kUnnameableStarts[2] = {
    {"removed", [](const std::string& base) { return UnnameableFolder::Removed(base + "/gone"); },
     false},
    {"deeper than PATH_MAX", UnnameableFolder::DeeperThanPathLimit, true},
};
