#include "tests/support/scoped_temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// A new folder in the parent, resolved: the tests compare resolved paths as text, and a
// temporary folder reached through a link would resolve differently.
std::string MakeTestFolder(const std::string& parent) {
  std::string pattern = parent + "/velmora-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed in " << parent;
  }
  std::error_code error;
  const fs::path real = fs::canonical(pattern, error);
  return error ? pattern : real.string();
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  path_ = MakeTestFolder(base != nullptr && *base != '\0' ? base : "/tmp");
}

ScopedTempDir::ScopedTempDir(const std::string& parent) : path_(MakeTestFolder(parent)) {}

ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  // Folders a test made unreadable or unenterable are opened up so that they can be removed.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Links are skipped because setting permissions follows them and would change a folder outside
    // the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  // The iterator yields only what is inside the folder, so the folder itself is opened up
  // separately.
  chmod(path_.c_str(), 0700);
  fs::remove_all(path_, error);
}

std::string ScopedTempDir::Join(const std::string& name) const { return path_ + "/" + name; }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so that a failure to flush the last bytes is reported too, as is a folder
  // that could not be created above.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool RemoveEntry(const std::string& path) {
  return unlink(path.c_str()) == 0 || rmdir(path.c_str()) == 0;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool MakeFileLink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

std::vector<std::string> EntryNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const struct dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  // readdir gives no particular order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
