#include "settings/options_dialog.h"

#include "marks/error_box.h"
#include "resources/resource.h"
#include "settings/settings.h"

namespace {

struct OptionBox {
  int id;
  Options bit;
};

constexpr OptionBox kOptionBoxes[] = {
    {IDC_REMOVE_BOM, kDelete},
    {IDC_SHOW_INFO, kShowInfo},
    {IDC_ENUM_FILES, kEnumFiles},
};

void Apply(HWND dialog) {
  Options options = 0;
  for (const OptionBox& box : kOptionBoxes) {
    if (SendMessageA(GetDlgItem(dialog, box.id), BM_GETCHECK, 0, 0) == BST_CHECKED) {
      options |= box.bit;
    }
  }
  if (!SaveOptions(&options)) {
    // The options were not stored: the user is told rather than led to think they were.
    char path[kPathBufferSize] = "";
    SettingsFilePath(path);
    ShowErrorMessage(ErrorMessage::kSave, path[0] != '\0' ? path : "_setting.ini");
  }
}

}  // namespace

INT_PTR CALLBACK OptionsDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND boxes[3];
      for (int i = 0; i < 3; ++i) boxes[i] = GetDlgItem(dialog, kOptionBoxes[i].id);
      Options options = 0;
      LoadOptions(&options);
      for (int i = 0; i < 3; ++i) {
        const WPARAM check = (options & kOptionBoxes[i].bit) != 0 ? BST_CHECKED : BST_UNCHECKED;
        SendMessageA(boxes[i], BM_SETCHECK, check, 0);
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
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
