#pragma once
// The three options, described once: the bit in the Options word, the key in the settings file
// with its default, and the check box that edits it in the options dialog. The settings file's
// load and save and the dialog's opening and Apply all walk this one table, in its order.

#include <cstddef>

#include "resources/resource.h"
#include "settings/options.h"

struct OptionEntry {
  Options bit;
  const char* key;            // key in the settings file's section
  const char* default_value;  // read when the key (or the whole file) is missing
  int box_id;                 // check box in the template IDD_OPTIONS
};

// Every operation on the options walks them in this order: Delete, ShowInfo, EnumFiles.
inline constexpr OptionEntry kOptionTable[] = {
    {kDelete, "Delete", "false", IDC_REMOVE_BOM},
    {kShowInfo, "ShowInfo", "false", IDC_SHOW_INFO},
    {kEnumFiles, "EnumFiles", "true", IDC_ENUM_FILES},
};

inline constexpr std::size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

// Each bit once, and no bit beyond the three of the Options word.
constexpr bool OptionBitsAreDistinct() {
  Options seen = 0;
  for (const OptionEntry& entry : kOptionTable) {
    if ((seen & entry.bit) != 0) return false;
    seen |= entry.bit;
  }
  return seen == (kDelete | kShowInfo | kEnumFiles);
}
static_assert(OptionBitsAreDistinct(), "each option has a bit of its own");
