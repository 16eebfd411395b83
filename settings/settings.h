#pragma once
// The settings file _setting.ini beside the executable, and the three options it stores.

#include "settings/options.h"

/// Fills buffer (kPathBufferSize characters) with the full path of the settings file, and makes
/// the executable's folder the current directory, which it stays. When the executable cannot be
/// found, buffer is left empty and the current directory unchanged: there is no settings file.
void SettingsFilePath(char* buffer);

/// Fills *options from the settings file; a missing file, section or key gives the key's
/// default, so with nothing stored (or no settings file at all) the word is kEnumFiles.
void LoadOptions(Options* options);

/// Writes all three keys, "true" for a set bit and "false" for a clear one. False when any
/// write failed, and when there is no settings file to write.
bool SaveOptions(const Options* options);

/// 0 for the empty text and the off words "false", "null", "void", "0"; 1 for "true" and "1";
/// -1 for anything else. Words compare without regard to case.
int ParseFlagValue(const char* text);
