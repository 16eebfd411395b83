// The lease holder of the tests (lease_holder.h). Started as this very program with
// VELMORA_TEST_LEASE=r:PATH or w:PATH in its environment, it is the holder from its static
// initialization on and never reaches the tests: it opens PATH, takes the lease, writes "held"
// (or "refused ERRNO") on standard output, counts the SIGIO signals the kernel sends when
// another open breaks the lease, and when its standard input ends exits with that count.

#include "tests/support/lease_holder.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr char kVariable[] = "VELMORA_TEST_LEASE";
constexpr auto kPatience = std::chrono::seconds(10);

volatile sig_atomic_t g_breaks = 0;

void OnBreak(int) { g_breaks = g_breaks + 1; }

int HoldLease(const char* what) {
  struct sigaction on_break = {};
  on_break.sa_handler = OnBreak;
  sigemptyset(&on_break.sa_mask);
  sigaction(SIGIO, &on_break, nullptr);
  const bool write = what[0] == 'w';
  const int fd = open(what + 2, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0 || fcntl(fd, F_SETLEASE, write ? F_WRLCK : F_RDLCK) != 0) {
    dprintf(STDOUT_FILENO, "refused %d\n", errno);
    return 100;
  }
  dprintf(STDOUT_FILENO, "held\n");
  char byte;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  return g_breaks > 99 ? 99 : static_cast<int>(g_breaks);
}

// Before main, and before the test framework has done anything a holder does not need.
const bool g_holder = [] {
  const char* what = std::getenv(kVariable);
  if (what != nullptr && (what[0] == 'r' || what[0] == 'w') && what[1] == ':') {
    _exit(HoldLease(what));
  }
  return false;
}();

}  // namespace

LeaseHolder::LeaseHolder(const std::string& path, Kind kind) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const std::string setting =
      std::string(kVariable) + "=" + (kind == Kind::kWrite ? "w:" : "r:") + path;
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, kVariable, sizeof kVariable - 1) != 0) {
      environment.push_back(*variable);
    }
  }
  environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  char name[] = "velmora-lease-holder";
  char* arguments[] = {name, nullptr};
  if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, arguments, environment.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  input_ = input[1];
  if (pid_ < 0) {
    close(output[0]);
    return;
  }

  // Its one line, within the patience.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd ready = {output[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  held_ = line == "held\n";
  if (line.compare(0, 8, "refused ") == 0) refusal_ = std::atoi(line.c_str() + 8);
}

LeaseHolder::~LeaseHolder() {
  if (pid_ > 0 || input_ >= 0) Finish();
}

int LeaseHolder::Finish() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (ended != 0 && held_ && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

std::string LeaseState(pid_t pid, ino_t inode) {
  // A line of /proc/locks: "3: LEASE  ACTIVE    WRITE 1234 fd:01:5678 0 EOF".
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string at_inode = ":" + std::to_string(inode);
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, state, type, holder, file;
    fields >> id >> kind >> state >> type >> holder >> file;
    if (kind != "LEASE" || holder != std::to_string(pid) || file.size() < at_inode.size() ||
        file.compare(file.size() - at_inode.size(), at_inode.size(), at_inode) != 0) {
      continue;
    }
    return state + " " + type;
  }
  return "";
}
