#pragma once
// The bytes and texts that the tests of every suite compare with, written once: the UTF-8 mark
// as Unicode encodes U+FEFF, and the error boxes' texts as the program words them. Plain strings
// only, so that the Windows tests share them too.

#include <string>

/// UTF-8's mark: U+FEFF in UTF-8.
inline const std::string kMark = "\xEF\xBB\xBF";

/// The caption of the program's error boxes, and of its options dialog.
constexpr char kErrorCaption[] = "Error - Velmora";
constexpr char kOptionsCaption[] = "Velmora 2.0.1.4";

/// The first lines of the error boxes: the path's attributes could not be read, the file could
/// not be opened for reading, the file could not be opened for its rewrite.
constexpr char kAttributeFailure[] = "Can't get information of the file.";
constexpr char kLoadFailure[] = "Can't open and load the file.";
constexpr char kSaveFailure[] = "Can't open and save the file.";

/// What stands before the path on the error box's second line.
constexpr char kPathLabel[] = "File Path:";

/// The text of the program's error box about the path: the first line, then the path.
inline std::string Message(const char* first_line, const std::string& path) {
  return std::string(first_line) + "\n" + kPathLabel + path + "\n";
}
inline std::string AttributeMessage(const std::string& path) {
  return Message(kAttributeFailure, path);
}
inline std::string LoadMessage(const std::string& path) { return Message(kLoadFailure, path); }
inline std::string SaveMessage(const std::string& path) { return Message(kSaveFailure, path); }

/// What a run that can show no box writes on standard error in its place: the caption on a
/// line of its own, then the box's text.
inline std::string WrittenBox(const std::string& message) {
  return std::string(kErrorCaption) + "\n" + message;
}

/// What a run with neither a display nor a terminal writes on standard error in place of the
/// file dialog (question: the removal question's form) and of the options dialog.
inline std::string UnshownFileLine(const std::string& path, bool question,
                                   const char* mark_name = "UTF-8") {
  return "File Information: " + path + " (" + mark_name + ")" +
         (question ? ": no dialog can be shown to ask \"Do you delete this BOM?\", so it is left "
                     "as it is"
                   : "") +
         "\n";
}
inline std::string UnshownOptionsLine(const std::string& settings) {
  return std::string(kOptionsCaption) + ": no dialog can be shown; the options are kept in " +
         settings + "\n";
}
