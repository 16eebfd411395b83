#pragma once
// The Unix side under Wine, for what the system's calls cannot make or remove: names with a
// "\\" or ":" inside, links to devices, paths past the path limit.

#include <string>

/// The Unix path of a Windows path; empty when there is none (not Wine).
std::string UnixPath(const std::string& path);
/// Runs a shell script on the Unix side to its end; false when it fails or this is not Wine.
bool RunUnixShell(const std::string& script);
/// The text as one word of the shell: in single quotes.
std::string ShellWord(const std::string& text);
