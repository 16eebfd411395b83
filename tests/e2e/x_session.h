#pragma once
// An X server of the tests' own and what the GUI tests do in it: start the program in the
// background, find its windows by name, type into them, read the clipboard, measure and
// photograph a window, and ask a window to close as a close box does. Everything that waits
// waits for an event (a window, a text, an exit) and gives up after a limit.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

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
  /// Waits until the process ends, up to limit; true when it ended by exiting, its code then
  /// in exit_code(). A process that outlasts the limit is left running.
  bool WaitForExit(std::chrono::milliseconds limit);
  int exit_code() const { return exit_code_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
};

struct WindowGeometry {
  int x, y, width, height;
};

/// One Xvfb with a 1280x800 screen, no window manager and no TCP listener, and the tools that
/// drive it (xdotool, xclip, ImageMagick's import). The server is ended with the test process
/// even when that is killed.
class XSession {
 public:
  XSession() = default;
  /// Stop().
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  /// Starts the server and waits until it names its display; false when it cannot start.
  bool Start(std::chrono::milliseconds limit);
  /// Ends the server by its process id and waits for it.
  void Stop();
  /// ":N" while the server runs.
  const std::string& display() const { return display_; }

  /// The first viewable window whose name matches the regular expression and that is not
  /// excluded, waiting for one to appear; 0 when none appears within the limit.
  unsigned long WaitForWindow(const std::string& name_pattern, std::chrono::milliseconds limit,
                              unsigned long excluded = 0) const;
  /// Gives the window the keyboard focus and types the keys (xdotool key names) as real key
  /// presses; false when a step fails.
  bool TypeKeys(unsigned long window, const std::vector<std::string>& keys) const;
  /// Reads the CLIPBOARD selection until it holds the expected text or the limit passes;
  /// answers the last text read (empty while nothing could be read).
  std::string WaitForClipboard(const std::string& expected, std::chrono::milliseconds limit) const;
  /// The window's place and size in pixels; false when it cannot be read.
  bool Geometry(unsigned long window, WindowGeometry* geometry) const;
  /// Saves the window as PNG once it is drawn: two captures in a row that are alike and show
  /// more than a few colours. False when no such capture comes within the limit.
  bool SaveScreenshot(unsigned long window, const std::string& png_path,
                      std::chrono::milliseconds limit) const;
  /// Sends WM_DELETE_WINDOW, as a window manager does for the close box; false when the window
  /// does not list that protocol in WM_PROTOCOLS or the display cannot be opened.
  bool RequestClose(unsigned long window) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};
