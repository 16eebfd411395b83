#pragma once
// The handling of one path: a file is examined and its mark removed, a folder is walked.

#include "settings/options.h"

/// 1: a marked file was handled; 0: nothing more to report (no mark, skipped, a failure already
/// shown, or any folder short of an abort); -1: the user chose Abort.
typedef int ProcessResult;

/// Handles the file or folder at path, resolved against the current directory, and shows its
/// own failures to the user. A folder walk leaves the last folder it walked current. Within a
/// run, a folder already walked is not walked again and a marked file already handled is passed
/// over (0); a call outside BeginRun and EndRun is a run of its own.
ProcessResult ProcessPath(const Options* options, const char* path);

/// Starts a run: the ProcessPath calls until EndRun share what they have handled.
void BeginRun();
void EndRun();
