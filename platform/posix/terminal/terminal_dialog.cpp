// The dialogs as text screens on the controlling terminal, for a session with no display,
// drawn and answered through terminal_io.h.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "terminal_dialog.h"
#include "terminal_frame.h"
#include "terminal_io.h"
#include "terminal_message.h"

namespace {

// A text with the letter of its shortcut, if any, marked.
struct MarkedText {
  Glyphs glyphs;
  int mark;  // index of the marked glyph, -1 for none
};

// The text without its "&" marks, with the shortcut's glyph marked; letter is the key that
// answers to it, 0 when it is not a single-cell letter.
MarkedText ParseMnemonic(const std::string& text, char* letter) {
  const MnemonicText read = ReadMnemonic(text);
  const std::string& shown = read.shown;
  const std::size_t mark_at = read.letter_at;
  std::vector<std::size_t> starts;
  MarkedText marked = {ToGlyphs(shown, &starts), -1};
  for (std::size_t g = 0; g < starts.size() && mark_at != std::string::npos; ++g) {
    if (starts[g] == mark_at) marked.mark = static_cast<int>(g);
  }
  *letter = 0;
  if (marked.mark >= 0) {
    const KeyPress key = LetterKey(static_cast<unsigned char>(shown[mark_at]));
    if (key.key == Key::kLetter &&
        marked.glyphs[static_cast<std::size_t>(marked.mark)].width == 1) {
      *letter = key.letter;
    }
  }
  return marked;
}

struct ShownControl {
  DialogControlState* state;
  ControlKind kind;
  bool tab_stop;
  bool is_default;
  char letter;  // the shortcut letter, lower case; 0 for none
};

struct ShownDialog {
  DialogWindow* dialog;
  std::vector<ShownControl> controls;
  int focus;  // index into controls, -1 for none
  bool dirty;
};

// A control's text as drawn, with its shortcut letter marked.
MarkedText ControlText(const ShownControl& control) {
  if (control.kind == ControlKind::kEdit) return {ToGlyphs(control.state->text), -1};
  char letter = 0;
  MarkedText label = ParseMnemonic(control.state->text, &letter);
  if (label.mark < 0 && control.letter != 0) {
    // A check box without "&" answers to a letter of its own text (see AssignLetters).
    for (std::size_t i = 0; i < label.glyphs.size() && label.mark < 0; ++i) {
      const std::string& bytes = label.glyphs[i].bytes;
      if (bytes.size() == 1 &&
          LetterKey(static_cast<unsigned char>(bytes[0])).letter == control.letter) {
        label.mark = static_cast<int>(i);
      }
    }
  }
  std::string before;
  std::string after;
  if (control.kind == ControlKind::kPushButton) {
    before = "[ ";
    after = " ]";
  } else if (control.kind == ControlKind::kCheckBox) {
    before = control.state->check == BST_CHECKED ? "[x] " : "[ ] ";
  }
  MarkedText text = {ToGlyphs(before),
                     label.mark < 0 ? -1 : label.mark + static_cast<int>(before.size())};
  text.glyphs.insert(text.glyphs.end(), label.glyphs.begin(), label.glyphs.end());
  for (const Glyph& glyph : ToGlyphs(after)) text.glyphs.push_back(glyph);
  return text;
}

// Dialog units to cells: a horizontal unit is a quarter of a character's width and a vertical
// unit an eighth of its height. A control goes on the row of its middle.
int ColumnOf(int x) { return x / 4; }
int RowOf(int y, int height) { return (y + height / 2) / 8; }

const char* AttributesOf(const ShownDialog& shown, std::size_t index) {
  if (static_cast<int>(index) == shown.focus) return kReverse;
  return shown.controls[index].is_default ? kBold : "";
}

// The options dialog has no Cancel button: Esc is its only way out that stores nothing, and
// nothing else on the screen would tell. (In the file dialogs Esc is Skip, or goes on.)
constexpr char kOptionsEscapeHint[] = "Esc: close without saving";

const char* HintOf(const ShownDialog& shown) {
  return shown.dialog->dialog_template->id == IDD_OPTIONS ? kOptionsEscapeHint : nullptr;
}

// When the template's box does not fit, the controls one per line, in the order they appear
// in the box: top to bottom, left to right.
void DrawLines(const ShownDialog& shown, Frame* frame) {
  const DialogTemplate& dialog_template = *shown.dialog->dialog_template;
  frame->Put(0, 0, ToGlyphs(dialog_template.caption), frame->size.columns, kBold);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < shown.controls.size(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const DialogControlTemplate& first = *shown.controls[a].state->control;
    const DialogControlTemplate& second = *shown.controls[b].state->control;
    return first.y != second.y ? first.y < second.y : first.x < second.x;
  });
  int row = 1;
  for (std::size_t index : order) {
    const MarkedText text = ControlText(shown.controls[index]);
    const bool is_edit = shown.controls[index].kind == ControlKind::kEdit;
    const std::vector<Glyphs> lines = Wrap(text.glyphs, frame->size.columns, !is_edit);
    for (std::size_t line = 0; line < lines.size(); ++line) {
      frame->Put(row++, 0, lines[line], frame->size.columns, AttributesOf(shown, index),
                 line == 0 ? text.mark : -1);
    }
  }
  if (const char* hint = HintOf(shown)) {
    for (const Glyphs& line : Wrap(ToGlyphs(hint), frame->size.columns, true)) {
      frame->Put(row++, 0, line, frame->size.columns);
    }
  }
}

// A control where the box puts it: its first row and column inside the box (before the rows
// that longer texts above it add), its text's rows and the shortcut letter's glyph.
struct Placed {
  int row, column, field_width;
  std::vector<Glyphs> lines;
  int mark;
};

// Push buttons that share a row are spread over it evenly: the same gap between each two, and
// the blank rest of the row shared equally on both sides, however wide a long path made the
// box. The template's own places leave uneven gaps once its units are rounded to cells.
constexpr int kButtonGap = 3;

void SpaceButtons(const ShownDialog& shown, int inner_width, std::vector<Placed>* placed) {
  std::vector<int> rows;
  for (std::size_t i = 0; i < placed->size(); ++i) {
    const int row = (*placed)[i].row;
    if (shown.controls[i].kind == ControlKind::kPushButton &&
        std::find(rows.begin(), rows.end(), row) == rows.end()) {
      rows.push_back(row);
    }
  }
  for (const int row : rows) {
    std::vector<std::size_t> buttons;
    for (std::size_t i = 0; i < placed->size(); ++i) {
      if (shown.controls[i].kind == ControlKind::kPushButton && (*placed)[i].row == row) {
        buttons.push_back(i);
      }
    }
    // Left to right as the template has them.
    std::stable_sort(buttons.begin(), buttons.end(), [&](std::size_t a, std::size_t b) {
      return shown.controls[a].state->control->x < shown.controls[b].state->control->x;
    });
    int total = 0;
    for (const std::size_t i : buttons) total += WidthOf((*placed)[i].lines.front());
    const int count = static_cast<int>(buttons.size());
    int gap = kButtonGap;
    if (count > 1 && total + gap * (count - 1) > inner_width) {
      gap = std::max(1, (inner_width - total) / (count - 1));
    }
    int column = std::max(0, (inner_width - total - gap * (count - 1)) / 2);
    for (const std::size_t i : buttons) {
      (*placed)[i].column = column;
      column += WidthOf((*placed)[i].lines.front()) + gap;
    }
  }
}

// The box widens, as far as the screen allows, for a read-only text longer than its field.
int InnerWidth(const ShownDialog& shown, int box_width, int columns) {
  int inner_width = box_width;
  for (const ShownControl& control : shown.controls) {
    if (control.kind != ControlKind::kEdit) continue;
    const int needed =
        ColumnOf(control.state->control->x) + WidthOf(ToGlyphs(control.state->text)) + 1;
    inner_width = std::max(inner_width, needed);
  }
  return std::min(inner_width, columns - 2);
}

// Each control where its template puts it; a read-only text that does not fit in the box goes
// on over more rows.
std::vector<Placed> PlaceControls(const ShownDialog& shown, int inner_width) {
  std::vector<Placed> placed;
  for (const ShownControl& control : shown.controls) {
    const DialogControlTemplate& box = *control.state->control;
    const int column = ColumnOf(box.x);
    const MarkedText text = ControlText(control);
    Placed place = {
        RowOf(box.y, box.cy), column, std::max(1, ColumnOf(box.cx)), {text.glyphs}, text.mark};
    if (control.kind == ControlKind::kEdit) {
      const int room = std::max(place.field_width, inner_width - column - 1);
      place.lines = Wrap(text.glyphs, std::max(1, room), false);
      if (WidthOf(text.glyphs) > place.field_width) place.field_width = room;
    }
    placed.push_back(place);
  }
  return placed;
}

// How far each control moves down for the extra rows of the controls above it; *extra_rows
// gets the extra rows of all of them.
std::vector<int> RowShifts(const std::vector<Placed>& placed, int* extra_rows) {
  std::vector<int> shifts(placed.size(), 0);
  *extra_rows = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const int extra = static_cast<int>(placed[i].lines.size()) - 1;
    *extra_rows += extra;
    for (std::size_t j = 0; j < placed.size(); ++j) {
      if (placed[j].row > placed[i].row) shifts[j] += extra;
    }
  }
  return shifts;
}

void DrawDialog(const ShownDialog& shown) {
  Frame frame;
  frame.size = TerminalSize();
  const DialogTemplate& dialog_template = *shown.dialog->dialog_template;
  const int box_width = std::max(1, ColumnOf(dialog_template.cx));
  const int box_height = std::max(1, dialog_template.cy / 8);
  const int inner_width = InnerWidth(shown, box_width, frame.size.columns);
  std::vector<Placed> placed = PlaceControls(shown, inner_width);
  int extra_rows = 0;
  const std::vector<int> shifts = RowShifts(placed, &extra_rows);
  SpaceButtons(shown, inner_width, &placed);
  int inner_height = box_height + extra_rows;
  // The hint goes on a row of its own under every control, a blank row between.
  const char* hint = HintOf(shown);
  int hint_row = 0;
  int hint_column = inner_width;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const int last = placed[i].row + shifts[i] + static_cast<int>(placed[i].lines.size()) - 1;
    hint_row = std::max(hint_row, last + 2);
    hint_column = std::min(hint_column, placed[i].column);
  }
  if (hint != nullptr) inner_height = std::max(inner_height, hint_row + 1);
  if (box_width + 2 > frame.size.columns || inner_height + 2 > frame.size.rows) {
    DrawLines(shown, &frame);
    frame.Show();
    return;
  }

  const int top = (frame.size.rows - inner_height - 2) / 2;
  const int left = (frame.size.columns - inner_width - 2) / 2;
  frame.Box(top, left, inner_height, inner_width, dialog_template.caption);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& place = placed[i];
    const bool is_edit = shown.controls[i].kind == ControlKind::kEdit;
    const int room = inner_width - place.column;
    for (std::size_t line = 0; line < place.lines.size(); ++line) {
      frame.Put(top + 1 + place.row + shifts[i] + static_cast<int>(line), left + 1 + place.column,
                place.lines[line], room, AttributesOf(shown, i), line == 0 ? place.mark : -1,
                is_edit ? place.field_width : 0);
    }
  }
  if (hint != nullptr) {
    frame.Put(top + 1 + hint_row, left + 1 + hint_column, ToGlyphs(hint),
              inner_width - hint_column);
  }
  frame.Show();
}

void MoveFocus(ShownDialog* shown, int step) {
  const int count = static_cast<int>(shown->controls.size());
  int at = shown->focus >= 0 ? shown->focus : (step > 0 ? count - 1 : 0);
  for (int tries = 0; tries < count; ++tries) {
    at = (at + step + count) % count;
    if (shown->controls[static_cast<std::size_t>(at)].tab_stop) {
      shown->focus = at;
      return;
    }
  }
}

// What a control does when pressed: a push button sends its command, a check box toggles.
void Press(ShownDialog* shown, std::size_t index) {
  const ShownControl& control = shown->controls[index];
  if (control.kind == ControlKind::kPushButton) {
    SendDialogCommand(shown->dialog, control.state->control->id);
  } else if (control.kind == ControlKind::kCheckBox) {
    ToggleDialogCheck(shown->dialog, control.state->control->id);
  }
}

void HandleKey(ShownDialog* shown, KeyPress key) {
  DialogWindow* dialog = shown->dialog;
  switch (key.key) {
    case Key::kNext:
    case Key::kPrevious:
      MoveFocus(shown, key.key == Key::kNext ? 1 : -1);
      break;
    case Key::kEnter:
      SendDialogCommand(dialog, EnterCommand(*dialog, shown->focus));
      break;
    case Key::kSpace:
      if (shown->focus >= 0) Press(shown, static_cast<std::size_t>(shown->focus));
      break;
    case Key::kEscape:
      SendDialogCommand(dialog, IDCANCEL);
      break;
    case Key::kLetter:
      for (std::size_t i = 0; i < shown->controls.size(); ++i) {
        if (shown->controls[i].letter != key.letter) continue;
        if (shown->controls[i].tab_stop) shown->focus = static_cast<int>(i);
        Press(shown, i);
        break;
      }
      break;
    case Key::kEnd:
      // The terminal is gone: nobody can answer, so the dialog ends as if cancelled.
      SendDialogCommand(dialog, IDCANCEL);
      if (!dialog->ended) EndDialog(&dialog->handle, IDCANCEL);
      break;
    case Key::kRedraw:
    case Key::kNone:
      break;
  }
  shown->dirty = true;
}

// The shortcut letters: the one after "&"; a push button or check box without one takes the
// first letter of its text that no other control has taken, so that every box of the options
// dialog answers to a letter ("R", "S", "I").
void AssignLetters(ShownDialog* shown) {
  std::string taken;
  for (ShownControl& control : shown->controls) {
    ParseMnemonic(control.state->control->text, &control.letter);
    if (control.kind == ControlKind::kEdit) control.letter = 0;
    if (control.letter != 0) taken += control.letter;
  }
  for (ShownControl& control : shown->controls) {
    if (control.letter != 0 || control.kind == ControlKind::kEdit ||
        control.kind == ControlKind::kLabel) {
      continue;
    }
    for (const char* c = control.state->control->text; *c != '\0'; ++c) {
      const KeyPress key = LetterKey(static_cast<unsigned char>(*c));
      if (key.key == Key::kLetter && key.letter >= 'a' &&
          taken.find(key.letter) == std::string::npos) {
        control.letter = key.letter;
        taken += key.letter;
        break;
      }
    }
  }
}

INT_PTR TerminalRunDialog(DialogWindow* dialog) {
  ShownDialog shown = {dialog, {}, -1, true};
  for (DialogControlState& state : dialog->controls) {
    const ControlKind kind = KindOfControl(*state.control);
    shown.controls.push_back({&state, kind, (state.control->style & kStyleTabStop) != 0,
                              kind == ControlKind::kPushButton && IsDefaultButton(*state.control),
                              0});
  }
  AssignLetters(&shown);
  if (!OpenScreen()) return -1;
  dialog->backend_data = &shown;
  SendDialogInit(dialog);
  // Whatever the procedure answered, nothing else can have taken the focus: the first tab stop.
  MoveFocus(&shown, 1);
  // Keys typed before the dialog could be seen, while an earlier command or the previous file
  // was still being handled, would answer a question its user never read; a window not yet
  // shown receives no keys either. They are thrown away just before the first drawing, not
  // after it, so that a key typed once the dialog is on the screen is never lost.
  if (!dialog->ended) DiscardTypedKeys();
  while (!dialog->ended) {
    const bool redraw_asked = TakeRedraw();
    if (shown.dirty || redraw_asked) {
      shown.dirty = false;
      DrawDialog(shown);
    }
    HandleKey(&shown, ReadKey());
  }
  dialog->backend_data = nullptr;
  CloseScreen();
  return dialog->result;
}

void TerminalControlChanged(DialogWindow* dialog, DialogControlState*) {
  static_cast<ShownDialog*>(dialog->backend_data)->dirty = true;
}

const DialogBackend kTerminalBackend = {TerminalRunDialog, TerminalControlChanged,
                                        TerminalMessageBox};

}  // namespace

const DialogBackend* TerminalDialogBackend() {
  return OpenTerminal() ? &kTerminalBackend : nullptr;
}
