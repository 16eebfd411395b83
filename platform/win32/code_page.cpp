#include "code_page.h"

#include <cwchar>

int ConvertExactly(const wchar_t* wide, int units, char* narrow, int size) {
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, units, narrow, size, nullptr,
                                   &used_default);
  if (length == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
    // The UTF-8 code page spells every character and takes neither the flag nor the question;
    // a lone surrogate, which it cannot spell, fails the way back.
    used_default = FALSE;
    length = WideCharToMultiByte(CP_ACP, 0, wide, units, narrow, size, nullptr, nullptr);
  }
  if (length == 0 || used_default) return 0;
  const int wide_units = units >= 0 ? units : static_cast<int>(std::wcslen(wide)) + 1;
  wchar_t back[MAX_PATH + 1];
  if (wide_units > MAX_PATH + 1) return 0;
  const int back_units =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow, length, back, MAX_PATH + 1);
  if (back_units != wide_units || std::wmemcmp(back, wide, wide_units) != 0) return 0;
  return length;
}
