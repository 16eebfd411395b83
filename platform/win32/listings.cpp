// The walk's listing on Windows: the system's wide listing, each name handed over in the code
// page only when the code page holds it exactly and opening it would open that very entry.
//
// The narrow listing gives a name the code page cannot spell by its closest match: full-width
// "＼" and "：" become "\" and ":", "ā" becomes "a", and in code page 932 "¥" becomes the byte of
// "\". Such a name, handed to the narrow calls, is another name or a path. A name can also hold
// "\" or ":" itself, where another system made it on a drive this one shows, and Windows takes a
// name for something else than the entry: a DOS device name ("aux.c" is the serial port), or a
// name ending in a dot or a blank ("notes." opens "notes").

#include <cwchar>

#include "code_page.h"
#include "platform_api.h"

namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; }

// The device names of DOS, which the system takes for the device in any folder: the part
// before the first dot, trailing blanks left out, compared without regard to case. COM and LPT
// take the digits 1 to 9 and the superscripts ¹, ² and ³.
bool IsDeviceName(const wchar_t* name) {
  std::size_t length = 0;
  while (name[length] != L'\0' && name[length] != L'.') ++length;
  while (length > 0 && name[length - 1] == L' ') --length;
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (std::wcslen(device) != length) continue;
    std::size_t i = 0;
    while (i < length && AsciiUpper(name[i]) == device[i]) ++i;
    if (i == length) return true;
  }
  if (length != 4) return false;
  const wchar_t digit = name[3];
  const bool numbered = (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' ||
                        digit == L'\u00B2' || digit == L'\u00B3';
  const wchar_t prefix[3] = {AsciiUpper(name[0]), AsciiUpper(name[1]), AsciiUpper(name[2])};
  return numbered && (std::wmemcmp(prefix, L"COM", 3) == 0 || std::wmemcmp(prefix, L"LPT", 3) == 0);
}

bool IsDots(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Whether opening the name in its folder opens this entry and nothing else.
bool OpensItself(const wchar_t* name) {
  if (IsDots(name)) return true;
  if (std::wcspbrk(name, L"\\/:") != nullptr || IsDeviceName(name)) return false;
  const wchar_t last = name[std::wcslen(name) - 1];
  return last != L'.' && last != L' ';
}

// The narrow form the system's narrow listing gives: closest matches included, cut to the
// buffer without splitting a two-byte character.
void ConvertAsListed(const wchar_t* wide, char* narrow, int size) {
  char whole[4 * MAX_PATH];
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, whole, sizeof whole, nullptr, nullptr) == 0) {
    whole[0] = '\0';
  }
  int kept = 0;
  while (whole[kept] != '\0') {
    const int width =
        IsDBCSLeadByte(static_cast<BYTE>(whole[kept])) && whole[kept + 1] != '\0' ? 2 : 1;
    if (kept + width > size - 1) break;
    kept += width;
  }
  CopyMemory(narrow, whole, kept);
  narrow[kept] = '\0';
}

void FillEntry(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* data, BOOL* name_exact) {
  ZeroMemory(data, sizeof *data);
  data->dwFileAttributes = wide.dwFileAttributes;
  data->ftCreationTime = wide.ftCreationTime;
  data->ftLastAccessTime = wide.ftLastAccessTime;
  data->ftLastWriteTime = wide.ftLastWriteTime;
  data->nFileSizeHigh = wide.nFileSizeHigh;
  data->nFileSizeLow = wide.nFileSizeLow;
  data->dwReserved0 = wide.dwReserved0;
  data->dwReserved1 = wide.dwReserved1;
  *name_exact = ConvertExactly(wide.cFileName, -1, data->cFileName, MAX_PATH) != 0 &&
                OpensItself(wide.cFileName);
  if (!*name_exact) ConvertAsListed(wide.cFileName, data->cFileName, MAX_PATH);
  ConvertAsListed(wide.cAlternateFileName, data->cAlternateFileName,
                  sizeof data->cAlternateFileName);
}

}  // namespace

HANDLE FindFirstExactFileA(LPCSTR pattern, WIN32_FIND_DATAA* data, BOOL* name_exact) {
  // The patterns the program lists with are ASCII.
  wchar_t wide_pattern[MAX_PATH + 1];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pattern, -1, wide_pattern, MAX_PATH + 1) ==
      0) {
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW wide;
  HANDLE listing = FindFirstFileW(wide_pattern, &wide);
  if (listing != INVALID_HANDLE_VALUE) FillEntry(wide, data, name_exact);
  return listing;
}

BOOL FindNextExactFileA(HANDLE listing, WIN32_FIND_DATAA* data, BOOL* name_exact) {
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(listing, &wide)) return FALSE;
  FillEntry(wide, data, name_exact);
  return TRUE;
}
