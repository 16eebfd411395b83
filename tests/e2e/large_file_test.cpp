// Marked files of more than 4 GiB, rewritten by the real executable in an address space of
// 256 MiB: sizes must not wrap at 32 bits, and the rewrite must not need memory in proportion to
// the file. Outside the default run (./test --large): it needs about 4.5 GiB of disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_spawn.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/settings_text.h"

namespace {

constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 3;
constexpr std::uint64_t kMarkLength = 3;
const char kMarkBytes[] = "\xEF\xBB\xBF";

// The dense file: the mark, then 8-byte blocks that each hold their own offset, big-endian, so
// that every byte tells where it came from. Fills bytes with the original's [at, at + count).
void OriginalBytes(std::uint64_t at, unsigned char* bytes, std::size_t count) {
  std::uint64_t block = at & ~std::uint64_t{7};
  std::size_t skip = static_cast<std::size_t>(at - block);
  for (std::size_t i = 0; i < count; ++block) {
    for (std::size_t b = skip; b < 8 && i < count; ++b, ++i) {
      const std::uint64_t offset = block + b;
      bytes[i] = offset < kMarkLength ? static_cast<unsigned char>(kMarkBytes[offset])
                                      : static_cast<unsigned char>(block >> (8 * (7 - b)));
    }
    skip = 0;
  }
}

bool WriteDenseFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<unsigned char> chunk(1 << 20);
  bool ok = true;
  for (std::uint64_t at = 0; ok && at < kSize; at += chunk.size()) {
    const std::size_t count =
        static_cast<std::size_t>(kSize - at < chunk.size() ? kSize - at : chunk.size());
    OriginalBytes(at, chunk.data(), count);
    ok = pwrite(fd, chunk.data(), count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
  }
  return close(fd) == 0 && ok;
}

// Empty when the file holds the original's bytes after the mark, each moved three places;
// else the first offset where it does not.
std::string CheckDenseFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return "cannot be read";
  if (static_cast<std::uint64_t>(status.st_size) != kSize - kMarkLength) {
    close(fd);
    return "size " + std::to_string(status.st_size);
  }
  std::vector<unsigned char> chunk(1 << 20);
  std::vector<unsigned char> expected(chunk.size());
  for (std::uint64_t at = 0; at < kSize - kMarkLength; at += chunk.size()) {
    const std::uint64_t left = kSize - kMarkLength - at;
    const std::size_t count = static_cast<std::size_t>(left < chunk.size() ? left : chunk.size());
    OriginalBytes(at + kMarkLength, expected.data(), count);
    if (pread(fd, chunk.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count) ||
        std::memcmp(chunk.data(), expected.data(), count) != 0) {
      close(fd);
      return "differs in the MiB from offset " + std::to_string(at);
    }
  }
  close(fd);
  return "";
}

// The sparse file: the mark and "head", "tail" at its end, holes between.
bool WriteSparseFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  // clang-format off
  const bool ok = pwrite(fd, "\xEF\xBB\xBF" "head", 7, 0) == 7 &&
                  pwrite(fd, "tail", 4, static_cast<off_t>(kSize - 4)) == 4;
  // clang-format on
  return close(fd) == 0 && ok;
}

std::string CheckSparseFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "cannot be read";
  if (static_cast<std::uint64_t>(status.st_size) != kSize - kMarkLength) {
    return "size " + std::to_string(status.st_size);
  }
  const int fd = open(path.c_str(), O_RDONLY);
  char head[4] = {}, tail[4] = {}, middle[4] = {1, 1, 1, 1};
  const bool read = pread(fd, head, 4, 0) == 4 &&
                    pread(fd, tail, 4, static_cast<off_t>(kSize - kMarkLength - 4)) == 4 &&
                    pread(fd, middle, 4, off_t{1} << 31) == 4;
  close(fd);
  if (!read) return "cannot be read";
  if (std::string(head, 4) != "head" || std::string(tail, 4) != "tail" ||
      std::string(middle, 4) != std::string(4, '\0')) {
    return "wrong bytes";
  }
  return "";
}

// Runs the program on path with its address space limited to 256 MiB; answers how it ended, or
// -1 when it could not be started or took more than four minutes.
int RunInSmallAddressSpace(const std::string& program, const std::string& path,
                           const std::string& start, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const pid_t pid =
      SpawnProgram("/usr/bin/prlimit", {"--as=268435456", program, path}, &actions, &attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

TEST(LargeFile, FileOverFourGibibytesLosesExactlyItsMarkInAQuarterGibibyteOfAddressSpace) {
  if (std::getenv("VELMORA_LARGE_TESTS") == nullptr) GTEST_SKIP() << "run with ./test --large";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  // AddressSanitizer's shadow memory alone takes more address space than the limit allows.
  if (VELMORA_SANITIZED_PROGRAM) GTEST_SKIP() << "a sanitized program cannot run in 256 MiB";
  ScopedTempDir dir;
  struct statvfs disk;
  if (statvfs(dir.path().c_str(), &disk) != 0 ||
      static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize <
          kSize + (std::uint64_t{1} << 29)) {
    GTEST_SKIP() << "not enough disk for the file";
  }
  const std::string program = PlaceProgram(dir, VELMORA_EXECUTABLE);
  WriteFileBytes(dir.Join("tools/_setting.ini"), SettingsText("true", "false", "false"));
  const std::string path = dir.Join("huge");
  const std::string out = dir.Join("out.txt");

  const struct {
    const char* label;
    bool (*write)(const std::string&);
    std::string (*check)(const std::string&);
  } cases[] = {
      {"every byte written", WriteDenseFile, CheckDenseFile},
      {"holes but at its ends", WriteSparseFile, CheckSparseFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.write(path));
    const int status = RunInSmallAddressSpace(program, path, dir.Join("elsewhere"), out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ReadFileBytes(out), "");
    EXPECT_EQ(c.check(path), "");
    unlink(path.c_str());
  }
}

}  // namespace
