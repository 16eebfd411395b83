#pragma once
// The executable run on POSIX with neither a display nor a terminal, so that it can tell the
// user anything only on standard error: what it printed on its two streams and how it ended.
// The batch tests' runs go through here (program_run_posix.cpp), and so do the POSIX-only ones
// that start it from a folder without a name or without /proc.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/unnameable_folder.h"

struct PrintedRun {
  bool finished;  // exited by itself within the limit
  int exit_code;  // -1 when it did not
  std::string out;
  std::string err;
};

/// Where a run starts: a folder by its path, or by a descriptor for one that has no name.
struct StartFolder {
  StartFolder(const std::string& folder) : path(folder) {}
  StartFolder(const UnnameableFolder& folder) : fd(folder.fd()) {}
  std::string path;
  int fd = -1;
};

/// Runs the program from the start folder with standard input from /dev/null, in a session of
/// its own (no controlling terminal) and an environment of ProgramEnvironment(environment),
/// and collects what it prints. A run that outlasts the limit is killed and reported unfinished.
PrintedRun RunPrinted(const std::string& program, const std::vector<std::string>& arguments,
                      const StartFolder& start, const std::vector<std::string>& environment = {},
                      std::chrono::seconds limit = std::chrono::seconds(60));

/// How a run without /proc hands the executable to execve.
enum class StartedBy {
  kFullPath,
  kRelativePath,  // relative to the start folder, as a shell runs ../tools/velmora
  kDescriptor,    // fexecve: the kernel names it /dev/fd/N, which needs /proc to mean anything
};

struct RunWithoutProc {
  StartedBy by;
  std::string executable;  // the path given to execve, or the file opened for fexecve
  std::vector<std::string> arguments;
  std::string start;
  std::vector<std::string> environment;  // beyond the plain one
};

/// RunPrinted in a mount namespace of its own with an empty file system over /proc. Answers
/// nothing when this process may not make such a namespace (not root, or inside a container
/// that forbids it).
std::optional<PrintedRun> RunPrintedWithoutProc(
    const RunWithoutProc& run, std::chrono::seconds limit = std::chrono::seconds(60));
