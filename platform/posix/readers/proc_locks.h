#pragma once
// The lines of /proc/locks, where the kernel lists every lock, lease and delegation: read by the
// rewrite's hold (is its own lease still there?) and by the folder readers (which files would an
// open for reading take a lease from?).

#include <sys/types.h>

#include <string_view>

namespace posix {

/// One line, as fs/locks.c writes it:
///   ID: [-> ...]CLASS STATE TYPE PID MAJOR:MINOR:INODE START END
/// for example "3: LEASE  ACTIVE    WRITE 1234 fd:01:5678 0 EOF". A lock that waits for another
/// is listed after it with "->" before its class. The classes are POSIX, FLOCK, OFDLCK, LEASE
/// and DELEG (an NFS delegation, a lease of the kernel's file server); a lease's state is ACTIVE,
/// BREAKING (a break was started, its type then the one it is being broken to) or BREAKER (an
/// open that waits for the break). The device is the file system's (not always the one stat
/// gives: a btrfs subvolume, overlayfs), so only the inode is kept.
struct LockLine {
  bool waiting;  // listed with "->"
  std::string_view kind;
  std::string_view state;
  std::string_view type;
  long holder;  // the process id
  ino_t inode;  // 0 for a lock without one ("<none>:0")
};

/// Reads the line [at, end); false when it is not of that form.
bool ReadLockLine(const char* at, const char* end, LockLine* line);

}  // namespace posix
