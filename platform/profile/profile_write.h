#pragma once
// The writer's part of WritePrivateProfileStringA that needs no system: what a change does to a
// file, and the changed copy written out. The layer opens the file, makes the new file beside
// it and puts that in its place.

#include "profile/profile_io.h"

/// What a write asks for: a key set to a value.
struct ProfileChange {
  const char* section;
  const char* key;
  const char* value;
};

/// True when what the change stores comes back as the same line: none of the texts null (the
/// system's way to remove a key or a section, which the program never asks for), no line break
/// in any of them, no ']' in the section name, and a key name that cannot be read as a comment,
/// a section or a key with another name.
bool ProfileChangeStorable(const ProfileChange& change);

/// Where a set key goes, as the first reading found it.
struct SetPlace {
  bool key_found = false;                     // the first key of the name in a section of the name
  FileOffset value_begin = 0, value_end = 0;  // its value: replaced up to the line end
  bool unchanged = false;      // its value is already the one asked for, byte for byte
  bool anchor_found = false;   // the first section of the name, for a missing key
  FileOffset anchor_next = 0;  // after its last key line (its header when it has none)
  bool anchor_open = false;    // that line is the file's last and has no line end
  char line_end[3] = "";       // ends the lines the change adds: "\n", "\r\n" or "\r"
  bool last_line_open = false;
};

/// A change as it applies to one file.
struct ProfileEdit {
  ProfileChange change{};
  SetPlace place;
  bool changed = false;  // the changed copy would differ from the file
};

/// Reads the file's first size bytes (a missing file: no source, size 0) and finds where the
/// key goes and whether the copy would differ from them. The lines it adds end in the file's first
/// line end, or in new_line_end ("\n" or "\r\n") when the file has none. False when the file cannot
/// be read.
bool PlanProfileEdit(ProfileSource* source, FileOffset size, const ProfileChange& change,
                     const char* new_line_end, ProfileEdit* edit);

/// Writes the file's first size bytes, with the planned change, to the sink. False when the
/// file cannot be read or the sink fails.
bool WriteProfileEdit(ProfileSource* source, FileOffset size, const ProfileEdit& edit,
                      ProfileSink* sink);
