#pragma once
// What the POSIX layer offers beyond the Windows calls to start the process: main.cpp, the
// command-line split and the code page. The core never includes this header; the seams that
// the tests use are in test_seams.h.

#include <string>

#include "platform_api.h"

/// Quotes each argument so that the Windows split rules give back exactly argv, and joins them
/// with blanks. The program name cannot hold a quote under those rules; its quotes are dropped.
std::string BuildCommandLine(int argc, const char* const* argv);
/// Builds the command line from argv and keeps it for GetCommandLineA.
void RecordCommandLine(int argc, const char* const* argv);

/// Chooses the lead-byte ranges for a character-set name (nl_langinfo(CODESET)): 932, 936, 949
/// or 950 for the known double-byte sets, 0 for every other set, which has no lead bytes.
/// Answers the code page chosen.
int SelectLeadBytes(const char* codeset);

/// Records the current directory as the folder the process started in, against which a
/// relative start path is taken; nothing when it has no name. main calls it first of all.
void RecordProcessStart();
