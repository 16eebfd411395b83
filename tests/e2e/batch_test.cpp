// The real executable, run as a user runs it: a copy placed in a folder of its own, with its
// settings file beside it, started with paths from some other folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/marked_tree.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/settings_text.h"
#include "tests/support/unnameable_folder.h"

extern char** environ;

namespace {

struct Outcome {
  bool finished;
  int exit_code;
  std::string out;
  std::string err;
};

// Where a run starts: a folder by its path, or by a descriptor for one that has no name.
struct StartFolder {
  StartFolder(const std::string& folder) : path(folder) {}
  StartFolder(const UnnameableFolder& folder) : fd(folder.fd()) {}
  std::string path;
  int fd = -1;
};

// Collects what the process prints on the two pipes until both are closed; a run that outlasts
// the limit is killed and reported unfinished.
Outcome Collect(pid_t pid, int out_pipe, int err_pipe, std::chrono::seconds limit) {
  Outcome outcome = {false, -1, "", ""};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe, POLLIN, 0}, {err_pipe, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  if (open_pipes > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    for (pollfd& fd : fds) {
      if (fd.fd >= 0) close(fd.fd);
    }
    return outcome;
  }
  waitpid(pid, &status, 0);
  outcome.finished = WIFEXITED(status);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Runs the program from the folder start, with no display and no terminal to show anything on,
// and collects what it printed.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const StartFolder& start,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (start.fd >= 0) {
    posix_spawn_file_actions_addfchdir_np(&actions, start.fd);
  } else {
    posix_spawn_file_actions_addchdir_np(&actions, start.path.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // no controlling terminal
  const pid_t pid = SpawnProgram(program, arguments, &actions, &attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << program;
    close(out_pipe[0]);
    close(err_pipe[0]);
    return {false, -1, "", ""};
  }
  return Collect(pid, out_pipe[0], err_pipe[0], limit);
}

// How a run without /proc hands the executable to execve.
enum class StartedBy {
  kFullPath,
  kRelativePath,  // relative to the start folder, as a shell runs ../tools/velmora
  kDescriptor,    // fexecve: the kernel names it /dev/fd/N, which needs /proc to mean anything
};

struct RunWithoutProc {
  StartedBy by;
  std::string executable;  // the path given to execve, or the file opened for fexecve
  std::vector<std::string> arguments;
  std::string start;
  std::vector<std::string> environment;  // beyond the plain one
};

// Runs the program in a mount namespace of its own with an empty file system over /proc, with
// no display and no terminal, and collects what it printed. Answers nothing when this process
// may not make such a namespace (not root, or inside a container that forbids it).
std::optional<Outcome> RunProgramWithoutProc(
    const RunWithoutProc& run, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // Everything the child needs is made before the fork: between fork and exec it makes only
  // system calls.
  std::vector<std::string> words = {run.executable};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ProgramEnvironment(run.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int executable =
      run.by == StartedBy::kDescriptor ? open(run.executable.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (run.by == StartedBy::kDescriptor && executable < 0) {
    ADD_FAILURE() << "cannot open " << run.executable;
    return Outcome{false, -1, "", ""};
  }

  // The child reports on the third pipe why it did not get to exec: 'n' no namespace, 'x' no exec.
  int out_pipe[2], err_pipe[2], report_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(report_pipe, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    auto fail = [&](char reason) {
      (void)!write(report_pipe[1], &reason, 1);
      _exit(126);
    };
    const int nothing = open("/dev/null", O_RDONLY);
    if (setsid() < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0) {
      fail('x');
    }
    // Private first, so that the mount over /proc stays inside the new namespace.
    const unsigned long no_proc_flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("velmora-no-proc", "/proc", "tmpfs", no_proc_flags, "size=4k") != 0) {
      fail('n');
    }
    if (chdir(run.start.c_str()) != 0) fail('x');
    ResetSignalsForExec();
    if (run.by == StartedBy::kDescriptor) {
      fexecve(executable, argv.data(), envp.data());
    } else {
      execve(run.executable.c_str(), argv.data(), envp.data());
    }
    fail('x');
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report_pipe[1]);
  if (executable >= 0) close(executable);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(report_pipe[0]);
    return Outcome{false, -1, "", ""};
  }
  char reason = 0;
  const ssize_t reported = read(report_pipe[0], &reason, 1);
  close(report_pipe[0]);
  const Outcome outcome = Collect(pid, out_pipe[0], err_pipe[0], limit);
  if (reported == 1 && reason == 'n') return std::nullopt;
  if (reported == 1) ADD_FAILURE() << "cannot start " << run.executable;
  return outcome;
}

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() : program_(PlaceProgram(dir_, VELMORA_EXECUTABLE)) {}

  void Store(const std::string& delete_value, const std::string& show_value,
             const std::string& enum_value) {
    WriteFileBytes(dir_.Join("tools/_setting.ini"),
                   SettingsText(delete_value, show_value, enum_value));
  }

  // Every run prints nothing on standard output and ends with 0.
  Outcome Run(const std::vector<std::string>& arguments) {
    return Run(arguments, dir_.Join("elsewhere"));
  }
  Outcome Run(const std::vector<std::string>& arguments, const StartFolder& start) {
    return Expected(RunProgram(program_, arguments, start));
  }
  static Outcome Expected(const Outcome& outcome) {
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "");
    return outcome;
  }

  ScopedTempDir dir_;
  std::string program_;
};

TEST_F(BatchTest, RemovesEachMarkFromFilesAndFoldersAndLeavesTheRest) {
  Store("true", "false", "true");
  const std::vector<MarkedTreeFile> files = MarkedTree();

  for (const auto& file : files)
    WriteFileBytes(dir_.Join(std::string("tree/") + file.name), file.before);
  WriteFileBytes(dir_.Join("single.txt"), kMark + "single");

  const Outcome outcome = Run({dir_.Join("tree"), dir_.Join("single.txt")});
  EXPECT_EQ(outcome.err, "");
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("tree/") + file.name)), file.after);
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("single.txt")), "single");
}

TEST_F(BatchTest, ReadsTheSettingsBesideItsOwnCopy) {
  WriteFileBytes(dir_.Join("tree/a"), kMark + "a");
  WriteFileBytes(dir_.Join("file"), kMark + "f");

  // Nothing stored: EnumFiles alone, so nothing is removed.
  Run({dir_.Join("tree"), dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), kMark + "f");

  // A settings file in the folder it is started from is not its own.
  WriteFileBytes(dir_.Join("elsewhere/_setting.ini"), "[Velmora]\nDelete=true\n");
  Run({dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), kMark + "f");

  // EnumFiles off: a named file is still handled, a folder is not walked.
  Store("TRUE", "0", "false");
  Run({dir_.Join("tree"), dir_.Join("file")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a")), kMark + "a");
  EXPECT_EQ(ReadFileBytes(dir_.Join("file")), "f");

  Store("yes", "", "1");
  Run({dir_.Join("tree")});
  EXPECT_EQ(ReadFileBytes(dir_.Join("tree/a")), "a");
}

TEST_F(BatchTest, RelativePathNamesTheFileInTheStartFolder) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("elsewhere/note.txt"), kMark + "here");
  WriteFileBytes(dir_.Join("tools/note.txt"), kMark + "beside");
  Run({"note.txt"});
  EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/note.txt")), "here");
  EXPECT_EQ(ReadFileBytes(dir_.Join("tools/note.txt")), kMark + "beside");
}

// Started from a folder that has no name, removed while it was current or deeper than the path
// limit: a relative path names nothing there that can be reached by a full path, and it is not
// taken beside the executable instead, where looking for the settings leaves the current folder.
TEST_F(BatchTest, RelativePathFromAStartFolderWithoutANameIsReportedAsGiven) {
  Store("true", "false", "true");
  const struct {
    const char* name;
    UnnameableFolder (*make)(const ScopedTempDir& dir);
    bool holds_files;
  } cases[] = {
      {"removed",
       [](const ScopedTempDir& dir) {
         return UnnameableFolder::Removed(dir.Join("elsewhere/gone"));
       },
       false},
      {"deeper than PATH_MAX",
       [](const ScopedTempDir& dir) {
         return UnnameableFolder::DeeperThanPathLimit(dir.Join("elsewhere"));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_.Join("tools/rel.txt"), kMark + "beside the program");
    WriteFileBytes(dir_.Join("named.txt"), kMark + "named");
    const UnnameableFolder start = c.make(dir_);
    ASSERT_GE(start.fd(), 0);
    if (c.holds_files) start.Write("rel.txt", kMark + "in the start folder");

    const Outcome outcome = Run({"rel.txt", dir_.Join("named.txt")}, start);
    EXPECT_EQ(outcome.err,
              "Error - Velmora\nCan't get information of the file.\nFile Path:rel.txt\n");
    EXPECT_EQ(ReadFileBytes(dir_.Join("tools/rel.txt")), kMark + "beside the program");
    EXPECT_EQ(ReadFileBytes(dir_.Join("named.txt")), "named");
    if (c.holds_files) {
      EXPECT_EQ(start.Read("rel.txt"), kMark + "in the start folder");
    }
  }
}

// Without /proc the program finds itself by the path it was started by. Started through a
// descriptor, that path is /dev/fd/N, which names nothing without /proc: the program then has
// no settings file of its own, and takes none from the folder it was started in.
TEST_F(BatchTest, WithoutProcTheProgramFindsItselfByThePathItWasStartedBy) {
  // AddressSanitizer reads /proc/self/maps and LeakSanitizer /proc/PID/task.
  if (VELMORA_SANITIZED_PROGRAM) GTEST_SKIP() << "the sanitizers' runtime cannot run without /proc";
  const std::string start = dir_.Join("elsewhere/start");
  WriteFileBytes(start + "/_setting.ini", "[Velmora]\nDelete=true\n");
  // With a display named that cannot be opened, a message box tries GTK first.
  const std::vector<std::string> environment = {"DISPLAY=:4095"};

  const struct {
    const char* name;
    StartedBy by;
    std::string executable;
    bool finds_itself;
  } launches[] = {
      {"by its full path", StartedBy::kFullPath, program_, true},
      {"by a path relative to the start folder", StartedBy::kRelativePath, "../../tools/velmora",
       true},
      {"through a descriptor", StartedBy::kDescriptor, program_, false},
  };
  for (const auto& launch : launches) {
    for (const bool own_settings : {false, true}) {
      SCOPED_TRACE(std::string(launch.name) +
                   (own_settings ? ", own settings" : ", none of its own"));
      std::filesystem::remove(dir_.Join("tools/_setting.ini"));
      if (own_settings) Store("true", "false", "true");
      WriteFileBytes(dir_.Join("marked"), kMark + "m");

      const std::optional<Outcome> outcome =
          RunProgramWithoutProc({launch.by,
                                 launch.executable,
                                 {dir_.Join("marked"), dir_.Join("missing")},
                                 start,
                                 environment});
      if (!outcome) GTEST_SKIP() << "no mount namespace of its own for a run without /proc";
      Expected(*outcome);
      // The message chose a backend: nothing but the box itself was printed.
      EXPECT_EQ(outcome->err, "Error - Velmora\nCan't get information of the file.\nFile Path:" +
                                  dir_.Join("missing") + "\n");
      EXPECT_EQ(ReadFileBytes(dir_.Join("marked")),
                own_settings && launch.finds_itself ? "m" : kMark + "m");
    }
  }
}

TEST_F(BatchTest, FailuresGoToStandardErrorWhenNothingCanBeShown) {
  Store("true", "true", "true");
  WriteFileBytes(dir_.Join("marked"), kMark + "m");
  const Outcome outcome = Run({dir_.Join("missing"), dir_.Join("marked")});
  // The removal question could not be asked: the file keeps its mark, and a line says so.
  EXPECT_EQ(outcome.err, "Error - Velmora\nCan't get information of the file.\nFile Path:" +
                             dir_.Join("missing") + "\n" +
                             UnshownFileLine(dir_.Join("marked"), true));
  EXPECT_EQ(ReadFileBytes(dir_.Join("marked")), kMark + "m");

  // Shown without the question: the file and its mark, one line each.
  Store("false", "true", "true");
  WriteFileBytes(dir_.Join("tree/a"), "\xFF\xFE"
                                      "a");
  EXPECT_EQ(Run({dir_.Join("marked"), dir_.Join("tree")}).err,
            UnshownFileLine(dir_.Join("marked"), false) +
                UnshownFileLine(dir_.Join("tree/a"), false, "UTF-16LE"));
}

TEST_F(BatchTest, OptionsModeWithNothingToShowSaysWhereTheOptionsAreKept) {
  const Outcome outcome = Run({});
  EXPECT_EQ(outcome.err, UnshownOptionsLine(dir_.Join("tools/_setting.ini")));
  EXPECT_FALSE(FileExists(dir_.Join("tools/_setting.ini")));
}

TEST_F(BatchTest, HardLinkedFileKeepsItsInodeAndLinks) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("data/a"), kMark + "linked");
  ASSERT_EQ(link(dir_.Join("data/a").c_str(), dir_.Join("b").c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(dir_.Join("b").c_str(), &before), 0);
  Run({dir_.Join("data")});
  ASSERT_EQ(stat(dir_.Join("b").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadFileBytes(dir_.Join("b")), "linked");
}

TEST_F(BatchTest, LoopsAndFifosEndQuickly) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("loop/doubled"), kMark + kMark + "x");
  ASSERT_EQ(symlink(".", dir_.Join("loop/self").c_str()), 0);
  ASSERT_EQ(symlink("../loop", dir_.Join("loop/back").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.Join("loop/fifo").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = Run({dir_.Join("loop")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReadFileBytes(dir_.Join("loop/doubled")), kMark + "x");
  EXPECT_EQ(outcome.err, "Error - Velmora\nCan't open and load the file.\nFile Path:" +
                             dir_.Join("loop/fifo") + "\n");
}

TEST_F(BatchTest, ArgumentsWithBlanksQuotesAndBackslashesArriveWhole) {
  Store("true", "false", "true");
  const std::string names[] = {"with blank",     "quote\"inside", "trailing backslash\\",
                               "\\\"both\\\\\"", "tab\there",     "-n"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) {
    WriteFileBytes(dir_.Join("elsewhere/" + name), kMark + name);
    arguments.push_back(name);
  }
  const Outcome outcome = Run(arguments);
  EXPECT_EQ(outcome.err, "");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/" + name)), name);
  }
}

}  // namespace
