// The real executable on a pseudo-terminal and no display: its dialogs and error boxes drawn
// as text screens, answered with keys as a user at a text console answers them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

const std::string kMark = "\xEF\xBB\xBF";
// How long the program may take to show what a step waits for.
constexpr std::chrono::seconds kWaitLimit(5);

// What a terminal shows, from the sequences the program writes: cursor positions, erasing,
// reverse video, the alternate screen and the cursor's visibility. Every cell holds one
// character; the tests' texts are ASCII.
class VirtualScreen {
 public:
  VirtualScreen(int rows, int columns) { Resize(rows, columns); }

  void Resize(int rows, int columns) {
    cells_.assign(static_cast<std::size_t>(rows),
                  std::vector<Cell>(static_cast<std::size_t>(columns)));
  }

  void Feed(const std::string& bytes) {
    pending_ += bytes;
    std::size_t i = 0;
    while (i < pending_.size()) {
      const std::size_t used = Take(i);
      if (used == 0) break;  // an incomplete sequence: wait for the rest
      i += used;
    }
    pending_.erase(0, i);
  }

  std::string Row(int row) const {
    std::string text;
    for (const Cell& cell : cells_[static_cast<std::size_t>(row)]) text += cell.text;
    return text;
  }

  bool Shows(const std::string& text) const { return Find(text, false); }
  /// The text on one row with every one of its cells in reverse video: the focused control.
  bool ShowsFocused(const std::string& text) const { return Find(text, true); }
  bool alternate() const { return alternate_; }
  bool cursor_visible() const { return cursor_visible_; }

  std::string Text() const {
    std::string text = "---- screen ----\n";
    for (int row = 0; row < static_cast<int>(cells_.size()); ++row) {
      std::string line = Row(row);
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
    return text;
  }

 private:
  struct Cell {
    std::string text = " ";
    bool reverse = false;
  };

  bool Find(const std::string& text, bool focused) const {
    for (int row = 0; row < static_cast<int>(cells_.size()); ++row) {
      const std::string line = Row(row);
      for (std::size_t at = line.find(text); at != std::string::npos;
           at = line.find(text, at + 1)) {
        if (!focused) return true;
        bool reversed = true;
        for (std::size_t i = at; i < at + text.size(); ++i) {
          reversed = reversed && cells_[static_cast<std::size_t>(row)][i].reverse;
        }
        if (reversed) return true;
      }
    }
    return false;
  }

  // Takes one character or sequence at i; answers the bytes used, 0 when it is incomplete.
  std::size_t Take(std::size_t i) {
    const unsigned char byte = static_cast<unsigned char>(pending_[i]);
    if (byte == 0x1B) {
      if (i + 1 >= pending_.size()) return 0;
      if (pending_[i + 1] != '[') return 2;
      for (std::size_t end = i + 2; end < pending_.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(pending_[end]);
        if (c >= 0x40 && c <= 0x7E) {
          Sequence(static_cast<char>(c), pending_.substr(i + 2, end - i - 2));
          return end - i + 1;
        }
      }
      return 0;
    }
    if (byte == '\r') {
      column_ = 0;
      return 1;
    }
    if (byte == '\n') {
      ++row_;
      return 1;
    }
    if (byte < 0x20) return 1;
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (i + length > pending_.size()) return 0;
    if (row_ >= 0 && row_ < static_cast<int>(cells_.size()) && column_ >= 0 &&
        column_ < static_cast<int>(cells_[0].size())) {
      cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = {
          pending_.substr(i, length), reverse_};
    }
    ++column_;
    return length;
  }

  static std::vector<int> Numbers(const std::string& parameters) {
    std::vector<int> numbers(1, 0);
    for (char c : parameters) {
      if (c == ';') {
        numbers.push_back(0);
      } else if (c >= '0' && c <= '9') {
        numbers.back() = numbers.back() * 10 + (c - '0');
      }
    }
    return numbers;
  }

  void Clear() { Resize(static_cast<int>(cells_.size()), static_cast<int>(cells_[0].size())); }

  void Sequence(char final_byte, const std::string& parameters) {
    const std::vector<int> numbers = Numbers(parameters);
    const bool private_mode = !parameters.empty() && parameters[0] == '?';
    switch (final_byte) {
      case 'H':
        row_ = std::max(numbers[0], 1) - 1;
        column_ = numbers.size() > 1 ? std::max(numbers[1], 1) - 1 : 0;
        break;
      case 'J':
        if (numbers[0] == 2) Clear();
        break;
      case 'm':
        for (int number : numbers) {
          if (number == 0 || number == 27) reverse_ = false;
          if (number == 7) reverse_ = true;
        }
        break;
      case 'h':
      case 'l':
        if (private_mode && numbers[0] == 1049) {
          alternate_ = final_byte == 'h';
          Clear();
        }
        if (private_mode && numbers[0] == 25) cursor_visible_ = final_byte == 'h';
        break;
      default:
        break;
    }
  }

  std::vector<std::vector<Cell>> cells_;
  int row_ = 0;
  int column_ = 0;
  bool reverse_ = false;
  bool alternate_ = false;
  bool cursor_visible_ = true;
  std::string pending_;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The program run on a pseudo-terminal of its own, which is its controlling terminal, with no
// display in its environment and its standard output and error going to files. Keys typed
// ahead are on the terminal before the program starts, as when they were typed while an
// earlier command was still running.
class TerminalRun {
 public:
  static constexpr unsigned short kRows = 40;
  static constexpr unsigned short kColumns = 160;

  TerminalRun(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& start, const std::string& output_folder, bool ignore_hangup,
              const std::string& typed_ahead)
      : screen_(kRows, kColumns),
        out_path_(output_folder + "/stdout"),
        err_path_(output_folder + "/stderr") {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // openpty and login_tty rather than forkpty, so that the modes before the run are read
    // before the program can have changed them.
    winsize size = {kRows, kColumns, 0, 0};
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave, &modes_before_);
    Send(typed_ahead);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(126);
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      if (chdir(start.c_str()) != 0) _exit(126);
      const rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(slave);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }

  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  /// Reads the terminal until every text is on screen, for a few seconds at most.
  testing::AssertionResult WaitFor(const std::vector<std::string>& texts) {
    return WaitUntil(
        [&] {
          for (const std::string& text : texts) {
            if (!screen_.Shows(text)) return false;
          }
          return true;
        },
        "the texts");
  }

  testing::AssertionResult WaitUntil(const std::function<bool()>& ready, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!ready()) {
      if (!ReadSome(deadline)) {
        return testing::AssertionFailure() << "no " << what << " in time\n" << screen_.Text();
      }
    }
    return testing::AssertionSuccess();
  }

  void Send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void Resize(unsigned short rows, unsigned short columns) {
    screen_.Resize(rows, columns);
    const winsize size = {rows, columns, 0, 0};
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  /// Hangs up: the program's terminal is gone.
  void CloseTerminal() {
    close(master_);
    master_ = -1;
  }

  /// Waits for the program to end, reading what it still draws; its wait status, or -1 when
  /// it does not end in time (it is then killed).
  int WaitForEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        ReadSome(std::chrono::steady_clock::now());  // what it drew last
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      if (master_ < 0 ||
          !ReadSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
        usleep(10000);
      }
    }
  }

  /// The terminal's modes now, as the program sees them.
  termios Modes() const {
    termios modes = {};
    tcgetattr(master_, &modes);
    return modes;
  }
  const termios& modes_before() const { return modes_before_; }
  const VirtualScreen& screen() const { return screen_; }
  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadFileBytes(out_path_); }
  std::string Errors() const { return ReadFileBytes(err_path_); }

 private:
  // Reads what is there before the deadline; false when nothing came.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    bool got_any = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd = {master_, POLLIN, 0};
      const int timeout = got_any ? 0 : static_cast<int>(std::max<long>(0, left.count()));
      if (master_ < 0 || poll(&fd, 1, timeout) <= 0) return got_any;
      char bytes[4096];
      const ssize_t length = read(master_, bytes, sizeof bytes);
      if (length <= 0) return got_any;  // EIO: the program has closed the terminal
      screen_.Feed(std::string(bytes, static_cast<std::size_t>(length)));
      got_any = true;
    }
  }

  VirtualScreen screen_;
  std::string out_path_;
  std::string err_path_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios modes_before_ = {};
};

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
                                     bool ignore_hangup = false,
                                     const std::string& typed_ahead = "") {
    return std::make_unique<TerminalRun>(program_, arguments, dir_.Join("elsewhere"), dir_.path(),
                                         ignore_hangup, typed_ahead);
  }

  // The screen showing the texts still waits for its answer: it is drawn again, at another
  // size and back, when the terminal is resized. One that a key had already answered would be
  // gone. For a screen whose keys show nothing, such as the error box.
  static void ExpectStillWaiting(TerminalRun* run, const std::vector<std::string>& texts) {
    run->Resize(30, 100);
    EXPECT_TRUE(run->WaitFor(texts));
    run->Resize(TerminalRun::kRows, TerminalRun::kColumns);
    EXPECT_TRUE(run->WaitFor(texts));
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
    auto run = Start({first, later}, false, test.before_start);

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
    auto run = Start({missing, marked}, false, "\r");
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
  auto run = Start({first, later}, true);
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
