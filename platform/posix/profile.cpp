// Private-profile (INI) files on POSIX systems: GetPrivateProfileStringA and
// WritePrivateProfileStringA over the line scanner of profile_scan.cpp, whose header gives the
// format. On top of it:
// - A value enclosed in one pair of matching quotes ("..." or '...') loses them. Keys before the
//   first section belong to no section. When names repeat, the first matching key in file order
//   wins, looked for in every section of that name.
// - Files that are not regular or cannot be opened are not read: the reader treats them as
//   missing, the writer refuses to replace them. A file is read as far as it reached when it
//   was opened, in steps of a fixed buffer: a file of any size takes the same memory.
//
// The writer changes only the lines it must and keeps every other byte, the UTF-8 mark and the
// line ends included; the lines it adds end in the file's first line end (LF in a new file). It
// reads the file once to find what to change, then copies it with the change into a new file
// that replaces it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_api.h"
#include "profile_scan.h"

namespace {

enum class OpenResult { kOpened, kMissing, kRefused };

// Opens the file with the access given (O_RDONLY or O_RDWR) when it is a regular file.
// O_NONBLOCK keeps a FIFO from holding the open until a writer comes; O_NOCTTY keeps a terminal
// from becoming ours.
OpenResult OpenProfile(const char* path, int access, int* fd, struct stat* status) {
  *fd = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return errno == ENOENT ? OpenResult::kMissing : OpenResult::kRefused;
  if (fstat(*fd, status) == 0 && S_ISREG(status->st_mode)) return OpenResult::kOpened;
  close(*fd);
  *fd = -1;
  return OpenResult::kRefused;
}

// A text that the writer stores must come back as the same line: no line break in any of
// them, no ']' in a section name, and a key name that cannot be read as a comment, a section
// or a key with another name.
bool FitsOnLine(const char* text, const char* forbidden) {
  return std::strpbrk(text, "\r\n") == nullptr && std::strpbrk(text, forbidden) == nullptr;
}

bool Storable(const char* section, const char* key, const char* value) {
  if (!FitsOnLine(section, "]")) return false;
  if (key != nullptr) {
    const char* first = key + std::strspn(key, " \t");
    if (!FitsOnLine(key, "=") || *first == ';' || *first == '[') return false;
  }
  return value == nullptr || FitsOnLine(value, "");
}

// Where the bytes are written: the final target of a link, so that the link stays a link.
// A link whose target is missing is refused: writing beside the link would replace it.
bool ResolveTarget(const char* file, std::string* target) {
  char resolved[PATH_MAX];
  if (realpath(file, resolved) != nullptr) {
    *target = resolved;
    return true;
  }
  if (errno != ENOENT) return false;
  struct stat status;
  if (lstat(file, &status) == 0) return false;
  *target = file;
  return true;
}

// What a write asks for: a key set (value given), a key removed (no value) or a section
// removed (no key).
struct ProfileChange {
  const char* section;
  const char* key;
  const char* value;
};

// Where a set key goes, as the first reading found it.
struct SetPlace {
  bool key_found = false;                // the first key of the name in a section of the name
  off_t value_begin = 0, value_end = 0;  // its value: replaced up to the line end
  bool unchanged = false;                // its value is already the one asked for, byte for byte
  bool anchor_found = false;             // the first section of the name, for a key it lacks
  off_t anchor_next = 0;                 // after its last key line (its header when it has none)
  bool anchor_open = false;              // that line is the file's last and has no line end
  std::string line_end = "\n";
  bool last_line_open = false;
};

// The copy of the file with its change, written to out; out < 0 only notes whether the copy
// would differ from the file.
struct Copy {
  int in = -1;
  int out = -1;
  off_t copied = 0;  // the bytes of the file before this offset have been copied or left out
  std::vector<char> buffer;
  bool changed = false;
  bool ok = true;
};

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Copies the file's bytes up to offset.
void CopyTo(Copy* copy, off_t offset) {
  if (copy->out < 0) {
    copy->copied = std::max(copy->copied, offset);
    return;
  }
  while (copy->ok && copy->copied < offset) {
    const std::size_t step = static_cast<std::size_t>(
        std::min<off_t>(static_cast<off_t>(copy->buffer.size()), offset - copy->copied));
    copy->ok = ReadFully(copy->in, copy->buffer.data(), step, copy->copied) &&
               WriteAll(copy->out, copy->buffer.data(), step);
    copy->copied += static_cast<off_t>(step);
  }
}

// Leaves the file's bytes [from, to) out of the copy.
void Drop(Copy* copy, off_t from, off_t to) {
  CopyTo(copy, from);
  copy->copied = to;
  copy->changed = true;
}

void Put(Copy* copy, const std::string& text) {
  if (copy->ok && copy->out >= 0) copy->ok = WriteAll(copy->out, text.data(), text.size());
  copy->changed = true;
}

// Finds the key to set, or else the place for it. False when the file cannot be read.
bool FindSetPlace(int fd, off_t size, const ProfileChange& change, SetPlace* place) {
  ProfileScanner scanner;
  if (!StartScan(&scanner, fd, size, ScanTarget{change.section, change.key, 0, change.value})) {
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
  if (scanner.first_line_end[0] != '\0') place->line_end = scanner.first_line_end;
  place->last_line_open = scanner.last_line_open;
  return true;
}

// Sets the first key of that name. An existing key keeps its line as written up to the value
// (the spelling of its name, the blanks around '='); the value and any blanks after it are
// replaced, the line end kept. A missing key goes right after the last key line of the first
// section of that name (after its header when it has none), before the blank and comment
// lines that end it. A missing section is added at the end of the file.
void CopySettingKey(Copy* copy, off_t size, const ProfileChange& change, const SetPlace& place) {
  const std::string key_line = std::string(change.key) + "=" + change.value + place.line_end;
  if (place.key_found) {
    CopyTo(copy, place.value_begin);
    Put(copy, change.value);
    Drop(copy, place.value_begin, place.value_end);
  } else if (place.anchor_found) {
    CopyTo(copy, place.anchor_next);
    // Only the last line of a file can lack its line end.
    Put(copy, (place.anchor_open ? place.line_end : "") + key_line);
  } else {
    CopyTo(copy, size);
    if (place.last_line_open) Put(copy, place.line_end);
    Put(copy, "[" + std::string(change.section) + "]" + place.line_end + key_line);
  }
  CopyTo(copy, size);
}

// Removes a key or a section; false when the file cannot be read.
// - A key: every key line of that name in the sections of that name, so that no later
//   duplicate comes to light once the first is gone.
// - A section: every section of that name, its header and its lines up to the last one that is
//   neither blank nor a comment. Blank and comment lines that end it are kept, since they more
//   often introduce the section that follows.
bool CopyRemoving(Copy* copy, off_t size, const ProfileChange& change) {
  ProfileScanner scanner;
  if (!StartScan(&scanner, copy->in, size, ScanTarget{change.section, change.key, 0, nullptr})) {
    return false;
  }
  ScannedLine line;
  bool inside = false;
  off_t kept_from = -1;  // a section removed: where its blank and comment lines so far begin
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

// Writes the changed copy to out (out < 0: only finds whether there is a change). False when
// the file cannot be read or the copy cannot be written.
bool CopyChanged(int in, off_t size, const ProfileChange& change, const SetPlace& place, int out,
                 bool* changed) {
  Copy copy;
  copy.in = in;
  copy.out = out;
  copy.buffer.assign(ProfileReadStep(), '\0');
  if (change.key != nullptr && change.value != nullptr) {
    CopySettingKey(&copy, size, change, place);
    copy.changed = !place.unchanged;
  } else if (!CopyRemoving(&copy, size, change)) {
    return false;
  }
  *changed = copy.changed;
  return copy.ok;
}

// True when the file still is as it was when it was read: a change meanwhile would make the
// copy a mix of two versions.
bool Unchanged(int fd, const struct stat& before) {
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_size == before.st_size &&
         now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

// What open(O_CREAT, 0666) would give a new file. The program runs on one thread, so the brief
// change of the mask cannot touch a file created meanwhile.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the changed copy to a new file beside the target and renames it over the target, so
// that a crash or a full disk leaves either the old file or the new one, never a part of
// either. An existing file (in >= 0) keeps its owner where the system lets us (an editor
// running as another user).
bool ReplaceFile(const std::string& target, int in, const struct stat* existing,
                 const ProfileChange& change, const SetPlace& place) {
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : NewFileMode();
  if (existing != nullptr) (void)!fchown(fd, existing->st_uid, existing->st_gid);
  bool changed = false;
  bool written =
      CopyChanged(in, existing != nullptr ? existing->st_size : 0, change, place, fd, &changed) &&
      (existing == nullptr || Unchanged(in, *existing)) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (written && rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// The value of the first key of that name in a section of that name, trimmed, without one
// pair of enclosing quotes and cut to size - 1 bytes; false when there is none or the file
// cannot be read.
bool FindValue(int fd, off_t size, const char* section, const char* key, DWORD size_offered,
               std::string* value) {
  ProfileScanner scanner;
  // One byte more than the copy holds, for the closing quote; no more than the caller's buffer.
  const std::size_t cap = static_cast<std::size_t>(size_offered) + 1;
  if (!StartScan(&scanner, fd, size, ScanTarget{section, key, cap, nullptr})) return false;
  ScannedLine line;
  bool inside = false;
  while (NextLine(&scanner, &line)) {
    if (line.kind == LineKind::kSection) inside = line.named;
    if (!inside || line.kind != LineKind::kKey || !line.named) continue;
    const TrimmedText& text = line.value;
    std::size_t skip = 0;
    std::size_t length = text.length;
    if (length >= 2 && text.head[0] == text.last && (text.last == '"' || text.last == '\'')) {
      skip = 1;
      length -= 2;
    }
    if (length > size_offered - 1) length = size_offered - 1;
    value->assign(text.head, skip, length);
    return true;
  }
  return false;
}

}  // namespace

// A null section or key would ask for a list of names, which the program never does; it reads
// as a missing key.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file) {
  if (buffer == nullptr || size == 0) return 0;
  const char* found = default_value != nullptr ? default_value : "";
  std::size_t length = std::strlen(found);

  std::string value;
  int fd = -1;
  struct stat status;
  if (section != nullptr && key != nullptr && file != nullptr &&
      OpenProfile(file, O_RDONLY, &fd, &status) == OpenResult::kOpened) {
    if (FindValue(fd, status.st_size, section, key, size, &value)) {
      found = value.data();
      length = value.size();
    }
    close(fd);
  }

  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, found, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (file == nullptr || *file == '\0' || section == nullptr) return FALSE;
  if (!Storable(section, key, value)) return FALSE;
  std::string target;
  if (!ResolveTarget(file, &target)) return FALSE;

  // Opened for writing as well as reading, so that a read-only file refuses the change as it
  // would on Windows, although the rename would replace it anyway.
  int fd = -1;
  struct stat status;
  const OpenResult opened = OpenProfile(target.c_str(), O_RDWR, &fd, &status);
  if (opened == OpenResult::kRefused) return FALSE;
  const bool existed = opened == OpenResult::kOpened;
  const off_t size = existed ? status.st_size : 0;

  const ProfileChange change{section, key, value};
  SetPlace place;
  bool changed = false;
  bool ok = (key == nullptr || value == nullptr || FindSetPlace(fd, size, change, &place)) &&
            CopyChanged(fd, size, change, place, -1, &changed);
  // Nothing to change, or nothing to remove from a file that does not exist: no new file.
  if (ok && changed) ok = ReplaceFile(target, fd, existed ? &status : nullptr, change, place);
  if (fd >= 0) close(fd);
  return ok ? TRUE : FALSE;
}
