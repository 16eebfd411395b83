// Private-profile (INI) files on POSIX systems: the reader and writer behind
// GetPrivateProfileStringA and WritePrivateProfileStringA.
//
// The format as this layer reads it:
// - Lines end in LF, CRLF or a lone CR. A UTF-8 mark (EF BB BF) at the very start of the file is
//   not part of the first line.
// - Blanks are spaces and tabs. A line whose first non-blank is ';' is a comment.
// - A line whose first non-blank is '[' starts a section, named by the text up to the first ']'
//   (or the end of the line when there is none), blanks trimmed; text after the ']' is ignored.
// - Any other line holding '=' is a key: the name before the first '=', the value after it,
//   both trimmed; a value enclosed in one pair of matching quotes ("..." or '...') loses them.
//   Other lines are ignored. Keys before the first section belong to no section.
// - Section and key names compare without regard to ASCII case. When names repeat, the first
//   matching key in file order wins, looked for in every section of that name.
// - Files that are not regular, cannot be opened or exceed kProfileSizeLimit are not read: the
//   reader treats them as missing, the writer refuses to replace them.
//
// The writer changes only the lines it must and keeps every other byte, the UTF-8 mark and the
// line ends included; the lines it adds end in the file's first line end (LF in a new file).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_api.h"

namespace {

// Settings files hold a few short lines; the cap keeps a huge or binary file named by mistake
// from being read whole into memory.
constexpr std::size_t kProfileSizeLimit = 1024 * 1024;

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8MarkLength = 3;

enum class ReadResult { kRead, kMissing, kRefused };

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

// One line of the file as offsets into its bytes: the text is [begin, end), its line end
// [end, next). For a section the name, for a key the name and the value, trimmed.
struct ProfileLine {
  LineKind kind;
  std::size_t begin, end, next;
  std::size_t name_begin, name_end;
  std::size_t value_begin, value_end;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& bytes, std::size_t begin, std::size_t end, const char* name) {
  const std::size_t length = std::strlen(name);
  if (end - begin != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiLower(bytes[begin + i]) != AsciiLower(name[i])) return false;
  }
  return true;
}

void Trim(const std::string& bytes, std::size_t* begin, std::size_t* end) {
  while (*begin < *end && IsBlank(bytes[*begin])) ++*begin;
  while (*end > *begin && IsBlank(bytes[*end - 1])) --*end;
}

std::size_t Find(const std::string& bytes, std::size_t from, std::size_t to, char c) {
  while (from < to && bytes[from] != c) ++from;
  return from;
}

std::size_t BodyStart(const std::string& bytes) {
  return bytes.compare(0, kUtf8MarkLength, kUtf8Mark) == 0 ? kUtf8MarkLength : 0;
}

void ClassifyLine(const std::string& bytes, ProfileLine* line) {
  std::size_t first = line->begin;
  std::size_t last = line->end;
  Trim(bytes, &first, &last);
  line->kind = LineKind::kOther;
  if (first == last) {
    line->kind = LineKind::kBlank;
  } else if (bytes[first] == ';') {
    line->kind = LineKind::kComment;
  } else if (bytes[first] == '[') {
    line->kind = LineKind::kSection;
    line->name_begin = first + 1;
    line->name_end = Find(bytes, first + 1, line->end, ']');
    Trim(bytes, &line->name_begin, &line->name_end);
  } else {
    const std::size_t equals = Find(bytes, first, line->end, '=');
    if (equals == line->end) return;
    line->kind = LineKind::kKey;
    line->name_begin = first;
    line->name_end = equals;
    Trim(bytes, &line->name_begin, &line->name_end);
    line->value_begin = equals + 1;
    line->value_end = line->end;
    Trim(bytes, &line->value_begin, &line->value_end);
  }
}

std::vector<ProfileLine> SplitLines(const std::string& bytes) {
  std::vector<ProfileLine> lines;
  std::size_t position = BodyStart(bytes);
  while (position < bytes.size()) {
    ProfileLine line{};
    line.begin = position;
    line.end = position;
    while (line.end < bytes.size() && bytes[line.end] != '\r' && bytes[line.end] != '\n') {
      ++line.end;
    }
    line.next = line.end;
    if (line.next < bytes.size()) {
      const bool carriage_return = bytes[line.next++] == '\r';
      if (carriage_return && line.next < bytes.size() && bytes[line.next] == '\n') ++line.next;
    }
    ClassifyLine(bytes, &line);
    lines.push_back(line);
    position = line.next;
  }
  return lines;
}

// The line end that new lines get: the first one in the file, LF when there is none.
std::string LineEndStyle(const std::string& bytes) {
  const std::size_t at = bytes.find_first_of("\r\n");
  if (at == std::string::npos || bytes[at] == '\n') return "\n";
  return bytes.compare(at, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

bool IsSectionNamed(const std::string& bytes, const ProfileLine& line, const char* section) {
  return line.kind == LineKind::kSection &&
         SameName(bytes, line.name_begin, line.name_end, section);
}

// For each line, whether it lies in a section of that name (its header included).
std::vector<bool> InSection(const std::string& bytes, const std::vector<ProfileLine>& lines,
                            const char* section) {
  std::vector<bool> inside(lines.size(), false);
  bool current = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection) current = IsSectionNamed(bytes, lines[i], section);
    inside[i] = current;
  }
  return inside;
}

bool IsKeyNamed(const std::string& bytes, const ProfileLine& line, const char* key) {
  return line.kind == LineKind::kKey && SameName(bytes, line.name_begin, line.name_end, key);
}

// The index of the first key of that name in a section of that name, or lines.size().
std::size_t FindKey(const std::string& bytes, const std::vector<ProfileLine>& lines,
                    const char* section, const char* key) {
  const std::vector<bool> inside = InSection(bytes, lines, section);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (inside[i] && IsKeyNamed(bytes, lines[i], key)) return i;
  }
  return lines.size();
}

bool ReadAll(int fd, std::string* bytes) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The size was checked before reading, but the file may have grown since.
    if (bytes->size() + static_cast<std::size_t>(got) > kProfileSizeLimit) return false;
    bytes->append(chunk, static_cast<std::size_t>(got));
  }
}

// Reads the whole file opened with the access given (O_RDONLY or O_RDWR). O_NONBLOCK keeps a
// FIFO from holding the open until a writer comes; O_NOCTTY keeps a terminal from becoming ours.
ReadResult ReadProfile(const char* path, int access, std::string* bytes, struct stat* status) {
  const int fd = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kRefused;
  ReadResult result = ReadResult::kRefused;
  if (fstat(fd, status) == 0 && S_ISREG(status->st_mode) &&
      static_cast<unsigned long long>(status->st_size) <= kProfileSizeLimit && ReadAll(fd, bytes)) {
    result = ReadResult::kRead;
  }
  close(fd);
  return result;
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

// The text with the lines marked in drop left out; the UTF-8 mark stays.
std::string WithoutLines(const std::string& bytes, const std::vector<ProfileLine>& lines,
                         const std::vector<bool>& drop) {
  std::string kept = bytes.substr(0, BodyStart(bytes));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) kept.append(bytes, lines[i].begin, lines[i].next - lines[i].begin);
  }
  return kept;
}

// Removes every section of that name: its header and its lines up to the last one that is
// neither blank nor a comment. Blank and comment lines that end it are kept, since they more
// often introduce the section that follows.
std::string RemoveSection(const std::string& bytes, const std::vector<ProfileLine>& lines,
                          const char* section) {
  std::vector<bool> drop(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!IsSectionNamed(bytes, lines[i], section)) continue;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].kind != LineKind::kSection; ++j) {
      if (lines[j].kind != LineKind::kBlank && lines[j].kind != LineKind::kComment) last = j;
    }
    for (std::size_t j = i; j <= last; ++j) drop[j] = true;
  }
  return WithoutLines(bytes, lines, drop);
}

// Removes every key line of that name in the sections of that name, so that no later
// duplicate comes to light once the first is gone.
std::string RemoveKey(const std::string& bytes, const std::vector<ProfileLine>& lines,
                      const char* section, const char* key) {
  const std::vector<bool> inside = InSection(bytes, lines, section);
  std::vector<bool> drop(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    drop[i] = inside[i] && IsKeyNamed(bytes, lines[i], key);
  }
  return WithoutLines(bytes, lines, drop);
}

// Sets the first key of that name. An existing key keeps its line as written up to the value
// (the spelling of its name, the blanks around '='); the value and any blanks after it are
// replaced, the line end kept. A missing key goes right after the last key line of the first
// section of that name (after its header when it has none), before the blank and comment
// lines that end it. A missing section is added at the end of the file.
std::string SetKey(const std::string& bytes, const std::vector<ProfileLine>& lines,
                   const char* section, const char* key, const char* value) {
  const std::string line_end = LineEndStyle(bytes);
  const std::string key_line = std::string(key) + "=" + value + line_end;
  const std::size_t found = FindKey(bytes, lines, section, key);
  if (found < lines.size()) {
    return bytes.substr(0, lines[found].value_begin) + value + bytes.substr(lines[found].end);
  }

  std::size_t anchor = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsSectionNamed(bytes, lines[i], section)) {
      anchor = i;
      for (std::size_t j = i + 1; j < lines.size() && lines[j].kind != LineKind::kSection; ++j) {
        if (lines[j].kind == LineKind::kKey) anchor = j;
      }
      break;
    }
  }
  if (anchor < lines.size()) {
    const ProfileLine& after = lines[anchor];
    // Only the last line of a file can lack its line end.
    const std::string insert = (after.next == after.end ? line_end : "") + key_line;
    return bytes.substr(0, after.next) + insert + bytes.substr(after.next);
  }

  std::string appended = bytes;
  if (appended.size() > BodyStart(bytes) && appended.back() != '\n' && appended.back() != '\r') {
    appended += line_end;
  }
  return appended + "[" + section + "]" + line_end + key_line;
}

// What open(O_CREAT, 0666) would give a new file. The program runs on one thread, so the brief
// change of the mask cannot touch a file created meanwhile.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes the bytes to a new file beside the target and renames it over the target, so that a
// crash or a full disk leaves either the old file or the new one, never a part of either.
// An existing file keeps its owner where the system lets us (an editor running as another user).
bool ReplaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 const struct stat* existing) {
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  if (existing != nullptr) (void)!fchown(fd, existing->st_uid, existing->st_gid);
  bool written = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (written && rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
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

  std::string bytes;
  struct stat status;
  if (section != nullptr && key != nullptr && file != nullptr &&
      ReadProfile(file, O_RDONLY, &bytes, &status) == ReadResult::kRead) {
    const std::vector<ProfileLine> lines = SplitLines(bytes);
    const std::size_t at = FindKey(bytes, lines, section, key);
    if (at < lines.size()) {
      std::size_t begin = lines[at].value_begin;
      std::size_t end = lines[at].value_end;
      if (end - begin >= 2 && bytes[begin] == bytes[end - 1] &&
          (bytes[begin] == '"' || bytes[begin] == '\'')) {
        ++begin;
        --end;
      }
      found = bytes.data() + begin;
      length = end - begin;
    }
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
  std::string bytes;
  struct stat status;
  const ReadResult read = ReadProfile(target.c_str(), O_RDWR, &bytes, &status);
  if (read == ReadResult::kRefused) return FALSE;

  const std::vector<ProfileLine> lines = SplitLines(bytes);
  std::string changed;
  if (key == nullptr) {
    changed = RemoveSection(bytes, lines, section);
  } else if (value == nullptr) {
    changed = RemoveKey(bytes, lines, section, key);
  } else {
    changed = SetKey(bytes, lines, section, key, value);
  }
  // Nothing to change, or nothing to remove from a file that does not exist: no new file.
  if (changed == bytes) return TRUE;
  // A file we could not read back is not worth writing.
  if (changed.size() > kProfileSizeLimit) return FALSE;

  const bool existed = read == ReadResult::kRead;
  const mode_t mode = existed ? (status.st_mode & 07777) : NewFileMode();
  return ReplaceFile(target, changed, mode, existed ? &status : nullptr) ? TRUE : FALSE;
}
