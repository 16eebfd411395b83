// The program's entry: splits the command line, then runs the batch over the paths after the
// program name, or the options dialog when there are none.

#include <cstdlib>

#include "app/command_line.h"
#include "marks/error_box.h"
#include "marks/process_path.h"
#include "platform/platform.h"
#include "resources/resource.h"
#include "settings/options_dialog.h"
#include "settings/settings.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int count = 0;
  ArgumentVector entries = SplitCommandLine(GetCommandLineA(), &count);

  if (count > 1) {
    // Relative paths on the command line name files in the folder the program was started
    // from, although looking for the settings file and walking folders move the current
    // directory.
    char start_folder[kPathBufferSize] = "";
    const DWORD start_length = GetCurrentDirectoryA(kPathBufferSize, start_folder);
    const bool start_known = start_length > 0 && start_length < kPathBufferSize;

    Options options = 0;
    LoadOptions(&options);
    // One run over all paths: a file or folder that several of them reach is handled once.
    BeginRun();
    for (int i = 1; i < count; ++i) {
      if (start_known && !SetCurrentDirectoryA(start_folder)) {
        ShowErrorMessage(ErrorMessage::kAttributes, entries[i]);
        continue;
      }
      if (ProcessPath(&options, entries[i]) < 0) break;
    }
    EndRun();
    std::free(entries);
    return 0;
  }

  std::free(entries);
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, OptionsDialog, 0);
  return 0;
}
