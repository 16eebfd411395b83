// The real executable and its GTK module, run as a user runs them on a desktop: a copy of both
// in a folder of its own with its settings file beside it, started from another folder, its
// windows found by name in an X server of the tests' own and answered from the keyboard.
// Each dialog and the error box is also photographed into the build's screenshots folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/x_session.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

// Every wait (a window, the clipboard, the end of the run) gives up after this long. It is far
// above what a loaded two-core machine needs; a passing run never waits for it.
constexpr std::chrono::seconds kWait(20);

const std::string kUtf8Mark = "\xEF\xBB\xBF";

// Window names as regular expressions for xdotool.
constexpr char kOptionsWindow[] = "^Velmora 2\\.0\\.1\\.4$";
constexpr char kFileWindow[] = "^File Information$";
constexpr char kErrorWindow[] = "^Error - Velmora$";

// Xvfb's screen, as XSession starts it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

class GuiTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    session_ = new XSession;
    if (!session_->Start(kWait)) {
      delete session_;
      session_ = nullptr;
    }
  }

  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

 protected:
  GuiTest() : program_(dir_.Join("tools/velmora")) {
    // The program looks for its module beside itself.
    std::filesystem::create_directories(dir_.Join("tools"));
    std::filesystem::create_directories(dir_.Join("elsewhere"));
    std::filesystem::create_directories(dir_.Join("home"));
    std::filesystem::copy_file(VELMORA_EXECUTABLE, program_);
    std::filesystem::copy_file(VELMORA_GTK_MODULE, dir_.Join("tools/velmora-gtk.so"));
  }

  void SetUp() override { ASSERT_NE(session_, nullptr) << "Xvfb could not be started"; }

  std::string SettingsPath() const { return dir_.Join("tools/_setting.ini"); }

  void Store(const std::string& delete_value, const std::string& show_value) {
    WriteFileBytes(SettingsPath(), "[Velmora]\nDelete=" + delete_value +
                                       "\nShowInfo=" + show_value + "\nEnumFiles=true\n");
  }

  // Starts the program from the folder "elsewhere" on the test's display and nothing else: no
  // terminal, no desktop services.
  std::unique_ptr<BackgroundProcess> Start(const std::vector<std::string>& arguments) {
    const std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "LANG=C.UTF-8",    "HOME=" + dir_.Join("home"),
        "NO_AT_BRIDGE=1",     "GDK_BACKEND=x11", "DISPLAY=" + session_->display()};
    auto run = std::make_unique<BackgroundProcess>(program_, arguments, environment,
                                                   dir_.Join("elsewhere"), dir_.Join("out"),
                                                   dir_.Join("err"));
    EXPECT_TRUE(run->started()) << "cannot start " << program_;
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
  const char* const kStoredWords =
      "; kept\n[Velmora]\nDelete=yes\nShowInfo=TRUE\nEnumFiles=0\n[Other]\nDelete=1\n";
  const struct {
    const char* name;
    const char* stored;  // the settings file before, or none
    std::vector<std::string> keys;
    bool close_box;        // after the keys
    const char* expected;  // the settings file after, or none
  } cases[] = {
      {"nothing stored: only the last box is checked", nullptr, {"Return"}, false,
       "[Velmora]\nDelete=false\nShowInfo=false\nEnumFiles=true\n"},
      {"Space toggles each box, Alt+A applies", nullptr,
       {"Tab", "space", "Tab", "space", "Tab", "space", "alt+a"}, false,
       "[Velmora]\nDelete=true\nShowInfo=true\nEnumFiles=false\n"},
      {"stored words show as checks and are written back as true and false", kStoredWords,
       {"Tab", "Tab", "space", "Return"}, false,
       "; kept\n[Velmora]\nDelete=true\nShowInfo=false\nEnumFiles=false\n[Other]\nDelete=1\n"},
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
      {"true", "103-file-confirm.png", kUtf8Mark, "UTF-8", true},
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
  const std::string first_before = kUtf8Mark + "first";
  const std::string second_before = "\xFF\xFE" "s";
  const struct {
    const char* name;
    bool delete_set;  // 103 when set, else 102
    const char* key;  // none: the close box
    bool first_rewritten;
    bool goes_on;
  } cases[] = {
      {"103 Enter", true, "Return", true, true},
      {"103 Alt+O", true, "alt+o", true, true},
      {"103 Alt+S", true, "alt+s", false, true},
      {"103 Esc", true, "Escape", false, true},
      {"103 close box", true, nullptr, false, true},
      {"103 Alt+A", true, "alt+a", false, false},
      {"102 Enter", false, "Return", false, true},
      {"102 Alt+O", false, "alt+o", false, true},
      {"102 Esc", false, "Escape", false, true},
      {"102 close box", false, nullptr, false, true},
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
  WriteFileBytes(dir_.Join("marked"), kUtf8Mark + "m");
  const std::string texts[] = {
      "Can't get information of the file.\nFile Path:" + dir_.Join("elsewhere/missing.txt") + "\n",
      "Can't open and load the file.\nFile Path:" + dir_.Join("fifo") + "\n",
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

}  // namespace
