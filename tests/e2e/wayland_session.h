#pragma once
// A Wayland compositor of the tests' own: weston with its headless backend, drawing with pixman
// into memory, its socket in a runtime folder of its own, the desktop shell placing the windows,
// and its debug protocol on, through which the tests read its scene graph (which windows are
// shown, where) and take screenshots. Its headless backend has no seat: no keyboard or pointer
// reaches a window, so a window cannot be answered there, only seen.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

/// A top-level window as the compositor shows it: the part of its surface the client declared
/// opaque, that is the window with its caption and without its shadow, in output pixels.
struct WaylandWindow {
  int x, y, width, height;
};

class WaylandSession {
 public:
  WaylandSession() = default;
  /// Stop().
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  /// Starts weston on an output of the given size and waits until its socket is there; false
  /// when it cannot start or the socket does not come within the limit (Log() says why).
  bool Start(std::chrono::milliseconds limit, int width, int height);
  /// Ends weston by its process id, waits for it and removes the runtime folder.
  void Stop();

  /// WAYLAND_DISPLAY and XDG_RUNTIME_DIR of the session, for a client's environment.
  std::vector<std::string> ClientVariables() const;
  /// Waits until the scene graph shows a top-level window of the process with the title and
  /// its opaque part; false when none is shown within the limit.
  bool WaitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds limit,
                     WaylandWindow* window) const;
  /// A screenshot of the whole output (weston-screenshooter) saved as PNG; false when none
  /// could be taken.
  bool Screenshot(const std::string& png_path) const;
  /// What weston wrote on its standard output and error so far.
  std::string Log() const;

 private:
  std::string SceneGraph() const;

  pid_t pid_ = -1;
  std::string runtime_dir_;  // removed by Stop()
  std::string socket_;
};
