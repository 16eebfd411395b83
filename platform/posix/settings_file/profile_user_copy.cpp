#include "profile_user_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The base of the user's configuration files, by the XDG base directory rules: a relative
// XDG_CONFIG_HOME is no value.
std::string ConfigHome() {
  const std::string config = AbsoluteVariable("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  const std::string home = AbsoluteVariable("HOME");
  return home.empty() ? std::string() : home + "/.config";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const char* path) {
  const std::string text = path;
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

std::string UserCopyFor(const char* path, const std::string& target) {
  // Only a folder that is there and refuses the user: a missing one is no installed program's.
  if (access(FolderOf(target).c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS)) {
    return std::string();
  }
  const std::string config = ConfigHome();
  const std::string name = NameOf(path);
  if (config.empty() || name.empty()) return std::string();
  return config + "/velmora/" + name;
}

bool MakeUserCopyFolders(const std::string& copy) {
  for (std::size_t slash = copy.find('/', 1); slash != std::string::npos;
       slash = copy.find('/', slash + 1)) {
    if (mkdir(copy.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}
