#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for a child without blocking past the deadline; true when it has been reaped.
bool Reap(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return done == pid;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
}

}  // namespace

milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left > milliseconds(0) ? left : milliseconds(0);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

std::vector<std::string> WithVariables(std::vector<std::string> environment,
                                       const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('=') + 1);
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&name](const std::string& entry) {
                                       return entry.compare(0, name.size(), name) == 0;
                                     }),
                      environment.end());
    environment.push_back(change);
  }
  return environment;
}

// The signal for the parent's death (PR_SET_PDEATHSIG) is not one posix_spawn can ask for, hence
// fork; between fork and exec the child only arranges its descriptors and folder, allocating
// nothing.
pid_t SpawnTied(std::vector<std::string> argv, std::vector<std::string> environment,
                const ChildSetup& setup) {
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(environment);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;

  if (prctl(PR_SET_PDEATHSIG, setup.death_signal) != 0 || getppid() != parent) _exit(127);
  if (setup.new_session) setsid();
  // Move the sources above the targets first, so that no dup2 overwrites a later source.
  int moved[4];
  const int sources[4] = {setup.standard[0], setup.standard[1], setup.standard[2],
                          setup.extra_from};
  for (int i = 0; i < 4; ++i) {
    moved[i] = sources[i] < 0 ? -1 : fcntl(sources[i], F_DUPFD_CLOEXEC, 100);
    if (sources[i] >= 0 && moved[i] < 0) _exit(127);
  }
  for (int i = 0; i < 3; ++i) {
    if (dup2(moved[i], i) < 0) _exit(127);
  }
  if (moved[3] >= 0 && dup2(moved[3], setup.extra_to) < 0) _exit(127);
  if (setup.folder != nullptr && chdir(setup.folder) != 0) _exit(127);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

// A tool is not tied to this process like SpawnTied's children: timeout(1) bounds it, and a
// timeout killed with this process would leave the tool without a bound. Its standard error is
// dropped: xclip, for one, reports an empty clipboard there.
ToolResult RunTool(const std::vector<std::string>& command,
                   const std::vector<std::string>& tool_environment, milliseconds limit,
                   const std::string& folder) {
  ToolResult result = {false, -1, ""};
  const long seconds = std::max<long>(1, static_cast<long>((limit.count() + 999) / 1000));
  std::vector<std::string> argv = {"timeout", "-k", "2", std::to_string(seconds)};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<std::string> environment = tool_environment;

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(environment);
  const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out_pipe[0]);
  int status = 0;
  // timeout(1) has killed the tool by now; its own exit follows at once.
  if (Reap(pid, Clock::now() + std::chrono::seconds(10), &status) && WIFEXITED(status)) {
    result.finished = true;
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

std::string ReadReadyLine(int reader_fd, Clock::time_point deadline) {
  std::string line;
  pollfd reader = {reader_fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    const int timeout = static_cast<int>(Remaining(deadline).count());
    if (timeout == 0 || poll(&reader, 1, timeout) <= 0) break;
    char buffer[256];
    const ssize_t got = read(reader_fd, buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t end = line.find('\n');
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

void EndChild(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status = 0;
  if (!Reap(*pid, Clock::now() + std::chrono::seconds(10), &status)) {
    kill(*pid, SIGKILL);
    waitpid(*pid, &status, 0);
  }
  *pid = -1;
}

bool Succeeded(const ToolResult& result) { return result.finished && result.exit_code == 0; }

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     const std::string& start_folder, const std::string& out_path,
                                     const std::string& err_path) {
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (input >= 0 && out >= 0 && err >= 0) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildSetup setup = {{input, out, err}, -1, -1, start_folder.c_str(), true, SIGKILL};
    pid_ = SpawnTied(argv, environment, setup);
  }
  for (int fd : {input, out, err}) {
    if (fd >= 0) close(fd);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool BackgroundProcess::Signal(int signal_number) {
  return pid_ > 0 && !reaped_ && kill(pid_, signal_number) == 0;
}

bool BackgroundProcess::Reaped(milliseconds limit) {
  if (pid_ <= 0) return false;
  if (!reaped_) {
    int status = 0;
    if (!Reap(pid_, Clock::now() + limit, &status)) return false;
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return true;
}

bool BackgroundProcess::WaitForExit(milliseconds limit) { return Reaped(limit) && exit_code_ >= 0; }

bool BackgroundProcess::WaitForSignalEnd(int signal_number, milliseconds limit) {
  return Reaped(limit) && end_signal_ == signal_number;
}
