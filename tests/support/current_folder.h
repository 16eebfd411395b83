#pragma once
// Puts the current folder back when a test ends, also when an assertion fails: code under test
// makes other folders current (a walk, the settings), and a test's temporary folder should not
// stay current once it is removed, nor the next test start in it.

/// Holds the folder that is current when it is made; when it goes, makes that folder current
/// again ("/" when it could not be held) and has the POSIX layer forget the current folder it
/// noted. A fixture declares it after its temporary folder, so that it goes first.
class ScopedCurrentFolder {
 public:
  ScopedCurrentFolder();
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  int fd_;  // O_PATH descriptor of the folder, -1 when it could not be opened
};
