// The real executable killed at any moment of its work: a large marked file must be left whole,
// without its mark, or in the one state the in-place rewrite passes through; the settings file
// must never be torn. And the command line of the real executable with names that look like
// anything but paths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/test_seams.h"
#include "settings/settings.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/program_spawn.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/settings_text.h"

namespace {

// Starts the program from the folder start with no display, no terminal and nothing to read,
// its output going to out_path, through prlimit when a file-size limit is given; answers its
// process id (prlimit's is the program's), or -1.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& start, const std::string& out_path, long file_size_limit = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> command = arguments;
  std::string executable = program;
  if (file_size_limit >= 0) {
    command.insert(command.begin(), {"--fsize=" + std::to_string(file_size_limit), program});
    executable = "/usr/bin/prlimit";
  }
  const pid_t pid = SpawnProgram(executable, command, &actions, &attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Waits for the process up to the limit; kills it when it outlasts it. True when it ended by
// itself with 0; *status, when given, gets how it ended.
bool WaitFor(pid_t pid, std::chrono::milliseconds limit, int* status_out = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (status_out != nullptr) *status_out = status;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (status_out != nullptr) *status_out = -1;
  return false;
}

class KilledRunTest : public ::testing::Test {
 protected:
  KilledRunTest() : program_(PlaceProgram(dir_, VELMORA_EXECUTABLE)) {
    WriteFileBytes(dir_.Join("tools/_setting.ini"), SettingsText("true", "false", "true"));
  }

  ScopedTempDir dir_;
  std::string program_;
};

// The large file: a UTF-8 mark, then 8-byte blocks that each hold their own offset, big-endian,
// so that every byte tells where it came from.
constexpr std::uint64_t kLargeSize = std::uint64_t{256} << 20;
constexpr std::uint64_t kMarkLength = 3;

inline unsigned char OriginalByte(std::uint64_t offset) {
  if (offset < kMarkLength) return static_cast<unsigned char>(kMark[offset]);
  const std::uint64_t block = offset & ~std::uint64_t{7};
  return static_cast<unsigned char>(block >> (8 * (7 - (offset & 7))));
}

void WriteLargeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> chunk(1 << 20);
  for (std::uint64_t at = 0; at < kLargeSize; at += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = OriginalByte(at + i);
    ASSERT_EQ(pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(chunk.size()));
  }
  close(fd);
}

// What a killed rewrite left. The rewrite moves the bytes after the mark to offset 0 in steps,
// then cuts the file to their length; one that fails moves them back from the top down, then
// writes the mark again. Killed in between, the file holds for some k the first k bytes after
// the mark at [0, k) and its original bytes at [k, N), with its length still N.
struct Found {
  enum Kind { kOriginal, kPartial, kWithoutMark, kTorn } kind;
  std::uint64_t k;
};

Found Classify(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return {Found::kTorn, 0};
  const std::uint64_t length = static_cast<std::uint64_t>(status.st_size);
  const bool full = length == kLargeSize;
  if (!full && length != kLargeSize - kMarkLength) {
    close(fd);
    return {Found::kTorn, length};
  }
  // Bytes [0, k) agree with the shifted original; from k on, full-length files must agree with
  // the original itself.
  std::uint64_t k = 0;
  bool shifted = true;
  std::vector<unsigned char> chunk(1 << 20);
  for (std::uint64_t at = 0; at < length;) {
    const ssize_t got = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
    if (got <= 0) {
      close(fd);
      return {Found::kTorn, at};
    }
    for (ssize_t i = 0; i < got; ++i, ++at) {
      if (shifted && at + kMarkLength < kLargeSize && chunk[i] == OriginalByte(at + kMarkLength)) {
        k = at + 1;
        continue;
      }
      shifted = false;
      if (!full || chunk[i] != OriginalByte(at)) {
        close(fd);
        return {Found::kTorn, at};
      }
    }
  }
  close(fd);
  if (!full) return {Found::kWithoutMark, k};
  return {k == 0 ? Found::kOriginal : Found::kPartial, k};
}

TEST_F(KilledRunTest, LargeFileKilledMidRewriteIsWholeWithoutItsMarkOrInTheRewritesOwnState) {
  const std::string path = dir_.Join("large.txt");
  const std::string out = dir_.Join("out.txt");

  // One run to the end, to learn how long a run takes.
  WriteLargeFile(path);
  const auto start = std::chrono::steady_clock::now();
  const pid_t first = Start(program_, {path}, dir_.Join("elsewhere"), out);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor(first, std::chrono::seconds(60)));
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const Found finished = Classify(path);
  ASSERT_EQ(finished.kind, Found::kWithoutMark);
  EXPECT_EQ(ReadFileBytes(out), "");

  // Kills spread over the whole run, one in each twentieth of it, at a random point; and as
  // many aimed at the rewrite itself: once the file's first byte is no longer the mark's, at a
  // random point of the time the rest of the run took.
  constexpr int kKills = 20;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  std::map<Found::Kind, int> counts;
  std::vector<std::uint64_t> partial_ks;
  for (int i = 0; i < 2 * kKills; ++i) {
    WriteLargeFile(path);
    const bool aimed = i >= kKills;
    auto delay = std::chrono::microseconds(
        static_cast<std::int64_t>(duration.count() * (i % kKills + within(random)) / kKills));
    const pid_t pid = Start(program_, {path}, dir_.Join("elsewhere"), out);
    ASSERT_GT(pid, 0);
    if (aimed) {
      // Watched through /proc: a descriptor of ours would keep the rewrite from starting.
      WaitUntilOpenForWriting(pid, path,
                              std::chrono::steady_clock::now() + std::chrono::seconds(30));
      delay = std::chrono::microseconds(
          static_cast<std::int64_t>(duration.count() * within(random) / 2));
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const Found found = Classify(path);
    SCOPED_TRACE("kill " + std::to_string(i) +
                 (aimed ? " after the rewrite began and " : " after ") +
                 std::to_string(delay.count()) + " us");
    EXPECT_NE(found.kind, Found::kTorn) << "first unexplained byte or length: " << found.k;
    ++counts[found.kind];
    if (found.kind == Found::kPartial) partial_ks.push_back(found.k);
  }
  std::printf("run of %lld us, seed %u: %d original, %d partial, %d without the mark, %d torn\n",
              static_cast<long long>(duration.count()), seed, counts[Found::kOriginal],
              counts[Found::kPartial], counts[Found::kWithoutMark], counts[Found::kTorn]);
  for (std::uint64_t k : partial_ks)
    std::printf("  partial: k = %llu\n", static_cast<unsigned long long>(k));
}

TEST_F(KilledRunTest, LargeFileKilledWhileAFailedRewriteIsUndoneIsInTheRewritesOwnState) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  const std::string path = dir_.Join("large.txt");
  const std::string out = dir_.Join("out.txt");
  // Beyond half the file a write fails: the shift stops there and moves back.
  constexpr long kLimit = static_cast<long>(kLargeSize / 2);

  WriteLargeFile(path);
  const auto start = std::chrono::steady_clock::now();
  const pid_t first = Start(program_, {path}, dir_.Join("elsewhere"), out, kLimit);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor(first, std::chrono::seconds(60)));
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_EQ(Classify(path).kind, Found::kOriginal);
  EXPECT_EQ(ReadFileBytes(out), WrittenBox(SaveMessage(path)));

  // Once the rewrite began, at a random point of the time the run took: in the shift, in its
  // undo, or after.
  constexpr int kKills = 12;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  std::map<Found::Kind, int> counts;
  for (int i = 0; i < kKills; ++i) {
    WriteLargeFile(path);
    const pid_t pid = Start(program_, {path}, dir_.Join("elsewhere"), out, kLimit);
    ASSERT_GT(pid, 0);
    WaitUntilOpenForWriting(pid, path, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    const auto delay = std::chrono::microseconds(
        static_cast<std::int64_t>(duration.count() * (i + within(random)) / kKills));
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const Found found = Classify(path);
    SCOPED_TRACE("kill " + std::to_string(i) + " " + std::to_string(delay.count()) +
                 " us after the rewrite began");
    EXPECT_NE(found.kind, Found::kTorn) << "first unexplained byte or length: " << found.k;
    EXPECT_NE(found.kind, Found::kWithoutMark) << "the shift went past the limit";
    ++counts[found.kind];
  }
  std::printf("run of %lld us, seed %u: %d original, %d partial, %d torn\n",
              static_cast<long long>(duration.count()), seed, counts[Found::kOriginal],
              counts[Found::kPartial], counts[Found::kTorn]);
}

TEST_F(KilledRunTest, EndingSignalsWaitUntilTheFileIsWhole) {
  const std::string path = dir_.Join("large.txt");
  const std::string out = dir_.Join("out.txt");
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    WriteLargeFile(path);
    const pid_t pid = Start(program_, {path}, dir_.Join("elsewhere"), out);
    ASSERT_GT(pid, 0);
    const bool rewriting = WaitUntilOpenForWriting(
        pid, path, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    kill(pid, number);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(rewriting) << "the rewrite never began";
    // The signal ends the run, once the file is whole again.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
    const Found found = Classify(path);
    EXPECT_EQ(found.kind, Found::kWithoutMark) << "first unexplained byte or length: " << found.k;
  }
}

// Starts the program in a process group of its own within this session, which the stopping
// signals reach (the kernel drops them for a group with no parent in its session, such as that
// of a new session), with no standard descriptor at all when closed is set.
pid_t StartInGroup(const std::string& program, const std::string& path, const std::string& start,
                   bool closed) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (closed) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const pid_t pid = SpawnProgram(program, {path}, &actions, &attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

TEST_F(KilledRunTest, StoppingSignalsWaitUntilTheFileIsWhole) {
  // A stop in the middle of a rewrite would hold the file's lease past its break time, after
  // which the kernel gives the file to whoever waits for it.
  const std::string path = dir_.Join("large.txt");
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(number));
    WriteLargeFile(path);
    const pid_t pid = StartInGroup(program_, path, dir_.Join("elsewhere"), false);
    ASSERT_GT(pid, 0);
    const bool rewriting = WaitUntilOpenForWriting(
        pid, path, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    kill(pid, number);
    // Stopped once the file is whole; the state it is found in while stopped is the proof.
    int status = 0;
    const pid_t changed = waitpid(pid, &status, WUNTRACED);
    const Found found = Classify(path);
    kill(pid, SIGCONT);
    if (changed == pid && WIFSTOPPED(status)) waitpid(pid, &status, 0);
    ASSERT_TRUE(rewriting) << "the rewrite never began";
    EXPECT_EQ(found.kind, Found::kWithoutMark) << "first unexplained byte or length: " << found.k;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// Where descriptor fd of the process leads, or "" when it is closed.
std::string DescriptorTarget(pid_t pid, int fd) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

TEST_F(KilledRunTest, StartedWithoutStandardDescriptorsTheRewrittenFileIsNeverOneOfThem) {
  const std::string path = dir_.Join("large.txt");
  WriteLargeFile(path);
  const pid_t pid = StartInGroup(program_, path, dir_.Join("elsewhere"), true);
  ASSERT_GT(pid, 0);
  const bool rewriting = WaitUntilOpenForWriting(
      pid, path, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  std::string standard[3];
  if (rewriting) {
    kill(pid, SIGSTOP);
    for (int fd = 0; fd <= 2; ++fd) standard[fd] = DescriptorTarget(pid, fd);
    kill(pid, SIGCONT);
  }
  EXPECT_TRUE(WaitFor(pid, std::chrono::seconds(60)));
  ASSERT_TRUE(rewriting) << "the rewrite never began";
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(standard[fd], "/dev/null") << "descriptor " << fd;
  EXPECT_EQ(Classify(path).kind, Found::kWithoutMark);
}

// Output of a run: how it ended, and what it wrote on standard error.
struct Ended {
  int status;
  std::string err;
};

// Runs the program with standard error going where err_fd leads, through prlimit when a
// file-size limit is given, and waits for it (at most a minute).
Ended RunTo(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& start, int err_fd, long file_size_limit = -1) {
  std::vector<std::string> command = arguments;
  std::string executable = program;
  if (file_size_limit >= 0) {
    command.insert(command.begin(), {"--fsize=" + std::to_string(file_size_limit), program});
    executable = "/usr/bin/prlimit";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const pid_t pid = SpawnProgram(executable, command, &actions, &attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  Ended ended = {-1, ""};
  if (pid < 0) return ended;
  if (!WaitFor(pid, std::chrono::seconds(60), &ended.status)) ended.status = -1;
  return ended;
}

TEST_F(KilledRunTest, WriteBeyondTheFileSizeLimitFailsLikeAnyFailedWrite) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  const std::string path = dir_.Join("large.txt");
  WriteLargeFile(path);
  const std::string err = dir_.Join("err.txt");
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err_fd, 0);
  const Ended ended =
      RunTo(program_, {path}, dir_.Join("elsewhere"), err_fd, static_cast<long>(kLargeSize / 2));
  close(err_fd);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
      << "status " << ended.status;
  const Found found = Classify(path);
  EXPECT_EQ(found.kind, Found::kOriginal) << "first unexplained byte or length: " << found.k;
  EXPECT_EQ(ReadFileBytes(err), WrittenBox(SaveMessage(path)));
}

TEST_F(KilledRunTest, ClosedStandardErrorLosesTheMessageAndTheRunGoesOn) {
  // As in `velmora ... 2>&1 | head` once head has ended: nobody reads standard error.
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);
  const std::string later = dir_.Join("later.txt");
  WriteFileBytes(later, kMark + "later");
  const Ended ended =
      RunTo(program_, {dir_.Join("missing.txt"), later}, dir_.Join("elsewhere"), pipe_fds[1]);
  close(pipe_fds[1]);
  EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
      << "status " << ended.status;
  EXPECT_EQ(ReadFileBytes(later), "later");
}

TEST_F(KilledRunTest, RunsAtOnceOnOneTreeDamageNothing) {
  // Every file begins with two marks: each run may take one of them, and nothing else.
  constexpr int kFiles = 3000;
  const std::string tree = dir_.Join("tree");
  // Large enough that the two runs meet inside one another's rewrites.
  auto text = [](int i) {
    return "file " + std::to_string(i) + " " + std::string(16384 + i % 97, 'x');
  };
  for (int i = 0; i < kFiles; ++i) {
    WriteFileBytes(tree + "/" + std::to_string(i % 30) + "/f" + std::to_string(i),
                   kMark + kMark + text(i));
  }
  // Four runs at once, twice over: a careless rewrite is caught inside another's in most rounds.
  for (int round = 0; round < 2; ++round) {
    std::vector<pid_t> runs;
    for (int run = 0; run < 4; ++run) {
      runs.push_back(Start(program_, {tree}, dir_.Join("elsewhere"),
                           dir_.Join("out-" + std::to_string(run) + ".txt")));
      ASSERT_GT(runs.back(), 0);
    }
    for (pid_t pid : runs) EXPECT_TRUE(WaitFor(pid, std::chrono::seconds(60)));
  }
  int damaged = 0;
  int both_marks_gone = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string now =
        ReadFileBytes(tree + "/" + std::to_string(i % 30) + "/f" + std::to_string(i));
    if (now == text(i)) {
      ++both_marks_gone;
    } else if (now != kMark + text(i) && now != kMark + kMark + text(i)) {
      ++damaged;
    }
  }
  EXPECT_EQ(damaged, 0);
  std::printf("%d of %d files lost both marks\n", both_marks_gone, kFiles);
}

TEST(KilledApply, SettingsFileIsNeverTorn) {
  ScopedTempDir dir;
  const std::string settings = dir.Join("_setting.ini");
  const std::string before = "; kept\n[Other]\nX=1\n[Velmora]\n";
  WriteFileBytes(settings, before + "Delete=false\nShowInfo=true\nEnumFiles=false\n");
  std::vector<std::string> well_formed;
  for (const char* d : {"true", "false"}) {
    for (const char* s : {"true", "false"}) {
      for (const char* e : {"true", "false"}) {
        well_formed.push_back(before + "Delete=" + d + "\nShowInfo=" + s + "\nEnumFiles=" + e +
                              "\n");
      }
    }
  }

  // A child applies two sets of options, each unlike the other in every key, without end,
  // until it is killed.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  int leftovers = 0;
  std::map<std::string, int> seen;
  for (int i = 0; i < 100; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetModuleFileNameForTesting(dir.Join("velmora").c_str());
      const Options sets[2] = {kDelete | kEnumFiles, kShowInfo};
      for (unsigned n = 0;; ++n) SaveOptions(&sets[n % 2]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    const std::string now = ReadFileBytes(settings);
    bool known = false;
    for (const std::string& form : well_formed) known = known || now == form;
    EXPECT_TRUE(known) << "kill " << i << " left:\n" << now;
    ++seen[now];
    // A kill between the temporary copy and its rename leaves the copy; it is only ever a
    // whole new file beside the settings.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename() == "_setting.ini") continue;
      ++leftovers;
      std::filesystem::remove(entry.path());
    }
  }
  std::printf("seed %u: %zu different well-formed files seen, %d temporary copies left behind\n",
              seed, seen.size(), leftovers);

  // Whatever the kills left, the next Apply stores its options.
  {
    const ScopedCurrentFolder current_folder;  // the settings' folder is made current
    SetModuleFileNameForTesting(dir.Join("velmora").c_str());
    const Options options = kShowInfo | kEnumFiles;
    EXPECT_TRUE(SaveOptions(&options));
    SetModuleFileNameForTesting(nullptr);
  }
  EXPECT_EQ(ReadFileBytes(settings), before + "Delete=false\nShowInfo=true\nEnumFiles=true\n");
}

TEST_F(KilledRunTest, OddNamesOnTheCommandLineArePaths) {
  const std::vector<std::string> names = {
      "-",         "--", "--help", "-rf",      "-n",
      "new\nline", " ",  "%s%n%x", "\x80\xFF", std::string(255, 'n'),
      "\\",        "\"", "*"};
  for (const std::string& name : names)
    WriteFileBytes(dir_.Join("elsewhere/" + name), kMark + name);
  std::vector<std::string> arguments = names;
  arguments.push_back("--missing");
  const std::string out = dir_.Join("out.txt");
  const pid_t pid = Start(program_, arguments, dir_.Join("elsewhere"), out);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor(pid, std::chrono::seconds(60)));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/" + name)), name);
  }
  EXPECT_EQ(ReadFileBytes(out), WrittenBox(AttributeMessage(dir_.Join("elsewhere/--missing"))));
}

}  // namespace
