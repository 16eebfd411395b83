#pragma once
// The files and folders a run has met, by the identity the system gives them.

#include <cstddef>

#include "platform/platform.h"

/// A file or folder as the system knows it, whatever name reaches it: its volume and its
/// identifier there, which also tells a new file from one removed before it that had the same
/// index, where the system keeps that apart (NTFS's sequence number, an inode's generation).
struct VolumeFileId {
  ULONGLONG volume;
  BYTE id[16];
};

/// An open-addressing set of identities on the heap; starts empty (all zero).
struct IdentitySet {
  VolumeFileId* slots;
  unsigned char* used;
  std::size_t capacity;  // a power of two, or 0
  std::size_t count;
};

/// The identity of the open file: from FileIdInfo, or where the system does not answer that,
/// from the volume and index of GetFileInformationByHandle, placed as FileIdInfo places them on
/// NTFS. False when neither can be had.
bool ReadIdentity(HANDLE file, VolumeFileId* identity);

/// Adds the identity; true when it was not in the set yet. When the heap cannot grow the set,
/// the identity is not kept and the answer is true.
bool InsertIdentity(IdentitySet* set, const VolumeFileId& identity);

/// Releases the set's memory and empties it.
void ClearIdentities(IdentitySet* set);
