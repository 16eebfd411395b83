#pragma once
// An X server of the tests' own and what the GUI tests do in it: start the program in the
// background, find its windows by name, type into them, read the clipboard, measure and
// photograph a window, and ask a window to close as a close box does. Everything that waits
// waits for an event (a window, a text, an exit) and gives up after a limit.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"

struct WindowGeometry {
  int x, y, width, height;
};

/// What an XSession starts: the screen's size, and whether a window manager runs on it.
struct XSessionOptions {
  int width = 1280;
  int height = 800;
  /// xfwm4 (without its compositor) on a D-Bus session bus of its own, for the windows'
  /// frames, captions and the actions a window manager allows them.
  bool window_manager = false;
};

/// One Xvfb with no TCP listener, by default a 1280x800 screen and no window manager, and the
/// tools that drive it (xdotool, xprop, xclip, ImageMagick's import). The server, and the window
/// manager with its bus, are ended with the test process even when that is killed.
class XSession {
 public:
  XSession() = default;
  /// Stop().
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  /// Starts the server (and the window manager) and waits until it names its display (and the
  /// window manager has taken the screen); false when it cannot start.
  bool Start(std::chrono::milliseconds limit, const XSessionOptions& options = XSessionOptions());
  /// Ends the window manager, its bus and the server by their process ids and waits for them.
  void Stop();
  /// ":N" while the server runs.
  const std::string& display() const { return display_; }

  /// The first viewable window whose name matches the regular expression and that is not
  /// excluded, waiting for one to appear; 0 when none appears within the limit.
  unsigned long WaitForWindow(const std::string& name_pattern, std::chrono::milliseconds limit,
                              unsigned long excluded = 0) const;
  /// The first viewable top-level window that says it is a tooltip (_NET_WM_WINDOW_TYPE),
  /// waiting for one to appear; 0 when none appears within the limit.
  unsigned long WaitForTooltip(std::chrono::milliseconds limit) const;
  /// Gives the window the keyboard focus and types the keys (xdotool key names) as real key
  /// presses; false when a step fails.
  bool TypeKeys(unsigned long window, const std::vector<std::string>& keys) const;
  /// Moves the pointer to a point of the window (in its own coordinates) and, unless only
  /// moving, clicks the first button there.
  bool Pointer(unsigned long window, int x, int y, bool click) const;
  /// Reads the CLIPBOARD selection until it holds the expected text or the limit passes;
  /// answers the last text read (empty while nothing could be read).
  std::string WaitForClipboard(const std::string& expected, std::chrono::milliseconds limit) const;
  /// The window's place and size in pixels; false when it cannot be read.
  bool Geometry(unsigned long window, WindowGeometry* geometry) const;
  /// The window's ancestor that is a child of the root: the frame a window manager put around
  /// it, or the window itself. 0 when it cannot be read.
  unsigned long TopLevel(unsigned long window) const;
  /// A property of the window as xprop prints it ("NAME(TYPE) = value"; "NAME:  not found."
  /// when it has none); empty when xprop fails.
  std::string Property(unsigned long window, const std::string& name) const;
  /// Saves the window as PNG once it is drawn: two captures in a row that are alike and show
  /// more than a few colours. False when no such capture comes within the limit.
  bool SaveScreenshot(unsigned long window, const std::string& png_path,
                      std::chrono::milliseconds limit) const;
  /// The same for an area of the screen (a window with its tooltip).
  bool SaveScreenArea(const WindowGeometry& area, const std::string& png_path,
                      std::chrono::milliseconds limit) const;
  /// Sends WM_DELETE_WINDOW, as a window manager does for the close box; false when the window
  /// does not list that protocol in WM_PROTOCOLS or the display cannot be opened.
  bool RequestClose(unsigned long window) const;

 private:
  bool StartWindowManager(std::chrono::milliseconds limit);
  bool SaveCapture(const std::vector<std::string>& source, const std::string& png_path,
                   std::chrono::milliseconds limit) const;

  pid_t pid_ = -1;
  pid_t bus_pid_ = -1;
  pid_t window_manager_pid_ = -1;
  std::string wm_home_;  // the window manager's home and configuration, removed by Stop()
  std::string display_;
};

/// A clipboard manager such as a desktop runs (by freedesktop.org's ClipboardManager
/// convention), in a thread of the test process with a connection of its own: it owns the
/// CLIPBOARD_MANAGER selection, and when a program asks it to store the clipboard (converting
/// CLIPBOARD_MANAGER to SAVE_TARGETS, as a program about to end does) it copies the clipboard's
/// text, answers, takes the CLIPBOARD selection and serves that text from then on, also after
/// the program has ended. Ended, it gives both selections up.
class ClipboardManager {
 public:
  /// Takes CLIPBOARD_MANAGER on the display; running() tells whether it could.
  explicit ClipboardManager(const std::string& display);
  ~ClipboardManager();
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  bool running() const { return running_; }
  /// The SAVE_TARGETS requests answered with a stored text so far.
  int stores() const { return stores_; }
  /// Waits until that many requests have been answered; false when the limit passes first.
  bool WaitForStores(int count, std::chrono::milliseconds limit) const;

 private:
  void Serve(void* connection, unsigned long window);

  std::atomic<bool> running_{false};
  std::atomic<int> stores_{0};
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};
