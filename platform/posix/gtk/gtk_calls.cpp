// The GTK table, filled from the system's libgtk-3.so.0 when the first dialog or box is shown.

#include "gtk_calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// One function of the table: its name in the library, and how the address found for it is
// stored in its own slot, as a pointer of the function's own type.
struct CallSlot {
  const char* name;
  void (*store)(GtkCalls* calls, void* address);
};

#define VELMORA_GTK_CALL_SLOT(name)                                  \
  {#name, [](GtkCalls* calls, void* address) {                       \
     calls->name = reinterpret_cast<decltype(calls->name)>(address); \
   }},
constexpr CallSlot kCallSlots[] = {VELMORA_GTK_CALLS(VELMORA_GTK_CALL_SLOT)};
#undef VELMORA_GTK_CALL_SLOT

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
  for (const CallSlot& slot : kCallSlots) {
    void* address = dlsym(library, slot.name);
    if (address == nullptr) return std::string(kGtkLibrary) + " has no " + slot.name;
    slot.store(calls, address);
  }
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
