#include "marks/identity_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::size_t Hash(const VolumeFileId& identity) {
  // 64-bit FNV-1a over the volume's bytes and the identifier's, then folded to the table.
  std::uint64_t hash = 14695981039346656037ull;
  for (int i = 0; i < 8; ++i) {
    hash ^= (identity.volume >> (8 * i)) & 0xFFu;
    hash *= 1099511628211ull;
  }
  for (BYTE byte : identity.id) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

bool Equal(const VolumeFileId& a, const VolumeFileId& b) {
  return a.volume == b.volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

// Finds the identity's slot, or the free slot where it belongs.
std::size_t Find(const IdentitySet& set, const VolumeFileId& identity) {
  std::size_t at = Hash(identity) & (set.capacity - 1);
  while (set.used[at] != 0 && !Equal(set.slots[at], identity)) at = (at + 1) & (set.capacity - 1);
  return at;
}

bool Grow(IdentitySet* set) {
  const std::size_t capacity = set->capacity == 0 ? 64 : set->capacity * 2;
  IdentitySet grown = {static_cast<VolumeFileId*>(std::malloc(capacity * sizeof(VolumeFileId))),
                       static_cast<unsigned char*>(std::calloc(capacity, 1)), capacity, 0};
  if (grown.slots == nullptr || grown.used == nullptr || capacity < set->capacity) {
    std::free(grown.slots);
    std::free(grown.used);
    return false;
  }
  for (std::size_t i = 0; i < set->capacity; ++i) {
    if (set->used[i] == 0) continue;
    const std::size_t at = Find(grown, set->slots[i]);
    grown.slots[at] = set->slots[i];
    grown.used[at] = 1;
    ++grown.count;
  }
  ClearIdentities(set);
  *set = grown;
  return true;
}

}  // namespace

bool ReadIdentity(HANDLE file, VolumeFileId* identity) {
  *identity = {};
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    identity->volume = id.VolumeSerialNumber;
    std::memcpy(identity->id, id.FileId.Identifier, sizeof identity->id);
    return true;
  }
  // Before Windows 8, and on file systems that give no 128-bit identifier.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  for (int i = 0; i < 8; ++i) identity->id[i] = static_cast<BYTE>(index >> (8 * i));
  return true;
}

bool InsertIdentity(IdentitySet* set, const VolumeFileId& identity) {
  // Kept at most half full, so that every search ends at a free slot soon.
  if ((set->count + 1) * 2 > set->capacity && !Grow(set)) return true;
  const std::size_t at = Find(*set, identity);
  if (set->used[at] != 0) return false;
  set->slots[at] = identity;
  set->used[at] = 1;
  ++set->count;
  return true;
}

void ClearIdentities(IdentitySet* set) {
  std::free(set->slots);
  std::free(set->used);
  *set = {nullptr, nullptr, 0, 0};
}
