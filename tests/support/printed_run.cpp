#include "tests/support/printed_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/program_spawn.h"

namespace {

// Collects what the process prints on the two pipes until both are closed; a run that outlasts
// the limit is killed and reported unfinished.
PrintedRun Collect(pid_t pid, int out_pipe, int err_pipe, std::chrono::seconds limit) {
  PrintedRun outcome = {false, -1, "", ""};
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

}  // namespace

PrintedRun RunPrinted(const std::string& program, const std::vector<std::string>& arguments,
                      const StartFolder& start, const std::vector<std::string>& environment,
                      std::chrono::seconds limit) {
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
  const pid_t pid = SpawnProgram(program, arguments, &actions, &attributes, environment);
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

std::optional<PrintedRun> RunPrintedWithoutProc(const RunWithoutProc& run,
                                                std::chrono::seconds limit) {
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
    return PrintedRun{false, -1, "", ""};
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
    return PrintedRun{false, -1, "", ""};
  }
  char reason = 0;
  const ssize_t reported = read(report_pipe[0], &reason, 1);
  close(report_pipe[0]);
  const PrintedRun outcome = Collect(pid, out_pipe[0], err_pipe[0], limit);
  if (reported == 1 && reason == 'n') return std::nullopt;
  if (reported == 1) ADD_FAILURE() << "cannot start " << run.executable;
  return outcome;
}
