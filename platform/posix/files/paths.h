#pragma once
// What the path calls (paths.cpp) lend the open-file calls: the short name of a full path, the
// open that follows a link only when it is trusted, and the attributes of a file's state.

#include <sys/stat.h>

#include "platform_api.h"

namespace posix {

/// The last part alone of a full path that names an entry of the current directory, else full.
const char* RelativeToCurrentFolder(const char* full);

/// A birth time that was not asked: its tv_nsec.
constexpr long kBirthUnknown = -1;

/// The state of an open descriptor and its birth time, in one call (statx; fstat where statx is
/// missing). The birth time is zero where the file system keeps none.
bool StatDescriptor(int fd, struct stat* status, struct timespec* birth);

/// Opens name, following a final link only as OpenThroughLink (link_resolution.h) allows, in a
/// walk while a listing is open; *status gets the state of what was opened. -1 with errno set on
/// failure, EACCES for a link that may not be followed. With status_taken, an open that is no query
/// (O_PATH) and followed no link is not asked its state: *status_taken tells whether *status was
/// written. With birth, the birth time of what was opened where its state was asked here (not
/// through a link), else its tv_nsec is kBirthUnknown.
int OpenTrusted(const char* name, int flags, struct stat* status, bool* status_taken = nullptr,
                struct timespec* birth = nullptr);

/// FILE_ATTRIBUTE_DIRECTORY, _DEVICE (neither folder nor regular file), _READONLY (nobody may
/// write it) or _NORMAL.
DWORD AttributesOf(const struct stat& status);

}  // namespace posix
