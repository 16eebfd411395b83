#pragma once
// The three dialog templates as plain records, drawn by the POSIX dialog backends: the lines of
// resources/dialog_table.h, from which resources/velmora.rc makes the Windows program's dialogs.

#include <cstdint>

#include "resources/dialog_table.h"

/// The predefined window classes of a template, by their atom numbers.
enum ControlClass : std::uint16_t {
  kButtonClass = VELMORA_BUTTON_CLASS,
  kEditClass = VELMORA_EDIT_CLASS,
  kStaticClass = VELMORA_STATIC_CLASS,
};

struct DialogControlTemplate {
  int id;
  ControlClass control_class;
  const char* text;
  short x, y, cx, cy;  // dialog units
  std::uint32_t style;
  std::uint32_t ex_style;
};

struct DialogTemplate {
  int id;
  const char* caption;
  short x, y, cx, cy;  // dialog units
  std::uint32_t style;
  std::uint32_t ex_style;
  std::uint16_t language;
  const char* font;
  std::uint16_t point_size;
  std::uint16_t weight;
  std::uint8_t italic;
  std::uint8_t charset;
  const DialogControlTemplate* controls;
  int control_count;
};

// Window, dialog and control style bits used by the templates.
constexpr std::uint32_t kStylePopup = 0x80000000u;
constexpr std::uint32_t kStyleCaption = 0x00C00000u;
constexpr std::uint32_t kStyleSysMenu = 0x00080000u;
constexpr std::uint32_t kStyleTabStop = 0x00010000u;
constexpr std::uint32_t kStyleGroup = 0x00020000u;
constexpr std::uint32_t kStyleBorder = 0x00800000u;
constexpr std::uint32_t kButtonDefault = 0x0001u;    // BS_DEFPUSHBUTTON
constexpr std::uint32_t kButtonCheck = 0x0002u;      // BS_CHECKBOX
constexpr std::uint32_t kButtonAutoCheck = 0x0003u;  // BS_AUTOCHECKBOX
constexpr std::uint32_t kButtonTypeMask = 0x000Fu;
constexpr std::uint32_t kEditReadOnly = 0x0800u;      // ES_READONLY
constexpr std::uint32_t kEditAutoHScroll = 0x0080u;   // ES_AUTOHSCROLL
constexpr std::uint32_t kDialogCenter = 0x0800u;      // DS_CENTER
constexpr std::uint32_t kExToolWindow = 0x00000080u;  // WS_EX_TOOLWINDOW
constexpr std::uint32_t kExAppWindow = 0x00040000u;   // WS_EX_APPWINDOW

/// The three templates, in number order.
extern const DialogTemplate kDialogTemplates[3];
/// The template with that number, or null.
const DialogTemplate* FindDialogTemplate(int id);
