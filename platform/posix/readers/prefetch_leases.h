#pragma once
// Other programs' leases, as the folder readers (prefetch_reads.cpp) must know them. Opening a
// file for reading starts the break of a write lease another program holds on it (a file
// server's oplock, a second Velmora's rewrite): the kernel sends the holder SIGIO and takes the
// lease away within fs.lease-break-time. So a reader leaves such a file to the walk. The kernel
// lists every lease and delegation in /proc/locks.

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace posix {

/// The inodes of the files on which the text of /proc/locks (size bytes) lists a lease or a
/// delegation that an open for reading would break: every one but an active read lease or read
/// delegation, waiting breakers included. Sorted.
std::vector<ino_t> LeasesAReadBreaks(const char* text, std::size_t size);

/// Whether a reader may open the file with inode for reading without breaking another
/// program's lease, as /proc/locks said no longer than LeaseLookBound() ago (it is looked at
/// again first when that look is older). False when /proc/locks cannot be read.
bool NoLeaseBreaks(ino_t inode);

/// The readers start: the next NoLeaseBreaks looks again.
void ForgetLeases();

/// How old, in nanoseconds, the look at /proc/locks may be when NoLeaseBreaks answers from it.
long LeaseLookBound();

}  // namespace posix
