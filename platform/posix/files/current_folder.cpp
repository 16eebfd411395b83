// The process's current folder as the path calls keep it (current_folder.h), and the test seam
// that forgets it.

#include "current_folder.h"

#include "test_seams.h"

namespace posix {

CurrentFolder& ProcessFolder() {
  static CurrentFolder folder;
  return folder;
}

}  // namespace posix

void ForgetCurrentDirectory() {
  posix::CurrentFolder& folder = posix::ProcessFolder();
  folder.known = false;
  folder.status_known = false;
  folder.entered.clear();
}
