// The hold on a file being rewritten. An in-place rewrite passes through states that nobody
// else may see or change: another program's append would be cut off by the final truncation,
// and a program that empties and refills the file would have its new text overwritten. The
// kernel's write lease gives the rewrite the file to itself: it is granted only while no other
// descriptor of the file is open, and another open or truncate waits (at most
// /proc/sys/fs/lease-break-time, 45 s by default) until the lease is released.

#include "file_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "prefetch.h"

namespace {

// A signal that would end the process in the middle of a rewrite.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set when another program has asked for the file that this process holds.
volatile sig_atomic_t g_asked_for = 0;

void OnLeaseBreak(int) { g_asked_for = 1; }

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

}  // namespace

void HoldEndingSignals(FileHold* hold) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int number : kEndingSignals) sigaddset(&ending, number);
  sigprocmask(SIG_BLOCK, &ending, &hold->saved_mask);
  hold->active = true;
}

bool TakeFile(int fd, const struct stat& status) {
  CatchLeaseBreakSignal();
  g_asked_for = 0;
  // No folder reader has the file open when the lease is asked for, nor opens it meanwhile.
  PrefetchHoldFile(status.st_dev, status.st_ino);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return true;
  // EAGAIN: another descriptor of the file is open. EACCES: not ours, and no CAP_LEASE. EINVAL:
  // leases are not offered here (the file system, or fs.leases-enable = 0).
  return errno != EAGAIN && LockWholeFile(fd);
}

void ReleaseHeldSignals(FileHold* hold) {
  if (!hold->active) return;
  hold->active = false;
  PrefetchResume();
  sigprocmask(SIG_SETMASK, &hold->saved_mask, nullptr);
}

bool TakeRequestForFile() {
  if (g_asked_for == 0) return false;
  g_asked_for = 0;
  return true;
}
