// The program's entry: splits the command line, then runs the batch over the paths after the
// program name, or the options dialog when there are none.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/command_line.h"
#include "marks/process_path.h"
#include "messages/error_box.h"
#include "platform/platform.h"
#include "resources/resource.h"
#include "settings/options_dialog.h"
#include "settings/settings.h"

namespace {

// One full path per entry, by the entry's index; null where it cannot be resolved.
typedef std::unique_ptr<std::unique_ptr<char[]>[]> ResolvedEntries;

// Resolves each entry after the program name against the current directory. A start folder
// that has no name (it was removed, or its path is longer than the path limit) leaves nothing to
// resolve a relative name against, while an absolute name still resolves.
ResolvedEntries ResolveEntries(const ArgumentVector entries, int count) {
  ResolvedEntries resolved(new std::unique_ptr<char[]>[count]);
  std::unique_ptr<char[]> full(new char[kPathBufferSize]);
  for (int i = 1; i < count; ++i) {
    full[0] = '\0';
    const DWORD length = GetFullPathNameA(entries[i], kPathBufferSize, full.get(), nullptr);
    if (length == 0 || length >= kPathBufferSize) continue;
    const std::size_t size = std::strlen(full.get()) + 1;
    resolved[i].reset(new char[size]);
    std::memcpy(resolved[i].get(), full.get(), size);
  }
  return resolved;
}

// The batch over the entries after the program name, of which there is at least one.
void RunBatch(const ArgumentVector entries, int count) {
  // An entry is a path only when it is the user's own text: one in which the code page put a
  // closest match for a character it cannot spell names something the user never named.
  int exact_count = 0;
  const char* exact_line = GetExactCommandLineA();
  ArgumentVector exact =
      exact_line != nullptr ? SplitCommandLine(exact_line, &exact_count) : nullptr;

  // Relative paths on the command line name files in the folder the program was started
  // from, although looking for the settings file and walking folders move the current
  // directory. When that folder has a name, it is made current again before each path.
  char start_folder[kPathBufferSize] = "";
  const DWORD start_length = GetCurrentDirectoryA(kPathBufferSize, start_folder);
  const bool start_known = start_length > 0 && start_length < kPathBufferSize;
  // When it has none, it cannot be returned to: every path is resolved now, before the
  // settings lookup moves away from it. A path that cannot be resolved there is reported as
  // given rather than taken in the program's own folder.
  ResolvedEntries resolved;
  if (!start_known) resolved = ResolveEntries(entries, count);

  Options options = 0;
  LoadOptions(&options);
  // One run over all paths: a file or folder that several of them reach is handled once.
  BeginRun();
  for (int i = 1; i < count; ++i) {
    if (i >= exact_count || std::strcmp(exact[i], entries[i]) != 0) {
      ShowErrorMessage(ErrorMessage::kAttributes, entries[i]);
      continue;
    }
    const char* path = entries[i];
    if (start_known) {
      if (!SetCurrentDirectoryA(start_folder)) path = nullptr;
    } else {
      path = resolved[i].get();
    }
    if (path == nullptr) {
      ShowErrorMessage(ErrorMessage::kAttributes, entries[i]);
      continue;
    }
    if (ProcessPath(&options, path) < 0) break;
  }
  EndRun();
  std::free(exact);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int count = 0;
  ArgumentVector entries = SplitCommandLine(GetCommandLineA(), &count);
  if (count > 1) {
    RunBatch(entries, count);
    std::free(entries);
    return 0;
  }

  std::free(entries);
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0);
  return 0;
}
