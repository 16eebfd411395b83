#pragma once
// What the folder readers (prefetch.cpp) know of the walk ahead: the folders the walk is in,
// each with its listing and the entry the walk is at, and below them the folders the readers
// listed themselves, which the walk will list next. Entries are handed out in the walk's own
// order (a folder's subfolders before its later entries), never one the walk has reached, and
// no more than kAhead beyond it. Not thread-safe: prefetch.cpp holds its lock around every call.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace posix {

/// How many entries the readers may be ahead of the walk: enough to keep the disk busy, little
/// enough that what they read is still in memory when the walk gets there.
constexpr std::size_t kAhead = 1000;

/// A folder held open by the readers, closed when the last of them lets it go.
struct HeldFolder {
  explicit HeldFolder(int descriptor);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  const int fd;
};
/// Folders held open now.
int HeldFolderCount();

/// One listed folder.
struct PlannedFolder {
  PlannedFolder* parent = nullptr;  // valid while this one is not dropped
  std::size_t index = 0;            // its entry in the parent's listing
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<char> names;  // each terminated
  std::vector<std::size_t> starts;
  std::vector<unsigned char> types;
  std::shared_ptr<HeldFolder> folder;  // while entries are left to hand out; may be none
  std::size_t next = 0;                // the next entry to hand out
  std::size_t counted = 0;             // entries handed out that the walk has not reached
  std::vector<std::shared_ptr<PlannedFolder>> children;  // listed subfolders, by index
  bool dropped = false;
  bool walked = false;            // the walk is in it
  std::size_t walk_at = 0;        // then: the entry it has reached
  const void* listing = nullptr;  // then: its listing

  const char* Name(std::size_t i) const { return names.data() + starts[i]; }
};

/// A planned folder made from a listing: names (each terminated) and types.
std::shared_ptr<PlannedFolder> PlanFolder(const char* names, std::size_t names_size,
                                          const unsigned char* types, std::size_t count);

/// One entry handed to a reader.
struct ReaderTask {
  std::shared_ptr<PlannedFolder> in;
  std::shared_ptr<HeldFolder> folder;
  std::size_t index = 0;
  const char* name = nullptr;  // lives as long as in
  unsigned char type = 0;
};

class WalkPlan {
 public:
  /// The walk listed a folder: the one it reached in the folder it is in, or the first of a
  /// walk. Takes the readers' own listing of it when it is the same folder with the same
  /// entries; else plans it from the walk's listing, with folder (which may be none) to open
  /// its entries in.
  void Listed(const void* listing, dev_t device, ino_t inode,
              std::shared_ptr<PlannedFolder> from_walk, std::shared_ptr<HeldFolder> folder);
  /// The walk took entry index of listing; what lies behind it now is dropped. False when the
  /// listing is not the one the walk is in.
  bool Reached(const void* listing, std::size_t index);
  /// The listing was closed: the folder and everything below it is dropped.
  void Closed(const void* listing);
  /// Drops everything.
  void Clear();

  /// The next entry for a reader, in the walk's order; false when there is none or the readers
  /// are kAhead entries ahead.
  bool Next(ReaderTask* task);
  /// A reader listed the subfolder at index of in: it is planned below it, unless the walk
  /// has reached past it or listed it already meanwhile. False when it was not taken.
  bool Attach(PlannedFolder* in, std::size_t index, std::shared_ptr<PlannedFolder> listed);

  std::size_t ahead() const { return ahead_; }
  bool empty() const { return walk_.empty(); }

 private:
  void Recount(PlannedFolder* folder);
  void Drop(PlannedFolder* folder);
  bool NextOwn(const std::shared_ptr<PlannedFolder>& folder, ReaderTask* task);
  bool NextBelow(const std::shared_ptr<PlannedFolder>& folder, ReaderTask* task);

  std::vector<std::shared_ptr<PlannedFolder>> walk_;  // outermost first
  std::size_t ahead_ = 0;
};

}  // namespace posix
