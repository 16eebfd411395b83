#pragma once
// Where the running executable lies.

#include <string>

/// The running executable's real path: the link the system keeps to it (/proc/self/exe), or,
/// where that cannot be read, the path it was started by, taken against the folder it started
/// in, when that names a regular file. Empty when neither finds it.
std::string FindExecutable();
