// What a folder reader does with one entry (prefetch_reads.h).

#include "prefetch_reads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "prefetch_leases.h"
#include "test_seams.h"

namespace {

// How much of a file is brought in: the walk examines its first bytes.
constexpr std::size_t kHead = 4096;

std::atomic<PrefetchObserver> g_observer{nullptr};

// /proc/self/fd, through which a file opened only as a path is opened for reading: the very
// file that was checked, whatever its name leads to by then.
int ProcessDescriptors() {
  static const int folder = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return folder;
}

void Observe(int fd, const char* name) {
  const PrefetchObserver observer = g_observer.load();
  struct stat opened;
  if (observer != nullptr && fstat(fd, &opened) == 0) observer(name, opened);
}

}  // namespace

namespace posix {

unsigned char EntryType(int folder, const char* name, unsigned char listed_type) {
  if (listed_type != DT_UNKNOWN) return listed_type;
  struct stat status;
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
}

// Opened as a path only (which opens nothing: no FIFO or device notices, no lease is broken),
// checked, then opened for reading as that very file. readahead reads without waiting and,
// unlike a read, leaves the access time alone.
//
// A file on which another program holds a lease that the open would break is left to the
// walk (NoLeaseBreaks), and so is every file when /proc/locks cannot be read. What remains: a
// lease taken after the look and before the open is broken by the open, as by any other open
// then; a look is at most LeaseLookBound old (a millisecond, longer only where the system
// holds so many locks that a look takes over 50 microseconds of processor time). A lease that
// two looks in a row passed over (see prefetch_leases.cpp) is not known, nor one held by a
// process outside this one's pid namespace (a container's host), which /proc/locks does not
// list. The program's own lease, on the file it rewrites, is kept from the readers by the hold
// (BeginFileRead), which is asked for before the lease is.
void ReadFileHead(int folder, const char* name) {
  const int query = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (query < 0) return;
  struct stat status;
  // The query opened nothing for reading: a hold can be had while it is open. The open for
  // reading is made known first, so that a hold waits for it to be closed; the leases are
  // looked at before that, so that a hold never waits for a look.
  if (fstat(query, &status) == 0 && S_ISREG(status.st_mode) && ProcessDescriptors() >= 0 &&
      NoLeaseBreaks(status.st_ino) && BeginFileRead(status.st_dev, status.st_ino)) {
    char number[24];
    std::snprintf(number, sizeof number, "%d", query);
    const int fd =
        openat(ProcessDescriptors(), number, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      Observe(fd, name);
      readahead(fd, 0, kHead);
      close(fd);
    }
    EndFileRead(status.st_dev, status.st_ino);
  }
  close(query);
}

int ListSubfolder(int folder, const char* name, std::vector<char>* buffer,
                  std::shared_ptr<PlannedFolder>* listed) {
  // O_DIRECTORY opens nothing but a folder, O_NOFOLLOW no link. A folder of another user
  // refuses O_NOATIME; listing it would change its access time, so it is left alone.
  const int fd = openat(folder, name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOATIME | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  Observe(fd, name);
  struct stat status;
  std::vector<char> names;
  std::vector<unsigned char> types;
  bool complete = fstat(fd, &status) == 0;
  while (complete) {
    const ssize_t got = getdents64(fd, buffer->data(), buffer->size());
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer->data() + at);
      at += entry->d_reclen;
      names.insert(names.end(), entry->d_name, entry->d_name + std::strlen(entry->d_name) + 1);
      types.push_back(entry->d_type);
    }
  }
  if (!complete) {
    close(fd);
    return -1;
  }
  *listed = PlanFolder(names.data(), names.size(), types.data(), types.size());
  (*listed)->device = status.st_dev;
  (*listed)->inode = status.st_ino;
  return fd;
}

}  // namespace posix

void SetPrefetchObserverForTesting(PrefetchObserver observer) { g_observer = observer; }
