#include "template_window.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtk_windows.h"
#include "resources/resource.h"

namespace {

// Dialog units are fractions of the dialog font's base units: a horizontal unit is a quarter
// of the average width of the Latin letters, a vertical unit an eighth of the font's height.
// The average width is that of "A".."Z" "a".."z" over 52, rounded as the system rounds it.
struct BaseUnits {
  int x;
  int y;
};

BaseUnits FontBaseUnits() {
  static BaseUnits units = {0, 0};
  if (units.x == 0) {
    GtkWidget* probe = gtk->gtk_label_new("");
    (gtk->g_object_ref_sink)(probe);
    PangoLayout* layout = gtk->gtk_widget_create_pango_layout(
        probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0, height = 0;
    gtk->pango_layout_get_pixel_size(layout, &width, &height);
    gtk->g_object_unref(layout);
    gtk->g_object_unref(probe);
    units.x = width > 0 ? (width / 26 + 1) / 2 : 6;
    units.y = height > 0 ? height : 13;
  }
  return units;
}

// Rounds as MulDiv does: the nearest whole pixel.
int HorizontalPixels(int units, BaseUnits base) { return (units * base.x + 2) / 4; }
int VerticalPixels(int units, BaseUnits base) { return (units * base.y + 4) / 8; }

// GTK marks the shortcut by a "_" before it (shown to Alt) and writes a plain "_" as "__".
std::string ToMnemonic(const std::string& text) {
  const MnemonicText read = ReadMnemonic(text);
  std::string result;
  for (std::size_t i = 0; i < read.shown.size(); ++i) {
    if (i == read.letter_at) result += '_';
    result += read.shown[i];
    if (read.shown[i] == '_') result += '_';
  }
  return result;
}

void Command(ShownDialog* shown, int id) {
  if (shown->dialog != nullptr && !shown->dialog->ended) SendDialogCommand(shown->dialog, id);
}

void OnClicked(GtkButton* button, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  if (shown->updating) return;
  for (ShownControl& control : shown->controls) {
    if (control.widget == GTK_WIDGET(button)) Command(shown, control.control->id);
  }
}

// An automatic check box has already changed its state when GTK reports the toggle; the
// procedure hears of the click afterwards, as from the system's own box.
void OnToggled(GtkToggleButton* button, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  if (shown->updating) return;
  for (ShownControl& control : shown->controls) {
    if (control.widget != GTK_WIDGET(button)) continue;
    if (control.state != nullptr) {
      control.state->check =
          gtk->gtk_toggle_button_get_active(button) ? BST_CHECKED : BST_UNCHECKED;
    }
    Command(shown, control.control->id);
  }
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Command(static_cast<ShownDialog*>(data), IDCANCEL);
  return TRUE;  // the procedure decides whether the dialog ends
}

// The index of the control that has the focus, or -1.
int FocusedControl(const ShownDialog& shown) {
  GtkWidget* focus = gtk->gtk_window_get_focus(GTK_WINDOW(shown.window));
  for (std::size_t i = 0; i < shown.controls.size(); ++i) {
    if (shown.controls[i].widget == focus) return static_cast<int>(i);
  }
  return -1;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  const guint modifiers = event->state & gtk->gtk_accelerator_get_default_mod_mask();
  if (modifiers != 0) return FALSE;  // Alt+letter goes on to the mnemonics
  switch (event->keyval) {
    case GDK_KEY_Escape:
      Command(shown, IDCANCEL);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (shown->dialog != nullptr)
        Command(shown, EnterCommand(*shown->dialog, FocusedControl(*shown)));
      return TRUE;
    default:
      return FALSE;
  }
}

void ShowState(ShownDialog* shown, ShownControl* control) {
  if (control->state == nullptr) return;
  ShowText(shown, control, ToUtf8(control->state->text.c_str()));
  if (control->kind == ControlKind::kCheckBox) {
    shown->updating = true;
    gtk->gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->widget),
                                      control->state->check == BST_CHECKED);
    shown->updating = false;
  }
}

GtkWidget* MakeControl(const DialogControlTemplate& control, ControlKind kind) {
  const std::string text = ToMnemonic(ToUtf8(control.text));
  switch (kind) {
    case ControlKind::kPushButton:
      return gtk->gtk_button_new_with_mnemonic(text.c_str());
    case ControlKind::kCheckBox:
      return gtk->gtk_check_button_new_with_mnemonic(text.c_str());
    case ControlKind::kEdit: {
      // Read-only: the text can be selected and copied, not changed. A small width_chars lets
      // the entry take the template's width instead of GTK's 150-pixel minimum.
      GtkWidget* entry = gtk->gtk_entry_new();
      gtk->gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
      gtk->gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
      gtk->gtk_entry_set_has_frame(GTK_ENTRY(entry), (control.style & kStyleBorder) != 0);
      gtk->gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk->gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
      Connect(entry, "copy-clipboard", G_CALLBACK(OnCopied), nullptr, G_CONNECT_AFTER);
      return entry;
    }
    case ControlKind::kLabel: {
      GtkWidget* label = gtk->gtk_label_new_with_mnemonic(text.c_str());
      gtk->gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      gtk->gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
      gtk->gtk_label_set_line_wrap(GTK_LABEL(label), FALSE);
      gtk->gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
      return label;
    }
  }
  return nullptr;
}

// The static text that names a field: the nearest one above it that shares some of its width,
// as a reader of the dialog would take it ("File path:" over the path). Null when none is.
const ShownControl* LabelAbove(const ShownDialog& shown, const DialogControlTemplate& field) {
  const ShownControl* best = nullptr;
  for (const ShownControl& candidate : shown.controls) {
    if (candidate.kind != ControlKind::kLabel) continue;
    const DialogControlTemplate& label = *candidate.control;
    const bool above = label.y + label.cy <= field.y;
    const bool shares_width = label.x < field.x + field.cx && field.x < label.x + label.cx;
    if (!above || !shares_width) continue;
    if (best == nullptr || label.y > best->control->y) best = &candidate;
  }
  return best;
}

}  // namespace

// Shows a text (UTF-8) in a control. A field's whole text is also its tooltip: a long path
// scrolls out of its field, and the tooltip shows it at once.
void ShowText(ShownDialog* shown, ShownControl* control, const std::string& text) {
  shown->updating = true;
  switch (control->kind) {
    case ControlKind::kPushButton:
    case ControlKind::kCheckBox:
      gtk->gtk_button_set_label(GTK_BUTTON(control->widget), ToMnemonic(text).c_str());
      break;
    case ControlKind::kEdit:
      gtk->gtk_entry_set_text(GTK_ENTRY(control->widget), text.c_str());
      gtk->gtk_editable_set_position(GTK_EDITABLE(control->widget), 0);
      gtk->gtk_widget_set_tooltip_text(control->widget, text.empty() ? nullptr : text.c_str());
      break;
    case ControlKind::kLabel:
      gtk->gtk_label_set_text_with_mnemonic(GTK_LABEL(control->widget), ToMnemonic(text).c_str());
      break;
  }
  shown->updating = false;
}

// Builds the window of a template, not yet shown. With a dialog, the controls show its state
// and answer to the user; without one (measuring), they show the template's texts.
void BuildWindow(ShownDialog* shown, const DialogTemplate& dialog_template) {
  const BaseUnits base = FontBaseUnits();
  GtkWidget* window = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk->gtk_window_set_title(GTK_WINDOW(window), ToUtf8(dialog_template.caption).c_str());
  // DIALOG, not UTILITY: a small window manager centres the one and puts the other at 0,0.
  gtk->gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk->gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk->gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if ((dialog_template.style & kDialogCenter) != 0) {
    gtk->gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  gtk->gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window),
                                        (dialog_template.ex_style & kExAppWindow) == 0);
  gtk->gtk_style_context_add_class(gtk->gtk_widget_get_style_context(window), kDialogClass);

  GtkWidget* fixed = gtk->gtk_fixed_new();
  gtk->gtk_widget_set_size_request(fixed, HorizontalPixels(dialog_template.cx, base),
                                   VerticalPixels(dialog_template.cy, base));
  gtk->gtk_container_add(GTK_CONTAINER(window), fixed);
  shown->window = window;
  shown->fixed = fixed;
  shown->updating = false;

  GList* focus_chain = nullptr;
  for (int i = 0; i < dialog_template.control_count; ++i) {
    const DialogControlTemplate& control = dialog_template.controls[i];
    const ControlKind kind = KindOfControl(control);
    GtkWidget* widget = MakeControl(control, kind);
    gtk->gtk_widget_set_size_request(widget, HorizontalPixels(control.cx, base),
                                     VerticalPixels(control.cy, base));
    gtk->gtk_fixed_put(GTK_FIXED(fixed), widget, HorizontalPixels(control.x, base),
                       VerticalPixels(control.y, base));
    const bool tab_stop = (control.style & kStyleTabStop) != 0;
    gtk->gtk_widget_set_can_focus(widget, tab_stop);
    if (tab_stop) focus_chain = gtk->g_list_append(focus_chain, widget);
    DialogControlState* state =
        shown->dialog != nullptr ? &shown->dialog->controls[static_cast<std::size_t>(i)] : nullptr;
    shown->controls.push_back({&control, state, kind, widget});
  }
  // Tab follows the template's order, not the controls' places.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk->gtk_container_set_focus_chain(GTK_CONTAINER(fixed), focus_chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk->g_list_free(focus_chain);

  for (ShownControl& control : shown->controls) {
    if (control.kind == ControlKind::kPushButton) {
      if (IsDefaultButton(*control.control)) {
        gtk->gtk_widget_set_can_default(control.widget, TRUE);
        gtk->gtk_window_set_default(GTK_WINDOW(window), control.widget);
      }
      Connect(control.widget, "clicked", G_CALLBACK(OnClicked), shown);
    } else if (control.kind == ControlKind::kCheckBox) {
      Connect(control.widget, "toggled", G_CALLBACK(OnToggled), shown);
    } else if (control.kind == ControlKind::kEdit) {
      // A screen reader names the field by the text above it: GTK's accessible object of the
      // field is then LABELLED_BY that text's, and the text's is LABEL_FOR the field's.
      const ShownControl* label = LabelAbove(*shown, *control.control);
      if (label != nullptr) {
        gtk->gtk_label_set_mnemonic_widget(GTK_LABEL(label->widget), control.widget);
      }
    }
  }
  Connect(window, "delete-event", G_CALLBACK(OnDelete), shown);
  Connect(window, "key-press-event", G_CALLBACK(OnKey), shown);
  LimitCaption(window, dialog_template.style);
}

INT_PTR GtkRunDialog(DialogWindow* dialog) {
  ShownDialog shown;
  shown.dialog = dialog;
  BuildWindow(&shown, *dialog->dialog_template);
  for (ShownControl& control : shown.controls) ShowState(&shown, &control);
  dialog->backend_data = &shown;

  const INT_PTR init_answer = SendDialogInit(dialog);
  if (!dialog->ended) {
    gtk->gtk_widget_show_all(shown.window);
    if (init_answer != FALSE) {
      for (const ShownControl& control : shown.controls) {
        if ((control.control->style & kStyleTabStop) == 0) continue;
        gtk->gtk_widget_grab_focus(control.widget);
        break;
      }
    }
    // A dialog is answered from the keyboard as often as with the mouse: show where the focus
    // is from the start, as the system's dialogs do.
    gtk->gtk_window_set_focus_visible(GTK_WINDOW(shown.window), TRUE);
    gtk->gtk_window_present(GTK_WINDOW(shown.window));
    while (!dialog->ended) gtk->gtk_main_iteration();
  }
  dialog->backend_data = nullptr;
  CloseWindow(shown.window);
  return dialog->result;
}

void GtkControlChanged(DialogWindow* dialog, DialogControlState* state) {
  auto* shown = static_cast<ShownDialog*>(dialog->backend_data);
  for (ShownControl& control : shown->controls) {
    if (control.state == state) ShowState(shown, &control);
  }
}
