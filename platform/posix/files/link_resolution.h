#pragma once
// Following a link the way a walk may: each link met on the way to what it leads to is judged,
// one name at a time through descriptors, so that nothing can be swapped in between.

#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

/// Whether a link that belongs to link.st_uid may lead to what target describes: it belongs
/// to the user running the program or to the owner of that.
bool MayFollow(const struct stat& link, const struct stat& target);

/// Opens with flags what the link that name ends in leads to. The system follows the links of
/// the parts of name before its last one, as for any path; from that last link on, every link
/// met, that one and each one its text and their texts lead through, is followed only when
/// MayFollow allows it and, for a link with more than one name (st_nlink above 1), when the
/// folder it was met in belongs to the link's owner; at most 40 links are followed (ELOOP).
/// A link of the proc file system (a process's root, folder or open files, whose text is not
/// where they lead) is never followed inside a link's text, nor as the last part of name in a
/// walk (in_walk); as the last part of a name given otherwise it is followed by the system and
/// judged by MayFollow against what it opened. What is opened is then the very object the links
/// led to (opened by its name in its folder, without following a link), and name must still be
/// the link that was judged. *status gets the state of what was opened. -1 with errno on
/// failure, EACCES for a link that may not be followed.
int OpenThroughLink(const char* name, int flags, bool in_walk, struct stat* status);

}  // namespace posix
