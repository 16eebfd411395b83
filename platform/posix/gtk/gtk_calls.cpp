// The GTK table, filled from the system's libgtk-3.so.0 when the first dialog or box is shown.

#include "gtk_calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// Opens the library by its soname, as the dynamic linker would have for a linked program (the
// library path, then the system's cache and folders), and looks every function up in it and in
// the libraries it brought along. Answers an empty text, or what went wrong.
std::string Fill(GtkCalls* calls) {
  void* library = dlopen(kGtkLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    return error != nullptr ? error : std::string(kGtkLibrary) + ": cannot be opened";
  }
  // A library that lacks a function stays loaded: GLib's types cannot be unloaded.
#define VELMORA_GTK_CALL_LOOKUP(name)                                           \
  calls->name = reinterpret_cast<decltype(calls->name)>(dlsym(library, #name)); \
  if (calls->name == nullptr) return std::string(kGtkLibrary) + " has no " #name;
  VELMORA_GTK_CALLS(VELMORA_GTK_CALL_LOOKUP)
#undef VELMORA_GTK_CALL_LOOKUP
  return std::string();
}

}  // namespace

const GtkCalls* LoadGtkCalls() {
  // Allocated when first needed, not in the program's data: a run that shows nothing does not
  // touch a page more for it.
  static GtkCalls* calls = nullptr;
  static int loaded = -1;
  if (loaded < 0) {
    calls = new GtkCalls();
    const std::string error = Fill(calls);
    loaded = error.empty() ? 1 : 0;
    if (loaded == 0) std::fprintf(stderr, "velmora: no GTK dialogs: %s\n", error.c_str());
  }
  return loaded == 1 ? calls : nullptr;
}
