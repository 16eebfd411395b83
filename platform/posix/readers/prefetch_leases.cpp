// Other programs' leases, looked for in /proc/locks (prefetch_leases.h).
//
// A look is not cheap enough for every file. The kernel formats every lock of the system (POSIX
// locks, flocks, leases) and walks its list again for each page it hands out: 80 microseconds
// of processor time for 100 locks, 0.8 ms for 1,000 here. And it takes the file locks'
// semaphore for writing, which first waits for an RCU grace period when nobody has done so in
// the last few milliseconds (10 to 40 ms here; a look a millisecond after the last one takes a
// few microseconds). So a look serves every reader for a millisecond, or for twenty times the
// processor time it took, so that looking costs the readers at most a twentieth of their time
// and holds other programs' lock calls back (while the semaphore is held) no more often; and
// the readers forget it when they start, so that a walk never goes by a look from before it
// began.

#include "prefetch_leases.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "proc_locks.h"

namespace {

constexpr long kLookEvery = 1000000;  // ns
constexpr long kLookShare = 20;
// What each read of /proc/locks is given room for.
constexpr std::size_t kReadStep = 16384;
constexpr int kNotOpened = -2;

struct Leases {
  std::mutex mutex;
  int fd = kNotOpened;  // /proc/locks, kept open once opened; -1 when it cannot be
  bool known = false;   // the last look read it whole
  struct timespec at = {};
  long bound = kLookEvery;
  std::vector<char> text;
  std::vector<ino_t> inodes;  // from the last look
  std::vector<ino_t> before;  // from the look before it
};

// Never destroyed: readers still running when the process ends use it until they are joined.
Leases& TheLeases() {
  static Leases* const leases = new Leases;
  return *leases;
}

long Nanoseconds(const struct timespec& a, const struct timespec& b) {
  return (b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec);
}

// Answers the inode when the line is a lease or delegation that an open for reading would
// break (every one but an active read one, waiting breakers too), 0 otherwise.
ino_t LeaseOfLine(const char* at, const char* end) {
  posix::LockLine line;
  if (!posix::ReadLockLine(at, end, &line)) return 0;
  if (line.kind != "LEASE" && line.kind != "DELEG") return 0;
  // A read lease is broken only by an open for writing.
  if (line.state == "ACTIVE" && line.type == "READ") return 0;
  return line.inode;
}

// Reads /proc/locks whole. It takes several reads once it is longer than a page, and the
// kernel finds where each read goes on by counting locks from the start: a lock released
// between two reads can make the next one pass over a lease. The look before is therefore
// kept and asked too, so that a lease held across two looks is seen unless both pass it over.
void Look(Leases* leases, const struct timespec& now) {
  if (leases->fd == kNotOpened) leases->fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  // A look of long ago (an earlier walk) says nothing of now.
  const bool recent = leases->known && Nanoseconds(leases->at, now) <= 2 * leases->bound;
  leases->known = false;
  if (leases->fd < 0) return;
  struct timespec cpu_before;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
  std::size_t size = 0;
  for (;;) {
    if (leases->text.size() - size < kReadStep) leases->text.resize(size + kReadStep);
    const ssize_t got = pread(leases->fd, leases->text.data() + size, leases->text.size() - size,
                              static_cast<off_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  leases->before.swap(leases->inodes);
  if (!recent) leases->before.clear();
  leases->inodes = posix::LeasesAReadBreaks(leases->text.data(), size);
  struct timespec done;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &done);
  leases->bound = std::max(kLookEvery, kLookShare * Nanoseconds(cpu_before, done));
  // What the look found was so at some instant after it began: its age counts from then.
  leases->at = now;
  leases->known = true;
}

}  // namespace

namespace posix {

std::vector<ino_t> LeasesAReadBreaks(const char* text, std::size_t size) {
  std::vector<ino_t> inodes;
  const char* const end = text + size;
  for (const char* line = text; line < end;) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (line_end == nullptr) line_end = end;
    const ino_t inode = LeaseOfLine(line, line_end);
    if (inode != 0) inodes.push_back(inode);
    line = line_end + 1;
  }
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

// The file's inode alone is compared: the device /proc/locks names is its file system's, which
// is not always the one stat gives (a btrfs subvolume, overlayfs). A file of another file system
// with the same inode is merely left to the walk.
bool NoLeaseBreaks(ino_t inode) {
  Leases& leases = TheLeases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!leases.known || Nanoseconds(leases.at, now) > leases.bound) Look(&leases, now);
  return leases.known && !std::binary_search(leases.inodes.begin(), leases.inodes.end(), inode) &&
         !std::binary_search(leases.before.begin(), leases.before.end(), inode);
}

void ForgetLeases() {
  Leases& leases = TheLeases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  leases.known = false;
  leases.bound = kLookEvery;
}

long LeaseLookBound() {
  Leases& leases = TheLeases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  return leases.bound;
}

}  // namespace posix
