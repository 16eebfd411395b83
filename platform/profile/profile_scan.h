#pragma once
// The lines of a private-profile (INI) file, read in steps of a fixed buffer, so that a file of
// any size is read in the same small memory. The format rules are written out in
// profile_scan.cpp.

#include <cstddef>

#include "profile/byte_buffer.h"
#include "profile/profile_io.h"

/// A field's text with the blanks around it left out: its first bytes, as many as the cap
/// allows, and its whole length, so that a field of any length is judged in bounded memory.
struct TrimmedText {
  std::size_t cap = 0;
  ByteBuffer head;         // the first cap bytes of the text
  std::size_t length = 0;  // the whole text's length
  char last = '\0';        // its last byte, when length > 0
  std::size_t blanks = 0;  // blanks after the last non-blank, part of the text only if more follows
  ByteBuffer blank_run;    // those of them that fit under the cap
};

/// Empties the text and sets the number of its first bytes that are kept.
void ResetTrimmedText(TrimmedText* text, std::size_t cap);
/// True when the whole text is the name, compared without regard to ASCII case.
bool TrimmedTextIsName(const TrimmedText& text, const char* name);

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

/// What the scanner looks for in each line.
struct ScanTarget {
  const char* section = nullptr;        // the section name sections are compared with
  const char* key = nullptr;            // the key name keys are compared with; null: none
  std::size_t value_cap = 0;            // bytes of a matching key's trimmed value to keep
  const char* compare_value = nullptr;  // the text a matching key's raw value is compared with
};

/// One line, as offsets into the file: its text [begin, end), its line end [end, next).
struct ScannedLine {
  LineKind kind = LineKind::kOther;
  FileOffset begin = 0, end = 0, next = 0;
  bool named = false;          // a section of the target's name, or a key of the target's key name
  FileOffset value_begin = 0;  // a key: where its value starts, blanks before it skipped
  TrimmedText value;           // a named key: its trimmed value, up to the cap
  bool value_equals = false;   // a named key: the bytes [value_begin, end) are compare_value
};

/// The read position in a file and the state that spans lines.
struct ProfileScanner {
  ProfileSource* source = nullptr;  // null only for a file of size 0
  FileOffset size = 0;              // the bytes read: the file's size when the scan began
  FileOffset buffer_start = 0;      // the file offset of buffer[0]
  ByteBuffer buffer;
  std::size_t filled = 0, at = 0;
  bool failed = false;          // a read failed: the lines seen so far are not the whole file
  FileOffset body_start = 0;    // where the lines begin: 3 after a UTF-8 mark, else 0
  char first_line_end[3] = "";  // the first line end of the file: "\n", "\r\n", "\r" or ""
  bool last_line_open = false;  // the last line read has no line end
  ScanTarget target;
  TrimmedText name;  // the name of the line being read, kept for its memory
};

/// Starts a scan of the file's first size bytes; a UTF-8 mark at its start is not part of the
/// first line. False when the first bytes cannot be read.
bool StartScan(ProfileScanner* scanner, ProfileSource* source, FileOffset size,
               const ScanTarget& target);
/// Reads the next line; false at the end of the file or when a read fails (then failed is set).
bool NextLine(ProfileScanner* scanner, ScannedLine* line);
/// The buffer size that scans and copies of profile files use.
std::size_t ProfileReadStep();
/// Makes scans and copies use steps of this many bytes (so that a test can put a step boundary
/// anywhere in a line); 0 restores the default step of 64 KiB.
void SetProfileReadStep(std::size_t bytes);
