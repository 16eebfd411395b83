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

// The copy of the file with its change, written to out; without out it only notes whether the
// copy would differ from the file.
struct Copy {
  ProfileSource* in = nullptr;
  ProfileSink* out = nullptr;
  FileOffset copied = 0;  // the bytes of the file before this offset have been copied or left out
  ByteBuffer buffer;
  bool changed = false;
  bool ok = true;
};

// Copies the file's bytes up to offset.
void CopyTo(Copy* copy, FileOffset offset) {
  if (copy->out == nullptr) {
    copy->copied = std::max(copy->copied, offset);
    return;
  }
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
  copy->changed = true;
}

// Adds the texts to the copy, in order.
void Put(Copy* copy, std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    if (copy->ok && copy->out != nullptr) copy->ok = copy->out->Write(text, std::strlen(text));
  }
  copy->changed = true;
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

// Removes a key or a section; false when the file cannot be read.
// - A key: every key line of that name in the sections of that name, so that no later
//   duplicate comes to light once the first is gone.
// - A section: every section of that name, its header and its lines up to the last one that is
//   neither blank nor a comment. Blank and comment lines that end it are kept, since they more
//   often introduce the section that follows.
bool CopyRemoving(Copy* copy, FileOffset size, const ProfileChange& change) {
  ProfileScanner scanner;
  if (!StartScan(&scanner, copy->in, size, ScanTarget{change.section, change.key, 0, nullptr})) {
    return false;
  }
  ScannedLine line;
  bool inside = false;
  FileOffset kept_from = -1;  // a section removed: where its blank and comment lines so far begin
  while (NextLine(&scanner, &line)) {
    if (line.kind == LineKind::kSection) {
      inside = line.named;
      kept_from = -1;
      if (inside && change.key == nullptr) Drop(copy, line.begin, line.next);
    } else if (!inside) {
    } else if (change.key != nullptr) {
      if (line.kind == LineKind::kKey && line.named) Drop(copy, line.begin, line.next);
    } else if (line.kind == LineKind::kBlank || line.kind == LineKind::kComment) {
      if (kept_from < 0) kept_from = line.begin;
    } else {
      Drop(copy, kept_from >= 0 ? kept_from : line.begin, line.next);
      kept_from = -1;
    }
  }
  if (scanner.failed) return false;
  CopyTo(copy, size);
  return true;
}

// Writes the changed copy to out (no out: only finds whether there is a change). False when
// the file cannot be read or the copy cannot be written.
bool CopyChanged(ProfileSource* in, FileOffset size, const ProfileChange& change,
                 const SetPlace& place, ProfileSink* out, bool* changed) {
  Copy copy;
  copy.in = in;
  copy.out = out;
  copy.buffer.Resize(ProfileReadStep());
  if (change.key != nullptr && change.value != nullptr) {
    CopySettingKey(&copy, size, change, place);
    copy.changed = !place.unchanged;
  } else if (!CopyRemoving(&copy, size, change)) {
    return false;
  }
  *changed = copy.changed;
  return copy.ok;
}

}  // namespace

bool ProfileChangeStorable(const ProfileChange& change) {
  if (!FitsOnLine(change.section, "]")) return false;
  if (change.key != nullptr) {
    const char* first = change.key + std::strspn(change.key, " \t");
    if (!FitsOnLine(change.key, "=") || *first == ';' || *first == '[') return false;
  }
  return change.value == nullptr || FitsOnLine(change.value, "");
}

bool PlanProfileEdit(ProfileSource* source, FileOffset size, const ProfileChange& change,
                     const char* new_line_end, ProfileEdit* edit) {
  edit->change = change;
  edit->place = SetPlace();
  std::strcpy(edit->place.line_end, new_line_end);
  edit->changed = false;
  const bool set = change.key != nullptr && change.value != nullptr;
  if (set && !FindSetPlace(source, size, change, &edit->place)) return false;
  return CopyChanged(source, size, change, edit->place, nullptr, &edit->changed);
}

bool WriteProfileEdit(ProfileSource* source, FileOffset size, const ProfileEdit& edit,
                      ProfileSink* sink) {
  bool changed = false;
  return CopyChanged(source, size, edit.change, edit.place, sink, &changed);
}
