#pragma once
// A child process that waits, with a folder of the test's choosing as its current folder (and,
// when it may, as its root), until the test is done with it: what its entry in /proc leads to
// is then known to the test.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class WaitingChild {
 public:
  /// Starts the child in folder; with rooted (root only), folder is its root too. pid() is -1
  /// when it could not be started there.
  WaitingChild(const std::string& folder, bool rooted) {
    int ready[2];
    if (pipe(ready) != 0) return;
    if (pipe(hold_) != 0) {
      close(ready[0]);
      close(ready[1]);
      hold_[0] = hold_[1] = -1;
      return;
    }
    const char* where = folder.c_str();
    const pid_t child = fork();
    if (child == 0) {
      // Only calls that are safe in the child of a process with threads. It keeps its two
      // ends of the pipes alone, as 0 and 1: no descriptor it inherited (the test's own folder,
      // its output) is reached through its entry in /proc.
      if (dup2(ready[1], 0) != 0 || dup2(hold_[0], 1) != 1 || close_range(2, ~0u, 0) != 0) {
        _exit(1);
      }
      if (chdir(where) != 0 || (rooted && (chroot(".") != 0 || chdir("/") != 0))) _exit(1);
      char byte = 'r';
      if (write(0, &byte, 1) != 1) _exit(1);
      // Until the test closes its end.
      while (read(1, &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold_[0]);
    hold_[0] = -1;
    if (child < 0) {
      close(ready[0]);
      return;
    }
    pid_ = child;
    // Ready once it has written its byte; gone, or not ready within ten seconds, it failed.
    pollfd wait = {ready[0], POLLIN, 0};
    char byte = 0;
    if (poll(&wait, 1, 10000) != 1 || read(ready[0], &byte, 1) != 1) {
      kill(pid_, SIGKILL);
      End();
    }
    close(ready[0]);
  }
  ~WaitingChild() { End(); }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  pid_t pid() const { return pid_; }

 private:
  // Closing the pipe lets the child end; it is then waited for.
  void End() {
    if (hold_[1] >= 0) close(hold_[1]);
    hold_[1] = -1;
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
};
