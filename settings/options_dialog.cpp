/*
 * Moves the options between the settings file and the check boxes. Opening the dialog loads the
 * flag word and sets each box from its bit; OK builds a new word from the boxes and saves it. Both
 * directions walk kOptionTable, so an option's box and bit stay paired.
 */
#include "settings/options_dialog.h"

#include "messages/error_box.h"
#include "settings/option_table.h"
#include "settings/settings.h"

namespace {

void Apply(HWND dialog) {
  Options options = 0;
  for (const OptionEntry& option : kOptionTable) {
    if (SendMessageA(GetDlgItem(dialog, option.box_id), BM_GETCHECK, 0, 0) == BST_CHECKED) {
      options |= option.bit;
    }
  }
  if (!SaveOptions(&options)) {
    // The options were not stored: the user is told rather than led to think they were.
    char path[kPathBufferSize] = "";
    // Leaves path empty when the executable's folder is unknown; the message then shows the bare
    // file name.
    SettingsFilePath(path);
    ShowErrorMessage(ErrorMessage::kSave, path[0] != '\0' ? path : "_setting.ini");
  }
}

}  // namespace

INT_PTR CALLBACK OptionsDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND boxes[kOptionCount];
      for (std::size_t i = 0; i < kOptionCount; ++i) {
        boxes[i] = GetDlgItem(dialog, kOptionTable[i].box_id);
      }
      Options options = 0;
      LoadOptions(&options);
      for (std::size_t i = 0; i < kOptionCount; ++i) {
        const WPARAM check = (options & kOptionTable[i].bit) != 0 ? BST_CHECKED : BST_UNCHECKED;
        SendMessageA(boxes[i], BM_SETCHECK, check, 0);
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          // The boxes must be read before the dialog ends; it closes even if saving failed.
          Apply(dialog);
          EndDialog(dialog, 0);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}
