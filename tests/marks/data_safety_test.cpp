// The places where the program guards the user's data beyond the plain rewrite: failed rewrites,
// files that change under the dialog, links, special files, deep trees and unnamed paths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "platform/posix/posix_layer.h"
#include "resources/resource.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

const std::string kMark = "\xEF\xBB\xBF";

std::string SaveMessage(const std::string& path) {
  return "Can't open and save the file.\nFile Path:" + path + "\n";
}
std::string LoadMessage(const std::string& path) {
  return "Can't open and load the file.\nFile Path:" + path + "\n";
}

// Which call fails, and how.
struct Fault {
  enum Call { kNone, kOpenForUpdate, kWrite, kTruncate, kClose } call = kNone;
  int error = 0;
  std::size_t short_write = 0;  // kWrite: bytes the failing write still takes before failing
  int remaining = 0;            // how many more calls of that kind fail
};

Fault g_fault;
std::size_t g_bytes_read = 0;

int FaultyOpen(const char* path, int flags, mode_t mode) {
  if (g_fault.call == Fault::kOpenForUpdate && (flags & O_ACCMODE) == O_RDWR &&
      g_fault.remaining > 0) {
    --g_fault.remaining;
    errno = g_fault.error;
    return -1;
  }
  return open(path, flags, mode);
}

ssize_t CountingRead(int fd, void* buffer, size_t size, off_t offset) {
  const ssize_t got = pread(fd, buffer, size, offset);
  if (got > 0) g_bytes_read += static_cast<std::size_t>(got);
  return got;
}

ssize_t FaultyWrite(int fd, const void* buffer, size_t size, off_t offset) {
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
    FileSystemCalls& calls = ActiveFileSystemCalls();
    calls.open = FaultyOpen;
    calls.pread = CountingRead;
    calls.pwrite = FaultyWrite;
    calls.ftruncate = FaultyTruncate;
    calls.close = FaultyClose;
  }
  ~DataSafetyTest() override {
    RestoreFileSystemCalls();
    chdir("/");
    ForgetCurrentDirectory();
  }

  ProcessResult Run(Options options, const std::string& path) {
    return ProcessPath(&options, path.c_str());
  }

  ScopedTempDir dir_;
  DialogScript script_;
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
      {"replaced by another file", [&] {
         WriteFileBytes(path + ".new", kMark + "replacement");
         std::rename((path + ".new").c_str(), path.c_str());
       },
       kMark + "replacement"},
      {"rewritten with the same size", [&] {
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
  ASSERT_EQ(write(file, "\xEF\xBB\xBF" "deep", 7), 7);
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
  const std::string prefix = "Can't get information of the file.\nFile Path:";
  const std::string& text = script_.messages()[0].text;
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  const std::string shown = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(long_path.compare(0, shown.size(), shown), 0);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
