// Folder listings on POSIX systems: the current folder read whole when a listing opens, each
// entry with its attributes.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "current_folder.h"
#include "paths.h"
#include "platform_api.h"
#include "prefetch.h"
#include "test_seams.h"

namespace {

// A folder listing, read whole when it opens: names, their types and attributes, each name
// terminated.
struct PosixListing {
  std::vector<char> names;
  std::vector<unsigned char> types;
  std::vector<DWORD> attributes;
  std::size_t next_name;
  std::size_t next_type;
};

int g_open_listings = 0;

// The attributes of an entry as the listing tells them, the way Windows hands them over with
// each entry: from the entry's type, and from a stat of the entry only where the type cannot
// tell (a link, which answers for what it points to as GetFileAttributesA does, or a file system
// that gives no types). A FIFO, socket or device is FILE_ATTRIBUTE_DEVICE, and so is never
// opened. INVALID_FILE_ATTRIBUTES for a link that leads nowhere or an entry gone meanwhile.
// FILE_ATTRIBUTE_READONLY is given only where the stat was made; nothing looks at it.
DWORD ListedAttributes(int folder, const char* name, unsigned char type) {
  switch (type) {
    case DT_DIR:
      return FILE_ATTRIBUTE_DIRECTORY;
    case DT_REG:
      return FILE_ATTRIBUTE_NORMAL;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return FILE_ATTRIBUTE_DEVICE;
  }
  struct stat status;
  if (fstatat(folder, name, &status, 0) != 0) return INVALID_FILE_ATTRIBUTES;
  return posix::AttributesOf(status);
}

void FillFindData(PosixListing* listing, WIN32_FIND_DATAA* data) {
  const char* name = listing->names.data() + listing->next_name;
  const std::size_t length = std::strlen(name);
  const DWORD attributes = listing->attributes[listing->next_type];
  listing->next_name += length + 1;
  ++listing->next_type;

  std::memset(data, 0, sizeof *data);
  std::memcpy(data->cFileName, name, length < MAX_PATH ? length + 1 : MAX_PATH);
  data->cFileName[MAX_PATH - 1] = '\0';
  data->dwFileAttributes = attributes;
}

}  // namespace

int OpenListingCount() { return g_open_listings; }

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  // Only the patterns that match every entry are needed.
  if (pattern == nullptr || (std::strcmp(pattern, "*.*") != 0 && std::strcmp(pattern, "*") != 0)) {
    return INVALID_HANDLE_VALUE;
  }
  PrefetchListing();
  // The folder that was just entered is listed through the descriptor that entered it.
  const int folder = posix::OpenCurrentFolderForListing();
  if (folder < 0) return INVALID_HANDLE_VALUE;
  PosixListing* listing = new PosixListing{{}, {}, {}, 0, 0};
  bool complete = true;
  // getdents64 hands over as many whole records as fit, and 0 at the end of the folder.
  alignas(struct dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(folder, buffer, sizeof buffer);
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::size_t length = std::strlen(entry->d_name);
      listing->names.insert(listing->names.end(), entry->d_name, entry->d_name + length + 1);
      listing->types.push_back(entry->d_type);
      listing->attributes.push_back(ListedAttributes(folder, entry->d_name, entry->d_type));
    }
  }
  if (complete) PrefetchListed(listing, folder, listing->names, listing->types);
  close(folder);
  if (!complete || listing->types.empty()) {
    delete listing;
    return INVALID_HANDLE_VALUE;
  }
  ++g_open_listings;
  FillFindData(listing, data);
  return listing;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  PosixListing* listing = static_cast<PosixListing*>(handle);
  if (listing == nullptr || listing->next_type >= listing->types.size()) return FALSE;
  PrefetchReached(listing, listing->next_type);
  FillFindData(listing, data);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  --g_open_listings;
  PrefetchClosed(handle, g_open_listings == 0);
  delete static_cast<PosixListing*>(handle);
  return TRUE;
}

HANDLE FindFirstExactFileA(LPCSTR pattern, WIN32_FIND_DATAA* data, BOOL* name_exact) {
  *name_exact = TRUE;
  return FindFirstFileA(pattern, data);
}

BOOL FindNextExactFileA(HANDLE listing, WIN32_FIND_DATAA* data, BOOL* name_exact) {
  *name_exact = TRUE;
  return FindNextFileA(listing, data);
}
