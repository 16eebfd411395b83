#include "marks/process_path.h"

#include <cstring>
#include <memory>

#include "marks/bom.h"
#include "marks/file_image.h"
#include "marks/file_info_dialog.h"
#include "marks/identity_set.h"
#include "messages/error_box.h"
#include "platform/platform.h"
#include "resources/resource.h"

namespace {

// What one run has handled: each folder is walked once and each marked file handled once,
// however many names, links or command-line paths lead to it. Files are remembered only once a
// mark is found in them.
struct RunRecord {
  bool open;
  IdentitySet walked_folders;
  IdentitySet handled_files;
};
RunRecord g_run = {false, {nullptr, nullptr, 0, 0}, {nullptr, nullptr, 0, 0}};

ProcessResult ProcessEntry(const Options& options, const char* path);

bool ReadFolderIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* identity) {
  HANDLE folder = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(folder, identity) != FALSE;
  CloseHandle(folder);
  return known;
}

ProcessResult WalkFolder(const Options& options, const char* folder) {
  if ((options & kEnumFiles) == 0) return 0;
  if (!SetCurrentDirectoryA(folder)) return 0;

  // A folder reached again, through a link, a second name or a second path, is not walked
  // again: links that lead back up would make the walk endless, and links that fan out would
  // make it handle the same files over and over.
  BY_HANDLE_FILE_INFORMATION identity;
  if (ReadFolderIdentity(folder, &identity) &&
      !InsertIdentity(&g_run.walked_folders, IdentityOf(identity))) {
    return 0;
  }

  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA("*.*", &entry);
  if (listing == INVALID_HANDLE_VALUE) return 0;

  ProcessResult result = 0;
  do {
    if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0) {
      continue;
    }
    // A walk into a subfolder has moved the current directory.
    if (!SetCurrentDirectoryA(folder)) break;
    if (ProcessEntry(options, entry.cFileName) < 0) {
      result = -1;
      break;
    }
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return result;
}

ProcessResult ProcessFile(const Options& options, const char* path, DWORD attributes) {
  // FIFOs, sockets and devices are never opened: reading one can block or never end.
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    ShowErrorMessage(ErrorMessage::kLoad, path);
    return 0;
  }
  FileHead head;
  if (!LoadFileHead(path, &head)) {
    ShowErrorMessage(ErrorMessage::kLoad, path);
    return 0;
  }
  const BomSignature* mark = DetectBom(head.bytes, head.count);
  if (mark == nullptr) return 0;
  // Handled once already in this run: its mark is gone, and what begins it now is text.
  if (!InsertIdentity(&g_run.handled_files, IdentityOf(head.identity))) return 0;

  if ((options & kShowInfo) != 0) {
    FileInfoRequest request = {path, mark->display_name};
    const int dialog_id = IDD_FILE_INFO + static_cast<int>(options & kDelete);
    const INT_PTR answer =
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog_id), nullptr,
                        FileInfoDialog, reinterpret_cast<LPARAM>(&request));
    if (answer == IDCANCEL) return 0;
    if (answer == IDABORT) return -1;
    // A removal question that could not be asked was not answered yes.
    if (answer == -1 && (options & kDelete) != 0) return 0;
  }

  if ((options & kDelete) != 0) {
    switch (RemoveMark(path, head, *mark)) {
      case RemoveOutcome::kRemoved:
        break;
      case RemoveOutcome::kLoadFailed:
        ShowErrorMessage(ErrorMessage::kLoad, path);
        return 0;
      case RemoveOutcome::kSaveFailed:
        ShowErrorMessage(ErrorMessage::kSave, path);
        return 0;
    }
  }
  return 1;
}

ProcessResult ProcessEntry(const Options& options, const char* path) {
  // Each level of a walk has its own path buffer, on the heap: a walk as deep as the path
  // limit allows must not run out of stack.
  std::unique_ptr<char[]> resolved(new char[kPathBufferSize]);
  resolved[0] = '\0';
  GetFullPathNameA(path, kPathBufferSize, resolved.get(), nullptr);
  if (resolved[0] == '\0') {
    // Nothing resolved to show: the path is named as it was given.
    ShowErrorMessage(ErrorMessage::kAttributes, path);
    return 0;
  }

  const DWORD attributes = GetFileAttributesA(resolved.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    ShowErrorMessage(ErrorMessage::kAttributes, resolved.get());
    return 0;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return WalkFolder(options, resolved.get());
  }
  return ProcessFile(options, resolved.get(), attributes);
}

}  // namespace

void BeginRun() {
  ClearIdentities(&g_run.walked_folders);
  ClearIdentities(&g_run.handled_files);
  g_run.open = true;
}

void EndRun() {
  ClearIdentities(&g_run.walked_folders);
  ClearIdentities(&g_run.handled_files);
  g_run.open = false;
}

ProcessResult ProcessPath(const Options* options, const char* path) {
  if (g_run.open) return ProcessEntry(*options, path);
  // A path handled outside a run is a run of its own.
  BeginRun();
  const ProcessResult result = ProcessEntry(*options, path);
  EndRun();
  return result;
}
