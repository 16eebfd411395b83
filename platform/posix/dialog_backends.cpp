// The choice of the backend that shows dialogs, made when the first dialog or box is shown so
// that a run that shows nothing never pays for a toolkit's start.

#include "dialog_backends.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "dialog_gtk.h"

namespace {

const DialogBackend* g_chosen = nullptr;

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

const DialogManagerCalls kManagerCalls = {SendDialogInit, SendDialogCommand};

// The folder of the running executable, with its final slash.
std::string ExecutableFolder() {
  char path[kPathLimit + 1] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length);
  return folder.substr(0, folder.rfind('/') + 1);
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

void* OpenGtkModule() {
  static void* module = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    // Beside the executable (the build folder, or a copy with its module), then where an
    // installation puts it, relative to the installed executable. Nowhere else: with the
    // executable not found, a bare name would be looked up along the library path and a
    // relative one in the current folder, code from folders the user never chose.
    const std::string folder = ExecutableFolder();
    if (folder.empty() || folder[0] != '/') return nullptr;
    for (const std::string& candidate :
         {folder + kGtkModuleName, folder + VELMORA_MODULE_RELATIVE_DIR "/" + kGtkModuleName}) {
      module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module != nullptr) break;
    }
  }
  return module;
}

const DialogBackend* GtkDialogBackend() {
  void* module = OpenGtkModule();
  if (module == nullptr) return nullptr;
  auto open = reinterpret_cast<GtkOpenFunction>(dlsym(module, kGtkOpenSymbol));
  return open != nullptr ? open(&kManagerCalls) : nullptr;
}

const DialogBackend& DeferredDialogBackend() { return kDeferred; }
