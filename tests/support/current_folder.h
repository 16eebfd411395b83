#pragma once
// Puts the current folder back when a test ends, also when an assertion fails: code under test
// makes other folders current (a walk, the settings), and a test's temporary folder should not
// stay current once it is removed, nor the next test start in it.

#include <memory>

/// Holds the folder that is current when it is made; when it goes, makes that folder current
/// again (on POSIX "/" when it could not be held, and the layer forgets the current folder it
/// noted). A fixture declares it after its temporary folder, so that it goes first.
/// current_folder.cpp over POSIX, current_folder_win32.cpp over the system's calls.
class ScopedCurrentFolder {
 public:
  ScopedCurrentFolder();
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  struct Held;  // how each build holds the folder
  std::unique_ptr<Held> held_;
};
