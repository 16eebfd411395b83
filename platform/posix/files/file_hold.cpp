// The hold on a file being rewritten. An in-place rewrite passes through states that nobody
// else may see or change: another program's append would be cut off by the final truncation,
// and a program that empties and refills the file would have its new text overwritten. The
// kernel's write lease gives the rewrite the file to itself: it is granted only while no other
// descriptor of the file is open, and another open or truncate waits until the lease is
// released, but at most /proc/sys/fs/lease-break-time (45 s by default) after the break began:
// then the kernel removes the lease by force, whether its holder answered or not. So the hold
// counts that time from the last moment it knew no break had begun, on the monotonic clock,
// which goes on while the process is stopped, and the rewrite writes nothing once it is nearly
// over.

#include "file_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "prefetch.h"
#include "proc_locks.h"

namespace {

// A signal that would end or stop the process in the middle of a rewrite. SIGSTOP cannot be
// held; a stop by it is counted against the break time like any other pause.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// The break time when /proc/sys/fs/lease-break-time cannot be read: the kernel's default.
constexpr long kDefaultBreakMs = 45000;

// Set when another program has asked for the file that this process holds: once reported
// (requested), and for the rest of the hold (break_begun). The folder readers block every
// signal, so SIGIO comes to the walk's thread, on which the hold is asked.
std::atomic<int> g_requested{0};
std::atomic<int> g_break_begun{0};

void OnLeaseBreak(int) {
  g_requested.store(1);
  g_break_begun.store(1);
}

// The lease break is announced by SIGIO, whose default action ends the process; the program
// takes it as a request to finish or undo the rewrite soon.
void CatchLeaseBreakSignal() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction catching = {};
  catching.sa_handler = OnLeaseBreak;
  sigemptyset(&catching.sa_mask);
  catching.sa_flags = SA_RESTART;
  sigaction(SIGIO, &catching, nullptr);
  // A SIGIO blocked by the process that started this one would never tell of a break.
  sigset_t lease_signal;
  sigemptyset(&lease_signal);
  sigaddset(&lease_signal, SIGIO);
  sigprocmask(SIG_UNBLOCK, &lease_signal, nullptr);
}

// Taken when no lease can be had: the whole file, for this open file description.
bool LockWholeFile(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

struct timespec Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

long long MillisecondsBetween(const struct timespec& from, const struct timespec& to) {
  return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000 +
         (static_cast<long long>(to.tv_nsec) - from.tv_nsec) / 1000000;
}

long ReadBreakMs() {
  std::FILE* file = std::fopen("/proc/sys/fs/lease-break-time", "re");
  if (file == nullptr) return kDefaultBreakMs;
  long seconds = -1;
  const bool read = std::fscanf(file, "%ld", &seconds) == 1;
  std::fclose(file);
  return read && seconds >= 0 ? seconds * 1000 : kDefaultBreakMs;
}

// Whether the kernel still lists this process's lease on the file: 1, 0, or -1 when its list
// cannot be read. F_GETLEASE answers F_UNLCK alike while a break is pending and once the lease
// is gone; /proc/locks shows the pending one as "LEASE  BREAKING" with the holder's process id.
int LeaseListed(const struct stat& status) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return -1;
  const long pid = static_cast<long>(getpid());
  char text[256];
  int listed = 0;
  while (listed == 0 && std::fgets(text, sizeof text, locks) != nullptr) {
    posix::LockLine line;
    if (posix::ReadLockLine(text, text + std::strcspn(text, "\n"), &line) && !line.waiting &&
        line.kind == "LEASE" && line.holder == pid && line.inode == status.st_ino) {
      listed = 1;
    }
  }
  std::fclose(locks);
  return listed;
}

// What is left of the break time, less a margin for the write about to be made: -1 once the
// hold is lost, a large number while no break has begun.
long long MillisecondsLeft(int fd, const struct stat& status, FileHold* hold) {
  constexpr long long kNoBreak = 0x7FFFFFFF;
  if (hold->lost) return -1;
  if (!hold->leased) return kNoBreak;
  const struct timespec now = Now();
  if (g_break_begun.load() == 0 || fcntl(fd, F_GETLEASE) == F_WRLCK) {
    // The break of a lease is told by SIGIO as it begins, which a stop only delays: without it,
    // this is a moment at which none had begun.
    hold->sure = now;
    return kNoBreak;
  }
  if (hold->break_ms < 0) hold->break_ms = ReadBreakMs();
  const long long left = hold->break_ms - hold->break_ms / 8 - MillisecondsBetween(hold->sure, now);
  if (left <= 0 || LeaseListed(status) == 0) {
    hold->lost = true;
    return -1;
  }
  return left;
}

}  // namespace

void HoldEndingSignals(FileHold* hold) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int number : kEndingSignals) sigaddset(&ending, number);
  sigprocmask(SIG_BLOCK, &ending, &hold->saved_mask);
  hold->active = true;
}

bool HoldFile(int fd, const struct stat& status, FileHold* hold) {
  CatchLeaseBreakSignal();
  g_requested.store(0);
  g_break_begun.store(0);
  hold->lost = false;
  hold->break_ms = -1;
  hold->sure = Now();
  // No folder reader has the file open when the lease is asked for, nor opens it meanwhile.
  PrefetchHoldFile(status.st_dev, status.st_ino);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    hold->leased = true;
    return true;
  }
  hold->leased = false;
  // EAGAIN: another descriptor of the file is open. EACCES: not ours, and no CAP_LEASE. EINVAL:
  // leases are not offered here (the file system, or fs.leases-enable = 0).
  return errno != EAGAIN && LockWholeFile(fd);
}

bool HoldInForce(int fd, const struct stat& status, FileHold* hold) {
  return MillisecondsLeft(fd, status, hold) > 0;
}

unsigned long HoldTimeLeft(int fd, const struct stat& status, FileHold* hold) {
  const long long left = MillisecondsLeft(fd, status, hold);
  if (left < 0) return 0;
  if (left >= 0x7FFFFFFF) return 0xFFFFFFFFul;
  return static_cast<unsigned long>(left);
}

void ReleaseHeldSignals(FileHold* hold) {
  if (!hold->active) return;
  hold->active = false;
  PrefetchResume();
  sigprocmask(SIG_SETMASK, &hold->saved_mask, nullptr);
}

bool TakeRequestForFile() { return g_requested.exchange(0) != 0; }
