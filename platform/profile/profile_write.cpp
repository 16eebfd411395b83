// The writer of private-profile (INI) files, over the line scanner of profile_scan.cpp, whose
// header gives the format; keys are found as profile_read.cpp finds them.
//
// The writer changes only the lines it must and keeps every other byte, the UTF-8 mark and the
// line ends included; the lines it adds end in the file's first line end (the layer's own where
// the file has none). It reads the file once to find what to change, then copies it with the
// change into the new file that the layer puts in its place.

#include "profile/profile_write.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "profile/profile_scan.h"

namespace {

bool FitsOnLine(const char* text, const char* forbidden) {
  return std::strpbrk(text, "\r\n") == nullptr && std::strpbrk(text, forbidden) == nullptr;
}

// The copy of the file with its change, written to out.
struct Copy {
  ProfileSource* in = nullptr;
  ProfileSink* out = nullptr;
  FileOffset copied = 0;  // the bytes of the file before this offset have been copied or left out
  ByteBuffer buffer;
  bool ok = true;
};

// Copies the file's bytes up to offset.
void CopyTo(Copy* copy, FileOffset offset) {
  while (copy->ok && copy->copied < offset) {
    const std::size_t step = static_cast<std::size_t>(
        std::min<FileOffset>(static_cast<FileOffset>(copy->buffer.size()), offset - copy->copied));
    copy->ok = copy->in->ReadAt(copy->buffer.data(), step, copy->copied) &&
               copy->out->Write(copy->buffer.data(), step);
    copy->copied += static_cast<FileOffset>(step);
  }
}

// Leaves the file's bytes [from, to) out of the copy.
void Drop(Copy* copy, FileOffset from, FileOffset to) {
  CopyTo(copy, from);
  copy->copied = to;
}

// Adds the texts to the copy, in order.
void Put(Copy* copy, std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    if (copy->ok) copy->ok = copy->out->Write(text, std::strlen(text));
  }
}

// Finds the key to set, or else the place for it. False when the file cannot be read.
bool FindSetPlace(ProfileSource* source, FileOffset size, const ProfileChange& change,
                  SetPlace* place) {
  ProfileScanner scanner;
  if (!StartScan(&scanner, source, size, ScanTarget{change.section, change.key, 0, change.value})) {
    return false;
  }
  ScannedLine line;
  bool inside = false;        // in a section of the name
  bool inside_first = false;  // in the first of them
  while (NextLine(&scanner, &line)) {
    if (line.kind == LineKind::kSection) {
      inside = line.named;
      inside_first = line.named && !place->anchor_found;
    }
    if (inside_first && (line.kind == LineKind::kSection || line.kind == LineKind::kKey)) {
      place->anchor_found = true;
      place->anchor_next = line.next;
      place->anchor_open = line.next == line.end;
    }
    if (inside && line.kind == LineKind::kKey && line.named) {
      place->key_found = true;
      place->value_begin = line.value_begin;
      place->value_end = line.end;
      place->unchanged = line.value_equals;
      return true;
    }
  }
  if (scanner.failed) return false;
  if (scanner.first_line_end[0] != '\0') std::strcpy(place->line_end, scanner.first_line_end);
  place->last_line_open = scanner.last_line_open;
  return true;
}

// Sets the first key of that name. An existing key keeps its line as written up to the value
// (the spelling of its name, the blanks around '='); the value and any blanks after it are
// replaced, the line end kept. A missing key goes right after the last key line of the first
// section of that name (after its header when it has none), before the blank and comment
// lines that end it. A missing section is added at the end of the file.
void CopySettingKey(Copy* copy, FileOffset size, const ProfileChange& change,
                    const SetPlace& place) {
  if (place.key_found) {
    CopyTo(copy, place.value_begin);
    Put(copy, {change.value});
    Drop(copy, place.value_begin, place.value_end);
  } else if (place.anchor_found) {
    CopyTo(copy, place.anchor_next);
    // Only the last line of a file can lack its line end.
    Put(copy,
        {place.anchor_open ? place.line_end : "", change.key, "=", change.value, place.line_end});
  } else {
    CopyTo(copy, size);
    if (place.last_line_open) Put(copy, {place.line_end});
    Put(copy,
        {"[", change.section, "]", place.line_end, change.key, "=", change.value, place.line_end});
  }
  CopyTo(copy, size);
}

}  // namespace

bool ProfileChangeStorable(const ProfileChange& change) {
  if (change.section == nullptr || change.key == nullptr || change.value == nullptr) return false;
  if (!FitsOnLine(change.section, "]")) return false;
  const char* first = change.key + std::strspn(change.key, " \t");
  if (!FitsOnLine(change.key, "=") || *first == ';' || *first == '[') return false;
  return FitsOnLine(change.value, "");
}

bool PlanProfileEdit(ProfileSource* source, FileOffset size, const ProfileChange& change,
                     const char* new_line_end, ProfileEdit* edit) {
  edit->change = change;
  edit->place = SetPlace();
  std::strcpy(edit->place.line_end, new_line_end);
  edit->changed = false;
  if (!FindSetPlace(source, size, change, &edit->place)) return false;
  edit->changed = !edit->place.unchanged;
  return true;
}

bool WriteProfileEdit(ProfileSource* source, FileOffset size, const ProfileEdit& edit,
                      ProfileSink* sink) {
  Copy copy;
  copy.in = source;
  copy.out = sink;
  copy.buffer.Resize(ProfileReadStep());
  CopySettingKey(&copy, size, edit.change, edit.place);
  return copy.ok;
}
