#pragma once
// The files and folders a run has met, by the identity the system gives them.

#include <cstddef>

#include "platform/platform.h"

/// A file or folder as the system knows it, whatever name reaches it.
struct FileIdentity {
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
};

/// An open-addressing set of identities on the heap; starts empty (all zero).
struct IdentitySet {
  FileIdentity* slots;
  unsigned char* used;
  std::size_t capacity;  // a power of two, or 0
  std::size_t count;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);

/// Adds the identity; true when it was not in the set yet. When the heap cannot grow the set,
/// the identity is not kept and the answer is true.
bool InsertIdentity(IdentitySet* set, const FileIdentity& identity);

/// Releases the set's memory and empties it.
void ClearIdentities(IdentitySet* set);
