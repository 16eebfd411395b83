/*
 * Holds the dialogs as constant tables: an array of controls for each dialog, and a record for
 * each that points at its array and stores its length. A caller passes a dialog number to
 * FindDialogTemplate and reaches the controls through the record it gets back. All of this has
 * static storage, so the pointers stay valid while the program runs and nobody frees them.
 */
#include "resources/dialog_templates.h"

#include "resources/resource.h"

namespace {

// Styles as the templates store them.
constexpr std::uint32_t kDialogStyle = 0x80C808C8u;    // popup, caption, system menu, modal frame,
                                                       // set font, fixed system font, centred
constexpr std::uint32_t kDialogExStyle = 0x00040080u;  // tool window, app window
// The low four bits give the kind of button: 1 default, 0 plain, 3 a check box that toggles
// itself. 0x00010000 is the tab stop, and the leading 5 marks a visible child window.
constexpr std::uint32_t kDefaultButton = 0x50010001u;
constexpr std::uint32_t kPushButton = 0x50010000u;
constexpr std::uint32_t kCheckBox = 0x50010003u;
// 0x50810880 combines border 0x00800000, tab stop 0x00010000, read-only 0x0800 and horizontal
// scrolling 0x0080.
constexpr std::uint32_t kReadOnlyEdit = 0x50810880u;
constexpr std::uint32_t kLabel = 0x50020000u;
constexpr std::uint16_t kEnglishUnitedStates = 1033;
constexpr int kOk = 1;  // IDOK: the default button, and Enter

constexpr DialogControlTemplate kOptionsControls[] = {
    {kOk, kButtonClass, "&Apply", 144, 66, 50, 14, kDefaultButton, 0},
    {IDC_REMOVE_BOM, kButtonClass, "Remove BOM", 12, 12, 186, 8, kCheckBox, 0},
    {IDC_SHOW_INFO, kButtonClass, "Show file information dialog for each file", 12, 30, 186, 10,
     kCheckBox, 0},
    {IDC_ENUM_FILES, kButtonClass, "Includes child and descendant files", 12, 48, 186, 10,
     kCheckBox, 0},
};

// Control numbers are unique only within a dialog: IDC_BOM_TYPE is 1005 here, as IDC_ENUM_FILES is
// in the options. Labels share -1, so they can't be told apart by number.
constexpr DialogControlTemplate kFileInfoControls[] = {
    {kOk, kButtonClass, "OK(&O)", 84, 72, 50, 14, kDefaultButton, 0},
    {IDC_FILE_PATH, kEditClass, "", 12, 18, 168, 14, kReadOnlyEdit, 0},
    {IDC_STATIC, kStaticClass, "File path:", 12, 6, 31, 8, kLabel, 0},
    {IDC_BOM_TYPE, kEditClass, "", 12, 48, 72, 14, kReadOnlyEdit, 0},
    {IDC_STATIC, kStaticClass, "BOM type:", 12, 36, 35, 8, kLabel, 0},
    {IDC_ABORT, kButtonClass, "Abort(&A)", 138, 72, 50, 14, kPushButton, 0},
};

// The question at y 72 moves the buttons down to 90, hence a height of 107 instead of 89.
constexpr DialogControlTemplate kFileConfirmControls[] = {
    {kOk, kButtonClass, "OK(&O)", 30, 90, 50, 14, kDefaultButton, 0},
    {IDC_FILE_PATH, kEditClass, "", 12, 18, 168, 14, kReadOnlyEdit, 0},
    {IDC_STATIC, kStaticClass, "File path:", 12, 6, 31, 8, kLabel, 0},
    {IDC_BOM_TYPE, kEditClass, "", 12, 48, 72, 14, kReadOnlyEdit, 0},
    {IDC_STATIC, kStaticClass, "BOM type:", 12, 36, 35, 8, kLabel, 0},
    {IDC_STATIC, kStaticClass, "Do you delete this BOM?", 12, 72, 168, 8, kLabel, 0},
    {IDC_SKIP, kButtonClass, "Skip(&S)", 84, 90, 50, 14, kPushButton, 0},
    {IDC_ABORT, kButtonClass, "Abort(&A)", 138, 90, 50, 14, kPushButton, 0},
};

// Takes the array by reference, so N follows its initializer and a plain pointer does not compile.
template <int N>
constexpr int CountOf(const DialogControlTemplate (&)[N]) {
  return N;
}

}  // namespace

const DialogTemplate kDialogTemplates[3] = {
    {IDD_OPTIONS, "Velmora 2.0.1.4", 0, 0, 202, 89, kDialogStyle, kDialogExStyle,
     kEnglishUnitedStates, "MS Shell Dlg", 8, 400, 0, 1, kOptionsControls,
     CountOf(kOptionsControls)},
    {IDD_FILE_INFO, "File Information", 0, 0, 190, 89, kDialogStyle, kDialogExStyle,
     kEnglishUnitedStates, "MS Shell Dlg", 8, 400, 0, 1, kFileInfoControls,
     CountOf(kFileInfoControls)},
    {IDD_FILE_CONFIRM, "File Information", 0, 0, 190, 107, kDialogStyle, kDialogExStyle,
     kEnglishUnitedStates, "MS Shell Dlg", 8, 400, 0, 1, kFileConfirmControls,
     CountOf(kFileConfirmControls)},
};

const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& dialog : kDialogTemplates) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}
