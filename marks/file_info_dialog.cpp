/*
 * Fills the dialog's two texts from the request as it opens, then closes it on one of three
 * commands, whose id becomes the result of the caller's DialogBoxParamA.
 */
#include "marks/file_info_dialog.h"

#include "resources/resource.h"

INT_PTR CALLBACK FileInfoDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      const FileInfoRequest* request = reinterpret_cast<const FileInfoRequest*>(lparam);
      SetDlgItemTextA(dialog, IDC_FILE_PATH, request->path_text);
      SetDlgItemTextA(dialog, IDC_BOM_TYPE, request->type_text);
      // TRUE leaves the initial focus to the dialog manager.
      return TRUE;
    }
    case WM_COMMAND: {
      const unsigned int id = LOWORD(wparam);
      if (id == IDOK || id == IDCANCEL || id == IDABORT) {
        EndDialog(dialog, static_cast<INT_PTR>(id));
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}
