// The dialogs as GTK 3 windows, built from the template records: the same caption, size and
// controls that the Windows resources hold, at the same places. Every GTK call goes through the
// table that gtk_calls.cpp fills when the first dialog or box is shown.

#include "dialog_gtk.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gtk_calls.h"

namespace {

const GtkCalls* gtk = nullptr;  // set once GTK is loaded and started

// Window style bits that only a top-level window reads; on a control the same bits are
// WS_GROUP and WS_TABSTOP.
constexpr std::uint32_t kStyleMinimizeBox = 0x00020000u;  // WS_MINIMIZEBOX
constexpr std::uint32_t kStyleMaximizeBox = 0x00010000u;  // WS_MAXIMIZEBOX
constexpr std::uint32_t kStyleThickFrame = 0x00040000u;   // WS_THICKFRAME

// An error box's text takes at most this share of its monitor's width (the whole box does) and
// of its height (the text alone; it scrolls beyond), so that OK is always on the screen.
constexpr double kMessageWidthShare = 0.6;
constexpr double kMessageTextHeightShare = 0.7;
// The box's frame around the text: its border, the icon and the gap beside it.
constexpr int kMessageBorder = 16;
constexpr int kMessageIconGap = 12;
constexpr int kMessageIconSize = 48;  // GTK_ICON_SIZE_DIALOG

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

// Template texts are in the locale's character set; GTK takes UTF-8. Bytes that do not convert
// (a file name that is not valid in the locale) are shown as replacement characters.
std::string ToUtf8(const char* text) {
  gchar* converted = gtk->g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr);
  if (converted == nullptr) converted = gtk->g_utf8_make_valid(text, -1);
  std::string result = converted;
  gtk->g_free(converted);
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

gulong Connect(gpointer instance, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags = static_cast<GConnectFlags>(0)) {
  return gtk->g_signal_connect_data(instance, signal, handler, data, nullptr, flags);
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

// The caption offers what the window's styles offer: moving, the close box with the system
// menu, and a minimise or maximise box or a sizing frame only where the style asks for one. GDK
// writes this as _MOTIF_WM_HINTS, which window managers read, once the window exists: when GTK
// has realised it, before it is mapped.
void OnRealizeLimitCaption(GtkWidget* window, gpointer style_bits) {
  const auto style = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(style_bits));
  unsigned functions = GDK_FUNC_MOVE;
  unsigned decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE;
  if ((style & kStyleSysMenu) != 0) {
    functions |= GDK_FUNC_CLOSE;
    decorations |= GDK_DECOR_MENU;
  }
  if ((style & kStyleMinimizeBox) != 0) {
    functions |= GDK_FUNC_MINIMIZE;
    decorations |= GDK_DECOR_MINIMIZE;
  }
  if ((style & kStyleMaximizeBox) != 0) {
    functions |= GDK_FUNC_MAXIMIZE;
    decorations |= GDK_DECOR_MAXIMIZE;
  }
  if ((style & kStyleThickFrame) != 0) {
    functions |= GDK_FUNC_RESIZE;
    decorations |= GDK_DECOR_RESIZEH;
  }
  GdkWindow* gdk_window = gtk->gtk_widget_get_window(window);
  gtk->gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
  gtk->gdk_window_set_decorations(gdk_window, static_cast<GdkWMDecoration>(decorations));
}

void LimitCaption(GtkWidget* window, std::uint32_t style) {
  Connect(window, "realize", G_CALLBACK(OnRealizeLimitCaption),
          reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(style)), G_CONNECT_AFTER);
}

// Text copied from a box or a field stays on the clipboard after the program ends: GTK hands
// it to the desktop's clipboard manager when asked to store it (ICCCM's SAVE_TARGETS), which
// the program does after each window it closes. Without a manager that costs nothing.
void OnCopied(GtkWidget*, gpointer) {
  gtk->gtk_clipboard_set_can_store(gtk->gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), nullptr, 0);
}

void StoreClipboard() { gtk->gtk_clipboard_store(gtk->gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); }

// Lets GTK finish what is pending (an unmap, a redraw) before the program goes on, so a closed
// window is gone from the screen while the file is being rewritten.
void Settle() {
  while (gtk->gtk_events_pending()) gtk->gtk_main_iteration();
  gtk->gdk_display_sync(gtk->gdk_display_get_default());
}

void CloseWindow(GtkWidget* window) {
  gtk->gtk_widget_destroy(window);
  StoreClipboard();
  Settle();
}

// Shows a window built and realised, then waits until it is on the screen.
void ShowAndWaitForMap(GtkWidget* window) {
  gtk->gtk_widget_show_all(window);
  // Widgets measure nothing until they are shown and allocated.
  while (!gtk->gtk_widget_get_mapped(window)) gtk->gtk_main_iteration();
  Settle();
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

// The identifier Enter sends: the focused push button's, else the default button's, else IDOK.
int EnterCommand(ShownDialog* shown) {
  GtkWidget* focus = gtk->gtk_window_get_focus(GTK_WINDOW(shown->window));
  int default_id = IDOK;
  for (const ShownControl& control : shown->controls) {
    if (control.kind != ControlKind::kPushButton) continue;
    if (control.widget == focus) return control.control->id;
    if (IsDefaultButton(*control.control)) {
      default_id = control.control->id;
    }
  }
  return default_id;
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
      Command(shown, EnterCommand(shown));
      return TRUE;
    default:
      return FALSE;
  }
}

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

struct MessageBoxState {
  GtkWidget* window;
  GtkWidget* scroller;
  GtkWidget* label;
  GtkWidget* button;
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
  const guint modifiers = event->state & gtk->gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Escape && modifiers == 0) {
    box->done = true;
    return TRUE;
  }
  if ((event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C) && modifiers == GDK_CONTROL_MASK) {
    GtkClipboard* clipboard = gtk->gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk->gtk_clipboard_set_text(clipboard, box->text.c_str(), -1);
    gtk->gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return TRUE;
  }
  return FALSE;
}

// The work area of the monitor that a centred window will be shown on: the one under the
// pointer, as GTK centres it.
GdkRectangle WorkArea() {
  GdkDisplay* display = gtk->gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gtk->gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gtk->gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) {
    int x = 0, y = 0;
    gtk->gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gtk->gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor == nullptr) monitor = gtk->gdk_display_get_monitor(display, 0);
  GdkRectangle area = {0, 0, 1024, 768};
  if (monitor != nullptr) gtk->gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A box of our own rather than GtkMessageDialog, which complains on standard error when it has
// no parent window, and a box of the program never has one. However long the text (a path may
// run to thousands of characters), the box stays on its monitor: the text is wrapped within
// 60 % of the monitor's width, anywhere in a word that does not fit (a path has few spaces)
// and without hyphens that are not in it, and scrolls beyond 70 % of its height, under OK.
void BuildMessageBox(MessageBoxState* box, const char* caption, UINT type) {
  box->window = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
  box->done = false;
  GtkWindow* window = GTK_WINDOW(box->window);
  gtk->gtk_window_set_title(window, ToUtf8(caption).c_str());
  gtk->gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk->gtk_window_set_modal(window, TRUE);
  gtk->gtk_window_set_resizable(window, FALSE);
  gtk->gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  const char* icon = (type & 0xF0u) == MB_ICONERROR ? "dialog-error" : "dialog-information";
  GtkWidget* image = gtk->gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk->gtk_widget_set_valign(image, GTK_ALIGN_START);
  // The messages end in a line feed, which a label would draw as an empty last line; Ctrl+C
  // still copies the text whole.
  std::string shown_text = box->text;
  while (!shown_text.empty() && shown_text.back() == '\n') shown_text.pop_back();
  box->label = gtk->gtk_label_new(shown_text.c_str());
  GtkLabel* label = GTK_LABEL(box->label);
  gtk->gtk_label_set_xalign(label, 0.0f);
  gtk->gtk_label_set_line_wrap(label, TRUE);
  gtk->gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attributes = gtk->pango_attr_list_new();
  gtk->pango_attr_list_insert(attributes, gtk->pango_attr_insert_hyphens_new(FALSE));
  gtk->gtk_label_set_attributes(label, attributes);

  // The text's width on one line, up to the limit; then its height wrapped at that width, up
  // to the limit. The scroller shows that much of it and scrolls the rest.
  const GdkRectangle area = WorkArea();
  const int width_limit = std::max(
      120, static_cast<int>(area.width * kMessageWidthShare) - 2 * kMessageBorder -
               kMessageIconSize - kMessageIconGap);
  const int height_limit = std::max(60, static_cast<int>(area.height * kMessageTextHeightShare));
  PangoLayout* layout = gtk->gtk_widget_create_pango_layout(box->label, shown_text.c_str());
  gtk->pango_layout_set_attributes(layout, attributes);
  gtk->pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int text_width = 0, text_height = 0;
  gtk->pango_layout_get_pixel_size(layout, &text_width, &text_height);
  text_width = std::min(text_width, width_limit);
  gtk->pango_layout_set_width(layout, text_width * PANGO_SCALE);
  gtk->pango_layout_get_pixel_size(layout, nullptr, &text_height);
  gtk->g_object_unref(layout);
  gtk->pango_attr_list_unref(attributes);

  box->scroller = gtk->gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(box->scroller);
  gtk->gtk_scrolled_window_set_policy(scroller, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk->gtk_widget_set_size_request(box->scroller, text_width, std::min(text_height, height_limit));
  GtkWidget* viewport = gtk->gtk_viewport_new(nullptr, nullptr);
  gtk->gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk->gtk_container_add(GTK_CONTAINER(viewport), box->label);
  gtk->gtk_container_add(GTK_CONTAINER(box->scroller), viewport);

  box->button = gtk->gtk_button_new_with_mnemonic("_OK");
  gtk->gtk_widget_set_can_default(box->button, TRUE);
  gtk->gtk_widget_set_halign(box->button, GTK_ALIGN_END);
  gtk->gtk_widget_set_size_request(box->button, 88, -1);

  GtkWidget* message = gtk->gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kMessageIconGap);
  gtk->gtk_box_pack_start(GTK_BOX(message), image, FALSE, FALSE, 0);
  gtk->gtk_box_pack_start(GTK_BOX(message), box->scroller, TRUE, TRUE, 0);
  GtkWidget* content = gtk->gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk->gtk_container_set_border_width(GTK_CONTAINER(content), kMessageBorder);
  gtk->gtk_box_pack_start(GTK_BOX(content), message, TRUE, TRUE, 0);
  gtk->gtk_box_pack_start(GTK_BOX(content), box->button, FALSE, FALSE, 0);
  gtk->gtk_container_add(GTK_CONTAINER(window), content);

  Connect(box->button, "clicked", G_CALLBACK(OnMessageDone), box);
  Connect(box->window, "delete-event", G_CALLBACK(OnMessageDelete), box);
  Connect(box->window, "key-press-event", G_CALLBACK(OnMessageKey), box);
  // A message box has the close box and nothing else, like the system's.
  LimitCaption(box->window, kStyleCaption | kStyleSysMenu);
}

void GtkMessageBox(const char* text, const char* caption, UINT type) {
  MessageBoxState box;
  box.text = ToUtf8(text);
  BuildMessageBox(&box, caption, type);
  gtk->gtk_widget_show_all(box.window);
  gtk->gtk_window_set_default(GTK_WINDOW(box.window), box.button);
  gtk->gtk_widget_grab_focus(box.button);
  gtk->gtk_window_set_focus_visible(GTK_WINDOW(box.window), TRUE);
  gtk->gtk_window_present(GTK_WINDOW(box.window));
  while (!box.done) gtk->gtk_main_iteration();
  CloseWindow(box.window);
}

const DialogBackend kGtkBackend = {GtkRunDialog, GtkControlChanged, GtkMessageBox};

// Loads and starts GTK once. Warnings of a display that cannot be opened are GTK's to keep to
// itself: gtk_init_check reports by its answer.
bool StartGtk() {
  static int started = -1;
  if (started < 0) {
    started = 0;
    const GtkCalls* calls = LoadGtkCalls();
    if (calls != nullptr && calls->gtk_init_check(nullptr, nullptr)) {
      gtk = calls;
      started = 1;
      GtkCssProvider* css = gtk->gtk_css_provider_new();
      gtk->gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
      gtk->gtk_style_context_add_provider_for_screen(gtk->gdk_screen_get_default(),
                                                     GTK_STYLE_PROVIDER(css),
                                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      gtk->g_object_unref(css);
    }
  }
  return started == 1;
}

// The glyphs a layout shows: an inserted hyphen is a glyph more than the text has.
int CountGlyphs(PangoLayout* layout) {
  int glyphs = 0;
  PangoLayoutIter* iter = gtk->pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = gtk->pango_layout_iter_get_run_readonly(iter);
    if (run != nullptr) glyphs += run->glyphs->num_glyphs;
  } while (gtk->pango_layout_iter_next_run(iter));
  gtk->pango_layout_iter_free(iter);
  return glyphs;
}

// The index of the control whose accessible object labels this control's, or -1.
int LabelledBy(const ShownDialog& shown, GtkWidget* widget) {
  int index = -1;
  AtkRelationSet* relations =
      gtk->atk_object_ref_relation_set(gtk->gtk_widget_get_accessible(widget));
  if (relations == nullptr) return index;
  AtkRelation* relation =
      gtk->atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
  GPtrArray* targets = relation != nullptr ? gtk->atk_relation_get_target(relation) : nullptr;
  if (targets != nullptr && targets->len > 0) {
    GtkWidget* label = gtk->gtk_accessible_get_widget(
        static_cast<GtkAccessible*>(g_ptr_array_index(targets, 0)));
    for (std::size_t i = 0; i < shown.controls.size(); ++i) {
      if (shown.controls[i].widget == label) index = static_cast<int>(i);
    }
  }
  gtk->g_object_unref(relations);
  return index;
}

}  // namespace

const DialogBackend* OpenGtkBackend() { return StartGtk() ? &kGtkBackend : nullptr; }

bool GtkMeasureDialog(const DialogTemplate& dialog_template, const std::vector<std::string>& texts,
                      std::vector<ControlPlacement>* placements, int* width, int* height) {
  if (!StartGtk()) return false;
  ShownDialog shown;
  shown.dialog = nullptr;
  BuildWindow(&shown, dialog_template);
  for (std::size_t i = 0; i < texts.size() && i < shown.controls.size(); ++i) {
    ShowText(&shown, &shown.controls[i], texts[i]);
  }
  ShowAndWaitForMap(shown.window);

  GtkAllocation area;
  gtk->gtk_widget_get_allocation(shown.fixed, &area);
  *width = area.width;
  *height = area.height;
  placements->clear();
  for (const ShownControl& control : shown.controls) {
    GtkAllocation place;
    gtk->gtk_widget_get_allocation(control.widget, &place);
    int x = 0, y = 0;
    gtk->gtk_widget_translate_coordinates(control.widget, shown.fixed, 0, 0, &x, &y);
    // The size request is the template's box; without it, the control's own minimum.
    int request_width = 0, request_height = 0;
    gtk->gtk_widget_get_size_request(control.widget, &request_width, &request_height);
    gtk->gtk_widget_set_size_request(control.widget, -1, -1);
    GtkRequisition minimum;
    gtk->gtk_widget_get_preferred_size(control.widget, &minimum, nullptr);
    gtk->gtk_widget_set_size_request(control.widget, request_width, request_height);
    gchar* tooltip = gtk->gtk_widget_get_tooltip_text(control.widget);
    placements->push_back({control.control->id, request_width, request_height, x, y, place.width,
                           place.height, minimum.width, minimum.height,
                           tooltip != nullptr ? tooltip : "", LabelledBy(shown, control.widget)});
    gtk->g_free(tooltip);
  }
  CloseWindow(shown.window);
  return true;
}

bool GtkMeasureMessageBox(const char* text, const char* caption, MessageBoxPlacement* placement) {
  if (!StartGtk()) return false;
  MessageBoxState box;
  box.text = ToUtf8(text);
  BuildMessageBox(&box, caption, MB_ICONERROR);
  ShowAndWaitForMap(box.window);

  const GdkRectangle area = WorkArea();
  GtkAllocation window, scroller, label, button;
  gtk->gtk_widget_get_allocation(box.window, &window);
  gtk->gtk_widget_get_allocation(box.scroller, &scroller);
  gtk->gtk_widget_get_allocation(box.label, &label);
  gtk->gtk_widget_get_allocation(box.button, &button);
  int x = 0, y = 0;
  gtk->gtk_widget_translate_coordinates(box.button, box.window, 0, 0, &x, &y);
  PangoLayout* shown = gtk->gtk_label_get_layout(GTK_LABEL(box.label));
  PangoLayout* one_line = gtk->pango_layout_copy(shown);
  gtk->pango_layout_set_width(one_line, -1);
  *placement = {window.width,
                window.height,
                area.width,
                area.height,
                scroller.width,
                scroller.height,
                x,
                y,
                button.width,
                button.height,
                gtk->gtk_widget_get_mapped(box.button) && x >= 0 && y >= 0 &&
                    x + button.width <= window.width && y + button.height <= window.height,
                label.height > scroller.height,
                CountGlyphs(shown),
                CountGlyphs(one_line)};
  gtk->g_object_unref(one_line);
  CloseWindow(box.window);
  return true;
}
