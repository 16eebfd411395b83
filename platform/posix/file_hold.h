#pragma once
// A file opened for update that the program holds for itself while it rewrites it.

#include <signal.h>
#include <sys/stat.h>

/// What HoldFile took, for ReleaseFile to give back.
struct FileHold {
  bool active;
  sigset_t saved_mask;  // the signal mask before the ending signals were held
};

/// Makes the ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait, from before the file is
/// opened until ReleaseHeldSignals.
void HoldEndingSignals(FileHold* hold);

/// Takes the file open for update as fd for this process alone: a write lease, so that another
/// program that opens or truncates it waits until the lease ends with the descriptor; where the
/// system grants no lease (not the file's owner without CAP_LEASE, a file system without
/// leases), an open-file lock, which other runs of the program respect. False when another
/// program has the file open or locked. status is the state the open gave.
bool TakeFile(int fd, const struct stat& status);

/// True, once, when another program has asked for the held file since it was taken (it waits
/// in its open or truncate until the file is closed).
bool TakeRequestForFile();

/// Gives back the signals once the file is closed (closing it ends the lease and the lock); a
/// signal that came meanwhile takes effect now.
void ReleaseHeldSignals(FileHold* hold);
