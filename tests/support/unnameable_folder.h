#pragma once
// Folders a process can have as its current folder but cannot name by a path: one removed while
// it was held, and one whose full path is longer than the system's limit. Each is held by an
// open descriptor, for fchdir or a spawn's file actions.

#include <string>

class UnnameableFolder {
 public:
  /// Makes the folder at path, opens it and removes it again.
  static UnnameableFolder Removed(const std::string& path);
  /// Makes a chain of nested folders under base, each made and opened from the one before (no
  /// call is given the whole path), until the innermost one's full path is longer than
  /// PATH_MAX; holds the innermost. Removing base removes the chain.
  static UnnameableFolder DeeperThanPathLimit(const std::string& base);

  UnnameableFolder(UnnameableFolder&& other) noexcept;
  ~UnnameableFolder();
  UnnameableFolder(const UnnameableFolder&) = delete;
  UnnameableFolder& operator=(const UnnameableFolder&) = delete;
  UnnameableFolder& operator=(UnnameableFolder&&) = delete;

  /// The folder, open with close-on-exec; -1 when it could not be made (the test has failed).
  int fd() const { return fd_; }
  /// A file in the folder; writing fails the test on error, reading gives "" when it cannot.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  explicit UnnameableFolder(int fd) : fd_(fd) {}
  int fd_;
};

/// The ways a start folder can have no name, for the tables of the cases that start there: each
/// makes its folder in the folder base (which exists); holds_files tells whether files can be
/// made in it.
struct UnnameableStart {
  const char* name;
  UnnameableFolder (*make)(const std::string& base);
  bool holds_files;
};
extern const UnnameableStart kUnnameableStarts[2];
