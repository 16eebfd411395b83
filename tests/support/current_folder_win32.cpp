#include "tests/support/current_folder.h"

#include "platform/platform.h"

ScopedCurrentFolder::ScopedCurrentFolder() {
  char current[MAX_PATH + 1] = "";
  GetCurrentDirectoryA(sizeof current, current);
  path_ = current;
}

ScopedCurrentFolder::~ScopedCurrentFolder() { SetCurrentDirectoryA(path_.c_str()); }
