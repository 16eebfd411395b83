#include "tests/support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>

#include "tests/support/program_spawn.h"
#include "tests/support/scoped_temp_dir.h"

bool SameModes(const termios& a, const termios& b) {
  // The fields are compared one by one because a memcmp of the whole structure would also compare
  // padding.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& start, const std::string& output_folder,
                         const TerminalRunSettings& settings)
    : screen_(settings.rows, settings.columns),
      out_path_(output_folder + "/stdout"),
      err_path_(output_folder + "/stderr") {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TERM=xterm"};
  environment.insert(environment.end(), settings.locale.begin(), settings.locale.end());
  // The argument and environment arrays are built before the fork, so the child only passes on
  // pointers that are ready.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // openpty and login_tty rather than forkpty, so that the modes before the run are read
  // before the program can have changed them.
  winsize size = {settings.rows, settings.columns, 0, 0};
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return;
  }
  // Other programs the tests start must not inherit the master: a copy held open there would keep
  // CloseTerminal from hanging up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  tcgetattr(slave, &modes_before_);
  // Sent before the fork, so the keys already wait in the terminal's input queue when the program
  // starts.
  Send(settings.typed_ahead);
  const bool ignore_hangup = settings.ignore_hangup;
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    // login_tty starts a new session, makes the slave its controlling terminal and puts it on
    // descriptors 0, 1 and 2. The redirection of 1 and 2 must therefore come after it.
    if (login_tty(slave) != 0) _exit(126);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit status 126 means that the setup failed before the program ran, and 127 that execve
    // failed.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    // Changed only after the output files are open, so a relative output folder still counts from
    // the test's own folder.
    if (chdir(start.c_str()) != 0) _exit(126);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // An ignored signal stays ignored across execve, whereas a handler would be reset.
    if (ignore_hangup) signal(SIGHUP, SIG_IGN);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // With the parent's copy closed, the program's side holds the only slave descriptors, so reads
  // on the master can report when they are gone.
  close(slave);
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

TerminalRun::~TerminalRun() {
  // Once WaitForEnd has collected the process, its id may belong to another one and must not be
  // signalled.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

testing::AssertionResult TerminalRun::WaitFor(const std::vector<std::string>& texts) {
  return WaitUntil(
      [&] {
        // All the texts must be on screen at the same moment; one that has been drawn over no
        // longer counts.
        for (const std::string& text : texts) {
          if (!screen_.Shows(text)) return false;
        }
        return true;
      },
      "the texts");
}

testing::AssertionResult TerminalRun::WaitUntil(const std::function<bool()>& ready,
                                                const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + kTerminalWaitLimit;
  // The condition is tested before any reading, so something already on screen succeeds at once,
  // and it is tested again after each batch of output.
  while (!ready()) {
    if (!ReadSome(deadline)) {
      return testing::AssertionFailure() << "no " << what << " in time\n" << screen_.Text();
    }
  }
  return testing::AssertionSuccess();
}

void TerminalRun::Send(const std::string& keys) {
  if (keys.empty()) return;
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalRun::Resize(unsigned short rows, unsigned short columns) {
  // What the program drew before it hears of the new size is drawn at the old size: read it
  // first, so that the model takes it at the size it was drawn for.
  ReadSome(std::chrono::steady_clock::now());
  screen_.Resize(rows, columns);
  const winsize size = {rows, columns, 0, 0};
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
}

void TerminalRun::CloseTerminal() {
  close(master_);
  // The value -1 tells ReadSome and the destructor that there is no terminal left to use.
  master_ = -1;
}

int TerminalRun::WaitForEnd() {
  const auto deadline = std::chrono::steady_clock::now() + kTerminalWaitLimit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      ReadSome(std::chrono::steady_clock::now());  // what it drew last
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Output is read while waiting, since a program blocked on a full terminal could never end.
    // The pause matters once the slave side is closed: poll then returns at once, and the loop
    // would otherwise spin.
    if (master_ < 0 ||
        !ReadSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
      usleep(10000);
    }
  }
}

termios TerminalRun::Modes() const {
  termios modes = {};
  tcgetattr(master_, &modes);
  return modes;
}

std::string TerminalRun::Output() const { return ReadFileBytes(out_path_); }
std::string TerminalRun::Errors() const { return ReadFileBytes(err_path_); }

bool TerminalRun::ReadSome(std::chrono::steady_clock::time_point deadline) {
  bool got_any = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd = {master_, POLLIN, 0};
    // Only the first poll waits. With 5 seconds left it waits up to 5000 ms; after the first bytes
    // the timeout is 0, which drains what is there. A deadline of now gives 0 from the start.
    const int timeout = got_any ? 0 : static_cast<int>(std::max<long>(0, left.count()));
    if (master_ < 0 || poll(&fd, 1, timeout) <= 0) return got_any;
    char bytes[4096];
    const ssize_t length = read(master_, bytes, sizeof bytes);
    if (length <= 0) return got_any;  // EIO: the program has closed the terminal
    screen_.Feed(std::string(bytes, static_cast<std::size_t>(length)));
    got_any = true;
  }
}
