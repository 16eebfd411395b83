// The real executable on a pseudo-terminal and no display: its dialogs and error boxes drawn
// as text screens, answered with keys as a user at a text console answers them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/marks_and_messages.h"
#include "tests/support/program_spawn.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/settings_text.h"
#include "tests/support/terminal_run.h"

namespace {

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() : program_(PlaceProgram(dir_, VELMORA_EXECUTABLE)) {}

  void Store(const char* delete_value, const char* show_value, const char* enum_value) {
    WriteFileBytes(SettingsPath(), SettingsText(delete_value, show_value, enum_value));
  }
  std::string SettingsPath() const { return dir_.Join("tools/_setting.ini"); }

  std::unique_ptr<TerminalRun> Start(const std::vector<std::string>& arguments,
                                     const TerminalRunSettings& settings = {}) {
    return std::make_unique<TerminalRun>(program_, arguments, dir_.Join("elsewhere"), dir_.path(),
                                         settings);
  }

  // The screen showing the texts still waits for its answer: it is drawn again, centred at
  // another size and back, when the terminal is resized. One that a key had already answered
  // would not move. For a screen whose keys show nothing, such as the error box.
  static void ExpectStillWaiting(TerminalRun* run, const std::vector<std::string>& texts) {
    for (const auto& size : {std::make_pair(30, 100), std::make_pair(40, 160)}) {
      const VirtualScreen::Position before = run->screen().Locate(texts[0]);
      run->Resize(static_cast<unsigned short>(size.first),
                  static_cast<unsigned short>(size.second));
      EXPECT_TRUE(run->WaitUntil(
          [&] {
            const VirtualScreen::Position now = run->screen().Locate(texts[0]);
            for (const std::string& text : texts) {
              if (!run->screen().Shows(text)) return false;
            }
            return now.row != before.row && now.column != before.column;
          },
          "the screen drawn again at the new size"));
    }
  }

  // A run that ends by itself: exit code 0, nothing on standard output or error, and the
  // terminal back on its own screen with the cursor shown and its modes as they were.
  static void ExpectCleanEnd(TerminalRun* run) {
    const int status = run->WaitForEnd();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << run->screen().Text();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(run->Output(), "");
    EXPECT_EQ(run->Errors(), "");
    EXPECT_FALSE(run->screen().alternate());
    EXPECT_TRUE(run->screen().cursor_visible());
    EXPECT_TRUE(SameModes(run->Modes(), run->modes_before()));
  }

  ScopedTempDir dir_;
  std::string program_;
};

constexpr char kRemoveBom[] = "Remove BOM";
constexpr char kShowInfo[] = "Show file information dialog for each file";
constexpr char kEnumFiles[] = "Includes child and descendant files";

std::string Box(bool checked, const char* text) {
  return (checked ? "[x] " : "[ ] ") + std::string(text);
}

TEST_F(TerminalTest, OptionsDialogOpensWithTheStoredStatesAndWritesOnlyOnApply) {
  // Held here, so that the table can point at them and take null for no file.
  const std::string remove_and_show = SettingsText("true", "true", "false");
  const std::string show_only = SettingsText("false", "true", "false");
  const std::string stored_words = SettingsText("yes", "0", "");
  const std::string remove_only = SettingsText("true", "false", "false");
  const struct {
    const char* name;
    const char* stored;  // null: no settings file
    bool opening[3];     // Remove BOM, Show file information, Includes child
    const char* keys;
    bool after[3];
    const char* focused_after;  // the control that has the focus after the keys
    const char* last_key;
    const char* written;  // null: the settings file is as it was
  } cases[] = {
      // clang-format off
      {"letters plain and with Alt, Tab and Space; Enter on a box presses Apply", nullptr,
       {false, false, true}, "s\t \x1br", {true, true, false}, kRemoveBom, "\r",
       remove_and_show.c_str()},
      {"Shift+Tab from Apply wraps to the last box, Up goes back one", nullptr,
       {false, false, true}, "\x1b[Z \x1b[A ", {false, true, false}, kShowInfo, "\r",
       show_only.c_str()},
      {"stored words are shown and rewritten by Apply's letter",
       stored_words.c_str(),
       {true, false, false}, "", {true, false, false}, "[ Apply ]", "a",
       remove_only.c_str()},
      {"Esc after toggling writes nothing", nullptr,
       {false, false, true}, "r", {true, false, true}, kRemoveBom, "\x1b", nullptr},
      {"Esc leaves a stored file alone", "[Velmora]\nDelete=1\n",
       {true, false, true}, "ri", {false, false, false}, kEnumFiles, "\x1b", nullptr},
      // clang-format on
  };
  const char* texts[3] = {kRemoveBom, kShowInfo, kEnumFiles};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove(SettingsPath());
    if (test.stored != nullptr) WriteFileBytes(SettingsPath(), test.stored);
    auto run = Start({});
    std::vector<std::string> opening = {kOptionsCaption, "[ Apply ]"};
    for (int i = 0; i < 3; ++i) opening.push_back(Box(test.opening[i], texts[i]));
    ASSERT_TRUE(run->WaitFor(opening));
    EXPECT_TRUE(run->screen().ShowsFocused("[ Apply ]")) << run->screen().Text();

    run->Send(test.keys);
    std::vector<std::string> after;
    for (int i = 0; i < 3; ++i) after.push_back(Box(test.after[i], texts[i]));
    ASSERT_TRUE(run->WaitFor(after));
    EXPECT_TRUE(run->WaitUntil([&] { return run->screen().ShowsFocused(test.focused_after); },
                               "focus where expected"));
    // Nothing is stored before the dialog is answered.
    if (test.stored == nullptr) {
      EXPECT_FALSE(FileExists(SettingsPath()));
    }

    run->Send(test.last_key);
    ExpectCleanEnd(run.get());
    if (test.written != nullptr) {
      EXPECT_EQ(ReadFileBytes(SettingsPath()), test.written);
    } else if (test.stored != nullptr) {
      EXPECT_EQ(ReadFileBytes(SettingsPath()), test.stored);
    } else {
      EXPECT_FALSE(FileExists(SettingsPath()));
    }
  }
}

TEST_F(TerminalTest, FileDialogAnswersDecideForEachFileAndAbortEndsTheRun) {
  const struct {
    const char* name;
    bool delete_on;  // template 103, with the removal question; else 102
    const char* keys;
    bool first_rewritten;
    bool goes_on;  // the next file's dialog follows
  } cases[] = {
      {"103 Enter presses OK", true, "\r", true, true},
      {"103 O", true, "o", true, true},
      {"103 Alt+O", true, "\x1bo", true, true},
      {"103 S skips", true, "s", false, true},
      {"103 Esc skips", true, "\x1b", false, true},
      {"103 Enter presses the focused Skip", true, "\t\t\t\r", false, true},
      {"103 Shift+Tab to Abort, Space presses it", true, "\x1b[Z ", false, false},
      {"103 A aborts", true, "a", false, false},
      {"102 Enter is OK and changes nothing", false, "\r", false, true},
      {"102 Esc goes on", false, "\x1b", false, true},
      // clang-format off
      {"102 Alt+A aborts", false, "\x1b" "a", false, false},  // split: "a" is a hex digit
      // clang-format on
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Store(test.delete_on ? "true" : "false", "true", "true");
    const std::string first = dir_.Join("data/first.txt");
    const std::string later = dir_.Join("data/later.txt");
    WriteFileBytes(first, kMark + "first");
    WriteFileBytes(later, kMark + "later");
    auto run = Start({first, later});

    ASSERT_TRUE(run->WaitFor({"File Information", "File path:", first, "BOM type:", "UTF-8",
                              "[ OK(O) ]", "[ Abort(A) ]"}));
    EXPECT_TRUE(run->screen().ShowsFocused("[ OK(O) ]")) << run->screen().Text();
    EXPECT_EQ(run->screen().Shows("Do you delete this BOM?"), test.delete_on);
    EXPECT_EQ(run->screen().Shows("[ Skip(S) ]"), test.delete_on);
    // The run waits for the answer.
    EXPECT_EQ(ReadFileBytes(first), kMark + "first");

    run->Send(test.keys);
    if (test.goes_on) {
      // One dialog after another in the same process: the next one answers to keys too.
      ASSERT_TRUE(run->WaitFor({later, "[ OK(O) ]"}));
      run->Send("o");
    }
    ExpectCleanEnd(run.get());
    EXPECT_EQ(ReadFileBytes(first), test.first_rewritten ? "first" : kMark + "first");
    EXPECT_EQ(ReadFileBytes(later), test.goes_on && test.delete_on ? "later" : kMark + "later");
  }
}

// All the rows of the screen run together without blanks and box sides: a long text wrapped
// over several rows reads whole.
std::string Squeezed(const VirtualScreen& screen) {
  std::string text;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) {
      const std::string& cell = screen.At(row, column);
      if (cell != " " && cell != "|" && cell != "\u2502") text += cell;
    }
  }
  return text;
}

TEST_F(TerminalTest, PathIsShownWholeWithControlBytesAsQuestionMarks) {
  Store("false", "true", "true");
  // Longer than the terminal is wide, and with bytes that would move the cursor or clear the
  // screen if they reached the terminal.
  const std::string folder = dir_.Join(std::string(120, 'd') + "/" + std::string(120, 'e'));
  const std::string file = folder + "/tab\there\x1b[2Jesc\nline.txt";
  WriteFileBytes(file, kMark + "x");
  auto run = Start({file});
  const std::string shown = folder + "/tab?here?[2Jesc?line.txt";
  ASSERT_TRUE(run->WaitUntil(
      [&] { return Squeezed(run->screen()).find(shown) != std::string::npos; }, "the whole path"));
  run->Send("\r");
  ExpectCleanEnd(run.get());
}

TEST_F(TerminalTest, ErrorBoxShowsTheMessageAndTheRunGoesOnWhenItIsDismissed) {
  Store("true", "false", "true");
  const std::string missing = dir_.Join("missing.txt");
  const std::string marked = dir_.Join("marked.txt");
  for (const char* key : {"\r", " ", "\x1b", "o"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    WriteFileBytes(marked, kMark + "m");
    auto run = Start({missing, marked});
    ASSERT_TRUE(run->WaitFor({kErrorCaption, kAttributeFailure, kPathLabel + missing, "[ OK ]"}));
    EXPECT_EQ(ReadFileBytes(marked), kMark + "m");
    run->Send(key);
    ExpectCleanEnd(run.get());
    EXPECT_EQ(ReadFileBytes(marked), "m");
  }
}

// Keys typed while the program starts or while an earlier file is handled were not meant for a
// question that was not on the screen yet: each dialog answers only to keys typed once it is
// seen. The first dialog's keys were typed before the program started; the second's came with
// the first dialog's answer, so the first dialog has read them ahead.
TEST_F(TerminalTest, KeysTypedBeforeAFileDialogAppearsAnswerNothing) {
  const struct {
    const char* name;
    const char* before_start;
    const char* first_answer;
    const char* with_first_answer;
    const char* later_answer;
    bool first_rewritten;
    bool later_rewritten;
  } cases[] = {
      {"Enter, which would remove each mark", "\r\r", "s", "\r", "o", false, true},
      {"A, which would end the run", "aa", "o", "a", "s", true, false},
  };
  constexpr char kAbort[] = "[ Abort(A) ]";
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Store("true", "true", "true");
    const std::string first = dir_.Join("data/first.txt");
    const std::string later = dir_.Join("data/later.txt");
    WriteFileBytes(first, kMark + "first");
    WriteFileBytes(later, kMark + "later");
    TerminalRunSettings settings;
    settings.typed_ahead = test.before_start;
    auto run = Start({first, later}, settings);

    ASSERT_TRUE(run->WaitFor({first, "Do you delete this BOM?", "[ OK(O) ]"}));
    // Shift+Tab reaches this dialog after the keys typed ahead: had they answered it, it would
    // be gone and the focus would not move.
    run->Send("\x1b[Z");
    ASSERT_TRUE(run->WaitUntil([&] { return run->screen().ShowsFocused(kAbort); }, "focus moved"));
    EXPECT_TRUE(run->screen().Shows(first)) << run->screen().Text();
    EXPECT_EQ(ReadFileBytes(first), kMark + "first");

    run->Send(std::string(test.first_answer) + test.with_first_answer);
    ASSERT_TRUE(run->WaitFor({later, "Do you delete this BOM?", "[ OK(O) ]"}));
    EXPECT_FALSE(run->screen().ShowsFocused(kAbort)) << run->screen().Text();
    run->Send("\x1b[Z");
    ASSERT_TRUE(run->WaitUntil([&] { return run->screen().ShowsFocused(kAbort); }, "focus moved"));
    EXPECT_TRUE(run->screen().Shows(later)) << run->screen().Text();
    EXPECT_EQ(ReadFileBytes(later), kMark + "later");

    run->Send(test.later_answer);
    ExpectCleanEnd(run.get());
    EXPECT_EQ(ReadFileBytes(first), test.first_rewritten ? "first" : kMark + "first");
    EXPECT_EQ(ReadFileBytes(later), test.later_rewritten ? "later" : kMark + "later");
  }
}

// An error box is dismissed only by a key typed once it is seen, whether it opens as the run
// starts or over a dialog whose answer came with more keys.
TEST_F(TerminalTest, KeysTypedBeforeAnErrorBoxAppearsDismissNothing) {
  {
    SCOPED_TRACE("a box before a dialog, Enter typed before the program started");
    Store("true", "true", "true");
    const std::string missing = dir_.Join("missing.txt");
    const std::string marked = dir_.Join("marked.txt");
    WriteFileBytes(marked, kMark + "m");
    TerminalRunSettings settings;
    settings.typed_ahead = "\r";
    auto run = Start({missing, marked}, settings);
    const std::vector<std::string> box = {kErrorCaption, kAttributeFailure, kPathLabel + missing,
                                          "[ OK ]"};
    ASSERT_TRUE(run->WaitFor(box));
    ExpectStillWaiting(run.get(), box);

    // The Enter that dismisses the box is not taken by the dialog after it either.
    run->Send("\r");
    ASSERT_TRUE(run->WaitFor({marked, "Do you delete this BOM?", "[ OK(O) ]"}));
    run->Send("\x1b[Z");
    ASSERT_TRUE(
        run->WaitUntil([&] { return run->screen().ShowsFocused("[ Abort(A) ]"); }, "focus moved"));
    EXPECT_EQ(ReadFileBytes(marked), kMark + "m");
    run->Send("o");
    ExpectCleanEnd(run.get());
    EXPECT_EQ(ReadFileBytes(marked), "m");
  }
  {
    SCOPED_TRACE("the save message over the options dialog, a second Enter with Apply's");
    // A folder where the settings file should be: Apply cannot store the options.
    std::filesystem::remove(SettingsPath());
    std::filesystem::create_directories(SettingsPath());
    auto run = Start({});
    ASSERT_TRUE(run->WaitFor({"[ Apply ]"}));
    run->Send("\r\r");
    const std::vector<std::string> box = {kErrorCaption, kSaveFailure, kPathLabel + SettingsPath(),
                                          "[ OK ]"};
    ASSERT_TRUE(run->WaitFor(box));
    ExpectStillWaiting(run.get(), box);
    run->Send("\r");
    ExpectCleanEnd(run.get());
    EXPECT_TRUE(std::filesystem::is_directory(SettingsPath()));
  }
}

TEST_F(TerminalTest, SignalsEndTheRunWithTheTerminalAsItWas) {
  const struct {
    const char* name;
    const char* keys;  // typed on the terminal; else the signal is sent
    int signal;
  } cases[] = {
      {"Ctrl+C", "\x03", SIGINT},
      {"Ctrl+\\", "\x1c", SIGQUIT},
      {"SIGTERM", nullptr, SIGTERM},
      {"SIGHUP", nullptr, SIGHUP},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto run = Start({});
    ASSERT_TRUE(run->WaitFor({"[ Apply ]"}));
    EXPECT_TRUE(run->screen().alternate());
    EXPECT_FALSE(run->screen().cursor_visible());
    const termios during = run->Modes();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);

    if (test.keys != nullptr) {
      run->Send(test.keys);
    } else {
      kill(run->pid(), test.signal);
    }
    const int status = run->WaitForEnd();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), test.signal);
    EXPECT_TRUE(SameModes(run->Modes(), run->modes_before()));
    EXPECT_FALSE(run->screen().alternate());
    EXPECT_TRUE(run->screen().cursor_visible());
    EXPECT_FALSE(FileExists(SettingsPath()));
  }
}

TEST_F(TerminalTest, ResizedTerminalIsDrawnAgainAtItsNewSize) {
  const std::string kOptionsTop = "\u250C\u2500 " + std::string(kOptionsCaption) + " \u2500";
  auto run = Start({});
  ASSERT_TRUE(run->WaitFor({kOptionsTop, Box(false, kShowInfo)}));

  // Too small for the box: one control a line, the caption first, long texts wrapped.
  run->Resize(12, 30);
  ASSERT_TRUE(run->WaitUntil([&] { return run->screen().Row(0).rfind(kOptionsCaption, 0) == 0; },
                             "caption on the first row"));
  EXPECT_TRUE(run->WaitFor({"[ Apply ]", Box(false, kRemoveBom), "[ ] Show file information",
                            "dialog for each file", "[x] Includes child and", "descendant files"}));

  run->Resize(30, 100);
  ASSERT_TRUE(run->WaitFor({kOptionsTop, Box(false, kShowInfo)}));
  run->Send("r\r");
  ExpectCleanEnd(run.get());
  EXPECT_EQ(ReadFileBytes(SettingsPath()), SettingsText("true", "false", "true"));
}

TEST_F(TerminalTest, LostTerminalCancelsEveryDialogInsteadOfWaiting) {
  Store("true", "true", "true");
  const std::string first = dir_.Join("first.txt");
  const std::string later = dir_.Join("later.txt");
  WriteFileBytes(first, kMark + "first");
  WriteFileBytes(later, kMark + "later");
  // With the hang-up signal ignored, as under nohup, the program sees the end of its input.
  TerminalRunSettings settings;
  settings.ignore_hangup = true;
  auto run = Start({first, later}, settings);
  ASSERT_TRUE(run->WaitFor({first, "Do you delete this BOM?"}));
  run->CloseTerminal();
  const int status = run->WaitForEnd();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run->Output(), "");
  EXPECT_EQ(run->Errors(), "");
  EXPECT_EQ(ReadFileBytes(first), kMark + "first");
  EXPECT_EQ(ReadFileBytes(later), kMark + "later");
}

// ---- How the screens read ----

// Keeps what the screen shows in screenshots/terminal-<name>.txt in the build folder, to be
// looked at by a person.
void Photograph(const VirtualScreen& screen, const std::string& name) {
  std::filesystem::create_directories(VELMORA_SCREENSHOT_DIR);
  WriteFileBytes(std::string(VELMORA_SCREENSHOT_DIR) + "/terminal-" + name + ".txt", screen.Text());
}

// The pieces of a frame: corners top left, top right, bottom left, bottom right, then the
// horizontal and vertical lines. U+250C, U+2510, U+2514, U+2518, U+2500, U+2502 in UTF-8.
struct FramePieces {
  const char* corners[4];
  const char* horizontal;
  const char* vertical;
};
constexpr FramePieces kLineDrawing = {
    {"\xE2\x94\x8C", "\xE2\x94\x90", "\xE2\x94\x94", "\xE2\x94\x98"},
    "\xE2\x94\x80",
    "\xE2\x94\x82"};
constexpr FramePieces kAsciiFrame = {{"+", "+", "+", "+"}, "-", "|"};

// The frame around the caption, whole: its top row from corner to corner, a side on each row
// between, and its bottom row. Answers the rows and columns of its corners.
struct FoundFrame {
  int top, left, bottom, right;
};
testing::AssertionResult HasFrame(const VirtualScreen& screen, const FramePieces& pieces,
                                  const std::string& caption, FoundFrame* found) {
  const std::string opening =
      std::string(pieces.corners[0]) + pieces.horizontal + " " + caption + " " + pieces.horizontal;
  const VirtualScreen::Position at = screen.Locate(opening);
  if (at.row < 0) return testing::AssertionFailure() << "no " << opening << "\n" << screen.Text();
  FoundFrame frame = {at.row, at.column, -1, -1};
  const int caption_end = at.column + 3 + static_cast<int>(caption.size());
  for (int column = caption_end + 1; column < screen.columns() && frame.right < 0; ++column) {
    const std::string& cell = screen.At(at.row, column);
    if (cell == pieces.corners[1]) {
      frame.right = column;
    } else if (cell != pieces.horizontal) {
      return testing::AssertionFailure() << "top row broken at column " << column << "\n"
                                         << screen.Text();
    }
  }
  if (frame.right < 0) return testing::AssertionFailure() << "no top right corner";
  for (int row = at.row + 1; row < screen.rows() && frame.bottom < 0; ++row) {
    if (screen.At(row, frame.left) == pieces.corners[2]) {
      frame.bottom = row;
      for (int column = frame.left + 1; column < frame.right; ++column) {
        if (screen.At(row, column) != pieces.horizontal) {
          return testing::AssertionFailure() << "bottom row broken at column " << column << "\n"
                                             << screen.Text();
        }
      }
      if (screen.At(row, frame.right) != pieces.corners[3]) {
        return testing::AssertionFailure() << "no bottom right corner\n" << screen.Text();
      }
    } else if (screen.At(row, frame.left) != pieces.vertical ||
               screen.At(row, frame.right) != pieces.vertical) {
      return testing::AssertionFailure() << "side broken on row " << row << "\n" << screen.Text();
    }
  }
  if (frame.bottom < 0) return testing::AssertionFailure() << "no bottom row\n" << screen.Text();
  *found = frame;
  return testing::AssertionSuccess();
}

TEST_F(TerminalTest, FramesAreLineDrawnWhereTheLocalesCharacterSetHasTheLines) {
  const struct {
    const char* name;
    std::vector<std::string> locale;
    const FramePieces* pieces;
    const char* photo;  // the screenshots' name, or null
  } cases[] = {
      {"UTF-8", {"LANG=C.UTF-8"}, &kLineDrawing, "utf8"},
      {"UTF-8 for characters alone", {"LANG=C", "LC_CTYPE=C.UTF-8"}, &kLineDrawing, nullptr},
      {"C", {"LANG=C"}, &kAsciiFrame, "c"},
      {"POSIX", {"LANG=POSIX"}, &kAsciiFrame, nullptr},
      {"LC_ALL=C over a UTF-8 LANG", {"LANG=C.UTF-8", "LC_ALL=C"}, &kAsciiFrame, nullptr},
      // An unknown name leaves the C locale, whose character set is ASCII alone.
      {"a locale that is not installed", {"LANG=xx_XX.ISO-8859-1"}, &kAsciiFrame, nullptr},
  };
  const std::string missing = dir_.Join("missing.txt");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TerminalRunSettings settings;
    settings.locale = test.locale;
    FoundFrame frame = {};
    {
      std::filesystem::remove(SettingsPath());
      auto run = Start({}, settings);
      ASSERT_TRUE(run->WaitFor({"[ Apply ]", Box(false, kShowInfo)}));
      EXPECT_TRUE(HasFrame(run->screen(), *test.pieces, kOptionsCaption, &frame));
      if (test.photo != nullptr) Photograph(run->screen(), std::string("options-") + test.photo);
      run->Send("\x1b");
      ExpectCleanEnd(run.get());
    }
    {
      Store("true", "true", "true");
      auto run = Start({missing}, settings);
      ASSERT_TRUE(run->WaitFor({kPathLabel + missing, "[ OK ]"}));
      EXPECT_TRUE(HasFrame(run->screen(), *test.pieces, kErrorCaption, &frame));
      if (test.photo != nullptr) Photograph(run->screen(), std::string("error-") + test.photo);
      const VirtualScreen::Position text = run->screen().Locate(kPathLabel);
      EXPECT_TRUE(frame.top < text.row && text.row < frame.bottom && frame.left < text.column)
          << run->screen().Text();
      run->Send("\r");
      ExpectCleanEnd(run.get());
    }
  }
}

// The push buttons of a dialog share a row, with gaps of one width between them, and the row's
// blank space is shared evenly on both sides within the frame.
TEST_F(TerminalTest, ButtonsAreEvenlySpacedAndCentredInTheirFrame) {
  const struct {
    const char* name;
    const char* delete_value;  // null: the options dialog
    bool long_path;            // a path that widens the box to the screen
    std::vector<std::string> buttons;
  } cases[] = {
      {"options", nullptr, false, {"[ Apply ]"}},
      {"file information", "false", false, {"[ OK(O) ]", "[ Abort(A) ]"}},
      {"removal question", "true", false, {"[ OK(O) ]", "[ Skip(S) ]", "[ Abort(A) ]"}},
      {"removal question, widened", "true", true, {"[ OK(O) ]", "[ Skip(S) ]", "[ Abort(A) ]"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> arguments;
    if (test.delete_value != nullptr) {
      Store(test.delete_value, "true", "true");
      const std::string file =
          dir_.Join(test.long_path ? std::string(140, 'w') + ".txt" : std::string("a.txt"));
      WriteFileBytes(file, kMark + "x");
      arguments.push_back(file);
    } else {
      std::filesystem::remove(SettingsPath());
    }
    auto run = Start(arguments);
    ASSERT_TRUE(run->WaitFor(test.buttons));
    const VirtualScreen& screen = run->screen();
    Photograph(screen, std::string("buttons-") + std::to_string(&test - cases));
    const int row = screen.Locate(test.buttons[0]).row;
    // The frame's sides: the first and the last cell of the row that are not blank.
    int left = 0;
    while (left < screen.columns() && screen.At(row, left) == " ") ++left;
    int right = screen.columns() - 1;
    while (right > 0 && screen.At(row, right) == " ") --right;
    for (const int side : {left, right}) {
      EXPECT_TRUE(screen.At(row, side) == kLineDrawing.vertical ||
                  screen.At(row, side) == kAsciiFrame.vertical)
          << side << "\n"
          << screen.Text();
    }
    if (test.long_path) {
      EXPECT_GT(right - left, 140) << screen.Text();
    }

    std::vector<int> gaps;
    int end = left + 1;  // the first cell after the side, then after each button
    for (const std::string& button : test.buttons) {
      const VirtualScreen::Position at = screen.Locate(button);
      ASSERT_EQ(at.row, row) << button << "\n" << screen.Text();
      gaps.push_back(at.column - end);
      end = at.column + static_cast<int>(button.size());
    }
    const int margin_right = right - end;
    const int margin_left = gaps.front();
    for (std::size_t i = 2; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i], gaps[1]) << "gap " << i << "\n" << screen.Text();
    }
    if (gaps.size() > 1) {
      EXPECT_GE(gaps[1], 2) << screen.Text();
    }
    EXPECT_LE(std::abs(margin_left - margin_right), 1)
        << margin_left << " left, " << margin_right << " right\n"
        << screen.Text();
    run->Send("\x1b");
    ASSERT_EQ(run->WaitForEnd(), 0);
  }
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The error box's path reads as one: "File Path:" stays on the row where the path begins, and
// the path fills each row to the box's text edge and goes on at the start of the next, its
// blanks and all, whatever the blanks of the text before it would suggest.
TEST_F(TerminalTest, ErrorBoxKeepsTheLabelWithThePathAndBreaksThePathAnywhere) {
  const struct {
    const char* name;
    std::string path;        // after the temporary folder
    std::string shown_path;  // as it is shown
  } cases[] = {
      {"no blanks", "/" + std::string(150, 'p'), ""},
      {"blanks all through, one at every break", "/" + Repeated("b ", 70) + "end", ""},
      {"a long first folder, then a blank", "/" + std::string(120, 'f') + " g/h", ""},
      {"a line break in the name", "/line\nbreak" + std::string(100, 'n'),
       "/line?break" + std::string(100, 'n')},
      {"the label's own text in the name",
       "/x\n" + std::string(kPathLabel) + "y" + std::string(100, 'n'),
       "/x?" + std::string(kPathLabel) + "y" + std::string(100, 'n')},
  };
  Store("true", "true", "true");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string missing = dir_.Join("m") + test.path;
    const std::string shown =
        kPathLabel + dir_.Join("m") + (test.shown_path.empty() ? test.path : test.shown_path);
    TerminalRunSettings settings;
    settings.rows = 24;
    settings.columns = 60;
    auto run = Start({missing}, settings);
    ASSERT_TRUE(run->WaitFor({kErrorCaption, "[ OK ]"}));
    const VirtualScreen& screen = run->screen();
    const VirtualScreen::Position label = screen.Locate(kPathLabel + dir_.Join("m").substr(0, 4));
    ASSERT_GE(label.row, 0) << screen.Text();
    // The text's right edge: where the longest row of the path ends, two cells from the side.
    int side = screen.columns() - 1;
    while (side > 0 && screen.At(label.row, side) == " ") --side;
    const int width = side - 2 - label.column;
    std::string joined;
    for (int row = label.row; row < screen.rows() && joined.size() < shown.size(); ++row) {
      for (int column = label.column; column < label.column + width; ++column) {
        joined += screen.At(row, column);
      }
    }
    EXPECT_EQ(joined.substr(0, shown.size()), shown) << screen.Text();
    Photograph(screen, std::string("path-") + std::to_string(&test - cases));
    run->Send("\r");
    ExpectCleanEnd(run.get());
  }
}

// Esc closes the options dialog and stores nothing, and the dialog says so; in the file dialogs
// Esc means Skip or goes on, so they show no such line.
TEST_F(TerminalTest, OptionsDialogShowsWhatEscDoes) {
  constexpr char kHint[] = "Esc: close without saving";
  {
    SCOPED_TRACE("options, in its box and in lines");
    std::filesystem::remove(SettingsPath());
    auto run = Start({});
    ASSERT_TRUE(run->WaitFor({"[ Apply ]", kHint}));
    FoundFrame frame = {};
    ASSERT_TRUE(HasFrame(run->screen(), kLineDrawing, kOptionsCaption, &frame));
    const VirtualScreen::Position hint = run->screen().Locate(kHint);
    const VirtualScreen::Position apply = run->screen().Locate("[ Apply ]");
    EXPECT_TRUE(apply.row < hint.row && hint.row < frame.bottom && frame.left < hint.column &&
                hint.column + static_cast<int>(sizeof kHint) - 1 < frame.right)
        << run->screen().Text();

    run->Resize(12, 30);
    ASSERT_TRUE(run->WaitUntil([&] { return run->screen().Row(0).rfind(kOptionsCaption, 0) == 0; },
                               "lines"));
    EXPECT_TRUE(run->WaitFor({kHint, "[ Apply ]"}));
    Photograph(run->screen(), "options-in-lines");
    run->Send("r\x1b");
    ExpectCleanEnd(run.get());
    EXPECT_FALSE(FileExists(SettingsPath()));
  }
  for (const char* delete_value : {"true", "false"}) {
    SCOPED_TRACE(std::string("file dialog, Delete=") + delete_value);
    Store(delete_value, "true", "true");
    const std::string file = dir_.Join("a.txt");
    WriteFileBytes(file, kMark + "x");
    auto run = Start({file});
    ASSERT_TRUE(run->WaitFor({file, "[ Abort(A) ]"}));
    EXPECT_FALSE(run->screen().Shows("Esc")) << run->screen().Text();
    run->Send("\x1b");
    ExpectCleanEnd(run.get());
  }
}

// Reads both terminals until their screens read the same, for kTerminalWaitLimit at most.
testing::AssertionResult ShowTheSame(TerminalRun* run, TerminalRun* fresh) {
  const auto deadline = std::chrono::steady_clock::now() + kTerminalWaitLimit;
  while (run->screen().Text() != fresh->screen().Text()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return testing::AssertionFailure() << "after the resize:\n"
                                         << run->screen().Text() << "started at that size:\n"
                                         << fresh->screen().Text();
    }
    run->ReadSome(now + std::chrono::milliseconds(20));
    fresh->ReadSome(now + std::chrono::milliseconds(20));
  }
  return testing::AssertionSuccess();
}

// After a resize the screen is what a run started at the new size shows: nothing drawn at the
// old size is left, however the terminal kept its cells. The sizes go down to one too small
// for the box and back up.
TEST_F(TerminalTest, ResizedScreenIsAsIfStartedAtTheNewSize) {
  Store("true", "true", "true");
  const std::string file = dir_.Join("data/first.txt");
  WriteFileBytes(file, kMark + "first");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string shown;
  } cases[] = {
      {"options", {}, "[ Apply ]"},
      {"removal question", {file}, "[ Abort(A) ]"},
      {"error box", {dir_.Join("missing.txt")}, "[ OK ]"},
  };
  const std::pair<unsigned short, unsigned short> sizes[] = {{30, 100}, {24, 60}, {12, 30},
                                                             {8, 20},   {24, 80}, {40, 160}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto run = Start(test.arguments);
    ASSERT_TRUE(run->WaitFor({test.shown}));
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << size.first << " rows, " << size.second << " columns");
      run->Resize(size.first, size.second);
      TerminalRunSettings settings;
      settings.rows = size.first;
      settings.columns = size.second;
      auto fresh = Start(test.arguments, settings);
      ASSERT_TRUE(ShowTheSame(run.get(), fresh.get()));
    }
    EXPECT_EQ(ReadFileBytes(file), kMark + "first");
  }
}

}  // namespace
