#include "resources/dialog_templates.h"

#include "resources/dialog_table.h"

namespace {

// The table's lines as records: one array of controls for each dialog, then the dialogs.
// A kind stands for two fields (class, style), which the _OF macros take apart.
#define VELMORA_CONTROL_RECORD_OF(id, control_class, style, text, x, y, cx, cy) \
  {id, static_cast<ControlClass>(control_class), text, x, y, cx, cy, style, 0},
#define VELMORA_CONTROL_RECORD(id, kind, text, x, y, cx, cy) \
  VELMORA_CONTROL_RECORD_OF(id, kind, text, x, y, cx, cy)
#define VELMORA_CONTROL_RECORDS(id, name, caption, x, y, cx, cy) \
  constexpr DialogControlTemplate kControlsOf##name[] = {        \
      VELMORA_CONTROLS_OF_##name(VELMORA_CONTROL_RECORD)};

VELMORA_DIALOGS(VELMORA_CONTROL_RECORDS)

// MAKELANGID: the sublanguage above the primary language's ten bits.
constexpr std::uint16_t kLanguage = (VELMORA_LANGUAGE_SUB << 10) | VELMORA_LANGUAGE_PRIMARY;

template <int N>
constexpr DialogTemplate DialogRecord(int id, const char* caption, short x, short y, short cx,
                                      short cy, const DialogControlTemplate (&controls)[N]) {
  return {id,
          caption,
          x,
          y,
          cx,
          cy,
          VELMORA_DIALOG_STYLE,
          VELMORA_DIALOG_EX_STYLE,
          kLanguage,
          VELMORA_DIALOG_FONT_FACE,
          VELMORA_DIALOG_FONT_POINT_SIZE,
          VELMORA_DIALOG_FONT_WEIGHT,
          VELMORA_DIALOG_FONT_ITALIC,
          VELMORA_DIALOG_FONT_CHARSET,
          controls,
          N};
}

#define VELMORA_DIALOG_RECORD(id, name, caption, x, y, cx, cy) \
  DialogRecord(id, caption, x, y, cx, cy, kControlsOf##name),

}  // namespace

const DialogTemplate kDialogTemplates[3] = {VELMORA_DIALOGS(VELMORA_DIALOG_RECORD)};

const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& dialog : kDialogTemplates) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}
