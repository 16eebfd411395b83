// The controlling terminal behind the text dialogs. Everything is drawn on /dev/tty, so standard
// output and standard error stay as the caller left them. While a screen is shown the terminal
// is in raw mode (signal keys still work) and on its alternate screen; both are put back on
// every way out, a signal included.

#include "terminal_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

// ---- The terminal, its modes and the signals that must not leave it changed ----

namespace {

int g_tty = -1;
int g_wake[2] = {-1, -1};  // written by the signal handlers to wake the key loop
termios g_saved;           // the modes found when the screen opened, put back when it closes
termios g_raw;
volatile sig_atomic_t g_open = 0;  // a screen is open: the modes should be ours
volatile sig_atomic_t g_ours = 0;  // our modes and the alternate screen are in force now
volatile sig_atomic_t g_redraw = 0;
int g_depth = 0;  // an error box can open while a dialog is shown

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace

// Safe in a signal handler: write() only.
void WriteToTerminal(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(g_tty, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

namespace {

// Both are safe in a signal handler. TCSADRAIN, not TCSAFLUSH: changing the modes throws no
// key away; which keys count is for each screen to decide when it appears (DiscardTypedKeys).
void TakeTerminal() {
  tcsetattr(g_tty, TCSADRAIN, &g_raw);
  WriteToTerminal(kEnterScreen, sizeof kEnterScreen - 1);
  g_ours = 1;
}

void GiveBackTerminal() {
  WriteToTerminal(kLeaveScreen, sizeof kLeaveScreen - 1);
  tcsetattr(g_tty, TCSADRAIN, &g_saved);
  g_ours = 0;
}

void Wake() {
  g_redraw = 1;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(g_wake[1], &byte, 1);
}

void OnEndingSignal(int number) {
  if (g_ours) GiveBackTerminal();
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(number, &plain, nullptr);
  raise(number);  // blocked in this handler; ends the process as soon as the handler returns
}

void OnContinue(int) {
  const int saved_errno = errno;
  if (g_open) TakeTerminal();
  Wake();
  errno = saved_errno;
}

void OnStop(int number) {
  const int saved_errno = errno;
  if (g_ours) GiveBackTerminal();
  struct sigaction plain = {}, ours = {};
  plain.sa_handler = SIG_DFL;
  sigaction(number, &plain, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(number);  // stops here; an orphaned process group is not stopped and goes on at once
  sigaction(number, &ours, nullptr);
  if (g_open) TakeTerminal();
  Wake();
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  Wake();
  errno = saved_errno;
}

struct HandledSignal {
  int number;
  void (*handler)(int);
  bool keep_ignored;  // a signal the process was started to ignore (nohup, a background job)
};

constexpr HandledSignal kHandledSignals[] = {
    {SIGINT, OnEndingSignal, true}, {SIGTERM, OnEndingSignal, true},
    {SIGHUP, OnEndingSignal, true}, {SIGQUIT, OnEndingSignal, true},
    {SIGTSTP, OnStop, true},        {SIGCONT, OnContinue, false},
    {SIGWINCH, OnResize, false},
};
constexpr int kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

struct sigaction g_previous[kHandledCount];

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& handled : kHandledSignals) sigaddset(&set, handled.number);
  return set;
}

void InstallHandlers() {
  const sigset_t all = HandledSet();
  for (int i = 0; i < kHandledCount; ++i) {
    sigaction(kHandledSignals[i].number, nullptr, &g_previous[i]);
    if (kHandledSignals[i].keep_ignored && g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = kHandledSignals[i].handler;
    action.sa_mask = all;
    action.sa_flags = SA_RESTART;
    sigaction(kHandledSignals[i].number, &action, nullptr);
  }
}

void RestoreHandlers() {
  for (int i = 0; i < kHandledCount; ++i) {
    sigaction(kHandledSignals[i].number, &g_previous[i], nullptr);
  }
}

void DrainWake() {
  char bytes[64];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

// Raw mode: keys arrive one by one, unechoed, Enter as CR; ISIG stays, so Ctrl+C, Ctrl+\ and
// Ctrl+Z still raise their signals.
termios RawModes(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

bool OpenTerminal() {
  if (g_tty < 0) {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    termios modes;
    if (tcgetattr(tty, &modes) != 0 || pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      close(tty);
      return false;
    }
    g_tty = tty;
  }
  return true;
}

bool OpenScreen() {
  if (g_depth > 0) {
    ++g_depth;
    g_redraw = 1;
    return true;
  }
  const sigset_t handled = HandledSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  bool opened = tcgetattr(g_tty, &g_saved) == 0;
  if (opened) {
    g_raw = RawModes(g_saved);
    opened = tcsetattr(g_tty, TCSADRAIN, &g_raw) == 0;
  }
  if (opened) {
    DrainWake();
    InstallHandlers();
    g_open = 1;
    TakeTerminal();
    g_redraw = 1;
    ++g_depth;
  } else {
    tcsetattr(g_tty, TCSADRAIN, &g_saved);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return opened;
}

void CloseScreen() {
  if (--g_depth > 0) {
    g_redraw = 1;  // the screen below is drawn again
    return;
  }
  const sigset_t handled = HandledSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  g_open = 0;
  GiveBackTerminal();
  RestoreHandlers();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Cleared only when set, so that a request a signal makes after the test is kept; one made
// before the clearing is met by the drawing that follows.
bool TakeRedraw() {
  if (!g_redraw) return false;
  g_redraw = 0;
  return true;
}

ScreenSize TerminalSize() {
  winsize size = {};
  if (ioctl(g_tty, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return {24, 80};
  }
  return {size.ws_row, size.ws_col};
}

// ---- Keys ----

namespace {

constexpr int kNoByte = -1;
constexpr int kEndOfInput = -2;
constexpr int kWoken = -3;
// A lone Esc is told from the start of a key's sequence by the wait for its next byte.
constexpr int kEscapeWaitMs = 50;

std::string g_input;  // bytes read and not yet taken

// The next byte of input. Waits without end when timeout_ms is negative; then a signal that
// asks for a redraw answers kWoken. kEndOfInput at the end of input or on a read error.
int ReadByte(int timeout_ms) {
  for (;;) {
    if (!g_input.empty()) {
      const unsigned char byte = static_cast<unsigned char>(g_input[0]);
      g_input.erase(0, 1);
      return byte;
    }
    if (timeout_ms < 0 && g_redraw) return kWoken;
    pollfd fds[2] = {{g_tty, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return kEndOfInput;
    if (ready == 0) return kNoByte;
    if (fds[1].revents != 0) DrainWake();
    if (fds[0].revents == 0) continue;
    char bytes[256];
    const ssize_t got = read(g_tty, bytes, sizeof bytes);
    if (got > 0) {
      g_input.append(bytes, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return kEndOfInput;
    }
  }
}

}  // namespace

void DiscardTypedKeys() {
  tcflush(g_tty, TCIFLUSH);
  g_input.clear();  // read with an earlier screen's last key, typed before this one appeared
}

KeyPress LetterKey(int byte) {
  if (byte >= 'A' && byte <= 'Z') return {Key::kLetter, static_cast<char>(byte - 'A' + 'a')};
  if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
    return {Key::kLetter, static_cast<char>(byte)};
  }
  return {Key::kNone, 0};
}

namespace {

// After ESC: nothing within the wait is Esc itself; ESC and a letter is Alt with the letter;
// ESC [ ... and ESC O x are the sequences of the arrows and of Shift+Tab (ESC [ Z).
KeyPress ReadEscape() {
  const int next = ReadByte(kEscapeWaitMs);
  if (next == kNoByte || next == kEndOfInput) return {Key::kEscape, 0};
  if (next == 0x1b) {
    g_input.insert(0, 1, '\x1b');
    return {Key::kEscape, 0};
  }
  if (next != '[' && next != 'O') return LetterKey(next);
  // Parameters and intermediates up to the final byte, 0x40 to 0x7E.
  int final_byte = kNoByte;
  for (int byte = ReadByte(kEscapeWaitMs); byte >= 0; byte = ReadByte(kEscapeWaitMs)) {
    if (byte >= 0x40 && byte <= 0x7E) {
      final_byte = byte;
      break;
    }
  }
  switch (final_byte) {
    case 'A':
    case 'D':
    case 'Z':
      return {Key::kPrevious, 0};
    case 'B':
    case 'C':
      return {Key::kNext, 0};
    case 'M':
      return {next == 'O' ? Key::kEnter : Key::kNone, 0};  // the keypad's Enter
    default:
      return {Key::kNone, 0};
  }
}

}  // namespace

KeyPress ReadKey() {
  const int byte = ReadByte(-1);
  switch (byte) {
    case kEndOfInput:
      return {Key::kEnd, 0};
    case kWoken:
      return {Key::kRedraw, 0};
    case '\t':
      return {Key::kNext, 0};
    case '\r':
    case '\n':
      return {Key::kEnter, 0};
    case ' ':
      return {Key::kSpace, 0};
    case 0x1b:
      return ReadEscape();
    default:
      return LetterKey(byte);
  }
}

// ---- Text as terminal cells ----

Glyphs ToGlyphs(const std::string& text, std::vector<std::size_t>* starts) {
  Glyphs glyphs;
  std::mbstate_t state = {};
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (starts != nullptr) starts->push_back(i);
      glyphs.push_back({byte < 0x20 || byte == 0x7F ? "?" : std::string(1, text[i]), 1});
      ++i;
      continue;
    }
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    if (length == 0 || length > text.size() - i) {  // also (size_t)-1 and -2
      state = {};
      if (starts != nullptr) starts->push_back(i);
      glyphs.push_back({"?", 1});
      ++i;
      continue;
    }
    const int width = std::iswcntrl(static_cast<wint_t>(wide)) ? -1 : wcwidth(wide);
    if (width == 0 && !glyphs.empty()) {
      glyphs.back().bytes.append(text, i, length);  // a combining mark joins its base
    } else {
      if (starts != nullptr) starts->push_back(i);
      glyphs.push_back(width > 0 ? Glyph{text.substr(i, length), width} : Glyph{"?", 1});
    }
    i += length;
  }
  return glyphs;
}

int WidthOf(const Glyphs& glyphs) {
  int width = 0;
  for (const Glyph& glyph : glyphs) width += glyph.width;
  return width;
}

namespace {

// One line-drawing character in the locale's character set: false when the set has no such
// character (ASCII, Latin-1) or shows it two columns wide, which would break every frame's
// alignment. wchar_t holds the Unicode code point in every glibc locale (__STDC_ISO_10646__).
bool LineGlyph(wchar_t code, Glyph* glyph) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state = {};
  const std::size_t length = std::wcrtomb(bytes, code, &state);
  if (length == static_cast<std::size_t>(-1) || length == 0 || wcwidth(code) != 1) return false;
  *glyph = {std::string(bytes, length), 1};
  return true;
}

FrameGlyphs ChooseFrame() {
  const FrameGlyphs ascii = {{"+", 1}, {"+", 1}, {"+", 1}, {"+", 1}, {"-", 1}, {"|", 1}};
  FrameGlyphs lines = ascii;
  const bool all =
      LineGlyph(L'\u250C', &lines.top_left) && LineGlyph(L'\u2510', &lines.top_right) &&
      LineGlyph(L'\u2514', &lines.bottom_left) && LineGlyph(L'\u2518', &lines.bottom_right) &&
      LineGlyph(L'\u2500', &lines.horizontal) && LineGlyph(L'\u2502', &lines.vertical);
  return all ? lines : ascii;
}

}  // namespace

const FrameGlyphs& FrameCharacters() {
  static const FrameGlyphs frame = ChooseFrame();
  return frame;
}

std::vector<Glyphs> Wrap(const Glyphs& glyphs, int width, bool at_blanks) {
  std::vector<Glyphs> lines(1);
  int used = 0;
  for (const Glyph& glyph : glyphs) {
    if (used + glyph.width > width && !lines.back().empty()) {
      if (at_blanks && glyph.bytes == " ") continue;  // the break takes the blank's place
      Glyphs carried;
      Glyphs& line = lines.back();
      std::size_t blank = line.size();
      while (at_blanks && blank > 0 && line[blank - 1].bytes != " ") --blank;
      if (at_blanks && blank > 0) {
        carried.assign(line.begin() + static_cast<long>(blank), line.end());
        line.resize(blank - 1);
      }
      lines.push_back(carried);
      used = WidthOf(carried);
    }
    lines.back().push_back(glyph);
    used += glyph.width;
  }
  return lines;
}
