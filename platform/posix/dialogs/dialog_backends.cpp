// The choice of the backend that shows dialogs, made when the first dialog or box is shown so
// that a run that shows nothing never pays for a toolkit's start.

#include "dialog_backends.h"

#include <cstdlib>

#include "dialog_gtk.h"
#include "terminal_dialog.h"

namespace {

const DialogBackend* g_chosen = nullptr;

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

const DialogBackend& Chosen() {
  if (g_chosen == nullptr) {
    const DialogBackend* backend = HasDisplay() ? GtkDialogBackend() : nullptr;
    if (backend == nullptr) backend = TerminalDialogBackend();
    g_chosen = backend != nullptr ? backend : &NoDisplayBackend();
  }
  return *g_chosen;
}

INT_PTR DeferredRun(DialogWindow* dialog) { return Chosen().run_dialog(dialog); }

void DeferredChanged(DialogWindow* dialog, DialogControlState* control) {
  const DialogBackend& backend = Chosen();
  if (backend.control_changed != nullptr) backend.control_changed(dialog, control);
}

void DeferredMessage(const char* text, const char* caption, UINT type) {
  Chosen().message_box(text, caption, type);
}

const DialogBackend kDeferred = {DeferredRun, DeferredChanged, DeferredMessage};

}  // namespace

const DialogBackend* GtkDialogBackend() { return OpenGtkBackend(); }

const DialogBackend& DeferredDialogBackend() { return kDeferred; }
