#include "marks/examination.h"

#include "marks/file_info_dialog.h"
#include "resources/resource.h"

bool LoadFileHead(const char* path, FileHead* head) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too (its reads then fail): the open need not
  // ask what it opened before the read. The backup privilege it also stands for is never
  // enabled in this program's token, so it grants nothing more.
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  head->disk_file = true;
  if (file == INVALID_HANDLE_VALUE) return false;

  head->disk_file = GetFileType(file) == FILE_TYPE_DISK;
  bool ok = head->disk_file;
  head->count = 0;
  while (ok && head->count < sizeof head->bytes) {
    DWORD got = 0;
    ok = ReadFile(file, head->bytes + head->count,
                  static_cast<DWORD>(sizeof head->bytes - head->count), &got, nullptr) != FALSE;
    if (got == 0) break;
    head->count += got;
  }
  head->mark = ok ? DetectBom(head->bytes, head->count) : nullptr;
  // The rewrite needs the file's identity; it also tells a folder from a regular file.
  if (head->mark != nullptr) {
    ok = GetFileInformationByHandle(file, &head->info) &&
         (head->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         ReadIdentity(file, &head->id);
  }
  CloseHandle(file);
  return ok;
}

FileAnswer AskAboutFile(const Options& options, const char* path, const BomSignature& mark) {
  FileInfoRequest request = {path, mark.display_name};
  // IDD_FILE_CONFIRM is IDD_FILE_INFO + 1, and kDelete is the option word's bit 0.
  const int dialog_id = IDD_FILE_INFO + static_cast<int>(options & kDelete);
  const INT_PTR answer =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog_id), nullptr,
                      FileInfoDialog, reinterpret_cast<LPARAM>(&request));
  if (answer == IDCANCEL) return FileAnswer::kSkip;
  if (answer == IDABORT) return FileAnswer::kAbort;
  if (answer == -1 && (options & kDelete) != 0) return FileAnswer::kSkip;
  return FileAnswer::kGoOn;
}
