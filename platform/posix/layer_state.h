#pragma once
// What the file calls remember between them: the current directory, the folders entered on the
// way to it, the regular file whose attributes were asked last, and the system calls behind the
// open files. Defined in layer_state.cpp; read and kept by paths.cpp and open_files.cpp.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_seams.h"

namespace posix {

/// The current directory as text, kept by SetCurrentDirectoryA so that resolving a name needs
/// no getcwd; asked of the system only when nothing has set it yet.
extern std::string g_current_directory;
extern bool g_current_known;

/// The state of the regular file whose attributes were asked last, for the open that follows.
/// Only a path that is not a link is kept.
struct LastRegularFile {
  std::string path;
  struct stat status;
  bool valid;
};
extern LastRegularFile g_last_regular;

/// The state of the current directory, taken when it was entered, while it is known.
extern struct stat g_current_status;
/// Its birth time, as far as it was asked (tv_nsec kBirthUnknown, from paths.h, where not).
extern struct timespec g_current_birth;
extern bool g_current_status_known;

/// The folders entered on the way to the current directory, outermost first, each with the
/// identity it had when it was entered. Going back up to one of them by its full path looks up
/// every folder on the way again; one that is no longer the folder it was (a link or a folder
/// swapped in meanwhile) is not entered.
struct EnteredFolder {
  std::string path;
  dev_t device;
  ino_t inode;
};
extern std::vector<EnteredFolder> g_entered;

/// The folder that SetCurrentDirectoryA entered last, kept open for reading so that the listing
/// that follows needs no open of its own: -1 when none is kept. It is the current directory
/// while g_kept_folder_path is g_current_directory and the current directory is known.
extern int g_kept_folder;
extern std::string g_kept_folder_path;
/// Closes the kept folder, if any.
void DropKeptFolder();

/// The system calls in use behind the file calls: the system's own unless a test replaced them.
FileSystemCalls& SystemCalls();

}  // namespace posix
