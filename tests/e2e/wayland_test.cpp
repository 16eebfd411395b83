// The dialogs and the error box under Wayland: the real executable started with
// GDK_BACKEND=wayland and no X display at all, on a weston of the test's own (headless, see
// wayland_session.h). Each window is found in the compositor's scene graph by the run's process
// and the window's title, photographed into the build's screenshots folder beside the X ones
// (wayland-*.png), and compared with the same window drawn under Xvfb in the same test, with the
// same font: the same width, a caption above (which the X window, without a window manager,
// does not have), and below it the same text, boxes and lines in the same places.
//
// What cannot be checked here: weston's headless backend has no seat, so no key or click
// reaches a window (wtype needs the virtual-keyboard protocol, which weston does not offer, and
// weston's own test protocol is not installed). So each run is ended with SIGTERM once its
// window has been photographed: that it ends by that signal shows it was still waiting for an
// answer, and the files show that nothing was written before one. The answers themselves are
// tested under X (gui_test.cpp). Without a seat the window is never active, so it is drawn in
// GTK's backdrop colours (grey text, flat buttons), which is why the comparison is of where the
// ink lies, not of its colours.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/rgb_image.h"
#include "tests/e2e/wayland_session.h"
#include "tests/e2e/x_session.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

// Every wait (a server, a window, a settled picture, an end) gives up after this long. It is
// far above what a loaded two-core machine needs; a passing run never waits for it.
constexpr std::chrono::seconds kWait(20);

// Both screens, as the X tests have theirs: the error box's width depends on the screen's.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// A drawn window shows dozens of colours (its text is antialiased); an undrawn one one or two.
constexpr std::size_t kDrawnColours = 16;
// Each dialog shows at least a line of text and a button: hundreds of pixels of ink.
constexpr long kLeastInk = 300;
// The active window under X shows one thing the inactive one under Wayland does not: the dark
// ring of its focused default button (176 pixels of the options dialog's 3127). Beyond that,
// at most these shares of either picture's ink may lie where the other picture has none within
// a pixel; the Wayland picture's lighter strokes lie within the X picture's.
constexpr double kXOnlyShare = 0.08;
constexpr double kWaylandOnlyShare = 0.01;

// What GTK itself says on standard error on a display without a seat, before and while it
// places a window (gtk_init asks for the keyboard, centring for the pointer), each line
// "(velmora:PID): Gdk-CRITICAL **: TIME: " and one of these: nothing of the program's. A real
// desktop always has a seat.
constexpr const char* kSeatlessWarnings[] = {
    "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed",
    "gdk_seat_get_pointer: assertion 'GDK_IS_SEAT (seat)' failed",
    "gdk_device_get_position_double: assertion 'GDK_IS_DEVICE (device)' failed",
};

bool IsSeatlessWarning(const std::string& line) {
  const std::size_t said = line.find("): Gdk-CRITICAL **: ");
  if (line.rfind("(velmora:", 0) != 0 || said == std::string::npos) return false;
  const std::size_t text = line.find(": ", said + 20);
  if (text == std::string::npos) return false;
  for (const char* warning : kSeatlessWarnings) {
    if (line.compare(text + 2, std::string::npos, warning) == 0) return true;
  }
  return false;
}

// The lines of standard error that are neither empty nor GTK's words on a display without a
// seat.
std::string UnexpectedErrors(const std::string& err) {
  std::istringstream lines(err);
  std::string line, unexpected;
  while (std::getline(lines, line)) {
    if (!line.empty() && !IsSeatlessWarning(line)) unexpected += line + "\n";
  }
  return unexpected;
}

class WaylandTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    x_ = new XSession;
    XSessionOptions screen;
    screen.width = kScreenWidth;
    screen.height = kScreenHeight;
    if (!x_->Start(kWait, screen)) {
      delete x_;
      x_ = nullptr;
    }
    wayland_ = new WaylandSession;
    if (!wayland_->Start(kWait, kScreenWidth, kScreenHeight)) {
      start_log_ = new std::string(wayland_->Log());
      delete wayland_;
      wayland_ = nullptr;
    }
  }

  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
    delete wayland_;
    wayland_ = nullptr;
    delete start_log_;
    start_log_ = nullptr;
  }

 protected:
  // The executable alone, and a font of the test's own for both backends: GTK takes its font
  // from settings.ini under X (where no settings daemon runs) and from GSettings under Wayland,
  // read here from a key file.
  WaylandTest() : program_(dir_.Join("tools/velmora")) {
    std::filesystem::create_directories(dir_.Join("tools"));
    std::filesystem::create_directories(dir_.Join("elsewhere"));
    std::filesystem::create_directories(dir_.Join("home"));
    std::filesystem::copy_file(VELMORA_EXECUTABLE, program_);
    WriteFileBytes(dir_.Join("config/gtk-3.0/settings.ini"), "[Settings]\ngtk-font-name=Sans 10\n");
    WriteFileBytes(dir_.Join("config/glib-2.0/settings/keyfile"),
                   "[org/gnome/desktop/interface]\nfont-name='Sans 10'\n");
  }

  void SetUp() override {
    ASSERT_NE(x_, nullptr) << "Xvfb could not be started";
    ASSERT_NE(wayland_, nullptr) << "weston could not be started:\n" << *start_log_;
  }

  std::string SettingsPath() const { return dir_.Join("tools/_setting.ini"); }

  // Starts the program from the folder "elsewhere" with nothing but the display's variables
  // (and no desktop services).
  std::unique_ptr<BackgroundProcess> Start(const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& display) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                            "LANG=C.UTF-8",
                                            "HOME=" + dir_.Join("home"),
                                            "NO_AT_BRIDGE=1",
                                            "XDG_CONFIG_HOME=" + dir_.Join("config"),
                                            "GSETTINGS_BACKEND=keyfile"};
    environment.insert(environment.end(), display.begin(), display.end());
    auto run = std::make_unique<BackgroundProcess>(program_, arguments, environment,
                                                   dir_.Join("elsewhere"), dir_.Join("out"),
                                                   dir_.Join("err"));
    EXPECT_TRUE(run->started()) << "cannot start " << program_;
    return run;
  }

  // The window as the program draws it under X, answered with the key; false when it is not
  // shown or not drawn.
  bool PhotographUnderX(const std::vector<std::string>& arguments, const std::string& pattern,
                        const std::string& key, RgbImage* picture) {
    auto run = Start(arguments, {"GDK_BACKEND=x11", "DISPLAY=" + x_->display()});
    const unsigned long window = x_->WaitForWindow(pattern, kWait);
    EXPECT_NE(window, 0u) << "no window named " << pattern << " under X";
    const std::string path = dir_.Join("x.png");
    const bool drawn = window != 0 && x_->SaveScreenshot(window, path, kWait);
    EXPECT_TRUE(drawn) << "no drawn capture under X";
    if (window != 0) {
      EXPECT_TRUE(x_->TypeKeys(window, {key}));
    }
    EXPECT_TRUE(run->WaitForExit(kWait)) << "the run under X did not end";
    return drawn && LoadRgbImage(path, picture);
  }

  // The window shown under Wayland, once drawn and settled: two screenshots in a row that show
  // it alike, with more than a few colours. False when none comes within the limit.
  bool PhotographUnderWayland(const WaylandWindow& window, RgbImage* picture) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    const std::string path = dir_.Join("wayland.png");
    RgbImage previous;
    do {
      RgbImage output;
      if (wayland_->Screenshot(path) && LoadRgbImage(path, &output)) {
        *picture = Crop(output, window.x, window.y, window.width, window.height);
        if (picture->width > 0 && picture->rgb == previous.rgb &&
            ColourCount(*picture) > kDrawnColours) {
          return true;
        }
        previous = *picture;
      }
      std::this_thread::sleep_for(kPollPause);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  static XSession* x_;
  static WaylandSession* wayland_;
  static std::string* start_log_;
  ScopedTempDir dir_;
  std::string program_;
};

XSession* WaylandTest::x_ = nullptr;
WaylandSession* WaylandTest::wayland_ = nullptr;
std::string* WaylandTest::start_log_ = nullptr;

TEST_F(WaylandTest, EachDialogAndTheErrorBoxIsDrawnAsUnderXAndWaitsForAnAnswer) {
  const std::string marked = dir_.Join("data/a b.txt");
  const struct {
    const char* name;      // of the screenshot, as the X ones are named
    const char* settings;  // the settings file, or none
    std::vector<std::string> arguments;
    const char* title;
    const char* x_pattern;  // the title for xdotool
    const char* x_key;      // what answers the window under X
  } windows[] = {
      {"101-options", nullptr, {}, kOptionsCaption, "^Velmora 2\\.0\\.1\\.4$", "Escape"},
      {"102-file-info",
       "[Velmora]\nDelete=false\nShowInfo=true\n",
       {"../data/./a b.txt"},
       "File Information",
       "^File Information$",
       "Escape"},
      {"103-file-confirm",
       "[Velmora]\nDelete=true\nShowInfo=true\n",
       {"../data/./a b.txt"},
       "File Information",
       "^File Information$",
       "Escape"},
      {"error-box", nullptr, {"missing.txt"}, kErrorCaption, "^Error - Velmora$", "Return"},
  };
  std::filesystem::create_directories(VELMORA_SCREENSHOT_DIR);
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    std::filesystem::remove(SettingsPath());
    if (w.settings != nullptr) WriteFileBytes(SettingsPath(), w.settings);
    WriteFileBytes(marked, kMark + "text");

    RgbImage under_x;
    ASSERT_TRUE(PhotographUnderX(w.arguments, w.x_pattern, w.x_key, &under_x));

    auto run = Start(w.arguments, wayland_->ClientVariables());
    WaylandWindow shown = {0, 0, 0, 0};
    ASSERT_TRUE(wayland_->WaitForWindow(run->pid(), w.title, kWait, &shown))
        << "weston shows no window '" << w.title << "' of the run";
    EXPECT_EQ(shown.width, under_x.width);
    ASSERT_GT(shown.height, under_x.height) << "no caption above the window's content";
    RgbImage window;
    ASSERT_TRUE(PhotographUnderWayland(shown, &window)) << "no settled, drawn screenshot";
    EXPECT_TRUE(
        SavePng(window, std::string(VELMORA_SCREENSHOT_DIR) + "/wayland-" + w.name + ".png"));

    // The caption, with the title in it, and the content below it as under X.
    const int caption_height = shown.height - under_x.height;
    EXPECT_GT(ColourCount(Crop(window, 0, 0, window.width, caption_height)), kDrawnColours);
    const InkMatch ink =
        CompareInk(under_x, Crop(window, 0, caption_height, under_x.width, under_x.height));
    SCOPED_TRACE("ink under X " + std::to_string(ink.ink[0]) + ", unmatched " +
                 std::to_string(ink.unmatched[0]) + "; under Wayland " +
                 std::to_string(ink.ink[1]) + ", unmatched " + std::to_string(ink.unmatched[1]));
    EXPECT_GE(ink.ink[0], kLeastInk);
    EXPECT_GE(ink.ink[1], kLeastInk);
    EXPECT_LE(ink.unmatched[0], ink.ink[0] * kXOnlyShare);
    EXPECT_LE(ink.unmatched[1], ink.ink[1] * kWaylandOnlyShare);

    // Still waiting for an answer: it ends by the signal, having written nothing.
    ASSERT_TRUE(run->Signal(SIGTERM));
    EXPECT_TRUE(run->WaitForSignalEnd(SIGTERM, kWait)) << "the run did not end by SIGTERM";
    EXPECT_EQ(ReadFileBytes(dir_.Join("out")), "");
    EXPECT_EQ(UnexpectedErrors(ReadFileBytes(dir_.Join("err"))), "");
    EXPECT_EQ(ReadFileBytes(marked), kMark + "text");
    if (w.settings == nullptr) {
      EXPECT_FALSE(FileExists(SettingsPath()));
    } else {
      EXPECT_EQ(ReadFileBytes(SettingsPath()), w.settings);
    }
  }
}

}  // namespace
