// The controlling terminal behind the text dialogs. Everything is drawn on /dev/tty, so standard
// output and standard error stay as the caller left them. While a screen is shown the terminal
// is in raw mode (signal keys still work) and on its alternate screen; both are put back on
// every way out, a signal included.

#include "terminal_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "terminal_state.h"

// ---- The terminal, its modes and the signals that must not leave it changed ----

namespace posix {

int g_tty = -1;
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_redraw = 0;

void DrainWake() {
  char bytes[64];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace posix

using posix::DrainWake;
using posix::g_redraw;
using posix::g_tty;
using posix::g_wake;

namespace {

termios g_saved;  // the modes found when the screen opened, put back when it closes
termios g_raw;
volatile sig_atomic_t g_open = 0;  // a screen is open: the modes should be ours
volatile sig_atomic_t g_ours = 0;  // our modes and the alternate screen are in force now
int g_depth = 0;                   // an error box can open while a dialog is shown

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
