// The folder readers of the POSIX layer, run in every walk here: what they open, how far ahead
// of the walk they go, that they never cost a rewrite its hold on the file, and that they end
// with the walk.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "marks/process_path.h"
#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/support/current_folder.h"
#include "tests/support/lease_holder.h"
#include "tests/support/marked_tree.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

// Waits until done() holds, at most ten seconds; answers whether it came to hold.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The readers have done all they may until the walk goes on.
bool ReadersIdle() {
  const PrefetchState state = PrefetchStateForTesting();
  return state.readers > 0 && state.idle;
}

// What the readers opened, in order, with what each open gave.
struct Opened {
  std::string name;
  mode_t mode;
};
std::mutex g_opened_mutex;
std::vector<Opened> g_opened;
// The reader that opens this name keeps it open until a hold on a file is asked for; with
// g_wait_for_hold, every reader waits so before it reads what it opened.
std::string g_hold_open_name;
std::atomic<bool> g_wait_for_hold{false};
std::atomic<bool> g_held_open{false};
std::atomic<bool> g_released_by_pause{false};

void RecordOpen(const char* name, const struct stat& opened) {
  {
    std::lock_guard<std::mutex> lock(g_opened_mutex);
    g_opened.push_back({name, opened.st_mode});
  }
  const auto held = [] { return PrefetchStateForTesting().pauses > 0; };
  if (!g_hold_open_name.empty() && g_hold_open_name == name) {
    g_held_open = true;
    g_released_by_pause = WaitUntil(held);
  } else if (g_wait_for_hold) {
    WaitUntil(held);
  }
}

std::vector<Opened> OpenedSoFar() {
  std::lock_guard<std::mutex> lock(g_opened_mutex);
  return g_opened;
}

std::vector<std::string> NamesOpenedSoFar() {
  std::vector<std::string> names;
  for (const Opened& entry : OpenedSoFar()) names.push_back(entry.name);
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

ino_t InodeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The threads of this process named as the readers name theirs, with their blocked signals.
std::vector<unsigned long long> ReaderThreadMasks() {
  std::vector<unsigned long long> masks;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return masks;
  while (const struct dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + task->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm != "velmora-reader") continue;
    std::ifstream status(base + "/status");
    std::string line;
    unsigned long long mask = 0;
    while (std::getline(status, line)) {
      if (line.compare(0, 7, "SigBlk:") == 0) mask = std::stoull(line.substr(7), nullptr, 16);
    }
    masks.push_back(mask);
  }
  closedir(tasks);
  return masks;
}

// The names of the folder's entries in the order its listing gives them, dots left out.
std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

// Makes (with make) an entry of folder whose name the listing gives before every other entry
// there, trying names with a number until one is; answers its name.
std::string MakeListedFirst(const std::string& folder,
                            const std::function<void(const std::string&)>& make) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::string name = "first" + std::to_string(attempt);
    make(folder + "/" + name);
    if (ListingOrder(folder).front() == name) return name;
    unlink((folder + "/" + name).c_str());
  }
  ADD_FAILURE() << "no name is listed first in " << folder;
  return "";
}

std::string WriteListedFirst(const std::string& folder, const std::string& bytes) {
  return MakeListedFirst(folder,
                         [&bytes](const std::string& path) { WriteFileBytes(path, bytes); });
}

class PrefetchTest : public CoreRunTest {
 protected:
  PrefetchTest() {
    SetPrefetchModeForTesting(PrefetchMode::kAlways);
    SetPrefetchObserverForTesting(RecordOpen);
    std::lock_guard<std::mutex> lock(g_opened_mutex);
    g_opened.clear();
    g_hold_open_name.clear();
    g_held_open = false;
    g_released_by_pause = false;
    g_wait_for_hold = false;
  }
  ~PrefetchTest() override {
    RestoreFileSystemCalls();
    SetPrefetchObserverForTesting(nullptr);
    SetPrefetchModeForTesting(PrefetchMode::kWhenWaiting);
  }
};

struct Times {
  struct timespec access, change, modification;
  off_t size;
};

std::map<std::string, Times> TimesOf(const std::vector<std::string>& paths) {
  std::map<std::string, Times> times;
  for (const std::string& path : paths) {
    struct stat status;
    if (lstat(path.c_str(), &status) == 0) {
      times[path] = {status.st_atim, status.st_ctim, status.st_mtim, status.st_size};
    }
  }
  return times;
}

bool operator==(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(PrefetchTest, ReadersOpenOnlyFilesAndFoldersFollowNoLinkAndChangeNothing) {
  // The walk stops at the first file, which is listed first; everything else lies ahead of it.
  const std::string root = dir_.Join("tree");
  const std::string ahead = root + "/ahead";
  const std::string outside = dir_.Join("outside");
  WriteFileBytes(outside + "/secret.txt", kMark + "not in the tree");
  WriteFileBytes(ahead + "/marked.txt", kMark + "ahead");
  WriteFileBytes(ahead + "/plain.txt", "plain");
  WriteFileBytes(ahead + "/sub/deeper.txt", kMark + "deeper");
  ASSERT_EQ(symlink("marked.txt", (ahead + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (ahead + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(mkfifo((ahead + "/fifo").c_str(), 0600), 0);
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = ahead + "/socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  // A device where one may be made (as root): the system's null device.
  mknod((ahead + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3));
  const std::string first = WriteListedFirst(root, kMark + "first");

  // Access times older than the modification: any read or listing would move them.
  std::vector<std::string> paths = {ahead,
                                    ahead + "/marked.txt",
                                    ahead + "/plain.txt",
                                    ahead + "/sub",
                                    ahead + "/sub/deeper.txt",
                                    outside,
                                    outside + "/secret.txt"};
  for (const std::string& path : paths) {
    const struct timespec times[2] = {{978307200, 0}, {0, UTIME_OMIT}};  // 2001-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  for (const char* special : {"/link-to-file", "/link-to-folder", "/fifo", "/socket"}) {
    paths.push_back(ahead + special);
  }
  const std::map<std::string, Times> before = TimesOf(paths);

  // A writer waits for the FIFO to be opened for reading: any open would let it go on.
  std::atomic<bool> fifo_opened{false};
  std::thread writer([&] {
    const int fd = open((ahead + "/fifo").c_str(), O_WRONLY);
    fifo_opened = true;
    if (fd >= 0) close(fd);
  });

  std::vector<unsigned long long> masks;
  int readers = 0;
  script_.Answer({Meanwhile([&] {
                    EXPECT_TRUE(WaitUntil(ReadersIdle));
                    masks = ReaderThreadMasks();
                    readers = PrefetchStateForTesting().readers;
                  }),
                  Press(IDABORT)});
  EXPECT_EQ(Run(kEnumFiles | kShowInfo, root), -1);

  const std::vector<Opened> opened = OpenedSoFar();
  std::vector<std::string> names;
  for (const Opened& entry : opened) {
    SCOPED_TRACE(entry.name);
    names.push_back(entry.name);
    EXPECT_TRUE(S_ISREG(entry.mode) || S_ISDIR(entry.mode));
  }
  for (const char* read : {"ahead", "marked.txt", "plain.txt", "sub", "deeper.txt"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), read), names.end()) << read << " not read";
  }
  for (const char* never :
       {"link-to-file", "link-to-folder", "fifo", "socket", "device", "secret.txt"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), never), names.end()) << never << " opened";
  }
  EXPECT_FALSE(fifo_opened);
  const std::map<std::string, Times> after = TimesOf(paths);
  for (const auto& [path, times] : before) {
    SCOPED_TRACE(path);
    ASSERT_EQ(after.count(path), 1u);
    EXPECT_TRUE(after.at(path).access == times.access);
    EXPECT_TRUE(after.at(path).change == times.change);
    EXPECT_TRUE(after.at(path).modification == times.modification);
  }
  EXPECT_EQ(ReadFileBytes(ahead + "/marked.txt"), kMark + "ahead");
  EXPECT_EQ(ReadFileBytes(root + "/" + first), kMark + "first");

  // The ending signals reach the walk's thread alone; the readers end with the aborted walk.
  EXPECT_GT(readers, 0);
  EXPECT_EQ(masks.size(), static_cast<std::size_t>(readers));
  for (const unsigned long long mask : masks) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      EXPECT_NE(mask & (1ull << (number - 1)), 0u) << "signal " << number;
    }
  }
  EXPECT_TRUE(ReaderThreadMasks().empty());
  EXPECT_EQ(PrefetchStateForTesting().readers, 0);
  EXPECT_EQ(PrefetchStateForTesting().held_folders, 0);

  const int reader = open((ahead + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  close(reader);
  close(socket_fd);
}

TEST_F(PrefetchTest, ReadersStayAheadOfTheWalkWithinAThousandEntries) {
  const std::string root = dir_.Join("many");
  for (int i = 0; i < 2500; ++i) WriteFileBytes(root + "/f" + std::to_string(i), "text");
  const std::vector<std::string> order = ListingOrder(root);
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
  // The walk stops at these two; the dots may come anywhere in the listing, so the distance
  // allows for them. Readers that went the whole way ahead go on once the walk has taken a
  // quarter of it.
  const std::size_t stops[] = {100, 1400};
  for (const std::size_t stop : stops) WriteFileBytes(root + "/" + order[stop], kMark + "stop");
  constexpr std::size_t kBound = 1000 + 2;
  constexpr std::size_t kLeast = 1000 - 1000 / 4 - 2;

  std::vector<std::size_t> seen_at_stop;
  auto at_stop = [&](std::size_t stop) {
    return Meanwhile([&, stop] {
      ASSERT_TRUE(WaitUntil(ReadersIdle));
      const std::vector<Opened> opened = OpenedSoFar();
      const std::size_t before = seen_at_stop.empty() ? 0 : seen_at_stop.back();
      std::size_t furthest = 0;
      for (std::size_t i = 0; i < opened.size(); ++i) {
        const std::size_t at = position.at(opened[i].name);
        furthest = std::max(furthest, at);
        // What was opened since the walk stopped before lies ahead of where it stopped then.
        if (i >= before && seen_at_stop.size() == 1) {
          EXPECT_GT(at, stops[0]);
        }
      }
      EXPECT_LE(furthest, stop + kBound);
      EXPECT_GE(furthest, std::min(order.size() - 1, stop + kLeast));
      seen_at_stop.push_back(opened.size());
    });
  };
  script_.Answer({at_stop(stops[0]), Press(IDOK)});
  script_.Answer({at_stop(stops[1]), Press(IDOK)});
  EXPECT_EQ(Run(kEnumFiles | kShowInfo, root), 0);
  ASSERT_EQ(script_.dialogs().size(), 2u);

  // No entry is opened twice: what the walk has passed is not taken up again.
  std::map<std::string, int> times;
  for (const Opened& entry : OpenedSoFar()) ++times[entry.name];
  for (const auto& [name, count] : times) EXPECT_EQ(count, 1) << name;
}

// Before the rewrite's first write: the readers go as far as they can while the file is held.
std::atomic<bool> g_wrote{false};
ssize_t WriteOnceReadersAreIdle(int fd, const void* buffer, size_t size, off_t offset) {
  if (!g_wrote.exchange(true)) {
    EXPECT_TRUE(WaitUntil(ReadersIdle));
  }
  return pwrite(fd, buffer, size, offset);
}

TEST_F(PrefetchTest, FileWithHardLinksAheadGetsItsHoldAndIsNotOpenedWhileHeld) {
  // One file, first in the walk under the name it is listed first by, and further names for it
  // after that one: one beside it, more in a folder.
  const std::string root = dir_.Join("links");
  const std::string second = root + "/second-name";
  WriteFileBytes(second, kMark + "linked text");
  ASSERT_EQ(mkdir((root + "/more").c_str(), 0700), 0);
  for (int i = 0; i < 20; ++i) {
    const std::string more = root + "/more/link" + std::to_string(i);
    ASSERT_EQ(link(second.c_str(), more.c_str()), 0);
  }
  MakeListedFirst(root, [&second](const std::string& path) {
    ASSERT_EQ(link(second.c_str(), path.c_str()), 0);
  });
  // A reader opens the second name while the first one's question is open, and keeps it open
  // until the rewrite asks for its hold; the folder of further names is listed only then, and
  // the rewrite waits for the readers to have done all they can before it writes.
  g_hold_open_name = "second-name";
  g_wait_for_hold = true;
  g_wrote = false;
  ActiveFileSystemCalls().pwrite = WriteOnceReadersAreIdle;
  script_.Answer(
      {Meanwhile([] { EXPECT_TRUE(WaitUntil([] { return g_held_open.load(); })); }), Press(IDOK)});
  EXPECT_EQ(Run(kEnumFiles | kShowInfo | kDelete, root), 0);
  RestoreFileSystemCalls();
  EXPECT_TRUE(g_held_open);
  EXPECT_TRUE(g_released_by_pause);
  EXPECT_TRUE(g_wrote);
  EXPECT_TRUE(script_.messages().empty()) << script_.messages().front().text;
  EXPECT_EQ(ReadFileBytes(second), "linked text");
  // The folder of further names was listed, and none of them opened: the file was held.
  std::vector<std::string> names;
  for (const Opened& entry : OpenedSoFar()) names.push_back(entry.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "more"), names.end());
  for (const std::string& name : names) EXPECT_NE(name.compare(0, 4, "link"), 0) << name;
}

TEST_F(PrefetchTest, ReadersLeaveAloneAFileAnotherProgramHoldsAWriteLeaseOn) {
  // The walk stops at the first file; the leased files lie ahead of it.
  const std::string root = dir_.Join("tree");
  const std::string ahead = root + "/ahead";
  WriteFileBytes(ahead + "/leased.txt", kMark + "leased");
  WriteFileBytes(ahead + "/read-leased.txt", kMark + "read leased");
  WriteFileBytes(ahead + "/plain.txt", "plain");
  WriteFileBytes(ahead + "/sub/deeper.txt", kMark + "deeper");
  WriteListedFirst(root, kMark + "first");
  // A write lease, as a file server's exclusive oplock: any other open breaks it. A read lease
  // is broken only by an open for writing, so a reader's open leaves it as it is.
  LeaseHolder writer(ahead + "/leased.txt", LeaseHolder::Kind::kWrite);
  if (writer.refusal() == EINVAL) GTEST_SKIP() << "no leases on this file system";
  ASSERT_TRUE(writer.held()) << std::strerror(writer.refusal());
  LeaseHolder reader(ahead + "/read-leased.txt", LeaseHolder::Kind::kRead);
  ASSERT_TRUE(reader.held()) << std::strerror(reader.refusal());

  std::string write_lease_at_stop;
  std::string read_lease_at_stop;
  script_.Answer({Meanwhile([&] {
                    EXPECT_TRUE(WaitUntil(ReadersIdle));
                    write_lease_at_stop = LeaseState(writer.pid(), InodeOf(ahead + "/leased.txt"));
                    read_lease_at_stop =
                        LeaseState(reader.pid(), InodeOf(ahead + "/read-leased.txt"));
                  }),
                  Press(IDABORT)});
  EXPECT_EQ(Run(kEnumFiles | kShowInfo, root), -1);

  EXPECT_EQ(write_lease_at_stop, "ACTIVE WRITE");
  EXPECT_EQ(read_lease_at_stop, "ACTIVE READ");
  const std::vector<std::string> names = NamesOpenedSoFar();
  for (const char* read : {"ahead", "read-leased.txt", "plain.txt", "sub", "deeper.txt"}) {
    EXPECT_TRUE(Contains(names, read)) << read << " not read";
  }
  EXPECT_FALSE(Contains(names, "leased.txt"));
  EXPECT_EQ(writer.Finish(), 0) << "lease breaks sent to the write lease's holder";
  EXPECT_EQ(reader.Finish(), 0) << "lease breaks sent to the read lease's holder";
}

TEST_F(PrefetchTest, ReadersSeeALeaseTakenWhileTheWalkWaits) {
  const std::string root = dir_.Join("many");
  for (int i = 0; i < 1500; ++i) WriteFileBytes(root + "/f" + std::to_string(i), "text");
  const std::vector<std::string> order = ListingOrder(root);
  // At the first stop the readers go at most 1,000 entries ahead (and a few for the dots), short
  // of the file leased while the walk waits there; the walk stops again just before that file,
  // once the readers have gone past it, and is ended there.
  const std::size_t stops[] = {10, 1300};
  for (const std::size_t stop : stops) WriteFileBytes(root + "/" + order[stop], kMark + "stop");
  const std::string leased = order[1301];
  const std::string after = order[1302];

  std::unique_ptr<LeaseHolder> writer;
  bool read_before_the_lease = true;
  std::string lease_at_stop;
  script_.Answer(
      {Meanwhile([&] {
         ASSERT_TRUE(WaitUntil(ReadersIdle));
         read_before_the_lease = Contains(NamesOpenedSoFar(), leased);
         writer = std::make_unique<LeaseHolder>(root + "/" + leased, LeaseHolder::Kind::kWrite);
         // The readers look at the leases again before an open once their last look
         // is older than they allow: the walk goes on when that much time has passed
         // since the lease was taken.
         const auto taken = std::chrono::steady_clock::now();
         const auto bound = std::chrono::nanoseconds(PrefetchStateForTesting().lease_look_bound);
         EXPECT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() - taken > bound; }));
       }),
       Press(IDOK)});
  script_.Answer({Meanwhile([&] {
                    ASSERT_TRUE(WaitUntil(ReadersIdle));
                    if (writer)
                      lease_at_stop = LeaseState(writer->pid(), InodeOf(root + "/" + leased));
                  }),
                  Press(IDABORT)});
  EXPECT_EQ(Run(kEnumFiles | kShowInfo, root), -1);

  ASSERT_TRUE(writer);
  if (writer->refusal() == EINVAL) GTEST_SKIP() << "no leases on this file system";
  ASSERT_TRUE(writer->held()) << std::strerror(writer->refusal());
  EXPECT_FALSE(read_before_the_lease);
  EXPECT_EQ(lease_at_stop, "ACTIVE WRITE");
  const std::vector<std::string> names = NamesOpenedSoFar();
  EXPECT_FALSE(Contains(names, leased));
  EXPECT_TRUE(Contains(names, after));
  EXPECT_EQ(writer->Finish(), 0) << "lease breaks sent to the holder";
}

TEST_F(PrefetchTest, WalkWithReadersRemovesEachMarkOnceAcrossHardLinksAndLargeFiles) {
  const std::string root = dir_.Join("tree");
  std::map<std::string, std::string> expected;
  for (const MarkedTreeFile& file : MarkedTree()) {
    WriteFileBytes(root + "/" + file.name, file.before);
    expected[root + "/" + file.name] = file.after;
  }
  // Each file of one folder has a second name in another, reached before or after it.
  ASSERT_EQ(mkdir((root + "/b").c_str(), 0700), 0);
  for (int i = 0; i < 150; ++i) {
    const std::string name = root + "/a/" + std::to_string(i) + ".txt";
    WriteFileBytes(name, kMark + "linked " + std::to_string(i));
    const std::string other = root + "/b/" + std::to_string(i) + ".txt";
    ASSERT_EQ(link(name.c_str(), other.c_str()), 0);
    expected[name] = expected[other] = "linked " + std::to_string(i);
  }
  // Rewritten in several steps.
  const std::string large(std::size_t{40} << 20, 'x');
  for (const char* name : {"/large1", "/b/large2"}) {
    WriteFileBytes(root + name, kMark + large);
    expected[root + name] = large;
  }
  EXPECT_EQ(Run(kEnumFiles | kDelete, root), 0);
  EXPECT_TRUE(script_.messages().empty()) << script_.messages().front().text;
  for (const auto& [path, bytes] : expected) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ReadFileBytes(path) == bytes);
  }
  EXPECT_FALSE(OpenedSoFar().empty());
  EXPECT_TRUE(ReaderThreadMasks().empty());
  EXPECT_EQ(PrefetchStateForTesting().readers, 0);
}

}  // namespace
