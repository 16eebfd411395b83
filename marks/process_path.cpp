#include "marks/process_path.h"

#include <cstring>
#include <memory>

#include "marks/bom.h"
#include "marks/examination.h"
#include "marks/identity_set.h"
#include "marks/rewrite.h"
#include "messages/error_box.h"
#include "platform/platform.h"

namespace {

// What one run has handled: each folder is walked once and each marked file handled once,
// however many names, links or command-line paths lead to it. Files are remembered only once a
// mark is found in them. The count of folder doubts tells a folder walk when the current
// directory may no longer be its folder, or its folder may be gone: each walk of a folder moves
// the current directory, and while a dialog or a message box is open the user has all the time
// to remove or lock the folder.
struct RunRecord {
  bool open;
  IdentitySet walked_folders;
  IdentitySet handled_files;
  unsigned long folder_doubts;  // changes of directory, dialogs and message boxes so far
};
RunRecord g_run = {false, {nullptr, nullptr, 0, 0}, {nullptr, nullptr, 0, 0}, 0};

// Where the attributes an entry is handled by came from. The system's answer, asked just now,
// stands; a folder's listing may be out of date by the entry's turn, and an entry that cannot
// then be entered or examined as listed is looked at again from that folder.
struct AttributesFrom {
  bool listing;        // false: the system, asked just now
  const char* folder;  // listing: the folder whose listing gave them
};
constexpr AttributesFrom kAskedNow = {false, nullptr};

ProcessResult AskAndHandle(const Options& options, const char* path);

void ShowMessage(ErrorMessage message, const char* path) {
  ShowErrorMessage(message, path);
  ++g_run.folder_doubts;
}

bool ReadFolderIdentity(const char* path, VolumeFileId* identity) {
  HANDLE folder = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool known = ReadIdentity(folder, identity);
  CloseHandle(folder);
  return known;
}

// A listed entry that cannot be entered or examined may no longer be what the listing said:
// gone, replaced just then, or its folder removed or locked meanwhile. The folder is made current
// again first (a walk that can no longer do so ends without a word, at its next entry); then the
// entry is asked its attributes and handled as a path the user gave would be.
ProcessResult RecheckListedEntry(const Options& options, const char* path, const char* folder) {
  ++g_run.folder_doubts;
  if (!SetCurrentDirectoryA(folder)) return 0;
  return AskAndHandle(options, path);
}

ProcessResult HandleListedEntry(const Options& options, const char* folder, const char* name,
                                DWORD attributes);

// The folder's path and the name as the listing gave it, joined as text alone: a name that is
// not the entry's own is shown where it was found, and never resolved. Such names come only
// from listings whose names the code page spells, where "\\" is the separator.
std::unique_ptr<char[]> JoinListedName(const char* folder, const char* name) {
  const std::size_t folder_length = std::strlen(folder);
  const std::size_t name_length = std::strlen(name);
  std::unique_ptr<char[]> joined(new char[folder_length + name_length + 2]);
  std::memcpy(joined.get(), folder, folder_length);
  // The folder's last character, read whole: the second byte of a two-byte character is no
  // separator.
  bool ends_in_separator = false;
  for (std::size_t i = 0; i < folder_length; ++i) {
    ends_in_separator = folder[i] == '\\' || folder[i] == '/';
    if (IsDBCSLeadByte(static_cast<BYTE>(folder[i])) && i + 1 < folder_length) ++i;
  }
  std::size_t length = folder_length;
  if (!ends_in_separator) joined[length++] = '\\';
  std::memcpy(joined.get() + length, name, name_length + 1);
  return joined;
}

ProcessResult WalkFolder(const Options& options, const char* folder, AttributesFrom from) {
  if ((options & kEnumFiles) == 0) return 0;
  ++g_run.folder_doubts;
  if (!SetCurrentDirectoryA(folder)) {
    return from.listing ? RecheckListedEntry(options, folder, from.folder) : 0;
  }

  // A folder reached again, through a link, a second name or a second path, is not walked
  // again: links that lead back up would make the walk endless, and links that fan out would
  // make it handle the same files over and over.
  VolumeFileId identity;
  if (ReadFolderIdentity(folder, &identity) && !InsertIdentity(&g_run.walked_folders, identity)) {
    return 0;
  }

  WIN32_FIND_DATAA entry;
  BOOL name_exact = FALSE;
  HANDLE listing = FindFirstExactFileA("*.*", &entry, &name_exact);
  if (listing == INVALID_HANDLE_VALUE) return 0;

  // The folder was made current just now. It is made current again, and so checked to be
  // there still, only once something can have moved or changed it.
  unsigned long doubts_when_current = g_run.folder_doubts;
  ProcessResult result = 0;
  do {
    // A name that opening would not take for this entry (the code page's closest match for
    // one it cannot spell, a device, a path) is named as listed and never opened.
    if (!name_exact) {
      ShowMessage(ErrorMessage::kAttributes, JoinListedName(folder, entry.cFileName).get());
      continue;
    }
    if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0) {
      continue;
    }
    if (g_run.folder_doubts != doubts_when_current) {
      if (!SetCurrentDirectoryA(folder)) break;
      doubts_when_current = g_run.folder_doubts;
    }
    if (HandleListedEntry(options, folder, entry.cFileName, entry.dwFileAttributes) < 0) {
      result = -1;
      break;
    }
  } while (FindNextExactFileA(listing, &entry, &name_exact));
  FindClose(listing);
  return result;
}

// Examines the file, asks about a marked one when ShowInfo is on and removes its mark when
// Delete is on; shows its failures.
ProcessResult ExamineFile(const Options& options, const char* path, DWORD attributes,
                          AttributesFrom from) {
  // FIFOs, sockets and devices are never opened: reading one can block or never end.
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    ShowMessage(ErrorMessage::kLoad, path);
    return 0;
  }
  FileHead head;
  if (!LoadFileHead(path, &head)) {
    if (from.listing && head.disk_file) return RecheckListedEntry(options, path, from.folder);
    ShowMessage(ErrorMessage::kLoad, path);
    return 0;
  }
  const BomSignature* mark = head.mark;
  if (mark == nullptr) return 0;
  // Handled once already in this run: its mark is gone, and what begins it now is text.
  if (!InsertIdentity(&g_run.handled_files, head.id)) return 0;

  if ((options & kShowInfo) != 0) {
    const FileAnswer answer = AskAboutFile(options, path, *mark);
    ++g_run.folder_doubts;
    if (answer == FileAnswer::kSkip) return 0;
    if (answer == FileAnswer::kAbort) return -1;
  }

  if ((options & kDelete) != 0) {
    switch (RemoveMark(path, head.info, *mark)) {
      case RemoveOutcome::kRemoved:
        break;
      case RemoveOutcome::kLoadFailed:
        ShowMessage(ErrorMessage::kLoad, path);
        return 0;
      case RemoveOutcome::kSaveFailed:
        ShowMessage(ErrorMessage::kSave, path);
        return 0;
    }
  }
  return 1;
}

// A folder is walked, anything else examined as a file.
ProcessResult WalkOrExamine(const Options& options, const char* path, DWORD attributes,
                            AttributesFrom from) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return WalkFolder(options, path, from);
  return ExamineFile(options, path, attributes, from);
}

// Handles a resolved path by the attributes the system gives it now.
ProcessResult AskAndHandle(const Options& options, const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    ShowMessage(ErrorMessage::kAttributes, path);
    return 0;
  }
  return WalkOrExamine(options, path, attributes, kAskedNow);
}

// Each level of a walk has its own path buffer, on the heap: a walk as deep as the path limit
// allows must not run out of stack. Empty when the path cannot be resolved.
std::unique_ptr<char[]> Resolve(const char* path) {
  std::unique_ptr<char[]> resolved(new char[kPathBufferSize]);
  resolved[0] = '\0';
  GetFullPathNameA(path, kPathBufferSize, resolved.get(), nullptr);
  return resolved;
}

// Handles a path the user gave.
ProcessResult HandleGivenPath(const Options& options, const char* path) {
  const std::unique_ptr<char[]> resolved = Resolve(path);
  if (resolved[0] == '\0') {
    // Nothing resolved to show: the path is named as it was given.
    ShowMessage(ErrorMessage::kAttributes, path);
    return 0;
  }
  return AskAndHandle(options, resolved.get());
}

// Handles an entry of the folder just listed, by its bare name and the attributes its listing
// gave, which the system is not asked again. An entry the listing could tell nothing of (a
// link that leads nowhere, on POSIX) is asked, as a path the user gave is.
ProcessResult HandleListedEntry(const Options& options, const char* folder, const char* name,
                                DWORD attributes) {
  const std::unique_ptr<char[]> resolved = Resolve(name);
  if (resolved[0] == '\0') {
    ShowMessage(ErrorMessage::kAttributes, name);
    return 0;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return AskAndHandle(options, resolved.get());
  return WalkOrExamine(options, resolved.get(), attributes, AttributesFrom{true, folder});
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
  if (g_run.open) return HandleGivenPath(*options, path);
  // A path handled outside a run is a run of its own.
  BeginRun();
  const ProcessResult result = HandleGivenPath(*options, path);
  EndRun();
  return result;
}
