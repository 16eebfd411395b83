#pragma once
// What the terminal's screens and its key reader share: the terminal itself, the pipe that wakes
// the key loop, and the request for a redraw. Defined in terminal_modes.cpp.

#include <signal.h>

namespace posix {

/// The controlling terminal, /dev/tty; -1 until OpenTerminal succeeds.
extern int g_tty;
/// Written by the signal handlers to wake the key loop.
extern int g_wake[2];
/// Set when the screen must be drawn again; taken by TakeRedraw.
extern volatile sig_atomic_t g_redraw;

/// Reads away every byte written to the wake pipe.
void DrainWake();

}  // namespace posix
