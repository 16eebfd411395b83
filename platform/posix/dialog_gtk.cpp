// The dialogs as GTK 3 windows, built from the template records: the same caption, size and
// controls that the Windows resources hold, at the same places. This file is the module
// velmora-gtk.so, opened only when the first dialog or box is shown.

#include "dialog_gtk.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace {

const DialogManagerCalls* g_calls = nullptr;
const DialogBackend* g_backend = nullptr;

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
    GtkWidget* probe = gtk_label_new("");
    g_object_ref_sink(probe);
    PangoLayout* layout = gtk_widget_create_pango_layout(
        probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    g_object_unref(probe);
    units.x = width > 0 ? (width / 26 + 1) / 2 : 6;
    units.y = height > 0 ? height : 13;
  }
  return units;
}

// Rounds as MulDiv does: the nearest whole pixel.
int HorizontalPixels(int units, BaseUnits base) { return (units * base.x + 2) / 4; }
int VerticalPixels(int units, BaseUnits base) { return (units * base.y + 4) / 8; }

// Template texts are in the locale's character set; GTK takes UTF-8. Bytes that do not convert
// (a file name that is not valid in the locale) are shown as replacement characters.
std::string ToUtf8(const char* text) {
  gchar* converted = g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr);
  if (converted == nullptr) converted = g_utf8_make_valid(text, -1);
  std::string result = converted;
  g_free(converted);
  return result;
}

// "&x" makes x the Alt shortcut and "&&" is a plain "&"; GTK writes the first "_x" and the
// second "&", and a plain "_" as "__".
std::string ToMnemonic(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      result += text[i] == '&' ? "&" : std::string("_") + text[i];
    } else if (text[i] == '_') {
      result += "__";
    } else {
      result += text[i];
    }
  }
  return result;
}

// Adwaita's buttons, entries and check boxes ask for more height than the template boxes give
// them (a button about 34 pixels against about 28); trimming their padding makes them fit the
// boxes without moving anything. Only the program's dialogs carry the class.
constexpr char kDialogClass[] = "velmora-dialog";
constexpr char kDialogCss[] =
    ".velmora-dialog button { padding: 0 6px; min-height: 0; min-width: 0; }\n"
    ".velmora-dialog entry { padding: 0 4px; min-height: 0; }\n"
    ".velmora-dialog checkbutton { padding: 0; min-height: 0; }\n"
    ".velmora-dialog checkbutton check { margin: 0 4px 0 0; min-width: 12px; min-height: 12px; }\n"
    ".velmora-dialog checkbutton label { margin: 0; padding: 0; }\n";

enum class ControlKind { kPushButton, kCheckBox, kEdit, kLabel };

ControlKind KindOf(const DialogControlTemplate& control) {
  switch (control.control_class) {
    case kButtonClass: {
      const std::uint32_t type = control.style & kButtonTypeMask;
      return type == 0x2u || type == kButtonAutoCheck ? ControlKind::kCheckBox
                                                       : ControlKind::kPushButton;
    }
    case kEditClass:
      return ControlKind::kEdit;
    default:
      return ControlKind::kLabel;
  }
}

struct ShownControl {
  const DialogControlTemplate* control;
  DialogControlState* state;  // null while measuring
  ControlKind kind;
  GtkWidget* widget;
};

struct ShownDialog {
  DialogWindow* dialog;  // null while measuring
  GtkWidget* window;
  GtkWidget* fixed;
  std::vector<ShownControl> controls;
  bool updating;  // the program, not the user, is changing a control
};

void Command(ShownDialog* shown, int id) {
  if (shown->dialog != nullptr && !shown->dialog->ended) g_calls->send_command(shown->dialog, id);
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
      control.state->check = gtk_toggle_button_get_active(button) ? BST_CHECKED : BST_UNCHECKED;
    }
    Command(shown, control.control->id);
  }
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Command(static_cast<ShownDialog*>(data), IDCANCEL);
  return TRUE;  // the procedure decides whether the dialog ends
}

// The identifier Enter sends: the focused push button's, else the default button's, else IDOK.
int EnterCommand(ShownDialog* shown) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(shown->window));
  int default_id = IDOK;
  for (const ShownControl& control : shown->controls) {
    if (control.kind != ControlKind::kPushButton) continue;
    if (control.widget == focus) return control.control->id;
    if ((control.control->style & kButtonTypeMask) == kButtonDefault) {
      default_id = control.control->id;
    }
  }
  return default_id;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != 0) return FALSE;  // Alt+letter goes on to the mnemonics
  switch (event->keyval) {
    case GDK_KEY_Escape:
      Command(shown, IDCANCEL);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      Command(shown, EnterCommand(shown));
      return TRUE;
    default:
      return FALSE;
  }
}

void ShowState(ShownDialog* shown, ShownControl* control) {
  if (control->state == nullptr) return;
  shown->updating = true;
  const std::string text = ToUtf8(control->state->text.c_str());
  switch (control->kind) {
    case ControlKind::kPushButton:
      gtk_button_set_label(GTK_BUTTON(control->widget), ToMnemonic(text).c_str());
      break;
    case ControlKind::kCheckBox:
      gtk_button_set_label(GTK_BUTTON(control->widget), ToMnemonic(text).c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->widget),
                                   control->state->check == BST_CHECKED);
      break;
    case ControlKind::kEdit:
      gtk_entry_set_text(GTK_ENTRY(control->widget), text.c_str());
      gtk_editable_set_position(GTK_EDITABLE(control->widget), 0);
      break;
    case ControlKind::kLabel:
      gtk_label_set_text_with_mnemonic(GTK_LABEL(control->widget), ToMnemonic(text).c_str());
      break;
  }
  shown->updating = false;
}

GtkWidget* MakeControl(const DialogControlTemplate& control, ControlKind kind) {
  const std::string text = ToMnemonic(ToUtf8(control.text));
  switch (kind) {
    case ControlKind::kPushButton:
      return gtk_button_new_with_mnemonic(text.c_str());
    case ControlKind::kCheckBox:
      return gtk_check_button_new_with_mnemonic(text.c_str());
    case ControlKind::kEdit: {
      // Read-only: the text can be selected and copied, not changed. A small width_chars lets
      // the entry take the template's width instead of GTK's 150-pixel minimum.
      GtkWidget* entry = gtk_entry_new();
      gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
      gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
      gtk_entry_set_has_frame(GTK_ENTRY(entry), (control.style & kStyleBorder) != 0);
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
      return entry;
    }
    case ControlKind::kLabel: {
      GtkWidget* label = gtk_label_new_with_mnemonic(text.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
      gtk_label_set_line_wrap(GTK_LABEL(label), FALSE);
      gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
      return label;
    }
  }
  return nullptr;
}

// Builds the window of a template, not yet shown. With a dialog, the controls show its state
// and answer to the user; without one (measuring), they show the template's texts.
void BuildWindow(ShownDialog* shown, const DialogTemplate& dialog_template) {
  const BaseUnits base = FontBaseUnits();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ToUtf8(dialog_template.caption).c_str());
  // DIALOG, not UTILITY: a small window manager centres the one and puts the other at 0,0.
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if ((dialog_template.style & kDialogCenter) != 0) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window),
                                   (dialog_template.ex_style & kExAppWindow) == 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), kDialogClass);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, HorizontalPixels(dialog_template.cx, base),
                              VerticalPixels(dialog_template.cy, base));
  gtk_container_add(GTK_CONTAINER(window), fixed);
  shown->window = window;
  shown->fixed = fixed;
  shown->updating = false;

  GList* focus_chain = nullptr;
  for (int i = 0; i < dialog_template.control_count; ++i) {
    const DialogControlTemplate& control = dialog_template.controls[i];
    const ControlKind kind = KindOf(control);
    GtkWidget* widget = MakeControl(control, kind);
    gtk_widget_set_size_request(widget, HorizontalPixels(control.cx, base),
                                VerticalPixels(control.cy, base));
    gtk_fixed_put(GTK_FIXED(fixed), widget, HorizontalPixels(control.x, base),
                  VerticalPixels(control.y, base));
    const bool tab_stop = (control.style & kStyleTabStop) != 0;
    gtk_widget_set_can_focus(widget, tab_stop);
    if (tab_stop) focus_chain = g_list_append(focus_chain, widget);
    DialogControlState* state =
        shown->dialog != nullptr ? &shown->dialog->controls[static_cast<std::size_t>(i)] : nullptr;
    shown->controls.push_back({&control, state, kind, widget});
  }
  // Tab follows the template's order, not the controls' places.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(fixed), focus_chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(focus_chain);

  for (ShownControl& control : shown->controls) {
    if (control.kind == ControlKind::kPushButton) {
      if ((control.control->style & kButtonTypeMask) == kButtonDefault) {
        gtk_widget_set_can_default(control.widget, TRUE);
        gtk_window_set_default(GTK_WINDOW(window), control.widget);
      }
      g_signal_connect(control.widget, "clicked", G_CALLBACK(OnClicked), shown);
    } else if (control.kind == ControlKind::kCheckBox) {
      g_signal_connect(control.widget, "toggled", G_CALLBACK(OnToggled), shown);
    }
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), shown);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), shown);
}

// Lets GTK finish what is pending (an unmap, a redraw) before the program goes on, so a closed
// dialog is gone from the screen while the file is being rewritten.
void Settle() {
  while (gtk_events_pending()) gtk_main_iteration();
  gdk_display_sync(gdk_display_get_default());
}

void DestroyWindow(ShownDialog* shown) {
  gtk_widget_destroy(shown->window);
  Settle();
}

INT_PTR GtkRunDialog(DialogWindow* dialog) {
  ShownDialog shown;
  shown.dialog = dialog;
  BuildWindow(&shown, *dialog->dialog_template);
  for (ShownControl& control : shown.controls) ShowState(&shown, &control);
  dialog->backend_data = &shown;

  const INT_PTR init_answer = g_calls->send_init(dialog);
  if (!dialog->ended) {
    gtk_widget_show_all(shown.window);
    if (init_answer != FALSE) {
      for (const ShownControl& control : shown.controls) {
        if ((control.control->style & kStyleTabStop) == 0) continue;
        gtk_widget_grab_focus(control.widget);
        break;
      }
    }
    // A dialog is answered from the keyboard as often as with the mouse: show where the focus
    // is from the start, as the system's dialogs do.
    gtk_window_set_focus_visible(GTK_WINDOW(shown.window), TRUE);
    gtk_window_present(GTK_WINDOW(shown.window));
    while (!dialog->ended) gtk_main_iteration();
  }
  dialog->backend_data = nullptr;
  DestroyWindow(&shown);
  return dialog->result;
}

void GtkControlChanged(DialogWindow* dialog, DialogControlState* state) {
  auto* shown = static_cast<ShownDialog*>(dialog->backend_data);
  for (ShownControl& control : shown->controls) {
    if (control.state == state) ShowState(shown, &control);
  }
}

struct MessageBoxState {
  GtkWidget* window;
  std::string text;
  bool done;
};

void OnMessageDone(GtkWidget*, gpointer data) { static_cast<MessageBoxState*>(data)->done = true; }

gboolean OnMessageDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MessageBoxState*>(data)->done = true;
  return TRUE;
}

// Esc dismisses the box as OK does; Ctrl+C copies its text, as the system's own boxes do.
gboolean OnMessageKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* box = static_cast<MessageBoxState*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Escape && modifiers == 0) {
    box->done = true;
    return TRUE;
  }
  if ((event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C) && modifiers == GDK_CONTROL_MASK) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), box->text.c_str(), -1);
    return TRUE;
  }
  return FALSE;
}

// A box of our own rather than GtkMessageDialog, which complains on standard error when it has
// no parent window, and a box of the program never has one.
void GtkMessageBox(const char* text, const char* caption, UINT type) {
  MessageBoxState box = {gtk_window_new(GTK_WINDOW_TOPLEVEL), ToUtf8(text), false};
  GtkWindow* window = GTK_WINDOW(box.window);
  gtk_window_set_title(window, ToUtf8(caption).c_str());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  const char* icon = (type & 0xF0u) == MB_ICONERROR ? "dialog-error" : "dialog-information";
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  // The messages end in a line feed, which a label would draw as an empty last line; Ctrl+C
  // still copies the text whole.
  std::string shown_text = box.text;
  while (!shown_text.empty() && shown_text.back() == '\n') shown_text.pop_back();
  GtkWidget* label = gtk_label_new(shown_text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 72);
  GtkWidget* button = gtk_button_new_with_mnemonic("_OK");
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_set_halign(button, GTK_ALIGN_END);
  gtk_widget_set_size_request(button, 88, -1);

  GtkWidget* message = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_pack_start(GTK_BOX(message), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(message), label, TRUE, TRUE, 0);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(content), 16);
  gtk_box_pack_start(GTK_BOX(content), message, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), content);

  g_signal_connect(button, "clicked", G_CALLBACK(OnMessageDone), &box);
  g_signal_connect(box.window, "delete-event", G_CALLBACK(OnMessageDelete), &box);
  g_signal_connect(box.window, "key-press-event", G_CALLBACK(OnMessageKey), &box);
  gtk_widget_show_all(box.window);
  gtk_window_set_default(window, button);
  gtk_widget_grab_focus(button);
  gtk_window_set_focus_visible(window, TRUE);
  gtk_window_present(window);
  while (!box.done) gtk_main_iteration();
  gtk_widget_destroy(box.window);
  Settle();
}

const DialogBackend kGtkBackend = {GtkRunDialog, GtkControlChanged, GtkMessageBox};

// Starts GTK once. Warnings of a display that cannot be opened are GTK's to keep to itself:
// gtk_init_check reports by its answer.
bool StartGtk() {
  static int started = -1;
  if (started < 0) {
    started = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    if (started == 1) {
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                GTK_STYLE_PROVIDER(css),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
  }
  return started == 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const DialogBackend* VelmoraGtkOpen(
    const DialogManagerCalls* calls) {
  if (!StartGtk()) return nullptr;
  g_calls = calls;
  g_backend = &kGtkBackend;
  return g_backend;
}

extern "C" __attribute__((visibility("default"))) int VelmoraGtkMeasure(
    const DialogTemplate* dialog_template, ControlPlacement* placements, int capacity, int* width,
    int* height) {
  if (!StartGtk()) return -1;
  ShownDialog shown;
  shown.dialog = nullptr;
  BuildWindow(&shown, *dialog_template);
  gtk_widget_show_all(shown.window);
  // Widgets measure nothing until they are shown and allocated.
  while (!gtk_widget_get_mapped(shown.window)) gtk_main_iteration();
  Settle();

  GtkAllocation area;
  gtk_widget_get_allocation(shown.fixed, &area);
  *width = area.width;
  *height = area.height;
  int count = 0;
  for (const ShownControl& control : shown.controls) {
    if (count >= capacity) break;
    GtkAllocation place;
    gtk_widget_get_allocation(control.widget, &place);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(control.widget, shown.fixed, 0, 0, &x, &y);
    // The size request is the template's box; without it, the control's own minimum.
    int request_width = 0, request_height = 0;
    gtk_widget_get_size_request(control.widget, &request_width, &request_height);
    gtk_widget_set_size_request(control.widget, -1, -1);
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(control.widget, &minimum, nullptr);
    gtk_widget_set_size_request(control.widget, request_width, request_height);
    placements[count++] = {control.control->id, request_width, request_height, x, y,
                           place.width, place.height, minimum.width, minimum.height};
  }
  DestroyWindow(&shown);
  return count;
}
