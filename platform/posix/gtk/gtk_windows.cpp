#include "gtk_windows.h"

#include <cstdint>
#include <string>

#include "resources/dialog_templates.h"

const GtkCalls* gtk = nullptr;

namespace {

// Window style bits that only a top-level window reads; on a control the same bits are
// WS_GROUP and WS_TABSTOP.
constexpr std::uint32_t kStyleMinimizeBox = 0x00020000u;  // WS_MINIMIZEBOX
constexpr std::uint32_t kStyleMaximizeBox = 0x00010000u;  // WS_MAXIMIZEBOX
constexpr std::uint32_t kStyleThickFrame = 0x00040000u;   // WS_THICKFRAME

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

// Lets GTK finish what is pending (an unmap, a redraw) before the program goes on, so a closed
// window is gone from the screen while the file is being rewritten.
void Settle() {
  while (gtk->gtk_events_pending()) gtk->gtk_main_iteration();
  gtk->gdk_display_sync(gtk->gdk_display_get_default());
}

}  // namespace

std::string ToUtf8(const char* text) {
  gchar* converted = gtk->g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr);
  if (converted == nullptr) converted = gtk->g_utf8_make_valid(text, -1);
  std::string result = converted;
  gtk->g_free(converted);
  return result;
}

gulong Connect(gpointer instance, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags) {
  return gtk->g_signal_connect_data(instance, signal, handler, data, nullptr, flags);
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

void CloseWindow(GtkWidget* window) {
  gtk->gtk_widget_destroy(window);
  gtk->gtk_clipboard_store(gtk->gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  Settle();
}

void ShowAndWaitForMap(GtkWidget* window) {
  gtk->gtk_widget_show_all(window);
  // Widgets measure nothing until they are shown and allocated.
  while (!gtk->gtk_widget_get_mapped(window)) gtk->gtk_main_iteration();
  Settle();
}
