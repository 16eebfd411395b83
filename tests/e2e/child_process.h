#pragma once
// Processes the end-to-end tests start: servers and programs tied to the test process, so that
// a test killed at its limit leaves none of them behind, and command-line tools bounded by
// timeout(1). Everything that waits gives up after a limit.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

/// Pause between two looks at something that gives no event to wait on (a process's exit, the
/// clipboard's content, a redraw, a file appearing). It paces the polling; the wait itself ends
/// on the condition.
constexpr std::chrono::milliseconds kPollPause(20);

/// What is left of the time until the deadline; zero once it has passed.
std::chrono::milliseconds Remaining(std::chrono::steady_clock::time_point deadline);

/// This process's environment, one NAME=value an entry.
std::vector<std::string> CurrentEnvironment();

/// The environment with each NAME=value of the changes in place of the variable's own value.
std::vector<std::string> WithVariables(std::vector<std::string> environment,
                                       const std::vector<std::string>& changes);

/// What a child started by SpawnTied gets: its descriptors 0, 1, 2 (and, when extra_from is not
/// -1, descriptor extra_to) from the parent's descriptors, its folder and its signal for the
/// parent's death.
struct ChildSetup {
  int standard[3];
  int extra_from;
  int extra_to;
  const char* folder;  // or null: the parent's
  bool new_session;
  int death_signal;
};

/// Starts a child that the kernel signals when this process ends, however it ends, so that a
/// test killed at its time limit leaves neither a server nor a dialog waiting for an answer.
/// Answers the child's id, or -1.
pid_t SpawnTied(std::vector<std::string> argv, std::vector<std::string> environment,
                const ChildSetup& setup);

/// The reading end of a pipe whose writing end a child holds and writes a line to once it is
/// ready (Xvfb's -displayfd, dbus-daemon's --print-address): the line, or empty when none comes
/// by the deadline.
std::string ReadReadyLine(int reader_fd, std::chrono::steady_clock::time_point deadline);

/// Ends a child by its id: SIGTERM, then SIGKILL after a while; the id becomes -1.
void EndChild(pid_t* pid);

struct ToolResult {
  bool finished;  // ended by itself with exit code 0..255 (timeout's 124 included)
  int exit_code;
  std::string out;
};

/// Ended by itself with exit code 0.
bool Succeeded(const ToolResult& result);

/// Runs a command-line tool with the environment, in the folder (empty: this process's), under
/// timeout(1), so that a tool that hangs is killed at the limit. Its standard output is
/// collected; its standard input is /dev/null and its standard error is dropped.
ToolResult RunTool(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                   const std::string& folder = "");

/// A program started in the background in a session of its own (no controlling terminal), with
/// standard input from /dev/null and its output going to two files. It is killed when the test
/// process ends, also when that is killed.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::string& start_folder,
                    const std::string& out_path, const std::string& err_path);
  /// Kills the process by its id if it is still running.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  /// Sends the signal to the process while it has not been waited for; false otherwise.
  bool Signal(int signal_number);
  /// Waits until the process ends, up to limit; true when it ended by exiting, its code then
  /// in exit_code(). A process that outlasts the limit is left running.
  bool WaitForExit(std::chrono::milliseconds limit);
  /// Waits as WaitForExit does; true when it ended by that signal.
  bool WaitForSignalEnd(int signal_number, std::chrono::milliseconds limit);
  int exit_code() const { return exit_code_; }

 private:
  /// Reaps the process once, up to limit; true once it has been reaped.
  bool Reaped(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  int end_signal_ = 0;
};
