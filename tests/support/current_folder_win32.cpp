#include "tests/support/current_folder.h"

#include <string>

#include "platform/platform.h"

struct ScopedCurrentFolder::Held {
  std::string path;
};

ScopedCurrentFolder::ScopedCurrentFolder() : held_(new Held) {
  char current[MAX_PATH + 1] = "";
  GetCurrentDirectoryA(sizeof current, current);
  held_->path = current;
}

ScopedCurrentFolder::~ScopedCurrentFolder() { SetCurrentDirectoryA(held_->path.c_str()); }
