#pragma once
// The controlling terminal as the text dialogs use it: screens drawn on /dev/tty in raw mode and
// on the alternate screen, put back on every way out, a signal included; the keys read from it;
// and text measured in the cells the terminal shows it in.

#include <cstddef>
#include <string>
#include <vector>

// ---- The terminal, its modes and the signals that must not leave it changed ----

/// Opens /dev/tty and the pipe that wakes the key loop, the first time it succeeds. False when
/// the process has no controlling terminal or its modes cannot be read; a later call tries again.
bool OpenTerminal();

/// Opens a screen: the first one saves the modes and takes the terminal; one opened above it
/// (an error box over a dialog) only draws over it. False when the terminal cannot be used.
bool OpenScreen();
/// Closes the screen last opened. The last one puts back the modes, the main screen, the cursor
/// and the signal handlers found when the first opened; one above another asks for a redraw.
void CloseScreen();
/// True, once, when the screen must be drawn again: a screen opened or closed above it, the
/// terminal was resized, or the process went on after a stop.
bool TakeRedraw();

struct ScreenSize {
  int rows;
  int columns;
};

/// The terminal's size; 24 rows by 80 columns when it does not tell.
ScreenSize TerminalSize();
/// Writes all the bytes to the terminal; gives up quietly when a write fails. Safe in a signal
/// handler.
void WriteToTerminal(const char* data, std::size_t size);

// ---- Keys ----

enum class Key { kNone, kEnd, kRedraw, kNext, kPrevious, kEnter, kSpace, kEscape, kLetter };

struct KeyPress {
  Key key;
  char letter;  // lower case, for kLetter
};

/// Waits for the next key: Tab, Shift+Tab and the arrows move (kNext, kPrevious), Enter, Space,
/// Esc, a letter or digit (Alt with it counts the same). kRedraw when a signal asks for the
/// screen to be drawn again, kEnd at the end of input or on a read error, kNone for any other
/// key.
KeyPress ReadKey();
/// The key of one byte: kLetter with the letter in lower case for a letter or digit, else kNone.
KeyPress LetterKey(int byte);
/// Throws away every key typed and not yet taken, in the terminal's queue and read ahead from
/// it. A screen calls it just before it is first drawn, so that nothing typed before it could
/// be seen answers it.
void DiscardTypedKeys();

// ---- Text as terminal cells ----

/// One character as the terminal shows it: its bytes in the locale's character set and the
/// columns it takes. Control characters and bytes that are no character of the set show as '?',
/// so that no text can move the cursor or change the terminal's state.
struct Glyph {
  std::string bytes;
  int width;
};
typedef std::vector<Glyph> Glyphs;

/// The glyphs of a text in the locale's character set; a combining mark joins the glyph before
/// it. With starts, the byte offset where each glyph begins is added there.
Glyphs ToGlyphs(const std::string& text, std::vector<std::size_t>* starts = nullptr);
/// The columns the glyphs take.
int WidthOf(const Glyphs& glyphs);
/// The characters a frame is drawn with.
struct FrameGlyphs {
  Glyph top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
/// The line-drawing characters (U+250C, U+2510, U+2514, U+2518, U+2500, U+2502) when the
/// locale's character set has every one of them and shows each in one column, as UTF-8 does;
/// otherwise '+', '-' and '|'. Chosen at the first call, from the locale then in force.
const FrameGlyphs& FrameCharacters();
/// Lines of at most width columns. With at_blanks, a line breaks after its last blank when it
/// has one; otherwise (a path) anywhere. A glyph wider than width has a line of its own.
std::vector<Glyphs> Wrap(const Glyphs& glyphs, int width, bool at_blanks);
