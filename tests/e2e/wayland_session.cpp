#include "tests/e2e/wayland_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/e2e/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The socket's name in the session's own runtime folder.
constexpr char kSocketName[] = "velmora-test";

bool IsSocket(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The opaque part of the first top-level window of the process with the title in weston's
// scene graph, whose views read:
//   View 0 (role xdg_toplevel, PID 123, surface ID 7, top-level window 'TITLE' of APP, 0x...):
//           position: (241, 219) -> (697, 497)
//           [opaque: (267, 242) -> (671, 468)]
// A window not drawn yet has no opaque part.
bool FindWindow(const std::string& scene, pid_t pid, const std::string& title,
                WaylandWindow* window) {
  const std::string role = "(role xdg_toplevel, PID " + std::to_string(pid) + ",";
  const std::string named = "top-level window '" + title + "'";
  std::istringstream lines(scene);
  std::string line;
  bool in_view = false;
  while (std::getline(lines, line)) {
    const std::size_t text = line.find_first_not_of('\t');
    if (text != std::string::npos && line.compare(text, 5, "View ") == 0) {
      in_view = line.find(role) != std::string::npos && line.find(named) != std::string::npos;
      continue;
    }
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (in_view && text != std::string::npos &&
        std::sscanf(line.c_str() + text, "[opaque: (%d, %d) -> (%d, %d)]", &x1, &y1, &x2, &y2) ==
            4) {
      *window = {x1, y1, x2 - x1, y2 - y1};
      return window->width > 0 && window->height > 0;
    }
  }
  return false;
}

}  // namespace

WaylandSession::~WaylandSession() { Stop(); }

bool WaylandSession::Start(milliseconds limit, int width, int height) {
  char folder[] = "/tmp/velmora-wayland-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;  // mode 0700, as a runtime folder must be
  runtime_dir_ = folder;
  socket_ = kSocketName;
  const int quiet_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log =
      open((runtime_dir_ + "/weston.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // --debug lets any client take screenshots and read the scene graph; an idle time of 0 keeps
  // the output from fading out however long a test takes.
  const std::vector<std::string> argv = {"weston",
                                         "--backend=headless-backend.so",
                                         "--use-pixman",
                                         "--width=" + std::to_string(width),
                                         "--height=" + std::to_string(height),
                                         "--socket=" + socket_,
                                         "--idle-time=0",
                                         "--no-config",
                                         "--debug"};
  const ChildSetup setup = {{quiet_in, log, log}, -1, -1, nullptr, false, SIGTERM};
  const std::vector<std::string> environment =
      WithVariables(CurrentEnvironment(), {"XDG_RUNTIME_DIR=" + runtime_dir_});
  if (quiet_in >= 0 && log >= 0) pid_ = SpawnTied(argv, environment, setup);
  for (int fd : {quiet_in, log}) {
    if (fd >= 0) close(fd);
  }
  if (pid_ <= 0) {
    Stop();
    return false;
  }
  // weston makes its socket once its backend and shell are loaded; a client that connects then
  // is served as soon as it enters its event loop.
  const auto deadline = Clock::now() + limit;
  const std::string socket_path = runtime_dir_ + "/" + socket_;
  while (!IsSocket(socket_path)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // it ended: reaped here, so that Stop() does not signal another process
      return false;
    }
    if (Remaining(deadline) == milliseconds(0)) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

void WaylandSession::Stop() {
  EndChild(&pid_);
  if (!runtime_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir_, ignored);
    runtime_dir_.clear();
  }
}

std::vector<std::string> WaylandSession::ClientVariables() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_dir_};
}

std::string WaylandSession::SceneGraph() const {
  const ToolResult shown =
      RunTool({"weston-debug", "scene-graph"},
              WithVariables(CurrentEnvironment(), ClientVariables()), std::chrono::seconds(20));
  return Succeeded(shown) ? shown.out : std::string();
}

bool WaylandSession::WaitForWindow(pid_t pid, const std::string& title, milliseconds limit,
                                   WaylandWindow* window) const {
  const auto deadline = Clock::now() + limit;
  do {
    if (FindWindow(SceneGraph(), pid, title, window)) return true;
    std::this_thread::sleep_for(kPollPause);
  } while (Remaining(deadline) > milliseconds(0));
  return false;
}

bool WaylandSession::Screenshot(const std::string& png_path) const {
  // weston-screenshooter writes wayland-screenshot-<date and time>.png into its current folder:
  // each shot gets a folder of its own, so that two in one second cannot meet.
  std::string folder = runtime_dir_ + "/shot-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return false;
  const ToolResult shot =
      RunTool({"weston-screenshooter"}, WithVariables(CurrentEnvironment(), ClientVariables()),
              std::chrono::seconds(20), folder);
  bool saved = false;
  std::error_code error;
  if (Succeeded(shot)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".png") continue;
      saved = std::filesystem::copy_file(entry.path(), png_path,
                                         std::filesystem::copy_options::overwrite_existing, error);
      break;
    }
  }
  std::filesystem::remove_all(folder, error);
  return saved;
}

std::string WaylandSession::Log() const {
  std::ifstream log(runtime_dir_ + "/weston.log");
  return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}
