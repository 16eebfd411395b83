#pragma once
// The real executable run as a user runs it: a copy in a folder of its own, started from some
// other folder with a plain environment.

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

/// Copies the executable to tools/velmora in the folder and makes an empty folder elsewhere/
/// beside tools/ to start it from; answers the copy's path. Throws when the copy fails.
std::string PlaceProgram(const ScopedTempDir& dir, const std::string& executable);

/// The environment every run gets: PATH=/usr/bin:/bin and LANG=C.UTF-8, then the extra entries.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra = {});

/// Starts the program with the arguments, the file actions and the attributes, in an
/// environment of ProgramEnvironment(environment) alone; answers its process id, or -1 when it
/// cannot be started. Every signal starts with its default action and unblocked, whatever the
/// test runner ignored or blocked: the attributes are changed to say so.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes,
                   const std::vector<std::string>& environment = {});

/// For a child between fork and exec: every signal back to its default action and none
/// blocked, as SpawnProgram starts the program. Makes only async-signal-safe calls.
void ResetSignalsForExec();

/// Waits until the process has path open for writing, at most until the deadline; false when it
/// ended or the deadline passed first. Looks at /proc, so the file itself is never opened.
bool WaitUntilOpenForWriting(pid_t pid, const std::string& path,
                             std::chrono::steady_clock::time_point deadline);
