#include "tests/support/current_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/test_seams.h"

struct ScopedCurrentFolder::Held {
  int fd;  // O_PATH descriptor of the folder, -1 when it could not be opened
};

// O_PATH: the folder is held also where the user may not read it.
ScopedCurrentFolder::ScopedCurrentFolder()
    : held_(new Held{open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)}) {}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  if (held_->fd < 0 || fchdir(held_->fd) != 0) (void)!chdir("/");
  if (held_->fd >= 0) close(held_->fd);
  ForgetCurrentDirectory();
}
