// The error box as a text screen on the controlling terminal: the message, the path it names
// wrapped to the screen, and OK.

#include "terminal_message.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_manager.h"
#include "terminal_frame.h"
#include "terminal_io.h"

namespace {

// The label before the path in every error text: "...\nFile Path:<path>\n".
constexpr char kPathLabel[] = "File Path:";

void DrawMessage(const std::string& text, const std::string& caption) {
  Frame frame;
  frame.size = TerminalSize();
  const Glyphs button = ToGlyphs("[ OK ]");
  // The message's lines wrap at blanks; the path it names, from its label to the text's final
  // line break, is one paragraph of its own that wraps anywhere, so that the label never stands
  // on a row apart from the path, a blank or a line break in the path breaks nothing, and every
  // row of the path is filled.
  // The first label that starts a line: a path may hold the label's text too.
  std::size_t path_at = text.find(kPathLabel);
  while (path_at != std::string::npos && path_at != 0 && text[path_at - 1] != '\n') {
    path_at = text.find(kPathLabel, path_at + 1);
  }
  const std::string message = text.substr(0, path_at);
  struct Paragraph {
    Glyphs glyphs;
    bool is_path;
  };
  std::vector<Paragraph> paragraphs;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    paragraphs.push_back({ToGlyphs(message.substr(start, end - start)), false});
    start = end + 1;
  }
  if (path_at != std::string::npos) {
    std::string path = text.substr(path_at);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    paragraphs.push_back({ToGlyphs(path), true});
  }
  int inner_width = std::max(WidthOf(ToGlyphs(caption)) + 4, WidthOf(button) + 4);
  for (const Paragraph& paragraph : paragraphs)
    inner_width = std::max(inner_width, WidthOf(paragraph.glyphs) + 4);
  inner_width = std::max(1, std::min(inner_width, frame.size.columns - 2));
  std::vector<Glyphs> lines;
  for (const Paragraph& paragraph : paragraphs) {
    for (const Glyphs& line :
         Wrap(paragraph.glyphs, std::max(1, inner_width - 4), !paragraph.is_path))
      lines.push_back(line);
  }
  const int inner_height = static_cast<int>(lines.size()) + 4;
  const int top = std::max(0, (frame.size.rows - inner_height - 2) / 2);
  const int left = std::max(0, (frame.size.columns - inner_width - 2) / 2);
  frame.Box(top, left, inner_height, inner_width, caption);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    frame.Put(top + 2 + static_cast<int>(i), left + 3, lines[i], inner_width - 4);
  }
  frame.Put(top + inner_height - 1, left + 1 + (inner_width - WidthOf(button)) / 2, button,
            WidthOf(button), kReverse, 2);
  frame.Show();
}

}  // namespace

void TerminalMessageBox(const char* text, const char* caption, UINT type) {
  if (!OpenScreen()) {
    NoDisplayBackend().message_box(text, caption, type);  // the terminal cannot be used
    return;
  }
  DiscardTypedKeys();  // as for a dialog: only a key typed once the box is seen dismisses it
  for (bool done = false; !done;) {
    if (TakeRedraw()) DrawMessage(text, caption);
    const KeyPress key = ReadKey();
    done = key.key == Key::kEnter || key.key == Key::kSpace || key.key == Key::kEscape ||
           key.key == Key::kEnd || (key.key == Key::kLetter && key.letter == 'o');
  }
  CloseScreen();
}
