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

#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/terminal_run.h"

namespace {

const std::string kMark = "\xEF\xBB\xBF";

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() : program_(PlaceProgram(dir_, VELMORA_EXECUTABLE)) {}

  void Store(const char* delete_value, const char* show_value, const char* enum_value) {
    WriteFileBytes(SettingsPath(), std::string("[Velmora]\nDelete=") + delete_value +
                                       "\nShowInfo=" + show_value + "\nEnumFiles=" + enum_value +
                                       "\n");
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
       "[Velmora]\nDelete=true\nShowInfo=true\nEnumFiles=false\n"},
      {"Shift+Tab from Apply wraps to the last box, Up goes back one", nullptr,
       {false, false, true}, "\x1b[Z \x1b[A ", {false, true, false}, kShowInfo, "\r",
       "[Velmora]\nDelete=false\nShowInfo=true\nEnumFiles=false\n"},
      {"stored words are shown and rewritten by Apply's letter",
       "[Velmora]\nDelete=yes\nShowInfo=0\nEnumFiles=\n",
       {true, false, false}, "", {true, false, false}, "[ Apply ]", "a",
       "[Velmora]\nDelete=true\nShowInfo=false\nEnumFiles=false\n"},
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
    std::vector<std::string> opening = {"Velmora 2.0.1.4", "[ Apply ]"};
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
  for (int row = 0; row < 40; ++row) {
    for (char c : screen.Row(row)) {
      if (c != ' ' && c != '|') text += c;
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
    ASSERT_TRUE(run->WaitFor({"Error - Velmora", "Can't get information of the file.",
                              "File Path:" + missing, "[ OK ]"}));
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
    const std::vector<std::string> box = {"Error - Velmora", "Can't get information of the file.",
                                          "File Path:" + missing, "[ OK ]"};
    ASSERT_TRUE(run->WaitFor(box));
    ExpectStillWaiting(run.get(), box);

    // The Enter that dismisses the box is not taken by the dialog after it either.
    run->Send("\r");
    ASSERT_TRUE(run->WaitFor({marked, "Do you delete this BOM?", "[ OK(O) ]"}));
    run->Send("\x1b[Z");
    ASSERT_TRUE(run->WaitUntil([&] { return run->screen().ShowsFocused("[ Abort(A) ]"); },
                               "focus moved"));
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
    const std::vector<std::string> box = {"Error - Velmora", "Can't open and save the file.",
                                          "File Path:" + SettingsPath(), "[ OK ]"};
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
  auto run = Start({});
  ASSERT_TRUE(run->WaitFor({"+- Velmora 2.0.1.4 -", Box(false, kShowInfo)}));

  // Too small for the box: one control a line, the caption first, long texts wrapped.
  run->Resize(12, 30);
  ASSERT_TRUE(run->WaitUntil([&] { return run->screen().Row(0).rfind("Velmora 2.0.1.4", 0) == 0; },
                             "caption on the first row"));
  EXPECT_TRUE(run->WaitFor({"[ Apply ]", Box(false, kRemoveBom), "[ ] Show file information",
                            "dialog for each file", "[x] Includes child and", "descendant files"}));

  run->Resize(30, 100);
  ASSERT_TRUE(run->WaitFor({"+- Velmora 2.0.1.4 -", Box(false, kShowInfo)}));
  run->Send("r\r");
  ExpectCleanEnd(run.get());
  EXPECT_EQ(ReadFileBytes(SettingsPath()),
            "[Velmora]\nDelete=true\nShowInfo=false\nEnumFiles=true\n");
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

}  // namespace
