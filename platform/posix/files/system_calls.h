#pragma once
// The system calls behind the file calls (open_files.cpp, paths.cpp, link_resolution.cpp): the
// system's own unless a test replaced them (test_seams.h).

#include "test_seams.h"

namespace posix {

/// The calls in use.
FileSystemCalls& SystemCalls();

}  // namespace posix
