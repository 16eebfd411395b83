#include "tests/e2e/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pause between two looks at something that gives no event to wait on (a process's exit, the
// clipboard's content, a redraw). It paces the polling; the wait itself ends on the condition.
constexpr milliseconds kPollPause(20);

// A window drawn by GTK shows dozens of colours (text is antialiased); an undrawn one, or one
// drawn only with its background, shows one or two.
constexpr long kDrawnColours = 16;

milliseconds Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left > milliseconds(0) ? left : milliseconds(0);
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

// This process's environment with DISPLAY set to the session's.
std::vector<std::string> ToolEnvironment(const std::string& display) {
  std::vector<std::string> environment = CurrentEnvironment();
  environment.erase(
      std::remove_if(environment.begin(), environment.end(),
                     [](const std::string& entry) { return entry.compare(0, 8, "DISPLAY=") == 0; }),
      environment.end());
  environment.push_back("DISPLAY=" + display);
  return environment;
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

// What a child started by SpawnTied gets: its descriptors 0, 1, 2 (and, when extra_from is not
// -1, descriptor extra_to) from the parent's descriptors, its folder and its signal for the
// parent's death.
struct ChildSetup {
  int standard[3];
  int extra_from;
  int extra_to;
  const char* folder;  // or null: the parent's
  bool new_session;
  int death_signal;
};

// Starts a child that the kernel signals when this process ends, however it ends, so that a
// test killed at its time limit leaves neither an X server nor a dialog waiting for an answer.
// posix_spawn cannot ask for that signal, hence fork; between fork and exec the child only
// arranges its descriptors and folder, allocating nothing. Answers the child's id, or -1.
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

struct ToolResult {
  bool finished;  // ended by itself with exit code 0..255 (timeout's 124 included)
  int exit_code;
  std::string out;
};

// Runs a command-line tool against the display under timeout(1), so that a tool that hangs
// (xclip waiting for a selection owner that never answers) is killed at the limit. Its standard
// output is collected; its standard error is dropped (xclip reports an empty clipboard there).
// A tool is not tied to this process like SpawnTied's children: timeout(1) bounds it, and a
// timeout killed with this process would leave the tool without a bound.
ToolResult RunTool(const std::string& display, const std::vector<std::string>& command,
                   milliseconds limit) {
  ToolResult result = {false, -1, ""};
  const long seconds = std::max<long>(1, static_cast<long>((limit.count() + 999) / 1000));
  std::vector<std::string> argv = {"timeout", "-k", "2", std::to_string(seconds)};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<std::string> environment = ToolEnvironment(display);

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

bool Succeeded(const ToolResult& result) { return result.finished && result.exit_code == 0; }

}  // namespace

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

bool BackgroundProcess::WaitForExit(milliseconds limit) {
  if (pid_ <= 0) return false;
  if (!reaped_) {
    int status = 0;
    if (!Reap(pid_, Clock::now() + limit, &status)) return false;
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return exit_code_ >= 0;
}

XSession::~XSession() { Stop(); }

bool XSession::Start(milliseconds limit) {
  // Xvfb writes its display number to the descriptor named by -displayfd once it accepts
  // clients; until then a client could not connect.
  constexpr int kDisplayFd = 3;
  int number_pipe[2];
  if (pipe2(number_pipe, O_CLOEXEC) != 0) return false;
  const int quiet_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int quiet_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // -noreset: the server keeps its state between the clients that come and go.
  const std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(kDisplayFd),
                                         "-screen",   "0",          "1280x800x24",
                                         "-nolisten", "tcp",        "-noreset"};
  const ChildSetup setup = {
      {quiet_in, quiet_out, quiet_out}, number_pipe[1], kDisplayFd, nullptr, false, SIGTERM};
  const pid_t pid =
      quiet_in >= 0 && quiet_out >= 0 ? SpawnTied(argv, CurrentEnvironment(), setup) : -1;
  for (int fd : {quiet_in, quiet_out, number_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) {
    close(number_pipe[0]);
    return false;
  }
  pid_ = pid;

  const auto deadline = Clock::now() + limit;
  std::string number;
  pollfd reader = {number_pipe[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    const int timeout = static_cast<int>(Remaining(deadline).count());
    if (timeout == 0 || poll(&reader, 1, timeout) <= 0) break;
    char buffer[32];
    const ssize_t got = read(number_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(number_pipe[0]);
  const std::size_t end = number.find('\n');
  if (end == std::string::npos || end == 0) {
    Stop();
    return false;
  }
  display_ = ":" + number.substr(0, end);
  return true;
}

void XSession::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  if (!Reap(pid_, Clock::now() + std::chrono::seconds(10), &status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  display_.clear();
}

unsigned long XSession::WaitForWindow(const std::string& name_pattern, milliseconds limit,
                                      unsigned long excluded) const {
  const auto deadline = Clock::now() + limit;
  while (Remaining(deadline) > milliseconds(0)) {
    const ToolResult found =
        RunTool(display_, {"xdotool", "search", "--sync", "--onlyvisible", "--name", name_pattern},
                Remaining(deadline));
    // xdotool gives up with an X error when a window vanishes while it reads the window's
    // name; a window closing at that moment is no reason to stop looking.
    if (!Succeeded(found)) {
      std::this_thread::sleep_for(kPollPause);
      continue;
    }
    std::istringstream ids(found.out);
    unsigned long id = 0;
    while (ids >> id) {
      if (id != excluded) return id;
    }
    // Only the excluded window is there yet: it is still closing, or the next one is coming.
    std::this_thread::sleep_for(kPollPause);
  }
  return 0;
}

bool XSession::TypeKeys(unsigned long window, const std::vector<std::string>& keys) const {
  // Without a window manager the focus is given directly (XSetInputFocus); the keys then go
  // through XTEST as from a keyboard, not as synthetic events that a toolkit may ignore.
  std::vector<std::string> command = {"xdotool", "windowfocus", "--sync", std::to_string(window),
                                      "key"};
  command.insert(command.end(), keys.begin(), keys.end());
  return Succeeded(RunTool(display_, command, std::chrono::seconds(20)));
}

std::string XSession::WaitForClipboard(const std::string& expected, milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  std::string last;
  do {
    const ToolResult read =
        RunTool(display_, {"xclip", "-o", "-selection", "clipboard"}, std::chrono::seconds(5));
    if (Succeeded(read)) last = read.out;
    if (last == expected) break;
    std::this_thread::sleep_for(kPollPause);
  } while (Remaining(deadline) > milliseconds(0));
  return last;
}

bool XSession::Geometry(unsigned long window, WindowGeometry* geometry) const {
  const ToolResult shell =
      RunTool(display_, {"xdotool", "getwindowgeometry", "--shell", std::to_string(window)},
              std::chrono::seconds(20));
  if (!Succeeded(shell)) return false;
  // Lines of the form NAME=value.
  int found = 0;
  std::istringstream lines(shell.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    int* field = name == "X"        ? &geometry->x
                 : name == "Y"      ? &geometry->y
                 : name == "WIDTH"  ? &geometry->width
                 : name == "HEIGHT" ? &geometry->height
                                    : nullptr;
    if (field != nullptr) {
      *field = value;
      ++found;
    }
  }
  return found == 4;
}

bool XSession::SaveScreenshot(unsigned long window, const std::string& png_path,
                              milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  // Without the time chunks two captures of the same picture are the same bytes.
  const std::vector<std::string> capture = {"import",  "-silent",
                                            "-window", std::to_string(window),
                                            "-define", "png:exclude-chunk=date,time",
                                            "png:-"};
  std::string previous;
  do {
    const ToolResult shot = RunTool(display_, capture, std::chrono::seconds(20));
    if (Succeeded(shot) && !shot.out.empty() && shot.out == previous) {
      std::ofstream(png_path, std::ios::binary)
          .write(shot.out.data(), static_cast<std::streamsize>(shot.out.size()));
      const ToolResult colours =
          RunTool(display_, {"identify", "-format", "%k", png_path}, std::chrono::seconds(20));
      if (Succeeded(colours) && std::atol(colours.out.c_str()) > kDrawnColours) return true;
    }
    previous = Succeeded(shot) ? shot.out : std::string();
    std::this_thread::sleep_for(kPollPause);
  } while (Remaining(deadline) > milliseconds(0));
  return false;
}

bool XSession::RequestClose(unsigned long window) const {
  Display* connection = XOpenDisplay(display_.c_str());
  if (connection == nullptr) return false;
  const Window target = static_cast<Window>(window);
  const Atom protocols = XInternAtom(connection, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(connection, "WM_DELETE_WINDOW", False);

  // A window manager sends the message only to a window that asks for it (ICCCM 4.2.8.1).
  Atom* listed = nullptr;
  int count = 0;
  bool asks = false;
  if (XGetWMProtocols(connection, target, &listed, &count) != 0) {
    for (int i = 0; i < count; ++i) asks = asks || listed[i] == delete_window;
    XFree(listed);
  }
  if (asks) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, target, False, NoEventMask, &event);
    XSync(connection, False);
  }
  XCloseDisplay(connection);
  return asks;
}
