#pragma once
// The file information dialog (templates IDD_FILE_INFO and IDD_FILE_CONFIRM).

#include "platform/platform.h"

/// Handed to the dialog as its creation parameter; the dialog only reads it.
struct FileInfoRequest {
  const char* path_text;  // the resolved full path of the file
  const char* type_text;  // the display name of the mark
};

/// Shows the request's path and mark; ends the dialog with the command that ended it: 1 OK,
/// 2 skip (also Esc and the close box), 3 abort.
INT_PTR CALLBACK FileInfoDialog(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
