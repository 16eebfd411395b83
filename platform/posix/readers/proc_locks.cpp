#include "proc_locks.h"

#include <cstring>

namespace {

// The next field of a line, between blanks; empty at the line's end.
std::string_view NextField(const char** at, const char* end) {
  const char* p = *at;
  while (p < end && *p == ' ') ++p;
  const char* start = p;
  while (p < end && *p != ' ') ++p;
  *at = p;
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

bool ReadNumber(std::string_view digits, unsigned long long* number) {
  if (digits.empty()) return false;
  *number = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return false;
    *number = *number * 10 + static_cast<unsigned long long>(digit - '0');
  }
  return true;
}

}  // namespace

namespace posix {

bool ReadLockLine(const char* at, const char* end, LockLine* line) {
  if (NextField(&at, end).empty()) return false;  // the ID
  line->waiting = false;
  std::string_view field = NextField(&at, end);
  while (field == "->") {
    line->waiting = true;
    field = NextField(&at, end);
  }
  line->kind = field;
  line->state = NextField(&at, end);
  line->type = NextField(&at, end);
  unsigned long long holder = 0;
  const std::string_view where_holder = NextField(&at, end);
  const std::string_view where = NextField(&at, end);
  if (line->kind.empty() || line->type.empty() || where.empty()) return false;
  line->holder = ReadNumber(where_holder, &holder) ? static_cast<long>(holder) : -1;
  // The inode, after the second colon.
  const std::size_t first = where.find(':');
  const std::size_t second = first == std::string_view::npos ? first : where.find(':', first + 1);
  unsigned long long inode = 0;
  line->inode = 0;
  if (second != std::string_view::npos && ReadNumber(where.substr(second + 1), &inode)) {
    line->inode = static_cast<ino_t>(inode);
  }
  return true;
}

}  // namespace posix
