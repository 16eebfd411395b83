// Folder listings on POSIX systems: the current folder read whole when a listing opens.

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform_api.h"
#include "prefetch.h"
#include "test_seams.h"

namespace {

// A folder listing, read whole when it opens: names and their types, each name terminated.
struct PosixListing {
  std::vector<char> names;
  std::vector<unsigned char> types;
  std::size_t next_name;
  std::size_t next_type;
};

int g_open_listings = 0;

void FillFindData(PosixListing* listing, WIN32_FIND_DATAA* data) {
  const char* name = listing->names.data() + listing->next_name;
  const std::size_t length = std::strlen(name);
  const unsigned char type = listing->types[listing->next_type];
  listing->next_name += length + 1;
  ++listing->next_type;

  std::memset(data, 0, sizeof *data);
  std::memcpy(data->cFileName, name, length < MAX_PATH ? length + 1 : MAX_PATH);
  data->cFileName[MAX_PATH - 1] = '\0';
  data->dwFileAttributes = type == DT_DIR   ? FILE_ATTRIBUTE_DIRECTORY
                           : type == DT_REG ? FILE_ATTRIBUTE_NORMAL
                                            : 0;
}

}  // namespace

int OpenListingCount() { return g_open_listings; }

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  // Only the patterns that match every entry are needed.
  if (pattern == nullptr || (std::strcmp(pattern, "*.*") != 0 && std::strcmp(pattern, "*") != 0)) {
    return INVALID_HANDLE_VALUE;
  }
  PrefetchListing();
  DIR* folder = opendir(".");
  if (folder == nullptr) return INVALID_HANDLE_VALUE;
  PosixListing* listing = new PosixListing{{}, {}, 0, 0};
  errno = 0;
  while (const struct dirent* entry = readdir(folder)) {
    const std::size_t length = std::strlen(entry->d_name);
    listing->names.insert(listing->names.end(), entry->d_name, entry->d_name + length + 1);
    listing->types.push_back(entry->d_type);
  }
  const bool complete = errno == 0;
  if (complete) PrefetchListed(listing, dirfd(folder), listing->names, listing->types);
  closedir(folder);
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
