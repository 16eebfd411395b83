#include "terminal_frame.h"

#include <algorithm>
#include <string>

namespace {

constexpr char kUnderline[] = "\x1b[4m";
constexpr char kNoUnderline[] = "\x1b[24m";

}  // namespace

void Frame::MoveTo(int row, int column) {
  bytes += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void Frame::Put(int row, int column, const Glyphs& glyphs, int width, const char* attributes,
                int mark, int pad) {
  if (row < 0 || row >= size.rows || column >= size.columns) return;
  width = std::min(width, size.columns - column);
  MoveTo(row, column);
  bytes += attributes;
  int used = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (used + glyphs[i].width > width) break;
    const bool marked = static_cast<int>(i) == mark;
    if (marked) bytes += kUnderline;
    bytes += glyphs[i].bytes;
    if (marked) bytes += kNoUnderline;
    used += glyphs[i].width;
  }
  for (; used < std::min(pad, width); ++used) bytes += ' ';
  bytes += kPlain;
}

void Frame::Box(int top, int left, int inner_height, int inner_width, const std::string& caption) {
  const FrameGlyphs& pieces = FrameCharacters();
  Glyphs border(1, pieces.top_left);
  border.push_back(pieces.horizontal);
  for (const Glyph& glyph : ToGlyphs(" " + caption + " ")) {
    if (WidthOf(border) + glyph.width >= inner_width + 1) break;
    border.push_back(glyph);
  }
  while (WidthOf(border) < inner_width + 1) border.push_back(pieces.horizontal);
  border.push_back(pieces.top_right);
  Put(top, left, border, inner_width + 2);
  const Glyphs side(1, pieces.vertical);
  for (int row = 1; row <= inner_height; ++row) {
    Put(top + row, left, side, 1);
    Put(top + row, left + inner_width + 1, side, 1);
  }
  Glyphs bottom(static_cast<std::size_t>(inner_width + 2), pieces.horizontal);
  bottom.front() = pieces.bottom_left;
  bottom.back() = pieces.bottom_right;
  Put(top + inner_height + 1, left, bottom, inner_width + 2);
}

void Frame::Show() { WriteToTerminal(bytes.data(), bytes.size()); }
