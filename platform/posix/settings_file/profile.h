#pragma once
// What the layer's profile calls tell the rest of the layer.

#include <string>

/// The file that reads and writes take for the profile file last read: the user's own copy
/// where it stands for the file (profile_user_copy.h), else the file; empty when none was read.
std::string ProfileFileLastRead();
