#pragma once
// The three dialog templates, written once: resources/velmora.rc expands them into the
// program's dialog resources, resources/dialog_templates.cpp into the records the POSIX dialogs
// draw. The resource compiler reads this file too, so it holds only macros of numbers and texts.
//
// VELMORA_DIALOGS(DIALOG) calls DIALOG(id, name, caption, x, y, cx, cy) for each template, in
// number order; VELMORA_CONTROLS_OF_<name>(CONTROL) calls CONTROL(id, kind, text, x, y, cx, cy)
// for each of its controls, in tab order. Positions and sizes are in dialog units; a kind is the
// class and the style of the control as the template stores them.

#include "resources/resource.h"
#include "resources/version.h"

// All three: a popup with caption and system menu (the close box, no minimise or maximise box),
// modal frame, centred, in the shell font; a tool window's short caption that still has a
// taskbar button. The style is WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
// | DS_FIXEDSYS | DS_CENTER, the extended style WS_EX_TOOLWINDOW | WS_EX_APPWINDOW.
#define VELMORA_DIALOG_STYLE 0x80C808C8
#define VELMORA_DIALOG_EX_STYLE 0x00040080
// The font, as the template stores it.
#define VELMORA_DIALOG_FONT_POINT_SIZE 8
#define VELMORA_DIALOG_FONT_FACE "MS Shell Dlg"
#define VELMORA_DIALOG_FONT_WEIGHT 400  // FW_NORMAL
#define VELMORA_DIALOG_FONT_ITALIC 0
#define VELMORA_DIALOG_FONT_CHARSET 0x1  // DEFAULT_CHARSET
// English (United States): LANG_ENGLISH, SUBLANG_ENGLISH_US.
#define VELMORA_LANGUAGE_PRIMARY 0x09
#define VELMORA_LANGUAGE_SUB 0x01

// The predefined window classes, by their atoms.
#define VELMORA_BUTTON_CLASS 0x0080
#define VELMORA_EDIT_CLASS 0x0081
#define VELMORA_STATIC_CLASS 0x0082

// The kinds of control. Every one is WS_CHILD | WS_VISIBLE (0x50000000); then
//   default button  WS_TABSTOP | BS_DEFPUSHBUTTON
//   button          WS_TABSTOP | BS_PUSHBUTTON
//   check box       WS_TABSTOP | BS_AUTOCHECKBOX
//   read-only edit  WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL
//   label           WS_GROUP | SS_LEFT
#define VELMORA_DEFAULT_BUTTON VELMORA_BUTTON_CLASS, 0x50010001
#define VELMORA_BUTTON VELMORA_BUTTON_CLASS, 0x50010000
#define VELMORA_CHECK_BOX VELMORA_BUTTON_CLASS, 0x50010003
#define VELMORA_READ_ONLY_EDIT VELMORA_EDIT_CLASS, 0x50810880
#define VELMORA_LABEL VELMORA_STATIC_CLASS, 0x50020000

// IDOK: the default button, and Enter.
#define VELMORA_ID_OK 1

#define VELMORA_DIALOGS(DIALOG)                                           \
  DIALOG(IDD_OPTIONS, OPTIONS, "Velmora " VELMORA_VERSION, 0, 0, 202, 89) \
  DIALOG(IDD_FILE_INFO, FILE_INFO, "File Information", 0, 0, 190, 89)     \
  DIALOG(IDD_FILE_CONFIRM, FILE_CONFIRM, "File Information", 0, 0, 190, 107)

#define VELMORA_CONTROLS_OF_OPTIONS(CONTROL)                                                      \
  CONTROL(VELMORA_ID_OK, VELMORA_DEFAULT_BUTTON, "&Apply", 144, 66, 50, 14)                       \
  CONTROL(IDC_REMOVE_BOM, VELMORA_CHECK_BOX, "Remove BOM", 12, 12, 186, 8)                        \
  CONTROL(IDC_SHOW_INFO, VELMORA_CHECK_BOX, "Show file information dialog for each file", 12, 30, \
          186, 10)                                                                                \
  CONTROL(IDC_ENUM_FILES, VELMORA_CHECK_BOX, "Includes child and descendant files", 12, 48, 186, 10)

#define VELMORA_CONTROLS_OF_FILE_INFO(CONTROL)                             \
  CONTROL(VELMORA_ID_OK, VELMORA_DEFAULT_BUTTON, "OK(&O)", 84, 72, 50, 14) \
  CONTROL(IDC_FILE_PATH, VELMORA_READ_ONLY_EDIT, "", 12, 18, 168, 14)      \
  CONTROL(IDC_STATIC, VELMORA_LABEL, "File path:", 12, 6, 31, 8)           \
  CONTROL(IDC_BOM_TYPE, VELMORA_READ_ONLY_EDIT, "", 12, 48, 72, 14)        \
  CONTROL(IDC_STATIC, VELMORA_LABEL, "BOM type:", 12, 36, 35, 8)           \
  CONTROL(IDC_ABORT, VELMORA_BUTTON, "Abort(&A)", 138, 72, 50, 14)

#define VELMORA_CONTROLS_OF_FILE_CONFIRM(CONTROL)                               \
  CONTROL(VELMORA_ID_OK, VELMORA_DEFAULT_BUTTON, "OK(&O)", 30, 90, 50, 14)      \
  CONTROL(IDC_FILE_PATH, VELMORA_READ_ONLY_EDIT, "", 12, 18, 168, 14)           \
  CONTROL(IDC_STATIC, VELMORA_LABEL, "File path:", 12, 6, 31, 8)                \
  CONTROL(IDC_BOM_TYPE, VELMORA_READ_ONLY_EDIT, "", 12, 48, 72, 14)             \
  CONTROL(IDC_STATIC, VELMORA_LABEL, "BOM type:", 12, 36, 35, 8)                \
  CONTROL(IDC_STATIC, VELMORA_LABEL, "Do you delete this BOM?", 12, 72, 168, 8) \
  CONTROL(IDC_SKIP, VELMORA_BUTTON, "Skip(&S)", 84, 90, 50, 14)                 \
  CONTROL(IDC_ABORT, VELMORA_BUTTON, "Abort(&A)", 138, 90, 50, 14)
