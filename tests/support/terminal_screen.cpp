/*
 * Keeps a grid of character cells up to date from the bytes a program writes to its terminal, so
 * that tests can ask what is on screen. Feed queues bytes and has Take consume them one character
 * or escape sequence at a time; Take writes characters at the cursor and hands bracket sequences
 * to Sequence, which moves the cursor, clears cells or switches modes. The queries read only the
 * grid and the two mode flags, so an unfinished sequence does not show in them.
 */
#include "tests/support/terminal_screen.h"

#include <algorithm>

namespace {

// Starts with one zero, so the result is never empty and an omitted number reads as 0: "" gives
// {0}, ";5" gives {0, 5}. Other characters are skipped, which turns "?25" into {25}.
std::vector<int> Numbers(const std::string& parameters) {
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

}  // namespace

VirtualScreen::VirtualScreen(int rows, int columns) { Resize(rows, columns); }

void VirtualScreen::Resize(int rows, int columns) {
  cells_.resize(static_cast<std::size_t>(rows));
  for (std::vector<Cell>& row : cells_) row.resize(static_cast<std::size_t>(columns));
}

void VirtualScreen::Clear() {
  for (std::vector<Cell>& row : cells_) std::fill(row.begin(), row.end(), Cell());
}

void VirtualScreen::Feed(const std::string& bytes) {
  pending_ += bytes;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const std::size_t used = Take(i);
    if (used == 0) break;  // an incomplete sequence: wait for the rest
    i += used;
  }
  // Only consumed bytes go; the start of a split sequence stays in front of the next Feed's bytes.
  pending_.erase(0, i);
}

std::string VirtualScreen::Row(int row) const {
  std::string text;
  for (const Cell& cell : cells_[static_cast<std::size_t>(row)]) text += cell.text;
  return text;
}

const std::string& VirtualScreen::At(int row, int column) const {
  return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)].text;
}

VirtualScreen::Position VirtualScreen::Locate(const std::string& text) const {
  for (int row = 0; row < rows(); ++row) {
    std::string line;
    for (int column = 0; column < columns(); ++column) {
      // The text may start at this cell: compare from here.
      line.clear();
      // Cells hold one to four bytes, so the loop counts bytes, not columns, until there are
      // enough to compare.
      for (int c = column; c < columns() && line.size() < text.size(); ++c) line += At(row, c);
      if (line.compare(0, text.size(), text) == 0) return {row, column};
    }
  }
  return {-1, -1};
}

bool VirtualScreen::Find(const std::string& text, bool focused) const {
  for (int row = 0; row < rows(); ++row) {
    for (int column = 0; column < columns(); ++column) {
      std::string line;
      bool reversed = true;
      int c = column;
      for (; c < columns() && line.size() < text.size(); ++c) {
        line += At(row, c);
        reversed =
            reversed && cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)].reverse;
      }
      // A match that is not reversed does not end the search, since the same text may be focused
      // further on.
      if (line.compare(0, text.size(), text) == 0 && (!focused || reversed)) return true;
    }
  }
  return false;
}

std::string VirtualScreen::Text() const {
  std::string text = "---- screen ----\n";
  for (int row = 0; row < rows(); ++row) {
    std::string line = Row(row);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

// Takes one character or sequence at i; answers the bytes used, 0 when it is incomplete.
std::size_t VirtualScreen::Take(std::size_t i) {
  const unsigned char byte = static_cast<unsigned char>(pending_[i]);
  if (byte == 0x1B) {
    if (i + 1 >= pending_.size()) return 0;
    if (pending_[i + 1] != '[') return 2;
    for (std::size_t end = i + 2; end < pending_.size(); ++end) {
      const unsigned char c = static_cast<unsigned char>(pending_[end]);
      // The first byte in this range ends the sequence: "\x1B[2;5H" passes 'H' with "2;5" and uses
      // 6 bytes.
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
  // The lead byte tells the UTF-8 length: 0xE2 means 3 bytes.
  const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  if (i + length > pending_.size()) return 0;
  if (row_ >= 0 && row_ < rows() && column_ >= 0 && column_ < columns()) {
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = {
        pending_.substr(i, length), reverse_};
  }
  // The column advances even when the character fell outside the grid; nothing wraps or scrolls.
  ++column_;
  return length;
}

void VirtualScreen::Sequence(char final_byte, const std::string& parameters) {
  const std::vector<int> numbers = Numbers(parameters);
  const bool private_mode = !parameters.empty() && parameters[0] == '?';
  switch (final_byte) {
    case 'H':
      // Positions arrive counted from 1, and 0 or none means 1: "2;5" sets row 1, column 4.
      row_ = std::max(numbers[0], 1) - 1;
      column_ = numbers.size() > 1 ? std::max(numbers[1], 1) - 1 : 0;
      break;
    case 'J':
      if (numbers[0] == 2) Clear();
      break;
    case 'm':
      // Applied in order, so "0;7" ends reversed, and an empty list counts as 0 and resets.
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
