// The process's current folder as the path calls keep it (current_folder.h), and the test seam
// that forgets it.

#include "current_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "test_seams.h"

namespace posix {

CurrentFolder& ProcessFolder() {
  static CurrentFolder folder;
  return folder;
}

void DropUnlisted() {
  CurrentFolder& folder = ProcessFolder();
  if (folder.unlisted >= 0) close(folder.unlisted);
  folder.unlisted = -1;
}

int OpenCurrentFolderForListing() {
  CurrentFolder& folder = ProcessFolder();
  const int unlisted = folder.unlisted;
  folder.unlisted = -1;
  if (unlisted >= 0) return unlisted;
  return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace posix

void ForgetCurrentDirectory() {
  posix::DropUnlisted();
  posix::CurrentFolder& folder = posix::ProcessFolder();
  folder.known = false;
  folder.status_known = false;
  folder.entered.clear();
}
