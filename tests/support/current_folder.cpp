#include "tests/support/current_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/test_seams.h"

// O_PATH: the folder is held also where the user may not read it.
ScopedCurrentFolder::ScopedCurrentFolder() : fd_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  if (fd_ < 0 || fchdir(fd_) != 0) (void)!chdir("/");
  if (fd_ >= 0) close(fd_);
  ForgetCurrentDirectory();
}
