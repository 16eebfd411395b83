#pragma once
// A file opened for update that the program holds for itself while it rewrites it.

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

/// What HoldFile took, for ReleaseFile to give back, and what the hold knows of its lease.
struct FileHold {
  bool active;
  sigset_t saved_mask;        // the signal mask before the ending signals were held
  bool leased = false;        // a write lease, which the kernel can break; else a lock
  bool lost = false;          // the lease is gone, or may be: nothing more may be written
  struct timespec sure = {};  // the last moment no break had begun (CLOCK_MONOTONIC)
  long break_ms = -1;         // the system's lease break time, read once a break has begun
};

/// Makes the ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and the stopping ones (SIGTSTP,
/// SIGTTIN, SIGTTOU) wait, from before the file is opened until ReleaseHeldSignals.
void HoldEndingSignals(FileHold* hold);

/// Takes the file open for update as fd for this process alone: a write lease, so that another
/// program that opens or truncates it waits until the lease ends with the descriptor, or until
/// the kernel breaks it by force (lease-break-time after the break began); where the system
/// grants no lease (not the file's owner without CAP_LEASE, a file system without leases), an
/// open-file lock, which other runs of the program respect and other programs do not. False when
/// another program has the file open or locked. status is the state the open gave.
bool HoldFile(int fd, const struct stat& status, FileHold* hold);

/// True while the file is still the program's alone as far as the lease goes: no break has
/// begun, or one has and its time is not yet nearly over and the kernel still lists the lease.
/// Asked before every write and cut; once false it stays false (lost is set). A lock is never
/// lost: it keeps nobody out. status identifies the file in the kernel's list of leases.
bool HoldInForce(int fd, const struct stat& status, FileHold* hold);

/// Milliseconds the hold is still sure to last: 0xFFFFFFFF while no break has begun (or for a
/// lock), 0 once it is lost.
unsigned long HoldTimeLeft(int fd, const struct stat& status, FileHold* hold);

/// True, once, when another program has asked for the held file since it was taken (it waits
/// in its open or truncate until the file is closed, or the break time has passed).
bool TakeRequestForFile();

/// Gives back the signals once the file is closed (closing it ends the lease and the lock); a
/// signal that came meanwhile takes effect now.
void ReleaseHeldSignals(FileHold* hold);
