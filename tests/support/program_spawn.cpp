#include "tests/support/program_spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

std::string PlaceProgram(const ScopedTempDir& dir, const std::string& executable) {
  const std::string program = dir.Join("tools/velmora");
  std::filesystem::create_directories(dir.Join("tools"));
  std::filesystem::copy_file(executable, program);
  std::filesystem::create_directories(dir.Join("elsewhere"));
  return program;
}

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes,
                   const std::vector<std::string>& extra_environment) {
  if (attributes != nullptr) {
    short flags = 0;
    posix_spawnattr_getflags(attributes, &flags);
    posix_spawnattr_setflags(attributes, flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setsigmask(attributes, &none);
  }
  std::vector<std::string> environment = ProgramEnvironment(extra_environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), envp.data());
  return spawned == 0 ? pid : -1;
}

void ResetSignalsForExec() {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  // SIGKILL and SIGSTOP cannot be changed, nor the C library's own signals; sigaction refuses
  // them, which is harmless.
  for (int number = 1; number < NSIG; ++number) sigaction(number, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// True when one of the process's descriptors is path, open for writing.
bool HasOpenForWriting(pid_t pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const ssize_t length =
        readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != path) continue;
    // "flags:" in fdinfo is the open's flags, in octal.
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
    std::string key;
    std::string value;
    while (info >> key >> value) {
      if (key != "flags:") continue;
      const int flags = static_cast<int>(std::strtol(value.c_str(), nullptr, 8));
      found = found || (flags & O_ACCMODE) != O_RDONLY;
    }
  }
  closedir(listing);
  return found;
}

}  // namespace

bool WaitUntilOpenForWriting(pid_t pid, const std::string& path,
                             std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    if (HasOpenForWriting(pid, path)) return true;
    // Ended: left for the caller to collect.
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;
    }
    std::this_thread::yield();
  }
  return false;
}
