// The folder readers (prefetch.h). On a disk that is not in the page cache, each open and read
// of a walk waits for the disk in turn, and the disk does one thing at a time although it could
// do many. A few threads therefore open, ahead of the walk, the entries it will reach: a
// regular file's first page is read into the cache, a folder is listed (which also brings in
// its entries' names), and nothing is kept. The walk then finds them in memory.
//
// What they never do: open anything but a regular file or a folder (the listing's type says
// which; a file is first opened only as a path, checked, and then opened for reading as that
// very file), follow a link, write, change an access time (readahead does not touch it, and a
// folder is listed with O_NOATIME or not at all), take up an entry the walk has reached, have
// a file open while it is held for a rewrite, or open a file on which another program holds a
// lease that the open would break (prefetch_leases.h). They never take the ending signals, so that
// those reach the walk's thread, which holds them back while a file is being rewritten.

#include "prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "prefetch_leases.h"
#include "prefetch_plan.h"
#include "prefetch_reads.h"
#include "test_seams.h"

using posix::HeldFolder;
using posix::HeldFolderCount;
using posix::PlanFolder;
using posix::PlannedFolder;
using posix::ReaderTask;
using posix::WalkPlan;

namespace {

// At most this many readers: past it a disk gains little, and every reader costs a thread.
constexpr int kMostReaders = 8;
// What glibc's readdir asks for at a time.
constexpr std::size_t kListingStep = 32768;
// How often, at most, the walk asks whether it has waited for the disk: a few dozen listings of
// a walk in memory.
constexpr long kCheckEvery = 1000000;  // ns
// Readers that are as far ahead as they may be go on when the walk has come this close.
constexpr std::size_t kWakeAhead = posix::kAhead - posix::kAhead / 4;
// A reader asks whether it has read from the disk every kTasksPerCheck entries; after
// kTasksInMemory entries that the cache held, the readers are of no use and stop, until the
// walk waits for the disk again.
constexpr std::size_t kTasksPerCheck = 16;
constexpr std::size_t kTasksInMemory = 512;
// Reader threads need little stack: no deep calls, the listing buffer is on the heap.
constexpr std::size_t kReaderStack = std::size_t{256} * 1024;

struct DeviceAndInode {
  dev_t device;
  ino_t inode;
  bool operator==(const DeviceAndInode& other) const {
    return device == other.device && inode == other.inode;
  }
};

struct Readers {
  ~Readers();

  std::mutex mutex;
  std::condition_variable work;   // readers wait for something to do
  std::condition_variable quiet;  // the walk waits for a read of the file it holds
  WalkPlan plan;
  int started = 0;  // threads, as the readers and the tests may see it
  int waiting = 0;
  bool full = false;     // the readers wait for the walk to catch up
  bool stalled = false;  // a reader found nothing to do, and nothing was handed out since
  int in_flight = 0;
  std::vector<DeviceAndInode> reading;  // the files readers have open now
  std::vector<DeviceAndInode> held;     // the files held for a rewrite
  bool stopping = false;
  bool may_rest = false;            // the readers stop when the disk is not waited for
  std::size_t tasks_in_memory = 0;  // entries read since the disk was last read from
  bool resting = false;             // so many that the cache holds the walk

  // The walk's thread alone reads and writes these.
  std::vector<pthread_t> threads;
  bool running = false;  // threads started and not yet joined
  bool engaged = false;  // the walk was seen to wait for the disk
  bool checked = false;
  bool measuring = false;  // this listing is read between two looks at the blocks read
  long blocks_before = 0;
  struct timespec last_check = {};
  PrefetchMode mode = PrefetchMode::kWhenWaiting;
};

Readers g_readers;

void Stop();

Readers::~Readers() {
  // A process that ends in the middle of a walk: the readers are joined before what they use
  // is destroyed.
  if (running) Stop();
}

// Folders the readers may hold open at once: a few dozen, and far fewer than the walk may use.
// Where a process may have few descriptors, the walk may need every one: no readers at all.
int FolderBudget() {
  static const int budget = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t cur = limit.rlim_cur;
    if (cur != RLIM_INFINITY && cur < 256) return 0;
    return cur == RLIM_INFINITY || cur >= 1024 ? 64 : static_cast<int>(cur / 16);
  }();
  return budget;
}

int ReaderCount() {
  cpu_set_t cpus;
  int count = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) count = CPU_COUNT(&cpus);
  return count < 1 ? 1 : count > kMostReaders ? kMostReaders : count;
}

// A folder a reader listed is planned below the folder it is in, for the readers to go on with.
void ListFolder(const ReaderTask& task, std::vector<char>* buffer) {
  std::shared_ptr<PlannedFolder> listed;
  const int fd = posix::ListSubfolder(task.folder->fd, task.name, buffer, &listed);
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(g_readers.mutex);
  if (HeldFolderCount() < FolderBudget()) {
    listed->folder = std::make_shared<HeldFolder>(fd);
  } else {
    close(fd);
  }
  if (g_readers.plan.Attach(task.in.get(), task.index, std::move(listed)) &&
      g_readers.waiting > 0) {
    g_readers.stalled = false;
    g_readers.work.notify_all();
  }
}

void Handle(const ReaderTask& task, std::vector<char>* buffer) {
  const unsigned char type = posix::EntryType(task.folder->fd, task.name, task.type);
  if (type == DT_REG) {
    posix::ReadFileHead(task.folder->fd, task.name);
  } else if (type == DT_DIR) {
    ListFolder(task, buffer);
  }
}

void* ReaderMain(void*) {
  pthread_setname_np(pthread_self(), "velmora-reader");
  std::vector<char> buffer(kListingStep);
  Readers& r = g_readers;
  std::size_t tasks = 0;
  long blocks = 0;
  std::unique_lock<std::mutex> lock(r.mutex);
  for (;;) {
    ReaderTask task;
    while (!r.stopping && (r.resting || !r.plan.Next(&task))) {
      if (r.plan.ahead() >= posix::kAhead) r.full = true;
      r.stalled = true;
      ++r.waiting;
      r.work.wait(lock);
      --r.waiting;
    }
    if (r.stopping) break;
    ++r.in_flight;
    lock.unlock();
    Handle(task, &buffer);
    task = ReaderTask();
    bool read_from_disk = true;
    struct rusage usage;
    const bool check = ++tasks % kTasksPerCheck == 0 && getrusage(RUSAGE_THREAD, &usage) == 0;
    if (check) {
      read_from_disk = usage.ru_inblock > blocks;
      blocks = usage.ru_inblock;
    }
    lock.lock();
    --r.in_flight;
    if (check) {
      r.tasks_in_memory = read_from_disk ? 0 : r.tasks_in_memory + kTasksPerCheck;
      if (r.may_rest && r.tasks_in_memory >= kTasksInMemory) r.resting = true;
    }
  }
  return nullptr;
}

// Starts the readers, every signal held back in them: a signal meant for the process goes to
// the walk's thread, which decides when it may take effect.
bool Start() {
  Readers& r = g_readers;
  if (r.running) return true;
  if (FolderBudget() == 0) return false;
  posix::ForgetLeases();
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kReaderStack);
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const int wanted = ReaderCount();
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    // Fewer threads than wanted (no memory, a thread limit) are fewer readers.
    if (pthread_create(&thread, &attributes, ReaderMain, nullptr) != 0) break;
    r.threads.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  pthread_attr_destroy(&attributes);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.may_rest = r.mode == PrefetchMode::kWhenWaiting;
  r.resting = false;
  r.tasks_in_memory = 0;
  r.started = static_cast<int>(r.threads.size());
  r.running = !r.threads.empty();
  return r.running;
}

// Stops the readers once their reads in flight are done, and joins them.
void Stop() {
  Readers& r = g_readers;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stopping = true;
    r.plan.Clear();
  }
  r.work.notify_all();
  for (pthread_t thread : r.threads) pthread_join(thread, nullptr);
  r.threads.clear();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.plan.Clear();
  r.held.clear();
  r.stopping = false;
  r.started = 0;
  r.running = false;
}

long Nanoseconds(const struct timespec& a, const struct timespec& b) {
  return (b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec);
}

// Whether the walk waits for the disk is asked of a listing: now and then (at most every
// kCheckEvery, so that a walk in memory pays one clock read a listing), the blocks the walk's
// thread read from storage (ru_inblock; the page cache answers the rest) are looked at before
// and after a listing is read. Other reads are no sign: rewriting a file may read the file
// system's own blocks whatever is in memory.
void MeasureListing() {
  Readers& r = g_readers;
  r.measuring = false;
  if (r.mode != PrefetchMode::kWhenWaiting || r.engaged) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (r.checked && Nanoseconds(r.last_check, now) < kCheckEvery) return;
  r.checked = true;
  r.last_check = now;
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return;
  r.blocks_before = usage.ru_inblock;
  r.measuring = true;
}

bool WalkWaitsForTheDisk() {
  Readers& r = g_readers;
  if (r.mode == PrefetchMode::kNever) return false;
  if (r.mode == PrefetchMode::kAlways) r.engaged = true;
  if (r.engaged || !r.measuring) return r.engaged;
  r.measuring = false;
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) == 0 && usage.ru_inblock > r.blocks_before) {
    r.engaged = true;
  }
  return r.engaged;
}

}  // namespace

namespace posix {

bool BeginFileRead(dev_t device, ino_t inode) {
  Readers& r = g_readers;
  const DeviceAndInode file = {device, inode};
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.held.begin(), r.held.end(), file) != r.held.end()) return false;
  r.reading.push_back(file);
  return true;
}

void EndFileRead(dev_t device, ino_t inode) {
  Readers& r = g_readers;
  const DeviceAndInode file = {device, inode};
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reading.erase(std::find(r.reading.begin(), r.reading.end(), file));
    if (r.held.empty()) return;
  }
  r.quiet.notify_all();
}

}  // namespace posix

void PrefetchListing() { MeasureListing(); }

void PrefetchListed(const void* listing, int folder, const std::vector<char>& names,
                    const std::vector<unsigned char>& types) {
  Readers& r = g_readers;
  if (r.engaged) {
    // Readers that found everything in memory for a while rest: what they planned is dropped,
    // and they start again on a listing once the walk itself has read from the disk again.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.resting) {
      r.plan.Clear();
      r.resting = false;
      r.tasks_in_memory = 0;
      r.engaged = false;
    }
  }
  if (types.empty() || !WalkWaitsForTheDisk() || !Start()) return;
  struct stat status;
  if (fstat(folder, &status) != 0) return;
  std::shared_ptr<PlannedFolder> planned =
      PlanFolder(names.data(), names.size(), types.data(), types.size());
  std::shared_ptr<HeldFolder> held;
  if (HeldFolderCount() < FolderBudget()) {
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) held = std::make_shared<HeldFolder>(copy);
  }
  bool wake;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.plan.Listed(listing, status.st_dev, status.st_ino, std::move(planned), std::move(held));
    wake = r.waiting > 0;
    if (wake) r.stalled = false;
  }
  if (wake) r.work.notify_all();
}

void PrefetchReached(const void* listing, std::size_t index) {
  Readers& r = g_readers;
  if (!r.engaged || !r.running) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Readers that went as far ahead as they may are woken once the walk has taken a quarter
    // of that way, not at every entry.
    if (r.plan.Reached(listing, index) && r.full && r.plan.ahead() <= kWakeAhead) {
      r.full = false;
      r.stalled = false;
      wake = true;
    }
  }
  if (wake) r.work.notify_all();
}

void PrefetchClosed(const void* listing, bool last) {
  Readers& r = g_readers;
  if (!r.running) return;
  if (last) {
    Stop();
    return;
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  r.plan.Closed(listing);
}

void PrefetchHoldFile(dev_t device, ino_t inode) {
  // Without readers nobody has the file open, and none start before the hold ends: they start
  // with a listing, and no listing is read while a file is held.
  if (!g_readers.running) return;
  const DeviceAndInode file = {device, inode};
  Readers& r = g_readers;
  std::unique_lock<std::mutex> lock(r.mutex);
  r.held.push_back(file);
  r.quiet.wait(lock, [&file] {
    return std::find(g_readers.reading.begin(), g_readers.reading.end(), file) ==
           g_readers.reading.end();
  });
}

void PrefetchResume() {
  Readers& r = g_readers;
  if (!r.running) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  r.held.clear();
}

void SetPrefetchModeForTesting(PrefetchMode mode) {
  Readers& r = g_readers;
  r.mode = mode;
  r.engaged = false;
  r.checked = false;
  r.measuring = false;
}

PrefetchState PrefetchStateForTesting() {
  Readers& r = g_readers;
  std::lock_guard<std::mutex> lock(r.mutex);
  const bool idle = r.stalled && r.in_flight == 0 && r.waiting == r.started;
  return {r.started,
          idle,
          r.in_flight,
          r.plan.ahead(),
          static_cast<int>(r.held.size()),
          HeldFolderCount(),
          posix::LeaseLookBound()};
}
