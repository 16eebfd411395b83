// Text calls: length, comparison without regard to case, and formatting.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform_api.h"

namespace {

unsigned char FoldAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

int lstrlenA(LPCSTR text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const unsigned char fx = FoldAscii(*x);
    const unsigned char fy = FoldAscii(*y);
    if (fx != fy) return fx < fy ? -1 : 1;
    if (fx == '\0') return 0;
  }
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = 0;
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%' || f[1] == '\0') {
      buffer[length++] = *f;
      continue;
    }
    ++f;
    char number[24];
    const char* piece = number;
    switch (*f) {
      case 's': {
        piece = va_arg(arguments, const char*);
        if (piece == nullptr) piece = "(null)";
        break;
      }
      case 'd':
        std::snprintf(number, sizeof number, "%d", va_arg(arguments, int));
        break;
      case 'u':
        std::snprintf(number, sizeof number, "%u", va_arg(arguments, unsigned int));
        break;
      default:  // "%%" and anything unknown give the character itself
        number[0] = *f;
        number[1] = '\0';
        break;
    }
    const std::size_t piece_length = std::strlen(piece);
    std::memcpy(buffer + length, piece, piece_length);
    length += static_cast<int>(piece_length);
  }
  buffer[length] = '\0';
  va_end(arguments);
  return length;
}
