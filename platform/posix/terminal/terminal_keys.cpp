// The keys of the text dialogs, read from the controlling terminal in raw mode: the bytes of a
// key's sequence taken one by one, with a short wait to tell a lone Esc from the start of one.

#include "terminal_io.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "terminal_state.h"

using posix::DrainWake;
using posix::g_redraw;
using posix::g_tty;
using posix::g_wake;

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
