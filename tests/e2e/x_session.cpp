#include "tests/e2e/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A window drawn by GTK shows dozens of colours (text is antialiased); an undrawn one, or one
// drawn only with its background, shows one or two.
constexpr long kDrawnColours = 16;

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

// Runs a command-line tool against the display (RunTool): xclip waiting for a selection owner
// that never answers is killed at the limit.
ToolResult RunXTool(const std::string& display, const std::vector<std::string>& command,
                    milliseconds limit) {
  return RunTool(command, ToolEnvironment(display), limit);
}

// A window can vanish between two requests about it (a tooltip hides, a program ends): the
// error that follows is no reason to end the test process, as Xlib's own handler would.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
void IgnoreXErrors() { XSetErrorHandler(IgnoreXError); }

}  // namespace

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
        RunXTool(display_, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, Remaining(deadline));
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
        RunXTool(display_, {"xdotool", "search", "--sync", "--onlyvisible", "--name", name_pattern},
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
  return Succeeded(RunXTool(display_, command, std::chrono::seconds(20)));
}

bool XSession::Pointer(unsigned long window, int x, int y, bool click) const {
  // Without --sync, which waits for a move and so for ever when the pointer is there already;
  // the server takes the move before the click all the same, both coming from one client.
  std::vector<std::string> command = {"xdotool",         "mousemove",
                                      "--window",        std::to_string(window),
                                      std::to_string(x), std::to_string(y)};
  if (click) command.insert(command.end(), {"click", "1"});
  return Succeeded(RunXTool(display_, command, std::chrono::seconds(20)));
}

std::string XSession::WaitForClipboard(const std::string& expected, milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  std::string last;
  do {
    const ToolResult read =
        RunXTool(display_, {"xclip", "-o", "-selection", "clipboard"}, std::chrono::seconds(5));
    if (Succeeded(read)) last = read.out;
    if (last == expected) break;
    std::this_thread::sleep_for(kPollPause);
  } while (Remaining(deadline) > milliseconds(0));
  return last;
}

bool XSession::Geometry(unsigned long window, WindowGeometry* geometry) const {
  const ToolResult shell =
      RunXTool(display_, {"xdotool", "getwindowgeometry", "--shell", std::to_string(window)},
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
      RunXTool(display_, {"xprop", "-id", std::to_string(window), name}, std::chrono::seconds(20));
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
    const ToolResult shot = RunXTool(display_, capture, std::chrono::seconds(20));
    if (Succeeded(shot) && !shot.out.empty() && shot.out == previous) {
      std::ofstream(png_path, std::ios::binary)
          .write(shot.out.data(), static_cast<std::streamsize>(shot.out.size()));
      const ToolResult colours =
          RunXTool(display_, {"identify", "-format", "%k", png_path}, std::chrono::seconds(20));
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
