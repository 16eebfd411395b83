#pragma once
// The process's current folder, which is the system's own state, as the path calls (paths.cpp)
// keep it: its path, the folders entered on the way to it (so that going back up to one is
// safe), and what entering it found out, which the calls that follow take instead of asking
// again (see CreateFileA). It is the only state the file calls share; an open file or a listing
// carries its own.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace posix {

/// A folder entered on the way to the current one, with the identity it had when it was entered.
/// Going back up to it by its full path looks up every folder on the way again; one that is no
/// longer the folder it was (a link or a folder swapped in meanwhile) is not entered.
struct EnteredFolder {
  std::string path;
  dev_t device;
  ino_t inode;
};

struct CurrentFolder {
  /// Its full path, kept by SetCurrentDirectoryA so that resolving a name needs no getcwd;
  /// asked of the system only while known is false.
  std::string path;
  bool known = false;
  /// The folders entered on the way to it, outermost first, the current one last.
  std::vector<EnteredFolder> entered;
  /// Its state when it was entered, while status_known (see CreateFileA), and its birth time as
  /// far as it was asked (tv_nsec kBirthUnknown, from paths.h, where not).
  struct stat status = {};
  struct timespec birth = {0, -1};
  bool status_known = false;
  /// It, opened for reading when it was entered, until its first listing takes the descriptor
  /// (see FindFirstFileA); -1 when none is held.
  int unlisted = -1;
};

/// The current folder of the process.
CurrentFolder& ProcessFolder();

/// Closes the descriptor held for the current folder's first listing, if any.
void DropUnlisted();

/// The current folder opened for reading: the descriptor held for its first listing, which the
/// caller then owns, or else a new open of ".". -1 when it cannot be opened.
int OpenCurrentFolderForListing();

}  // namespace posix
