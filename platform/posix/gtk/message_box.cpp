#include "message_box.h"

#include <algorithm>
#include <string>

#include "gtk_windows.h"
#include "resources/dialog_templates.h"

namespace {

// An error box's text takes at most this share of its monitor's width (the whole box does) and
// of its height (the text alone; it scrolls beyond), so that OK is always on the screen.
constexpr double kMessageWidthShare = 0.6;
constexpr double kMessageTextHeightShare = 0.7;
// The box's frame around the text: its border, the icon and the gap beside it.
constexpr int kMessageBorder = 16;
constexpr int kMessageIconGap = 12;
constexpr int kMessageIconSize = 48;  // GTK_ICON_SIZE_DIALOG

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

}  // namespace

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
  const int width_limit =
      std::max(120, static_cast<int>(area.width * kMessageWidthShare) - 2 * kMessageBorder -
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
