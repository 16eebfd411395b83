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

// The next field of a line, between blanks; false at the line's end.
bool NextField(const char** at, const char* end, const char** field, std::size_t* length) {
  const char* p = *at;
  while (p < end && *p == ' ') ++p;
  const char* start = p;
  while (p < end && *p != ' ') ++p;
  *at = p;
  *field = start;
  *length = static_cast<std::size_t>(p - start);
  return p > start;
}

bool Is(const char* field, std::size_t length, const char* word) {
  return length == std::strlen(word) && std::memcmp(field, word, length) == 0;
}

// One line of /proc/locks, as fs/locks.c writes it:
//   ID: [-> ...]CLASS STATE TYPE PID MAJOR:MINOR:INODE START END
// for example "3: LEASE  ACTIVE    WRITE 1234 fd:01:5678 0 EOF". A lock that waits for another
// is listed after it with "->" before its class. The classes are POSIX, FLOCK, OFDLCK, LEASE
// and DELEG (an NFS delegation, a lease of the kernel's file server); a lease's state is
// ACTIVE, BREAKING (a break was started, its type then the one it is being broken to) or
// BREAKER (an open that waits for the break). Answers the inode when the line is a lease or
// delegation that an open for reading would break, 0 otherwise.
ino_t LeaseOfLine(const char* at, const char* end) {
  const char* field;
  std::size_t length;
  if (!NextField(&at, end, &field, &length)) return 0;  // the ID
  do {
    if (!NextField(&at, end, &field, &length)) return 0;
  } while (Is(field, length, "->"));
  if (!Is(field, length, "LEASE") && !Is(field, length, "DELEG")) return 0;
  const char* state;
  std::size_t state_length;
  const char* type;
  std::size_t type_length;
  if (!NextField(&at, end, &state, &state_length) || !NextField(&at, end, &type, &type_length) ||
      !NextField(&at, end, &field, &length) ||  // the holder's process
      !NextField(&at, end, &field, &length)) {
    return 0;
  }
  // A read lease is broken only by an open for writing.
  if (Is(state, state_length, "ACTIVE") && Is(type, type_length, "READ")) return 0;
  // The inode, after the second colon; a lock without one reads "<none>:0".
  const char* colon = static_cast<const char*>(std::memchr(field, ':', length));
  if (colon == nullptr) return 0;
  const char* inode_at =
      static_cast<const char*>(std::memchr(colon + 1, ':', field + length - (colon + 1)));
  if (inode_at == nullptr) return 0;
  ino_t inode = 0;
  for (const char* p = inode_at + 1; p < field + length; ++p) {
    if (*p < '0' || *p > '9') return 0;
    inode = inode * 10 + static_cast<ino_t>(*p - '0');
  }
  return inode;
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
