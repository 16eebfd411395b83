// The places where the program guards the user's data beyond the plain rewrite: failed rewrites,
// files that change under the dialog, links, special files, deep trees and unnamed paths. POSIX
// only: failures injected into the layer's own file calls, leases, FIFOs, holes and inodes;
// what Windows has of it is in process_path_test.cpp and tests/win32/core_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include "tests/support/core_run_test.h"
#include "tests/support/current_folder.h"
#include "tests/support/faulty_file_calls.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_sysctl.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

// Starts sh -c command with the path as $0, as a program of its own; answers its process id.
pid_t StartWriter(const char* command, const std::string& path) {
  const char* argv[] = {"/bin/sh", "-c", command, path.c_str(), nullptr};
  pid_t writer = -1;
  if (posix_spawn(&writer, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  return writer;
}

// Waits for the writer to end, at most the bound; true when it ended well.
bool WriterEnded(pid_t writer, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t ended = waitpid(writer, &status, WNOHANG);
    if (ended == writer) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
  return false;
}

class DataSafetyTest : public CoreRunTest {
 protected:
  // Runs before at the call the trigger names, with the fault given.
  void Arm(const Trigger& trigger, std::function<void()> before, const Fault& fault) {
    faulty_calls_.Arm(trigger, std::move(before), fault);
  }

  FaultyFileCalls faulty_calls_;
  InjectedCalls& injected_ = faulty_calls_.injected();
};

// Empty when the texts are equal; else where they first differ, rather than the texts whole.
std::string Difference(const std::string& now, const std::string& expected) {
  if (now == expected) return "";
  std::size_t at = 0;
  while (at < now.size() && at < expected.size() && now[at] == expected[at]) ++at;
  return std::to_string(now.size()) + " bytes, " + std::to_string(expected.size()) +
         " expected; they differ from offset " + std::to_string(at) + " on";
}

// Lines that each name their own number, after a mark, to the given size at least: a byte out
// of its place changes the text.
std::string NumberedLines(std::size_t size) {
  std::string text = kMark;
  for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_F(DataSafetyTest, FailedRewriteLeavesTheOriginalBytes) {
  // The small file moves in one step of the rewrite; the large one in four, and it fails in the
  // middle of its shift (half-way: beyond its first steps), once the shift is done, or after
  // the file was closed, when all of it must move back.
  const std::string small = NumberedLines(30000);
  const std::string large = NumberedLines((std::size_t{7} << 19) + 12345);
  constexpr off_t kHalfWay = off_t{3} << 19;
  const bool kLoad = true;
  const struct {
    const char* label;
    const std::string& original;
    Fault fault;
    bool load_message = false;  // else the save message
  } cases[] = {
      {"open for update refused", small, {Fault::kOpenForUpdate, EACCES, 0, 1}},
      {"write fails at once", small, {Fault::kWrite, EIO, 0, 1}},
      {"short write, then the disk is full", small, {Fault::kWrite, ENOSPC, 5000, 1}},
      // The first read is the examination's; the second, of the rewrite, checks the mark.
      {"read fails", small, {Fault::kRead, EIO, 0, 1, 1}, kLoad},
      {"cut to length fails", small, {Fault::kTruncate, EIO, 0, 1}},
      {"close reports a lost write", small, {Fault::kClose, EIO, 0, 1}},
      {"the disk fills up half-way", large, {Fault::kWrite, ENOSPC, 5000, 1, 0, kHalfWay}},
      {"a write fails half-way", large, {Fault::kWrite, EIO, 0, 1, 0, kHalfWay}},
      {"a read fails half-way", large, {Fault::kRead, EIO, 0, 1, 0, kHalfWay}, kLoad},
      {"cut to length fails after the whole shift", large, {Fault::kTruncate, EIO, 0, 1}},
      {"close reports a lost write of the whole shift", large, {Fault::kClose, EIO, 0, 1}},
  };
  const std::string path = dir_.Join("precious.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, c.original);
    injected_.fault = c.fault;
    const std::size_t messages_before = script_.messages().size();
    EXPECT_EQ(Run(kDelete, path), 0);
    EXPECT_EQ(injected_.fault.remaining, 0) << "the fault was never reached";
    EXPECT_EQ(Difference(ReadFileBytes(path), c.original), "");
    ASSERT_EQ(script_.messages().size(), messages_before + 1);
    EXPECT_EQ(script_.messages().back().text,
              c.load_message ? LoadMessage(path) : SaveMessage(path));
  }
}

TEST_F(DataSafetyTest, KilledAtAnyMomentARewriteLeavesOnlyItsOwnStates) {
  // The shift and its undo, at every write: a kill leaves the text shifted up to some point and
  // the original from there on, never a byte lost. The file takes two steps of the shift.
  const std::string original = NumberedLines((std::size_t{3} << 19) + 777);
  const struct {
    const char* label;
    Fault fault;
    ProcessResult result;
  } cases[] = {
      {"a rewrite that goes through", {}, 1},
      {"a rewrite that fails in its second step", {Fault::kWrite, EIO, 0, 1, 1}, 0},
      {"a rewrite undone after the close", {Fault::kClose, EIO, 0, 1}, 0},
  };
  const std::string path = dir_.Join("watched.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, original);
    injected_.fault = c.fault;
    injected_.kill_check = KillCheck();
    injected_.kill_check.original = &original;
    injected_.kill_check.skip = kMark.size();
    EXPECT_EQ(Run(kDelete, path), c.result);
    const int states = injected_.kill_check.states;
    const std::string unexplained = injected_.kill_check.unexplained;
    injected_.kill_check = KillCheck();
    EXPECT_EQ(unexplained, "");
    EXPECT_GT(states, 2) << "the rewrite was not watched";
    EXPECT_EQ(Difference(ReadFileBytes(path), c.result == 1 ? original.substr(3) : original), "");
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
  EXPECT_LE(injected_.bytes_read, 4u);

  // Nor is a marked file when nothing is to be removed.
  WriteFileBytes(dir_.Join("big-marked"), kMark + std::string(1 << 20, 'x'));
  injected_.bytes_read = 0;
  script_.Answer({Press(IDOK)});
  EXPECT_EQ(Run(kShowInfo, dir_.Join("big-marked")), 1);
  EXPECT_LE(injected_.bytes_read, 4u);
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
  // Shifted in steps of 1 MiB: the small file in one, the large one in 64.
  std::string small;
  for (int i = 0; i < 50000; ++i) small += "entry " + std::to_string(i) + "\n";
  std::string large;
  while (large.size() < (std::size_t{64} << 20)) large += small;
  large.resize(std::size_t{64} << 20);
  constexpr off_t kThreeQuarters = off_t{48} << 20;
  const std::string appended = "appended\n";
  // The writer is a program of its own: a child that kept this process's descriptors would
  // share its hold on the file. It asks for the file before the read or write the trigger
  // names (read 1 is the examination's, read 2 the shift's first step, which checks the mark
  // before anything is written); the
  // rewrite sees it at its next read or write, and finishes when less is left than done, or
  // undoes, or lets the file go before it wrote anything.
  const struct {
    const char* label;
    const char* command;
    const std::string& text;
    Trigger trigger;
    std::string expected;  // what the file holds once both are done
    ProcessResult result;
    Fault fault = {};  // besides: a failure of the rewrite's own
  } cases[] = {
      {"a logger appends", "echo appended >>\"$0\"", small, {true, 1}, small + appended, 1},
      {"a program empties and refills", "echo appended >\"$0\"", small, {true, 1}, appended, 1},
      {"a refill while the mark is checked",
       "echo appended >\"$0\"",
       large,
       {false, 2},
       appended,
       0},
      {"a logger appends early on",
       "echo appended >>\"$0\"",
       large,
       {true, 1},
       kMark + large + appended,
       0},
      {"a refill early on", "echo appended >\"$0\"", large, {true, 1}, appended, 0},
      {"a logger appends near the end",
       "echo appended >>\"$0\"",
       large,
       {true, 1, kThreeQuarters},
       large + appended,
       1},
      {"a refill near the end",
       "echo appended >\"$0\"",
       large,
       {false, 1, kThreeQuarters},
       appended,
       1},
      // The disk fills up at the third step; the logger asks as the first of the two steps made
      // is put back (the first write of the undo), and the undo still puts back both.
      {"a logger appends while a failed rewrite is undone",
       "echo appended >>\"$0\"",
       large,
       {true, 4},
       kMark + large + appended,
       0,
       {Fault::kWrite, ENOSPC, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, kMark + c.text);
    pid_t writer = -1;
    Arm(
        c.trigger,
        [&] {
          writer = StartWriter(c.command, path);
          if (writer < 0) return;
          // The writer either waits for the file or, were nothing holding it, has written already.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          siginfo_t info = {};
          while (
              std::chrono::steady_clock::now() < deadline && LeaseState(path) != "breaking" &&
              (waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid != writer)) {
            std::this_thread::yield();
          }
        },
        c.fault);
    const std::size_t messages_before = script_.messages().size();
    EXPECT_EQ(Run(kDelete, path), c.result);
    ASSERT_GT(writer, 0);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Difference(ReadFileBytes(path), c.expected), "");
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
    injected_.opened_special = false;
    script_.Answer({Meanwhile(c.swap), Press(IDOK)});
    EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
    EXPECT_FALSE(injected_.opened_special);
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
  // Both stretches of data take more than one step of the shift.
  const std::string start = NumberedLines((std::size_t{1} << 20) + 100);
  const std::string middle = NumberedLines((std::size_t{2} << 20) + 5).substr(kMark.size());
  const off_t middle_end = kMiddle + static_cast<off_t>(middle.size());
  if (!WriteSparseFile(path, start, middle)) GTEST_SKIP() << "no holes on this file system";
  const off_t allocated = AllocatedBytes(path);

  EXPECT_EQ(Run(kDelete, path), 1);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSparseSize - 3);
  EXPECT_LE(AllocatedBytes(path), allocated + (off_t{1} << 20)) << "the holes were filled";
  // Each byte moved three places: the stretch in the middle now begins three bytes earlier.
  EXPECT_EQ(Difference(ReadAt(path, 0, start.size() - 3), start.substr(3)), "");
  EXPECT_EQ(ReadAt(path, static_cast<off_t>(start.size()) - 3, 8), std::string(8, '\0'));
  EXPECT_EQ(ReadAt(path, kMiddle - 11, 8), std::string(8, '\0'));
  EXPECT_EQ(Difference(ReadAt(path, kMiddle - 3, middle.size()), middle), "");
  EXPECT_EQ(ReadAt(path, middle_end - 3, 8), std::string(8, '\0'));
  EXPECT_EQ(ReadAt(path, kSparseSize - 8, 8), std::string(5, '\0'));

  // Out of space in the middle of the rewrite: the file is as it was, holes and all.
  const struct {
    const char* label;
    off_t from;
  } failures[] = {
      {"at the first step", 0},
      {"in the stretch in the middle", kMiddle + (off_t{1} << 20)},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.label);
    ASSERT_TRUE(WriteSparseFile(path, start, middle));
    const off_t before = AllocatedBytes(path);
    injected_.fault = {Fault::kWrite, ENOSPC, 5000, 1, 0, failure.from};
    EXPECT_EQ(Run(kDelete, path), 0);
    EXPECT_EQ(injected_.fault.remaining, 0) << "the fault was never reached";
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, kSparseSize);
    EXPECT_LE(AllocatedBytes(path), before) << "the failed rewrite kept what it allocated";
    EXPECT_EQ(Difference(ReadAt(path, 0, start.size()), start), "");
    EXPECT_EQ(Difference(ReadAt(path, kMiddle - 4096, 4096), std::string(4096, '\0')), "");
    EXPECT_EQ(Difference(ReadAt(path, kMiddle, middle.size()), middle), "");
    EXPECT_EQ(Difference(ReadAt(path, middle_end, 4096), std::string(4096, '\0')), "");
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
  }
}

}  // namespace

namespace {

// The whole file as the descriptor shows it, read through it: an open of its own would start
// the break of the rewrite's lease.
std::string ReadThrough(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return "";
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The cases that change a setting of the whole machine, which CTest runs alone.
class MachineSettingTest : public DataSafetyTest {};

TEST_F(MachineSettingTest, BreakTimeOutlastedTheRewriteWritesCutsAndUndoesNothingMore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to lower the system's lease break time";
  // The kernel gives the file to the waiting program once the break time has passed, whether
  // the rewrite answered or not: here the rewrite is held up past it (as a stop by SIGSTOP, a
  // loaded machine or a slow disk would), between two of its steps.
  const ScopedSysctl break_time("fs/lease-break-time", "1");
  if (!break_time.set()) GTEST_SKIP() << "the lease break time cannot be changed here";
  const std::string path = dir_.Join("outlasted.log");
  const std::string text = NumberedLines(std::size_t{8} << 20);
  const std::string appended = "appended\n";
  const struct {
    const char* label;
    const char* command;
    Trigger trigger;  // reads: 1 examines, 2 is the shift's first step, 3 its second, ...
    bool refill;      // the other program empties the file and writes it anew
    Fault fault = {};
  } cases[] = {
      {"a logger appends in the middle of the shift", "echo appended >>\"$0\"", {false, 5}, false},
      {"a program refills the file in the middle", "echo appended >\"$0\"", {false, 5}, true},
      {"a logger appends at the shift's last step", "echo appended >>\"$0\"", {false, 10}, false},
      // The disk fills up at the third step; the first read of the undo is held up.
      {"a logger appends while a failed rewrite is undone",
       "echo appended >>\"$0\"",
       {false, 5},
       false,
       {Fault::kWrite, ENOSPC, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, text);
    std::string at_that_instant;
    bool writer_ended = false;
    Arm(
        c.trigger,
        [&] {
          at_that_instant = ReadThrough(injected_.trigger_fd);
          const pid_t writer = StartWriter(c.command, path);
          // Its open waits for the lease, until the kernel breaks it: about a second.
          writer_ended = writer > 0 && WriterEnded(writer, std::chrono::seconds(30));
        },
        c.fault);
    const std::size_t messages_before = script_.messages().size();
    EXPECT_EQ(Run(kDelete, path), 0);
    EXPECT_TRUE(writer_ended);
    EXPECT_EQ(Difference(ReadFileBytes(path), c.refill ? appended : at_that_instant + appended),
              "");
    ASSERT_EQ(script_.messages().size(), messages_before + 1);
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
  }
}

TEST_F(MachineSettingTest, WithoutALeaseWhatIsAppendedDuringTheRewriteIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to turn leases off for the whole machine";
  // Without leases (a file of another user, a file system without them) the rewrite holds only
  // a lock that other programs ignore: a logger appends while it runs.
  const ScopedSysctl no_leases("fs/leases-enable", "0");
  if (!no_leases.set()) GTEST_SKIP() << "leases cannot be turned off here";
  const std::string path = dir_.Join("shared.log");
  const std::string text = NumberedLines(std::size_t{4} << 20);
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "logged " + std::to_string(i) + "\n";
  const char* command = "i=0; while [ $i -lt 200 ]; do echo logged $i >>\"$0\"; i=$((i+1)); done";
  const struct {
    const char* label;
    Trigger trigger;
  } cases[] = {
      {"in the middle of the shift", {false, 3}},
      {"before its last step", {false, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(path, text);
    bool writer_ended = false;
    Arm(
        c.trigger,
        [&] {
          const pid_t writer = StartWriter(command, path);
          writer_ended = writer > 0 && WriterEnded(writer, std::chrono::seconds(30));
        },
        Fault());
    EXPECT_EQ(Run(kDelete, path), 1);
    EXPECT_TRUE(writer_ended);
    EXPECT_EQ(Difference(ReadFileBytes(path), text.substr(kMark.size()) + lines), "");
  }
  EXPECT_TRUE(script_.messages().empty());
}

}  // namespace
