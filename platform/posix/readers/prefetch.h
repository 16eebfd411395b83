#pragma once
// The folder readers: threads that warm the system's caches ahead of a folder walk, so that the
// walk's own opens and reads find in memory what they would otherwise wait for the disk to give,
// one at a time. They only read, and only entries the walk has not reached; nothing they do
// decides an answer, since the walk still makes every call it makes without them. Called by
// the listing calls (listings.cpp) and the hold on a rewritten file (file_hold.cpp), on the
// walk's thread.

#include <sys/types.h>

#include <cstddef>
#include <vector>

/// A listing of the current folder is about to be read.
void PrefetchListing();
/// A listing of the current folder was read whole: folder is its descriptor, still open; names
/// holds the entries' names, each terminated, in the listing's order, and types their d_type.
/// The walk has taken the first entry. When the walk is seen to wait for the disk (or always,
/// or never, as a test asks), the readers start on the entries after it.
void PrefetchListed(const void* listing, int folder, const std::vector<char>& names,
                    const std::vector<unsigned char>& types);
/// The walk took entry index of the listing.
void PrefetchReached(const void* listing, std::size_t index);
/// The listing was closed. last: no other listing is open, so the walk is over; the readers
/// stop, and are joined before this returns.
void PrefetchClosed(const void* listing, bool last);

/// Before the write lease on the file (device, inode) is asked for: a reader that has it open
/// (under any name: a hard link further on in the walk) is waited for, and none opens it from
/// now until PrefetchResume. The lease is granted only while no other descriptor of the file is
/// open, and a later open would break it. One file is held at a time.
void PrefetchHoldFile(dev_t device, ino_t inode);
/// The hold has ended; the readers may open the file again.
void PrefetchResume();
