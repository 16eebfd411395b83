// The GTK backend: GTK loaded and started once, and the dialogs' style sheet.

#include "dialog_gtk.h"

#include "gtk_windows.h"
#include "message_box.h"
#include "template_window.h"

namespace {

// Adwaita's buttons, entries and check boxes ask for more height than the template boxes give
// them (a button about 34 pixels against about 28); trimming their padding makes them fit the
// boxes without moving anything. Only the program's dialogs carry the class.
constexpr char kDialogCss[] =
    ".velmora-dialog button { padding: 0 6px; min-height: 0; min-width: 0; }\n"
    ".velmora-dialog entry { padding: 0 4px; min-height: 0; }\n"
    ".velmora-dialog checkbutton { padding: 0; min-height: 0; }\n"
    ".velmora-dialog checkbutton check { margin: 0 4px 0 0; min-width: 12px; min-height: 12px; }\n"
    ".velmora-dialog checkbutton label { margin: 0; padding: 0; }\n";

const DialogBackend kGtkBackend = {GtkRunDialog, GtkControlChanged, GtkMessageBox};

}  // namespace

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

const DialogBackend* OpenGtkBackend() { return StartGtk() ? &kGtkBackend : nullptr; }
