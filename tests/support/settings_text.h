#pragma once
// A settings file as a test stores it: the program's section with its three keys in the order
// the program writes them, each with the value given. Plain strings only, so that the Windows
// tests share it too.

#include <string>

/// "[Velmora]", then Delete, ShowInfo and EnumFiles with the values given, each line ended by
/// line_end (the Windows build's own files end theirs with "\r\n").
inline std::string SettingsText(const std::string& delete_value, const std::string& show_value,
                                const std::string& enum_value, const std::string& line_end = "\n") {
  return "[Velmora]" + line_end + "Delete=" + delete_value + line_end + "ShowInfo=" + show_value +
         line_end + "EnumFiles=" + enum_value + line_end;
}
