#pragma once
// A setting of the whole machine under /proc/sys, set for a scope and put back when it ends.
// The tests that use one run alone (RUN_SERIAL, tests/CMakeLists.txt): every other test would
// meet it meanwhile.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tests/support/scoped_temp_dir.h"

class ScopedSysctl {
 public:
  /// name as under /proc/sys, "fs/lease-break-time".
  ScopedSysctl(const std::string& name, const std::string& value)
      : path_("/proc/sys/" + name), before_(ReadFileBytes(path_)) {
    set_ = !before_.empty() && Write(value) && ReadFileBytes(path_) == value + "\n";
  }
  ~ScopedSysctl() {
    if (!before_.empty()) Write(before_);
  }
  ScopedSysctl(const ScopedSysctl&) = delete;
  ScopedSysctl& operator=(const ScopedSysctl&) = delete;
  /// True when the setting holds the value (root, and a /proc/sys that may be written).
  bool set() const { return set_; }

 private:
  bool Write(const std::string& value) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, value.data(), value.size()) == ssize_t(value.size());
    close(fd);
    return written;
  }
  std::string path_;
  std::string before_;
  bool set_ = false;
};
