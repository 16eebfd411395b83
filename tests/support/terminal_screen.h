#pragma once
// What a terminal shows, from the sequences a program writes to it: cursor positions, erasing,
// reverse video, the alternate screen and the cursor's visibility. A cell holds one character
// of one column, in UTF-8.

#include <string>
#include <vector>

class VirtualScreen {
 public:
  VirtualScreen(int rows, int columns);

  /// A new size, as a terminal takes it: the cells that still fit keep what they show, new ones
  /// are blank. Only the program's next drawing can tell what belongs on them now.
  void Resize(int rows, int columns);
  /// Takes the bytes written to the terminal; an incomplete sequence waits for the rest.
  void Feed(const std::string& bytes);

  int rows() const { return static_cast<int>(cells_.size()); }
  int columns() const { return cells_.empty() ? 0 : static_cast<int>(cells_[0].size()); }
  /// The row's characters, one a cell, blanks included.
  std::string Row(int row) const;
  /// The character of one cell, " " when blank.
  const std::string& At(int row, int column) const;

  struct Position {
    int row;
    int column;  // in cells
  };
  /// Where the text first appears on one row, top to bottom; row -1 when it does not.
  Position Locate(const std::string& text) const;
  bool Shows(const std::string& text) const { return Find(text, false); }
  /// The text on one row with every one of its cells in reverse video: the focused control.
  bool ShowsFocused(const std::string& text) const { return Find(text, true); }
  bool alternate() const { return alternate_; }
  bool cursor_visible() const { return cursor_visible_; }

  /// Every row with its trailing blanks cut, under a heading line: for failure messages and
  /// screenshots.
  std::string Text() const;

 private:
  struct Cell {
    std::string text = " ";
    bool reverse = false;
  };

  bool Find(const std::string& text, bool focused) const;
  std::size_t Take(std::size_t i);
  void Sequence(char final_byte, const std::string& parameters);
  void Clear();

  std::vector<std::vector<Cell>> cells_;
  int row_ = 0;
  int column_ = 0;
  bool reverse_ = false;
  bool alternate_ = false;
  bool cursor_visible_ = true;
  std::string pending_;
};
