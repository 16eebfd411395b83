#pragma once
// What a folder reader (prefetch.cpp) does with one entry: a regular file's first page brought
// into the page cache, a folder listed. Nothing else is ever opened, no link is followed, and
// nothing is changed, access times included.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "prefetch_plan.h"

namespace posix {

/// The entry's type: the listing's, or for DT_UNKNOWN the one fstatat finds without following
/// a link (DT_REG, DT_DIR, or DT_UNKNOWN for anything else and on failure).
unsigned char EntryType(int folder, const char* name, unsigned char listed_type);

/// Called by ReadFileHead (defined in prefetch.cpp): before a reader opens the file for
/// reading, false when it is held for a rewrite and must not be opened; after it closed it.
bool BeginFileRead(dev_t device, ino_t inode);
void EndFileRead(dev_t device, ino_t inode);

/// Brings the first page of the regular file name in folder into the page cache, without
/// waiting for it. A name that is not a regular file when it is opened (as a path only) is not
/// opened for reading, nor a file on which another program holds a lease that the open would
/// break.
void ReadFileHead(int folder, const char* name);

/// Lists the folder name in folder whole (buffer: room for the system's answers) into *listed.
/// Answers its descriptor, for the caller to keep or close; -1 when it is no folder, is a link,
/// cannot be read, or could be listed only by changing its access time (O_NOATIME refused).
int ListSubfolder(int folder, const char* name, std::vector<char>* buffer,
                  std::shared_ptr<PlannedFolder>* listed);

}  // namespace posix
