#pragma once
// Each user's own copy of a settings file in a folder the user may not write, as Windows keeps
// one for each user of a program under Program Files: Apply writes the copy, made from the
// file with every other line kept, and reads take it once it exists.

#include <string>

/// The copy that stands for the profile file at path, whose final target (through any link) is
/// target: $XDG_CONFIG_HOME/velmora/ and the file's name ($HOME/.config/velmora/ when that is
/// unset or not absolute). Empty when the user may write the target's folder (the file itself
/// is used, as always), when that folder is missing, or when no absolute home is known.
std::string UserCopyFor(const char* path, const std::string& target);

/// Makes the folders above the copy that are missing, for the user alone (0700). False when
/// one cannot be made.
bool MakeUserCopyFolders(const std::string& copy);
