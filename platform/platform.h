#pragma once
// The only door from the program to the system. The build puts the folder of one platform
// (platform/win32 or platform/posix) on the include path; its platform_api.h declares the calls
// the program makes, under their Windows names and with their Windows meaning, and kPathLimit.

#include "platform_api.h"

/// Characters a path buffer holds: the platform's path limit and a terminator.
constexpr DWORD kPathBufferSize = kPathLimit + 1;
