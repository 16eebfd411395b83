#pragma once
// A temporary folder for one test, removed with everything in it when the test ends, also
// when an assertion fails.

#include <string>
#include <vector>

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

/// Writes the bytes to the file, creating folders on the way; fails the test on error.
void WriteFileBytes(const std::string& path, const std::string& bytes);
/// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
/// The names of the folder's entries, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> EntryNames(const std::string& folder);
