// The places where the program guards the user's data beyond the plain rewrite: failed rewrites,
// files that change under the dialog, links, special files, deep trees and unnamed paths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "marks/process_path.h"
#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

// Which call fails, and how.
struct Fault {
  enum Call { kNone, kOpenForUpdate, kWrite, kTruncate, kClose } call = kNone;
  int error = 0;
  std::size_t short_write = 0;  // kWrite: bytes the failing write still takes before failing
  int remaining = 0;            // how many more calls of that kind fail
  int after = 0;                // kWrite: calls that succeed before the first failing one
};

Fault g_fault;
std::size_t g_bytes_read = 0;
// Runs once, before the read or the write of that number (1 for the first) of the file calls.
std::function<void()> g_before_call;
bool g_before_a_write = true;
int g_before_call_number = 0;
int g_reads = 0;
int g_writes = 0;

void BeforeCall(bool write) {
  if (!g_before_call || g_before_a_write != write) return;
  if ((write ? ++g_writes : ++g_reads) != g_before_call_number) return;
  std::function<void()> run = std::move(g_before_call);
  g_before_call = nullptr;
  run();
}
// Set when an open gave something other than a regular file or a folder for reading or writing.
bool g_opened_special = false;

int FaultyOpen(int folder, const char* path, int flags, mode_t mode) {
  if (g_fault.call == Fault::kOpenForUpdate && (flags & O_ACCMODE) == O_RDWR &&
      g_fault.remaining > 0) {
    --g_fault.remaining;
    errno = g_fault.error;
    return -1;
  }
  const int fd = openat(folder, path, flags, mode);
  struct stat status;
  if (fd >= 0 && (flags & O_PATH) == 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) &&
      !S_ISDIR(status.st_mode)) {
    g_opened_special = true;
  }
  return fd;
}

ssize_t CountingRead(int fd, void* buffer, size_t size, off_t offset) {
  BeforeCall(false);
  const ssize_t got = pread(fd, buffer, size, offset);
  if (got > 0) g_bytes_read += static_cast<std::size_t>(got);
  return got;
}

ssize_t FaultyWrite(int fd, const void* buffer, size_t size, off_t offset) {
  BeforeCall(true);
  if (g_fault.call == Fault::kWrite && g_fault.remaining > 0 && g_fault.after > 0) {
    --g_fault.after;
    return pwrite(fd, buffer, size, offset);
  }
  if (g_fault.call == Fault::kWrite && g_fault.remaining > 0) {
    if (g_fault.short_write > 0) {
      // Part of the write reaches the file, then the disk fills up.
      const std::size_t part = g_fault.short_write < size ? g_fault.short_write : size;
      g_fault.short_write = 0;
      return pwrite(fd, buffer, part, offset);
    }
    --g_fault.remaining;
    errno = g_fault.error;
    return -1;
  }
  return pwrite(fd, buffer, size, offset);
}

int FaultyTruncate(int fd, off_t length) {
  if (g_fault.call == Fault::kTruncate && g_fault.remaining > 0) {
    --g_fault.remaining;
    errno = g_fault.error;
    return -1;
  }
  return ftruncate(fd, length);
}

int FaultyClose(int fd) {
  // Only the close of a descriptor open for writing can report a lost write.
  if (g_fault.call == Fault::kClose && g_fault.remaining > 0 &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
    --g_fault.remaining;
    close(fd);
    errno = g_fault.error;
    return -1;
  }
  return close(fd);
}

class DataSafetyTest : public ::testing::Test {
 protected:
  DataSafetyTest() {
    g_fault = Fault();
    g_bytes_read = 0;
    g_before_call = nullptr;
    g_reads = g_writes = 0;
    g_opened_special = false;
    FileSystemCalls& calls = ActiveFileSystemCalls();
    calls.open = FaultyOpen;
    calls.pread = CountingRead;
    calls.pwrite = FaultyWrite;
    calls.ftruncate = FaultyTruncate;
    calls.close = FaultyClose;
  }
  ~DataSafetyTest() override {
    g_before_call = nullptr;
    RestoreFileSystemCalls();
  }

  ProcessResult Run(Options options, const std::string& path) {
    return ProcessPath(&options, path.c_str());
  }

  ScopedTempDir dir_;
  DialogScript script_;
  ScopedCurrentFolder current_folder_;
};

TEST_F(DataSafetyTest, FailedRewriteLeavesTheOriginalBytes) {
  const struct {
    const char* label;
    Fault fault;
  } cases[] = {
      {"open for update refused", {Fault::kOpenForUpdate, EACCES, 0, 1}},
      {"write fails at once", {Fault::kWrite, EIO, 0, 1}},
      {"short write, then the disk is full", {Fault::kWrite, ENOSPC, 5000, 1}},
      {"cut to length fails", {Fault::kTruncate, EIO, 0, 1}},
      {"close reports a lost write", {Fault::kClose, EIO, 0, 1}},
  };
  std::string original = kMark;
  for (int i = 0; i < 3000; ++i) original += "line " + std::to_string(i) + "\n";
  const std::string path = dir_.Join("precious.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, original);
    g_fault = c.fault;
    const std::size_t messages_before = script_.messages().size();
    EXPECT_EQ(Run(kDelete, path), 0);
    EXPECT_EQ(g_fault.remaining, 0) << "the fault was never reached";
    EXPECT_EQ(ReadFileBytes(path), original);
    ASSERT_EQ(script_.messages().size(), messages_before + 1);
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
  }
}

TEST_F(DataSafetyTest, RewriteKeepsTheFileItsLinksAndItsPermissions) {
  const std::string path = dir_.Join("linked");
  const std::string other = dir_.Join("other-name");
  WriteFileBytes(path, kMark + "shared");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  EXPECT_EQ(Run(kDelete, path), 1);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(other), "shared");
}

TEST_F(DataSafetyTest, FileWithoutAMarkIsNeverReadWhole) {
  WriteFileBytes(dir_.Join("big-plain"), std::string(1 << 20, 'x'));
  EXPECT_EQ(Run(kDelete, dir_.Join("big-plain")), 0);
  EXPECT_LE(g_bytes_read, 4u);

  // Nor is a marked file when nothing is to be removed.
  WriteFileBytes(dir_.Join("big-marked"), kMark + std::string(1 << 20, 'x'));
  g_bytes_read = 0;
  script_.Answer({Press(IDOK)});
  EXPECT_EQ(Run(kShowInfo, dir_.Join("big-marked")), 1);
  EXPECT_LE(g_bytes_read, 4u);
}

TEST_F(DataSafetyTest, FileChangedWhileTheDialogIsOpenIsLeftAlone) {
  const std::string path = dir_.Join("changing.txt");
  const struct {
    const char* label;
    std::function<void()> change;
    std::string expected;
  } cases[] = {
      {"appended to",
       [&] {
         FILE* f = std::fopen(path.c_str(), "ab");
         std::fputs(" and more", f);
         std::fclose(f);
       },
       kMark + "draft and more"},
      {"replaced by another file",
       [&] {
         WriteFileBytes(path + ".new", kMark + "replacement");
         std::rename((path + ".new").c_str(), path.c_str());
       },
       kMark + "replacement"},
      {"rewritten with the same size",
       [&] {
         const int fd = open(path.c_str(), O_WRONLY);
         const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         (void)!pwrite(fd, "DRAFT", 5, 3);
         futimens(fd, later);
         close(fd);
       },
       kMark + "DRAFT"},
      {"mark gone", [&] { WriteFileBytes(path, "no mark now"); }, "no mark now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, kMark + "draft");
    script_.Answer({Meanwhile(c.change), Press(IDOK)});
    EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
    EXPECT_EQ(ReadFileBytes(path), c.expected);
    ASSERT_FALSE(script_.messages().empty());
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
  }
}

TEST_F(DataSafetyTest, ConfirmationThatCannotBeShownIsNotAYes) {
  const std::string path = dir_.Join("unasked");
  WriteFileBytes(path, kMark + "u");
  script_.FailNext();
  EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
  EXPECT_EQ(ReadFileBytes(path), kMark + "u");

  // Without the removal question nothing is at stake: the mark is reported found.
  script_.FailNext();
  EXPECT_EQ(Run(kShowInfo, path), 1);
  EXPECT_EQ(ReadFileBytes(path), kMark + "u");
}

TEST_F(DataSafetyTest, FolderWithLinksBackToItselfIsWalkedOnce) {
  // Walked twice, the file would lose both of its marks.
  WriteFileBytes(dir_.Join("loop/doubled"), kMark + kMark + "d");
  ASSERT_EQ(symlink(".", dir_.Join("loop/self").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Join("loop").c_str(), dir_.Join("loop/again").c_str()), 0);
  ASSERT_EQ(symlink("..", dir_.Join("loop/up").c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("loop")), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReadFileBytes(dir_.Join("loop/doubled")), kMark + "d");
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(DataSafetyTest, LinksToOtherFoldersAreWalked) {
  WriteFileBytes(dir_.Join("real/f"), kMark + "f");
  WriteFileBytes(dir_.Join("walk/plain"), "p");
  ASSERT_EQ(symlink(dir_.Join("real").c_str(), dir_.Join("walk/to-real").c_str()), 0);
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("walk")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("real/f")), "f");
}

TEST_F(DataSafetyTest, FifoInAWalkedFolderNeitherBlocksNorStopsTheWalk) {
  WriteFileBytes(dir_.Join("pipes/a-before"), kMark + "a");
  ASSERT_EQ(mkfifo(dir_.Join("pipes/fifo").c_str(), 0600), 0);
  WriteFileBytes(dir_.Join("pipes/z-after"), kMark + "z");
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("pipes")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("pipes/a-before")), "a");
  EXPECT_EQ(ReadFileBytes(dir_.Join("pipes/z-after")), "z");
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(dir_.Join("pipes/fifo"))});
}

TEST_F(DataSafetyTest, TreeFifteenHundredFoldersDeepIsWalkedToItsBottom) {
  // Built with relative steps: the full path soon exceeds what one system call takes whole.
  const int root = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  int at = dup(root);
  for (int level = 0; level < 1500; ++level) {
    ASSERT_EQ(mkdirat(at, "d", 0700), 0);
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  const int file = openat(at, "bottom.txt", O_WRONLY | O_CREAT, 0600);
  // clang-format off
  ASSERT_EQ(write(file, "\xEF\xBB\xBF" "deep", 7), 7);
  // clang-format on
  close(file);

  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("d")), 0);
  char bytes[16] = {};
  const int check = openat(at, "bottom.txt", O_RDONLY);
  EXPECT_EQ(read(check, bytes, sizeof bytes), 4);
  EXPECT_STREQ(bytes, "deep");
  close(check);
  close(at);
  close(root);
  EXPECT_EQ(OpenListingCount(), 0);
  EXPECT_TRUE(script_.messages().empty());
}

TEST_F(DataSafetyTest, PathThatCannotBeResolvedIsNamedAsGiven) {
  std::string long_path;
  while (long_path.size() <= kPathLimit) long_path += "/component";
  EXPECT_EQ(Run(kDelete, long_path), 0);
  ASSERT_EQ(script_.messages().size(), 1u);
  const std::string prefix = std::string(kAttributeFailure) + "\nFile Path:";
  const std::string& text = script_.messages()[0].text;
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  const std::string shown = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(long_path.compare(0, shown.size(), shown), 0);
  EXPECT_EQ(text.back(), '\n');
}

// The lease on the file, as /proc/locks shows it: "" when there is none.
std::string LeaseState(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "";
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  while (std::getline(locks, line)) {
    if (line.find("LEASE") == std::string::npos || line.find(inode) == std::string::npos) continue;
    return line.find("BREAKING") != std::string::npos ? "breaking" : "active";
  }
  return "";
}

TEST_F(DataSafetyTest, FileThatAnotherProgramHasOpenIsLeftAlone) {
  const std::string path = dir_.Join("in-use.log");
  WriteFileBytes(path, kMark + "being written");
  for (const int access : {O_RDONLY, O_WRONLY | O_APPEND}) {
    SCOPED_TRACE(access == O_RDONLY ? "open for reading" : "open for appending");
    const int other = open(path.c_str(), access);
    ASSERT_GE(other, 0);
    const std::size_t before = script_.messages().size();
    EXPECT_EQ(Run(kDelete, path), 0);
    close(other);
    EXPECT_EQ(ReadFileBytes(path), kMark + "being written");
    ASSERT_EQ(script_.messages().size(), before + 1);
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
  }
}

TEST_F(DataSafetyTest, ProgramThatOpensTheFileDuringTheRewriteWaitsAndLosesNothing) {
  const std::string path = dir_.Join("busy.log");
  // Written in steps of 16 MiB: a small file in one, a large one in four.
  std::string small;
  for (int i = 0; i < 200000; ++i) small += "entry " + std::to_string(i) + "\n";
  std::string large;
  while (large.size() < (std::size_t{64} << 20)) large += small;
  large.resize(std::size_t{64} << 20);
  const std::string appended = "appended\n";
  // The writer is a program of its own: a child that kept this process's descriptors would
  // share its hold on the file. It asks for the file before the read or write of that number
  // (read 1 is the examination's); the rewrite sees it at the next one, and finishes when less
  // is left than done, or undoes, or lets the file go before it wrote anything.
  const struct {
    const char* label;
    const char* command;
    const std::string& text;
    bool before_a_write;
    int number;
    std::string expected;  // what the file holds once both are done
    ProcessResult result;
    Fault fault = {};  // besides: a failure of the rewrite's own
  } cases[] = {
      {"a logger appends", "echo appended >>\"$0\"", small, true, 1, small + appended, 1},
      {"a program empties and refills", "echo appended >\"$0\"", small, true, 1, appended, 1},
      {"a refill while the file is read", "echo appended >\"$0\"", large, false, 2, appended, 0},
      {"a logger appends early on", "echo appended >>\"$0\"", large, true, 1,
       kMark + large + appended, 0},
      {"a refill early on", "echo appended >\"$0\"", large, true, 1, appended, 0},
      {"a logger appends near the end", "echo appended >>\"$0\"", large, true, 3, large + appended,
       1},
      // The disk fills up at the third step; the logger asks while the two steps made are put
      // back, and the undo still puts back both.
      {"a logger appends while a failed rewrite is undone",
       "echo appended >>\"$0\"",
       large,
       true,
       4,
       kMark + large + appended,
       0,
       {Fault::kWrite, ENOSPC, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, kMark + c.text);
    pid_t writer = -1;
    g_reads = g_writes = 0;
    g_before_a_write = c.before_a_write;
    g_before_call_number = c.number;
    g_before_call = [&] {
      const char* argv[] = {"/bin/sh", "-c", c.command, path.c_str(), nullptr};
      if (posix_spawn(&writer, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
          0) {
        writer = -1;
        return;
      }
      // The writer either waits for the file or, were nothing holding it, has written already.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      siginfo_t info = {};
      while (std::chrono::steady_clock::now() < deadline && LeaseState(path) != "breaking" &&
             (waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
              info.si_pid != writer)) {
        std::this_thread::yield();
      }
    };
    g_fault = c.fault;
    const std::size_t messages_before = script_.messages().size();
    EXPECT_EQ(Run(kDelete, path), c.result);
    ASSERT_GT(writer, 0);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string now = ReadFileBytes(path);
    EXPECT_TRUE(now == c.expected) << now.size() << " bytes, " << c.expected.size() << " expected";
    // Undone, the rewrite says the file could not be saved.
    EXPECT_EQ(script_.messages().size(), messages_before + (c.result == 0 ? 1 : 0));
  }
}

TEST_F(DataSafetyTest, WhatReplacesTheFileWhileItsQuestionIsOpenIsNeverOpened) {
  const std::string path = dir_.Join("asked.txt");
  const std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* label;
    std::function<void()> swap;
  } cases[] = {
      {"a FIFO",
       [&] {
         unlink(path.c_str());
         mkfifo(path.c_str(), 0600);
       }},
      {"a link to a FIFO",
       [&] {
         unlink(path.c_str());
         symlink(fifo.c_str(), path.c_str());
       }},
      {"a link to a device",
       [&] {
         unlink(path.c_str());
         symlink("/dev/null", path.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(path.c_str());
    WriteFileBytes(path, kMark + "asked");
    g_opened_special = false;
    script_.Answer({Meanwhile(c.swap), Press(IDOK)});
    EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
    EXPECT_FALSE(g_opened_special);
    ASSERT_FALSE(script_.messages().empty());
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
  }
  unlink(path.c_str());
}

// A sparse file of 1 GiB: a mark and data at its start, a stretch of data in the middle, holes
// everywhere else. Answers false where the file system keeps no holes.
constexpr off_t kSparseSize = off_t{1} << 30;
constexpr off_t kMiddle = off_t{512} << 20;
bool WriteSparseFile(const std::string& path, const std::string& start, const std::string& middle) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok =
      pwrite(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
      pwrite(fd, middle.data(), middle.size(), kMiddle) == static_cast<ssize_t>(middle.size()) &&
      ftruncate(fd, kSparseSize) == 0 && fsync(fd) == 0;
  struct stat status;
  ok = ok && fstat(fd, &status) == 0 && status.st_blocks * 512 < (off_t{64} << 20);
  close(fd);
  return ok;
}

std::string ReadAt(const std::string& path, off_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = pread(fd, bytes.data(), count, offset);
  close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

off_t AllocatedBytes(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_blocks * 512 : -1;
}

TEST_F(DataSafetyTest, SparseFileKeepsItsHolesAndAFailedRewriteGivesBackWhatItTook) {
  const std::string path = dir_.Join("sparse.img");
  const std::string start = kMark + std::string(1 << 20, 's');
  const std::string middle = std::string(1 << 20, 'm');
  if (!WriteSparseFile(path, start, middle)) GTEST_SKIP() << "no holes on this file system";
  const off_t allocated = AllocatedBytes(path);

  EXPECT_EQ(Run(kDelete, path), 1);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSparseSize - 3);
  EXPECT_LE(AllocatedBytes(path), allocated + (off_t{1} << 20)) << "the holes were filled";
  // Each byte moved three places: the stretch in the middle now begins three bytes earlier.
  EXPECT_EQ(ReadAt(path, 0, 4), "ssss");
  EXPECT_EQ(ReadAt(path, (1 << 20) - 1, 2), std::string("s\0", 2));
  EXPECT_EQ(ReadAt(path, kMiddle - 5, 2), std::string(2, '\0'));
  EXPECT_EQ(ReadAt(path, kMiddle - 3, 4), "mmmm");
  EXPECT_EQ(ReadAt(path, kMiddle - 3 + (1 << 20) - 1, 2), std::string("m\0", 2));
  EXPECT_EQ(ReadAt(path, kSparseSize - 8, 8), std::string(5, '\0'));

  // Out of space in the middle of the rewrite: the file is as it was, holes and all.
  ASSERT_TRUE(WriteSparseFile(path, start, middle));
  const off_t before = AllocatedBytes(path);
  g_fault = {Fault::kWrite, ENOSPC, 5000, 1};
  EXPECT_EQ(Run(kDelete, path), 0);
  EXPECT_EQ(g_fault.remaining, 0) << "the fault was never reached";
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSparseSize);
  EXPECT_LE(AllocatedBytes(path), before) << "the failed rewrite kept what it allocated";
  EXPECT_EQ(ReadAt(path, 0, start.size()), start);
  EXPECT_EQ(ReadAt(path, kMiddle - 4096, 4096), std::string(4096, '\0'));
  EXPECT_EQ(ReadAt(path, kMiddle, middle.size()), middle);
  EXPECT_EQ(ReadAt(path, kMiddle + static_cast<off_t>(middle.size()), 4096),
            std::string(4096, '\0'));
  EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
}

}  // namespace
