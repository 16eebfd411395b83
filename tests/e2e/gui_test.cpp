// The real executable, run as a user runs it on a desktop: a copy of it alone in a folder of its
// own with its settings file beside it, started from another folder, its windows found by name
// in an X server of the tests' own and answered from the keyboard. Each dialog and the error
// box is also photographed into the build's screenshots folder, under a window manager in the
// light and the dark theme too.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/x_session.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/settings_text.h"

namespace {

// Every wait (a window, the clipboard, the end of the run) gives up after this long. It is far
// above what a loaded two-core machine needs; a passing run never waits for it.
constexpr std::chrono::seconds kWait(20);

// Window names as regular expressions for xdotool.
constexpr char kOptionsWindow[] = "^Velmora 2\\.0\\.1\\.4$";
constexpr char kFileWindow[] = "^File Information$";
constexpr char kErrorWindow[] = "^Error - Velmora$";

// Xvfb's screen, as the tests start it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

XSessionOptions Screen(bool window_manager) {
  XSessionOptions options;
  options.width = kScreenWidth;
  options.height = kScreenHeight;
  options.window_manager = window_manager;
  return options;
}

class GuiTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    session_ = new XSession;
    if (!session_->Start(kWait, Screen(false))) {
      delete session_;
      session_ = nullptr;
    }
  }

  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

 protected:
  // The executable alone: it carries its dialogs, and opens the system's GTK itself.
  GuiTest() : program_(dir_.Join("tools/velmora")) {
    std::filesystem::create_directories(dir_.Join("tools"));
    std::filesystem::create_directories(dir_.Join("elsewhere"));
    std::filesystem::create_directories(dir_.Join("home"));
    std::filesystem::copy_file(VELMORA_EXECUTABLE, program_);
  }

  void SetUp() override { ASSERT_NE(session_, nullptr) << "Xvfb could not be started"; }

  std::string SettingsPath() const { return dir_.Join("tools/_setting.ini"); }

  void Store(const std::string& delete_value, const std::string& show_value) {
    WriteFileBytes(SettingsPath(), SettingsText(delete_value, show_value, "true"));
  }

  // Starts the program from the folder "elsewhere" on the test's display and nothing else: no
  // terminal, no desktop services; the variables given are added.
  std::unique_ptr<BackgroundProcess> Start(const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& variables = {},
                                           const std::string& program = "") {
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "LANG=C.UTF-8",    "HOME=" + dir_.Join("home"),
        "NO_AT_BRIDGE=1",     "GDK_BACKEND=x11", "DISPLAY=" + session_->display()};
    environment.insert(environment.end(), variables.begin(), variables.end());
    const std::string& started = program.empty() ? program_ : program;
    auto run =
        std::make_unique<BackgroundProcess>(started, arguments, environment, dir_.Join("elsewhere"),
                                            dir_.Join("out"), dir_.Join("err"));
    EXPECT_TRUE(run->started()) << "cannot start " << started;
    return run;
  }

  // Every run ends by itself once its last window is answered, prints nothing and ends with 0.
  // Standard error stays empty too: the boxes went to the screen, and GTK had nothing to warn of.
  void ExpectCleanExit(BackgroundProcess* run) {
    ASSERT_TRUE(run->WaitForExit(kWait)) << "the program did not end";
    EXPECT_EQ(run->exit_code(), 0);
    EXPECT_EQ(ReadFileBytes(dir_.Join("out")), "");
    EXPECT_EQ(ReadFileBytes(dir_.Join("err")), "");
  }

  unsigned long Window(const char* name, unsigned long excluded = 0) {
    const unsigned long window = session_->WaitForWindow(name, kWait, excluded);
    EXPECT_NE(window, 0u) << "no window named " << name;
    return window;
  }

  void Type(unsigned long window, const std::vector<std::string>& keys) {
    EXPECT_TRUE(session_->TypeKeys(window, keys)) << "cannot type into window " << window;
  }

  void Close(unsigned long window) {
    EXPECT_TRUE(session_->RequestClose(window)) << "window " << window << " has no close box";
  }

  // What the window shows in the control that the keys focus, by way of the clipboard.
  std::string Copied(unsigned long window, const std::vector<std::string>& keys,
                     const std::string& expected) {
    Type(window, keys);
    return session_->WaitForClipboard(expected, kWait);
  }

  void Screenshot(unsigned long window, const std::string& name) {
    std::filesystem::create_directories(VELMORA_SCREENSHOT_DIR);
    const std::string path = std::string(VELMORA_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(session_->SaveScreenshot(window, path, kWait)) << "no drawn capture for " << name;
  }

  WindowGeometry Centred(unsigned long window) {
    WindowGeometry geometry = {0, 0, 0, 0};
    EXPECT_TRUE(session_->Geometry(window, &geometry));
    EXPECT_NEAR(2 * geometry.x + geometry.width, kScreenWidth, 1);
    EXPECT_NEAR(2 * geometry.y + geometry.height, kScreenHeight, 1);
    return geometry;
  }

  static XSession* session_;
  ScopedTempDir dir_;
  std::string program_;
};

XSession* GuiTest::session_ = nullptr;

class GuiOptionsDialog : public GuiTest {};
class GuiFileDialog : public GuiTest {};
class GuiErrorBox : public GuiTest {};

// The boxes' states are read back through Apply, which writes all three: what the file holds
// afterwards is what the boxes showed plus the toggles typed. Tab goes from Apply to the boxes
// in template order (Remove BOM, Show file information, Includes child); Space toggles.
TEST_F(GuiOptionsDialog, AppliesTheBoxesAndCancelsWithoutWriting) {
  // Held here, so that the table can point at them and take null for no file.
  const std::string stored_words =
      "; kept\n" + SettingsText("yes", "TRUE", "0") + "[Other]\nDelete=1\n";
  const std::string written_words =
      "; kept\n" + SettingsText("true", "false", "false") + "[Other]\nDelete=1\n";
  const std::string defaults = SettingsText("false", "false", "true");
  const std::string all_toggled = SettingsText("true", "true", "false");
  const char* const kStoredWords = stored_words.c_str();
  const struct {
    const char* name;
    const char* stored;  // the settings file before, or none
    std::vector<std::string> keys;
    bool close_box;        // after the keys
    const char* expected;  // the settings file after, or none
  } cases[] = {
      {"nothing stored: only the last box is checked",
       nullptr,
       {"Return"},
       false,
       defaults.c_str()},
      {"Space toggles each box, Alt+A applies",
       nullptr,
       {"Tab", "space", "Tab", "space", "Tab", "space", "alt+a"},
       false,
       all_toggled.c_str()},
      {"stored words show as checks and are written back as true and false",
       kStoredWords,
       {"Tab", "Tab", "space", "Return"},
       false,
       written_words.c_str()},
      {"Esc creates no file", nullptr, {"Tab", "space", "Escape"}, false, nullptr},
      {"Esc leaves the stored file", kStoredWords, {"Tab", "space", "Escape"}, false, kStoredWords},
      {"the close box creates no file", nullptr, {"Tab", "space"}, true, nullptr},
  };
  bool photographed = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SettingsPath());
    if (c.stored != nullptr) WriteFileBytes(SettingsPath(), c.stored);

    auto run = Start({});
    const unsigned long window = Window(kOptionsWindow);
    ASSERT_NE(window, 0u);
    Centred(window);
    if (!photographed) {
      Screenshot(window, "101-options.png");
      photographed = true;
    }
    Type(window, c.keys);
    if (c.close_box) Close(window);
    ExpectCleanExit(run.get());

    if (c.expected == nullptr) {
      EXPECT_FALSE(FileExists(SettingsPath()));
    } else {
      EXPECT_EQ(ReadFileBytes(SettingsPath()), c.expected);
    }
  }
}

// Both templates show the path resolved against the folder the program was started from and
// the mark's name in read-only edits (Tab moves from OK to the path, then to the name; Ctrl+C
// copies). 102 is 190 x 89 dialog units and 103 is 190 x 107: the same width, and heights in
// the ratio 107 : 89 whatever the font's size. Enter, with the focus in an edit, presses OK.
TEST_F(GuiFileDialog, ShowsTheResolvedPathAndTheMarkNameInEitherTemplate) {
  const struct {
    const char* delete_value;
    const char* screenshot;
    std::string mark;
    const char* mark_name;
    bool rewritten;
  } templates[] = {
      {"true", "103-file-confirm.png", kMark, "UTF-8", true},
      {"false", "102-file-info.png", std::string("\xFF\xFE\x00\x00", 4), "UTF-32LE", false},
  };
  WindowGeometry geometry[2];
  for (int i = 0; i < 2; ++i) {
    const auto& t = templates[i];
    SCOPED_TRACE(t.screenshot);
    Store(t.delete_value, "true");
    const std::string file = dir_.Join("data/a b.txt");
    WriteFileBytes(file, t.mark + "text");

    auto run = Start({"../data/./a b.txt"});
    const unsigned long window = Window(kFileWindow);
    ASSERT_NE(window, 0u);
    geometry[i] = Centred(window);
    Screenshot(window, t.screenshot);
    EXPECT_EQ(Copied(window, {"Tab", "ctrl+a", "ctrl+c"}, file), file);
    EXPECT_EQ(Copied(window, {"Tab", "ctrl+a", "ctrl+c"}, t.mark_name), t.mark_name);
    Type(window, {"Return"});
    ExpectCleanExit(run.get());
    EXPECT_EQ(ReadFileBytes(file), t.rewritten ? "text" : t.mark + "text");
  }
  const WindowGeometry& confirm = geometry[0];
  const WindowGeometry& info = geometry[1];
  EXPECT_EQ(confirm.width, info.width);
  // Each height is rounded to a whole pixel, so the cross products differ by at most 89 / 2 +
  // 107 / 2.
  EXPECT_NEAR(confirm.height * 89, info.height * 107, 98);
}

// Two marked files on the command line; the first one's dialog is answered, and the second's,
// when it comes, with Enter. The second dialog coming at all shows that the run went on.
TEST_F(GuiFileDialog, AnswersGoOnSkipOrAbortTheRun) {
  const std::string first_before = kMark + "first";
  // clang-format off
  const std::string second_before = "\xFF\xFE" "s";
  // clang-format on
  const struct {
    const char* name;
    bool delete_set;  // 103 when set, else 102
    const char* key;  // none: the close box
    bool first_rewritten;
    bool goes_on;
  } cases[] = {
      {"103 Enter", true, "Return", true, true},     {"103 Alt+O", true, "alt+o", true, true},
      {"103 Alt+S", true, "alt+s", false, true},     {"103 Esc", true, "Escape", false, true},
      {"103 close box", true, nullptr, false, true}, {"103 Alt+A", true, "alt+a", false, false},
      {"102 Enter", false, "Return", false, true},   {"102 Alt+O", false, "alt+o", false, true},
      {"102 Esc", false, "Escape", false, true},     {"102 close box", false, nullptr, false, true},
      {"102 Alt+A", false, "alt+a", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.delete_set ? "true" : "false", "true");
    WriteFileBytes(dir_.Join("first"), first_before);
    WriteFileBytes(dir_.Join("second"), second_before);

    auto run = Start({dir_.Join("first"), dir_.Join("second")});
    const unsigned long first = Window(kFileWindow);
    ASSERT_NE(first, 0u);
    if (c.key != nullptr) {
      Type(first, {c.key});
    } else {
      Close(first);
    }
    if (c.goes_on) {
      const unsigned long second = Window(kFileWindow, first);
      ASSERT_NE(second, 0u);
      Type(second, {"Return"});
    }
    // After an abort no second dialog may come: the run must end on its own.
    ExpectCleanExit(run.get());

    EXPECT_EQ(ReadFileBytes(dir_.Join("first")), c.first_rewritten ? "first" : first_before);
    const bool second_rewritten = c.goes_on && c.delete_set;
    EXPECT_EQ(ReadFileBytes(dir_.Join("second")), second_rewritten ? "s" : second_before);
  }
}

// A missing path and a FIFO, each answered with Enter; Ctrl+C in a box copies its text. The
// run goes on after each box: the marked file named last loses its mark.
TEST_F(GuiErrorBox, ShowsEachFailureWithItsExactTextAndTheRunGoesOn) {
  Store("true", "false");
  ASSERT_EQ(mkfifo(dir_.Join("fifo").c_str(), 0600), 0);
  WriteFileBytes(dir_.Join("marked"), kMark + "m");
  const std::string texts[] = {
      AttributeMessage(dir_.Join("elsewhere/missing.txt")),
      LoadMessage(dir_.Join("fifo")),
  };

  auto run = Start({"missing.txt", dir_.Join("fifo"), dir_.Join("marked")});
  unsigned long previous = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const unsigned long box = Window(kErrorWindow, previous);
    ASSERT_NE(box, 0u);
    if (previous == 0) {
      Centred(box);
      Screenshot(box, "error-box.png");
    }
    EXPECT_EQ(Copied(box, {"ctrl+c"}, text), text);
    Type(box, {"Return"});
    previous = box;
  }
  ExpectCleanExit(run.get());
  EXPECT_EQ(ReadFileBytes(dir_.Join("marked")), "m");
}

// A copy of the executable alone in a folder, with nothing beside it but its settings, shows
// each dialog and the error box as GTK windows: it needs no module of its own.
TEST_F(GuiTest, ALoneCopyOfTheExecutableShowsEachDialog) {
  const std::string folder = dir_.Join("lone");
  const std::string lone = folder + "/velmora";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELMORA_EXECUTABLE, lone);
  WriteFileBytes(dir_.Join("marked"), kMark + "m");
  const struct {
    const char* name;
    const char* settings;
    std::vector<std::string> arguments;
    const char* window;
    const char* key;
  } cases[] = {
      {"the options dialog", nullptr, {}, kOptionsWindow, "Escape"},
      {"the file dialog 103",
       "[Velmora]\nDelete=true\nShowInfo=true\n",
       {dir_.Join("marked")},
       kFileWindow,
       "Escape"},
      {"the file dialog 102",
       "[Velmora]\nDelete=false\nShowInfo=true\n",
       {dir_.Join("marked")},
       kFileWindow,
       "Escape"},
      {"the error box", nullptr, {dir_.Join("missing")}, kErrorWindow, "Return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder + "/_setting.ini");
    if (c.settings != nullptr) WriteFileBytes(folder + "/_setting.ini", c.settings);
    std::set<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      beside.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected = c.settings != nullptr
                                               ? std::set<std::string>{"_setting.ini", "velmora"}
                                               : std::set<std::string>{"velmora"};
    EXPECT_EQ(beside, expected);

    auto run = Start(c.arguments, {}, lone);
    const unsigned long window = Window(c.window);
    ASSERT_NE(window, 0u);
    Type(window, {c.key});
    ExpectCleanExit(run.get());
  }
  EXPECT_EQ(ReadFileBytes(dir_.Join("marked")), kMark + "m");
}

// A run that shows nothing loads no GTK, even with a display at hand: the dynamic linker's own
// account of what it loads (LD_DEBUG=files) names no GTK library. A run that shows a box does.
TEST_F(GuiTest, ARunThatShowsNothingLoadsNoGtk) {
  Store("true", "false");
  WriteFileBytes(dir_.Join("plain"), "no mark");
  WriteFileBytes(dir_.Join("marked"), kMark + "m");

  auto quiet = Start({dir_.Join("plain"), dir_.Join("marked")}, {"LD_DEBUG=files"});
  ASSERT_TRUE(quiet->WaitForExit(kWait)) << "the program did not end";
  EXPECT_EQ(quiet->exit_code(), 0);
  const std::string quiet_loads = ReadFileBytes(dir_.Join("err"));
  EXPECT_NE(quiet_loads.find("file=libc.so.6"), std::string::npos) << quiet_loads;
  EXPECT_EQ(quiet_loads.find("libgtk"), std::string::npos) << quiet_loads;
  EXPECT_EQ(quiet_loads.find("libgdk"), std::string::npos) << quiet_loads;
  EXPECT_EQ(quiet_loads.find("libglib"), std::string::npos) << quiet_loads;
  EXPECT_EQ(ReadFileBytes(dir_.Join("marked")), "m");

  auto shown = Start({dir_.Join("missing")}, {"LD_DEBUG=files"});
  const unsigned long box = Window(kErrorWindow);
  ASSERT_NE(box, 0u);
  Type(box, {"Return"});
  ASSERT_TRUE(shown->WaitForExit(kWait)) << "the program did not end";
  EXPECT_NE(ReadFileBytes(dir_.Join("err")).find("file=libgtk-3.so.0"), std::string::npos);
}

// Where GTK cannot be loaded, or the library found lacks a function, the program says so once
// on standard error and shows the boxes as it does without a display: their texts follow on
// standard error. Stand-ins take GTK's name on a library path of their own.
TEST_F(GuiTest, WithoutAUsableGtkTheProgramSaysSoOnceAndGoesOn) {
  Store("true", "true");
  WriteFileBytes(dir_.Join("marked"), kMark + "m");
  const std::string boxes = WrittenBox(AttributeMessage(dir_.Join("missing"))) +
                            WrittenBox(AttributeMessage(dir_.Join("gone")));
  const struct {
    const char* name;
    const char* library_path;
    std::string reason;
  } cases[] = {
      {"a library without GTK's functions", VELMORA_FAKE_GTK_EMPTY_DIR,
       "libgtk-3.so.0 has no g_free"},
      {"a library that cannot be loaded", VELMORA_FAKE_GTK_UNLOADABLE_DIR,
       std::filesystem::path(VELMORA_UNLOADABLE_NEEDED).filename().string() +
           ": cannot open shared object file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Start({dir_.Join("missing"), dir_.Join("marked"), dir_.Join("gone")},
                     {std::string("LD_LIBRARY_PATH=") + c.library_path});
    ASSERT_TRUE(run->WaitForExit(kWait)) << "the program did not end";
    EXPECT_EQ(run->exit_code(), 0);
    const std::string err = ReadFileBytes(dir_.Join("err"));
    const std::size_t line_end = err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << err;
    const std::string said = err.substr(0, line_end);
    EXPECT_EQ(said.rfind("velmora: no GTK dialogs: ", 0), 0u) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(err.substr(line_end + 1), boxes.substr(0, boxes.find("Error", 1)) +
                                            UnshownFileLine(dir_.Join("marked"), true) +
                                            boxes.substr(boxes.find("Error", 1)));
    // The question could not be asked: the file keeps its mark.
    EXPECT_EQ(ReadFileBytes(dir_.Join("marked")), kMark + "m");
  }
}

// Text copied from an error box or a field stays on the clipboard once the program has ended:
// it asks the desktop's clipboard manager to store it (SAVE_TARGETS) when the window closes.
TEST_F(GuiTest, CopiedTextStaysOnTheClipboardAfterTheProgramEnds) {
  ClipboardManager manager(session_->display());
  ASSERT_TRUE(manager.running()) << "no clipboard manager of the test's own";

  Store("true", "false");
  const std::string text = AttributeMessage(dir_.Join("missing"));
  auto boxed = Start({dir_.Join("missing")});
  const unsigned long box = Window(kErrorWindow);
  ASSERT_NE(box, 0u);
  EXPECT_EQ(Copied(box, {"ctrl+c"}, text), text);
  Type(box, {"Return"});
  ExpectCleanExit(boxed.get());
  EXPECT_TRUE(manager.WaitForStores(1, kWait)) << "the program never asked to store the clipboard";
  EXPECT_EQ(session_->WaitForClipboard(text, kWait), text);

  Store("false", "true");
  const std::string file = dir_.Join("data/copied path.txt");
  WriteFileBytes(file, kMark + "text");
  auto asked = Start({file});
  const unsigned long dialog = Window(kFileWindow);
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(Copied(dialog, {"Tab", "ctrl+a", "ctrl+c"}, file), file);
  Type(dialog, {"Return"});
  ExpectCleanExit(asked.get());
  EXPECT_TRUE(manager.WaitForStores(2, kWait)) << "the program never asked to store the clipboard";
  EXPECT_EQ(session_->WaitForClipboard(file, kWait), file);
}

// A path that does not exist, of the given length: folders of 200 characters and no spaces.
std::string LongPath(const std::string& start, std::size_t length) {
  std::string path = start;
  while (path.size() < length) path += "/" + std::string(200, 'q');
  path.resize(length);
  return path;
}

// However long the path, the error box stays within the screen, at most 60 % of its width, and
// its OK button is where a user clicks it: the click ends the run.
TEST_F(GuiErrorBox, StaysOnTheScreenWithItsOkButtonWhateverThePathsLength) {
  Store("true", "false");
  for (const std::size_t length :
       {std::size_t{3000}, std::size_t{4095}, std::size_t{20000}, std::size_t{100000}}) {
    SCOPED_TRACE("a path of " + std::to_string(length) + " characters");
    auto run = Start({LongPath(dir_.Join("elsewhere"), length)});
    const unsigned long box = Window(kErrorWindow);
    ASSERT_NE(box, 0u);
    WindowGeometry geometry = {0, 0, 0, 0};
    ASSERT_TRUE(session_->Geometry(box, &geometry));
    EXPECT_GE(geometry.x, 0);
    EXPECT_GE(geometry.y, 0);
    EXPECT_LE(geometry.x + geometry.width, kScreenWidth);
    EXPECT_LE(geometry.y + geometry.height, kScreenHeight);
    EXPECT_LE(geometry.width, kScreenWidth * 6 / 10 + 1);
    if (length == 3000) Screenshot(box, "error-box-3000-characters.png");
    // OK is 88 pixels wide at the bottom right, inside a 16-pixel border.
    EXPECT_TRUE(session_->Pointer(box, geometry.width - 16 - 44, geometry.height - 16 - 12, true));
    ExpectCleanExit(run.get());
  }
}

// Under a real window manager (xfwm4) each window has a caption with the close box and no
// minimise or maximise box, as the templates' styles ask (WS_SYSMENU without WS_MINIMIZEBOX or
// WS_MAXIMIZEBOX): the manager allows closing and moving it, nothing of the kind. Each is
// photographed with its frame, in the light and the dark theme, the file dialog with the
// tooltip of its path.
class GuiUnderWindowManager : public GuiTest {
 public:
  static void SetUpTestSuite() {
    session_ = new XSession;
    if (!session_->Start(kWait, Screen(true))) {
      delete session_;
      session_ = nullptr;
    }
  }

 protected:
  // The window manager reads the window's hints when it takes the window on.
  std::string AllowedActions(unsigned long window) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string allowed;
    do {
      allowed = session_->Property(window, "_NET_WM_ALLOWED_ACTIONS");
      if (allowed.find("_NET_WM_ACTION_CLOSE") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return allowed;
  }

  void ExpectCloseBoxOnly(unsigned long window) {
    const std::string allowed = AllowedActions(window);
    for (const char* action : {"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE"}) {
      EXPECT_NE(allowed.find(action), std::string::npos) << action << " missing: " << allowed;
    }
    for (const char* action : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                               "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"}) {
      EXPECT_EQ(allowed.find(action), std::string::npos) << action << " allowed: " << allowed;
    }
    // What the window asks for, whatever the window manager: _MOTIF_WM_HINTS with its
    // functions (the second number) moving and closing, MWM_FUNC_MOVE | MWM_FUNC_CLOSE.
    const std::string hints = session_->Property(window, "_MOTIF_WM_HINTS");
    std::istringstream numbers(hints.substr(hints.find('=') + 1));
    std::string flags, functions;
    std::getline(numbers, flags, ',');
    std::getline(numbers, functions, ',');
    EXPECT_EQ(std::strtoul(flags.c_str(), nullptr, 16) & 1u, 1u) << hints;
    EXPECT_EQ(std::strtoul(functions.c_str(), nullptr, 16), 0x24u) << hints;
  }

  // The frame around the window, and the tooltip when one is shown, as one picture.
  void PhotographFrame(unsigned long window, const std::string& name, unsigned long tooltip = 0) {
    const unsigned long frame = session_->TopLevel(window);
    EXPECT_NE(frame, window) << "the window manager put no frame around the window";
    WindowGeometry area = {0, 0, 0, 0};
    ASSERT_TRUE(session_->Geometry(frame, &area));
    WindowGeometry tip = {0, 0, 0, 0};
    if (tooltip != 0 && session_->Geometry(tooltip, &tip)) {
      const int right = std::max(area.x + area.width, tip.x + tip.width);
      const int bottom = std::max(area.y + area.height, tip.y + tip.height);
      area.x = std::min(area.x, tip.x);
      area.y = std::min(area.y, tip.y);
      area.width = right - area.x;
      area.height = bottom - area.y;
    }
    std::filesystem::create_directories(VELMORA_SCREENSHOT_DIR);
    const std::string path = std::string(VELMORA_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(session_->SaveScreenArea(area, path, kWait)) << "no drawn capture for " << name;
  }
};

TEST_F(GuiUnderWindowManager, EachWindowHasACaptionWithTheCloseBoxOnlyInEitherTheme) {
  const std::string marked = LongPath(dir_.Join("data"), 180) + ".txt";
  WriteFileBytes(marked, kMark + "text");
  const struct {
    const char* name;
    const char* theme;
  } themes[] = {{"light", "GTK_THEME=Adwaita"}, {"dark", "GTK_THEME=Adwaita:dark"}};
  const struct {
    const char* name;
    const char* delete_value;  // the settings, or none
    std::vector<std::string> arguments;
    const char* window;
    const char* key;
    bool tooltip;  // point at the path's field
  } windows[] = {
      {"101-options", nullptr, {}, kOptionsWindow, "Escape", false},
      {"102-file-info", "false", {marked}, kFileWindow, "Escape", true},
      {"103-file-confirm", "true", {marked}, kFileWindow, "Escape", false},
      {"error-box", nullptr, {dir_.Join("elsewhere/missing.txt")}, kErrorWindow, "Return", false},
      {"error-box-3000-characters",
       nullptr,
       {LongPath(dir_.Join("elsewhere"), 3000)},
       kErrorWindow,
       "Return",
       false},
  };
  for (const auto& theme : themes) {
    for (const auto& w : windows) {
      const std::string name = std::string("wm-") + w.name + "-" + theme.name + ".png";
      SCOPED_TRACE(name);
      std::filesystem::remove(SettingsPath());
      if (w.delete_value != nullptr) Store(w.delete_value, "true");
      auto run = Start(w.arguments, {theme.theme});
      const unsigned long window = Window(w.window);
      ASSERT_NE(window, 0u);
      ExpectCloseBoxOnly(window);
      unsigned long tooltip = 0;
      if (w.tooltip) {
        // The path's field starts 12 dialog units in and 18 down: about 24 and 36 pixels.
        EXPECT_TRUE(session_->Pointer(window, 120, 44, false));
        tooltip = session_->WaitForTooltip(kWait);
        EXPECT_NE(tooltip, 0u) << "no tooltip on the path's field";
      }
      PhotographFrame(window, name, tooltip);
      if (w.tooltip) {
        EXPECT_TRUE(session_->Pointer(window, 5, 5, false));
      }
      Type(window, {w.key});
      ExpectCleanExit(run.get());
    }
  }
  EXPECT_EQ(ReadFileBytes(marked), kMark + "text");
}

}  // namespace
