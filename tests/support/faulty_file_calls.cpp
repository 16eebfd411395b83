#include "tests/support/faulty_file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/test_seams.h"

namespace {

InjectedCalls g_injected;

// True when this read or write is to fail.
bool Fails(Fault::Call call, off_t offset) {
  if (g_injected.fault.call != call || g_injected.fault.remaining == 0 ||
      offset < g_injected.fault.from)
    return false;
  if (g_injected.fault.after == 0) return true;
  --g_injected.fault.after;
  return false;
}

Trigger g_trigger;
int g_counted = 0;
std::function<void()> g_before_call;

void BeforeCall(bool write, off_t offset) {
  if (!g_before_call || g_trigger.before_a_write != write || offset < g_trigger.from) return;
  if (++g_counted != g_trigger.number) return;
  std::function<void()> run = std::move(g_before_call);
  g_before_call = nullptr;
  run();
}

int FaultyOpen(int folder, const char* path, int flags, mode_t mode) {
  if (g_injected.fault.call == Fault::kOpenForUpdate && (flags & O_ACCMODE) == O_RDWR &&
      g_injected.fault.remaining > 0) {
    --g_injected.fault.remaining;
    errno = g_injected.fault.error;
    return -1;
  }
  const int fd = openat(folder, path, flags, mode);
  struct stat status;
  if (fd >= 0 && (flags & O_PATH) == 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) &&
      !S_ISDIR(status.st_mode)) {
    g_injected.opened_special = true;
  }
  return fd;
}

ssize_t FaultyRead(int fd, void* buffer, size_t size, off_t offset) {
  g_injected.trigger_fd = fd;
  BeforeCall(false, offset);
  if (Fails(Fault::kRead, offset)) {
    --g_injected.fault.remaining;
    errno = g_injected.fault.error;
    return -1;
  }
  const ssize_t got = pread(fd, buffer, size, offset);
  if (got > 0) g_injected.bytes_read += static_cast<std::size_t>(got);
  return got;
}

// Whether the bytes are a state the in-place rewrite may leave when it is killed: for some k,
// the original's bytes after the mark in [0, k) and its own bytes from k on, at its full
// length; or the original without its mark.
bool IsShiftState(const std::string& now, const std::string& original, std::size_t skip) {
  if (now.size() == original.size() - skip) return now.compare(0, now.size(), original, skip) == 0;
  if (now.size() != original.size()) return false;
  // The longest such prefix: where a shorter one fits, the rest matches from the longer on too.
  std::size_t k = 0;
  while (k + skip < original.size() && now[k] == original[k + skip]) ++k;
  return now.compare(k, now.size() - k, original, k) == 0;
}

void CheckWhatAKillLeaves(int fd, const char* moment) {
  struct stat status;
  std::string now;
  if (fstat(fd, &status) == 0) now.resize(static_cast<std::size_t>(status.st_size));
  const bool read = pread(fd, now.data(), now.size(), 0) == static_cast<ssize_t>(now.size());
  ++g_injected.kill_check.states;
  if (g_injected.kill_check.unexplained.empty() &&
      (!read || !IsShiftState(now, *g_injected.kill_check.original, g_injected.kill_check.skip))) {
    g_injected.kill_check.unexplained = std::string(moment) + ", state " +
                                        std::to_string(g_injected.kill_check.states) + ", " +
                                        std::to_string(now.size()) + " bytes";
  }
}

ssize_t FaultyWrite(int fd, const void* buffer, size_t size, off_t offset) {
  BeforeCall(true, offset);
  std::size_t part = size;
  if (Fails(Fault::kWrite, offset)) {
    if (g_injected.fault.short_write == 0) {
      --g_injected.fault.remaining;
      errno = g_injected.fault.error;
      return -1;
    }
    // Part of the write reaches the file, then the disk fills up.
    part = g_injected.fault.short_write < size ? g_injected.fault.short_write : size;
    g_injected.fault.short_write = 0;
  }
  if (g_injected.kill_check.original != nullptr) {
    CheckWhatAKillLeaves(fd, "before a write");
    const off_t page_end = (offset / 4096 + 1) * 4096;
    if (offset + static_cast<off_t>(part) > page_end) {
      (void)!pwrite(fd, buffer, static_cast<std::size_t>(page_end - offset), offset);
      CheckWhatAKillLeaves(fd, "in a write cut at a page boundary");
    }
  }
  return pwrite(fd, buffer, part, offset);
}

int FaultyTruncate(int fd, off_t length) {
  if (g_injected.fault.call == Fault::kTruncate && g_injected.fault.remaining > 0) {
    --g_injected.fault.remaining;
    errno = g_injected.fault.error;
    return -1;
  }
  return ftruncate(fd, length);
}

int FaultyClose(int fd) {
  // Only the close of a descriptor open for writing can report a lost write.
  if (g_injected.fault.call == Fault::kClose && g_injected.fault.remaining > 0 &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
    --g_injected.fault.remaining;
    close(fd);
    errno = g_injected.fault.error;
    return -1;
  }
  return close(fd);
}

}  // namespace

FaultyFileCalls::FaultyFileCalls() {
  g_injected = InjectedCalls();
  g_trigger = Trigger();
  g_counted = 0;
  g_before_call = nullptr;
  FileSystemCalls& calls = ActiveFileSystemCalls();
  calls.open = FaultyOpen;
  calls.pread = FaultyRead;
  calls.pwrite = FaultyWrite;
  calls.ftruncate = FaultyTruncate;
  calls.close = FaultyClose;
}

FaultyFileCalls::~FaultyFileCalls() {
  RestoreFileSystemCalls();
  g_before_call = nullptr;
  g_injected = InjectedCalls();
}

void FaultyFileCalls::Arm(const Trigger& trigger, std::function<void()> before,
                          const Fault& fault) {
  g_counted = 0;
  g_trigger = trigger;
  g_injected.fault = fault;
  g_before_call = std::move(before);
}

InjectedCalls& FaultyFileCalls::injected() { return g_injected; }
