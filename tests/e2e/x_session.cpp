#include "tests/e2e/x_session.h"

#include <X11/Xatom.h>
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
#include <filesystem>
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

// The environment with each NAME=value of the changes in place of the variable's own value.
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

// The reading end of a pipe whose writing end a child holds as descriptor 3 and writes a line
// to once it is ready (Xvfb's -displayfd, dbus-daemon's --print-address): the line, or empty
// when none comes within the limit.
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

// Ends a child by its id: SIGTERM, then SIGKILL after a while.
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

// A window can vanish between two requests about it (a tooltip hides, a program ends): the
// error that follows is no reason to end the test process, as Xlib's own handler would.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
void IgnoreXErrors() { XSetErrorHandler(IgnoreXError); }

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

bool XSession::Start(milliseconds limit, const XSessionOptions& options) {
  // Xvfb writes its display number to the descriptor named by -displayfd once it accepts
  // clients; until then a client could not connect.
  constexpr int kDisplayFd = 3;
  int number_pipe[2];
  if (pipe2(number_pipe, O_CLOEXEC) != 0) return false;
  const int quiet_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int quiet_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // -noreset: the server keeps its state between the clients that come and go.
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(kDisplayFd),
                                         "-screen",   "0",          screen,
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
  const std::string number = ReadReadyLine(number_pipe[0], deadline);
  close(number_pipe[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  display_ = ":" + number;
  if (options.window_manager && !StartWindowManager(Remaining(deadline))) {
    Stop();
    return false;
  }
  return true;
}

bool XSession::StartWindowManager(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char home[] = "/tmp/velmora-wm-XXXXXX";
  if (mkdtemp(home) == nullptr) return false;
  wm_home_ = home;
  // Its settings come from xfconfd, which its bus starts on demand; no accessibility bus.
  const std::vector<std::string> base =
      WithVariables(ToolEnvironment(display_),
                    {"HOME=" + wm_home_, "XDG_CONFIG_HOME=" + wm_home_ + "/config",
                     "XDG_CACHE_HOME=" + wm_home_ + "/cache", "XDG_DATA_HOME=" + wm_home_ + "/data",
                     "XDG_RUNTIME_DIR=" + wm_home_, "NO_AT_BRIDGE=1"});
  constexpr int kAddressFd = 3;
  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0) return false;
  const int quiet_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int quiet_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet_in >= 0 && quiet_out >= 0) {
    const ChildSetup bus_setup = {
        {quiet_in, quiet_out, quiet_out}, address_pipe[1], kAddressFd, nullptr, false, SIGTERM};
    bus_pid_ = SpawnTied({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--print-address=" + std::to_string(kAddressFd)},
                         base, bus_setup);
  }
  close(address_pipe[1]);
  const std::string address = bus_pid_ > 0 ? ReadReadyLine(address_pipe[0], deadline) : "";
  close(address_pipe[0]);
  if (!address.empty()) {
    const ChildSetup setup = {{quiet_in, quiet_out, quiet_out}, -1, -1, nullptr, false, SIGTERM};
    window_manager_pid_ =
        SpawnTied({"xfwm4", "--compositor=off", "--sm-client-disable"},
                  WithVariables(base, {"DBUS_SESSION_BUS_ADDRESS=" + address}), setup);
  }
  for (int fd : {quiet_in, quiet_out}) {
    if (fd >= 0) close(fd);
  }
  if (window_manager_pid_ <= 0) return false;
  // A window manager announces itself on the root window once it manages the screen.
  while (Remaining(deadline) > milliseconds(0)) {
    const ToolResult check =
        RunTool(display_, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, Remaining(deadline));
    if (Succeeded(check) && check.out.find("window id") != std::string::npos) return true;
    std::this_thread::sleep_for(kPollPause);
  }
  return false;
}

void XSession::Stop() {
  EndChild(&window_manager_pid_);
  EndChild(&bus_pid_);
  EndChild(&pid_);
  display_.clear();
  if (!wm_home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(wm_home_, ignored);
    wm_home_.clear();
  }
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

unsigned long XSession::WaitForTooltip(milliseconds limit) const {
  IgnoreXErrors();
  Display* connection = XOpenDisplay(display_.c_str());
  if (connection == nullptr) return 0;
  const Atom type = XInternAtom(connection, "_NET_WM_WINDOW_TYPE", False);
  const Atom tooltip = XInternAtom(connection, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  const auto deadline = Clock::now() + limit;
  Window found = 0;
  while (found == 0 && Remaining(deadline) > milliseconds(0)) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(connection, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
          continue;
        }
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(connection, children[i], type, 0, 16, False, XA_ATOM, &actual,
                               &format, &items, &left, &data) == Success &&
            data != nullptr) {
          const Atom* types = reinterpret_cast<const Atom*>(data);
          for (unsigned long j = 0; j < items; ++j) {
            if (types[j] == tooltip) found = children[i];
          }
        }
        if (data != nullptr) XFree(data);
      }
      if (children != nullptr) XFree(children);
    }
    if (found == 0) std::this_thread::sleep_for(kPollPause);
  }
  XCloseDisplay(connection);
  return found;
}

bool XSession::TypeKeys(unsigned long window, const std::vector<std::string>& keys) const {
  // Without a window manager the focus is given directly (XSetInputFocus), with one it is
  // asked for (_NET_ACTIVE_WINDOW); the keys then go through XTEST as from a keyboard, not as
  // synthetic events that a toolkit may ignore.
  const char* focus = window_manager_pid_ > 0 ? "windowactivate" : "windowfocus";
  std::vector<std::string> command = {"xdotool", focus, "--sync", std::to_string(window), "key"};
  command.insert(command.end(), keys.begin(), keys.end());
  return Succeeded(RunTool(display_, command, std::chrono::seconds(20)));
}

bool XSession::Pointer(unsigned long window, int x, int y, bool click) const {
  // Without --sync, which waits for a move and so for ever when the pointer is there already;
  // the server takes the move before the click all the same, both coming from one client.
  std::vector<std::string> command = {"xdotool",         "mousemove",
                                      "--window",        std::to_string(window),
                                      std::to_string(x), std::to_string(y)};
  if (click) command.insert(command.end(), {"click", "1"});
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

unsigned long XSession::TopLevel(unsigned long window) const {
  IgnoreXErrors();
  Display* connection = XOpenDisplay(display_.c_str());
  if (connection == nullptr) return 0;
  Window current = static_cast<Window>(window);
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, current, &root, &parent, &children, &count) == 0) {
      current = 0;
      break;
    }
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    current = parent;
  }
  XCloseDisplay(connection);
  return current;
}

std::string XSession::Property(unsigned long window, const std::string& name) const {
  const ToolResult shown =
      RunTool(display_, {"xprop", "-id", std::to_string(window), name}, std::chrono::seconds(20));
  return Succeeded(shown) ? shown.out : std::string();
}

bool XSession::SaveScreenshot(unsigned long window, const std::string& png_path,
                              milliseconds limit) const {
  return SaveCapture({"-window", std::to_string(window)}, png_path, limit);
}

bool XSession::SaveScreenArea(const WindowGeometry& area, const std::string& png_path,
                              milliseconds limit) const {
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  return SaveCapture({"-window", "root", "-crop", crop, "+repage"}, png_path, limit);
}

bool XSession::SaveCapture(const std::vector<std::string>& source, const std::string& png_path,
                           milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  // Without the time chunks two captures of the same picture are the same bytes.
  std::vector<std::string> capture = {"import", "-silent"};
  capture.insert(capture.end(), source.begin(), source.end());
  capture.insert(capture.end(), {"-define", "png:exclude-chunk=date,time", "png:-"});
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

ClipboardManager::ClipboardManager(const std::string& display) {
  IgnoreXErrors();
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return;
  const Window window =
      XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0);
  const Atom manager = XInternAtom(connection, "CLIPBOARD_MANAGER", False);
  XSetSelectionOwner(connection, manager, window, CurrentTime);
  if (XGetSelectionOwner(connection, manager) != window || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    XCloseDisplay(connection);
    return;
  }
  XSync(connection, False);
  running_ = true;
  thread_ = std::thread([this, connection, window] { Serve(connection, window); });
}

ClipboardManager::~ClipboardManager() {
  if (thread_.joinable()) {
    (void)!write(stop_pipe_[1], "x", 1);
    thread_.join();
  }
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

bool ClipboardManager::WaitForStores(int count, milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (stores_ < count) {
    if (Remaining(deadline) == milliseconds(0)) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

// The selections' protocol (ICCCM 2.2 and 2.4) for text only, which is all the program puts on
// the clipboard; the text is short enough to go in one property, without INCR.
void ClipboardManager::Serve(void* opened, unsigned long own) {
  Display* connection = static_cast<Display*>(opened);
  const Window window = static_cast<Window>(own);
  const Atom manager = XInternAtom(connection, "CLIPBOARD_MANAGER", False);
  const Atom save_targets = XInternAtom(connection, "SAVE_TARGETS", False);
  const Atom clipboard = XInternAtom(connection, "CLIPBOARD", False);
  const Atom targets = XInternAtom(connection, "TARGETS", False);
  const Atom utf8 = XInternAtom(connection, "UTF8_STRING", False);
  const Atom stored = XInternAtom(connection, "VELMORA_TEST_STORED", False);

  std::string text;
  bool own_clipboard = false;
  bool storing = false;
  XSelectionRequestEvent store_request = {};
  pollfd waits[2] = {{ConnectionNumber(connection), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    while (XPending(connection) > 0) {
      XEvent event;
      XNextEvent(connection, &event);
      if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = None;
        reply.time = request.time;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.selection == manager && request.target == save_targets && !storing) {
          // Ask the clipboard's owner for its text; the answer to the program waits for it.
          storing = true;
          store_request = request;
          XConvertSelection(connection, clipboard, utf8, stored, window, request.time);
          continue;
        }
        if (request.target == targets) {
          const Atom offered[] = {targets, request.selection == manager ? save_targets : utf8};
          XChangeProperty(connection, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered), 2);
          reply.property = property;
        } else if (request.selection == clipboard && own_clipboard &&
                   (request.target == utf8 || request.target == XA_STRING)) {
          XChangeProperty(connection, request.requestor, property, request.target, 8,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
          reply.property = property;
        }
        XSendEvent(connection, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
      } else if (event.type == SelectionNotify && storing) {
        bool saved = false;
        if (event.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long count = 0, left = 0;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(connection, window, stored, 0, 1L << 24, True, AnyPropertyType,
                                 &type, &format, &count, &left, &data) == Success &&
              data != nullptr && format == 8) {
            text.assign(reinterpret_cast<const char*>(data), count);
            saved = true;
          }
          if (data != nullptr) XFree(data);
        }
        // The program hears that its clipboard is stored (the property named) or not (None).
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.requestor = store_request.requestor;
        reply.selection = manager;
        reply.target = save_targets;
        reply.property =
            saved ? (store_request.property != None ? store_request.property : save_targets) : None;
        reply.time = store_request.time;
        XSendEvent(connection, store_request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
        if (saved) {
          XSetSelectionOwner(connection, clipboard, window, CurrentTime);
          own_clipboard = XGetSelectionOwner(connection, clipboard) == window;
          ++stores_;
        }
        storing = false;
      } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        own_clipboard = false;
      }
    }
    XFlush(connection);
    if (poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if ((waits[1].revents & POLLIN) != 0) break;
  }
  XCloseDisplay(connection);
  running_ = false;
}
