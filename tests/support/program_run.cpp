#include "tests/support/program_run.h"

#include <filesystem>

std::string PlaceProgram(const ScopedTempDir& dir, const std::string& executable) {
  const std::string program = dir.Join("tools/velmora");
  std::filesystem::create_directories(dir.Join("tools"));
  std::filesystem::copy_file(executable, program);
  std::filesystem::create_directories(dir.Join("elsewhere"));
  return program;
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), actions, attributes, argv.data(), envp.data());
  return spawned == 0 ? pid : -1;
}
