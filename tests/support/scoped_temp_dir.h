#pragma once
// A temporary folder for one test and the bytes of its files, the same for the tests of both
// builds: scoped_temp_dir.cpp over POSIX, scoped_temp_dir_win32.cpp over the system's calls.

#include <string>
#include <vector>

/// The separator that the system's own paths use.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

/// A temporary folder for one test, removed with everything in it when the test ends, also
/// when an assertion fails, and also when the test made its folders unreadable or its files
/// read-only, hidden or system.
class ScopedTempDir {
 public:
  /// In the system's folder for temporary files.
  ScopedTempDir();
  /// In the parent folder given (a full path without a separator at its end).
  explicit ScopedTempDir(const std::string& parent);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  /// The folder's full path, resolved, without a separator at its end.
  const std::string& path() const { return path_; }
  /// path(), the separator, then name with each "/" in it written as the system's separator.
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

/// Writes the bytes to the file, creating folders on the way; fails the test on error.
void WriteFileBytes(const std::string& path, const std::string& bytes);
/// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
/// Whether the path names anything (on POSIX a link that leads nowhere too).
bool FileExists(const std::string& path);
/// The names of the folder's entries, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> EntryNames(const std::string& folder);

/// Removes the file, or the empty folder; false when there was none or it stays.
bool RemoveEntry(const std::string& path);
/// Makes the folder; its parent must be there.
bool MakeFolder(const std::string& path);
/// Whether the path names a folder.
bool IsFolder(const std::string& path);
/// Makes a link to a file at link; false where the system makes no such link.
bool MakeFileLink(const std::string& target, const std::string& link);

#ifdef _WIN32
#include "platform/platform.h"

/// Creates the file anew for writing, with the folders on its way; a failure of the test (and
/// INVALID_HANDLE_VALUE) when it cannot.
HANDLE CreateForWriting(const std::string& path);
/// Writes all the bytes at the file's position.
bool WriteAll(HANDLE file, const std::string& bytes);
/// The bytes of the open file, read to its end; the handle is closed.
std::string ReadAndClose(HANDLE file);
#endif
