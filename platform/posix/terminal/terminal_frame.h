#pragma once
// A screen of the terminal dialogs and the error box, built up as one write: text put at rows
// and columns in the attributes given, frames with a caption, then shown at once.

#include <string>

#include "terminal_io.h"

constexpr char kPlain[] = "\x1b[0m";
constexpr char kReverse[] = "\x1b[7m";
constexpr char kBold[] = "\x1b[1m";

struct Frame {
  std::string bytes = "\x1b[0m\x1b[H\x1b[2J";
  ScreenSize size;

  /// Puts glyphs from row, column on, no wider than width columns (nor than the screen), in the
  /// attributes given, the glyph at mark underlined, padded with blanks to pad columns.
  void Put(int row, int column, const Glyphs& glyphs, int width, const char* attributes = "",
           int mark = -1, int pad = 0);
  /// A frame around inner_height rows of inner_width columns, the caption in its top row.
  void Box(int top, int left, int inner_height, int inner_width, const std::string& caption);
  /// Writes the screen to the terminal.
  void Show();

 private:
  void MoveTo(int row, int column);
};
