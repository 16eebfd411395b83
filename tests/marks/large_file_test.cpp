// A marked file of more than 4 GiB: sizes must not wrap at 32 bits. Outside the default run
// (./test --large): it needs about 5 GiB of memory and as much disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "marks/process_path.h"
#include "platform/platform.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

TEST(LargeFile, FileOverFourGibibytesLosesExactlyItsMark) {
  if (std::getenv("VELMORA_LARGE_TESTS") == nullptr) GTEST_SKIP() << "run with ./test --large";
  constexpr off_t kSize = (off_t{4} << 30) + 3;
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  if (!GlobalMemoryStatusEx(&memory) ||
      memory.ullAvailPhys < static_cast<std::uint64_t>(kSize) + (1u << 30)) {
    GTEST_SKIP() << "not enough memory to hold the file";
  }
  ScopedTempDir dir;
  DialogScript script;
  const std::string path = dir.Join("huge");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // clang-format off
  ASSERT_EQ(pwrite(fd, "\xEF\xBB\xBF" "head", 7, 0), 7);
  // clang-format on
  ASSERT_EQ(pwrite(fd, "tail", 4, kSize - 4), 4);
  close(fd);

  const Options options = kDelete;
  EXPECT_EQ(ProcessPath(&options, path.c_str()), 1);
  EXPECT_TRUE(script.messages().empty());

  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSize - 3);
  char bytes[5] = {};
  const int check = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(pread(check, bytes, 4, 0), 4);
  EXPECT_STREQ(bytes, "head");
  ASSERT_EQ(pread(check, bytes, 4, kSize - 3 - 4), 4);
  EXPECT_STREQ(bytes, "tail");
  ASSERT_EQ(pread(check, bytes, 4, off_t{1} << 31), 4);
  EXPECT_EQ(std::string(bytes, 4), std::string(4, '\0'));
  close(check);
}

}  // namespace
