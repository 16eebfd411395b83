// The walk as the folder readers plan it (prefetch_plan.h).

#include "prefetch_plan.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_held_folders{0};

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool SameEntries(const posix::PlannedFolder& a, const posix::PlannedFolder& b) {
  return a.types == b.types && a.names == b.names;
}

}  // namespace

namespace posix {

HeldFolder::HeldFolder(int descriptor) : fd(descriptor) { ++g_held_folders; }

HeldFolder::~HeldFolder() {
  close(fd);
  --g_held_folders;
}

int HeldFolderCount() { return g_held_folders; }

std::shared_ptr<PlannedFolder> PlanFolder(const char* names, std::size_t names_size,
                                          const unsigned char* types, std::size_t count) {
  auto folder = std::make_shared<PlannedFolder>();
  folder->names.assign(names, names + names_size);
  folder->types.assign(types, types + count);
  folder->starts.reserve(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < names_size; ++i) {
    folder->starts.push_back(at);
    at += std::strlen(names + at) + 1;
  }
  folder->types.resize(folder->starts.size());
  return folder;
}

// Entries handed out that the walk has not reached: in a folder the walk is in, those after
// the one it is at.
void WalkPlan::Recount(PlannedFolder* folder) {
  const std::size_t reached = folder->walked ? folder->walk_at + 1 : 0;
  const std::size_t now = folder->next > reached ? folder->next - reached : 0;
  ahead_ = ahead_ - folder->counted + now;
  folder->counted = now;
}

void WalkPlan::Drop(PlannedFolder* folder) {
  for (const auto& child : folder->children) Drop(child.get());
  ahead_ -= folder->counted;
  folder->counted = 0;
  folder->children.clear();
  folder->folder.reset();
  folder->dropped = true;
}

void WalkPlan::Listed(const void* listing, dev_t device, ino_t inode,
                      std::shared_ptr<PlannedFolder> from_walk,
                      std::shared_ptr<HeldFolder> folder) {
  PlannedFolder* parent = walk_.empty() ? nullptr : walk_.back().get();
  std::shared_ptr<PlannedFolder> planned;
  if (parent != nullptr) {
    // What lies before the entry the walk is at was dropped as the walk went on: a folder the
    // readers listed for this entry comes first.
    auto& children = parent->children;
    if (!children.empty() && children.front()->index == parent->walk_at) {
      const auto& ours = children.front();
      if (!ours->walked && ours->device == device && ours->inode == inode &&
          SameEntries(*ours, *from_walk)) {
        planned = ours;
      } else {
        Drop(ours.get());
        children.erase(children.begin());
      }
    }
  }
  if (!planned) {
    planned = std::move(from_walk);
    planned->parent = parent;
    planned->index = parent != nullptr ? parent->walk_at : 0;
    planned->device = device;
    planned->inode = inode;
    planned->folder = std::move(folder);
    if (parent != nullptr) parent->children.insert(parent->children.begin(), planned);
  }
  planned->walked = true;
  planned->walk_at = 0;
  planned->listing = listing;
  Recount(planned.get());
  walk_.push_back(std::move(planned));
}

bool WalkPlan::Reached(const void* listing, std::size_t index) {
  if (walk_.empty() || walk_.back()->listing != listing) return false;
  PlannedFolder* folder = walk_.back().get();
  folder->walk_at = index;
  auto& children = folder->children;
  std::size_t behind = 0;
  while (behind < children.size() && children[behind]->index < index) {
    Drop(children[behind].get());
    ++behind;
  }
  children.erase(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(behind));
  Recount(folder);
  return true;
}

void WalkPlan::Closed(const void* listing) {
  std::size_t level = walk_.size();
  while (level > 0 && walk_[level - 1]->listing != listing) --level;
  if (level == 0) return;
  PlannedFolder* closed = walk_[level - 1].get();
  Drop(closed);
  if (level > 1) {
    auto& siblings = walk_[level - 2]->children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [closed](const std::shared_ptr<PlannedFolder>& child) {
                                    return child.get() == closed;
                                  }),
                   siblings.end());
  }
  walk_.resize(level - 1);
}

void WalkPlan::Clear() {
  if (!walk_.empty()) Drop(walk_.front().get());
  walk_.clear();
  ahead_ = 0;
}

bool WalkPlan::NextOwn(const std::shared_ptr<PlannedFolder>& folder, ReaderTask* task) {
  PlannedFolder& f = *folder;
  // Never an entry the walk has reached.
  if (f.walked && f.next <= f.walk_at) f.next = f.walk_at + 1;
  while (f.next < f.types.size() && ahead_ < kAhead) {
    const std::size_t i = f.next++;
    ++f.counted;
    ++ahead_;
    const unsigned char type = f.types[i];
    if (!f.folder || IsDots(f.Name(i)) ||
        (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN)) {
      continue;  // links, FIFOs, sockets and devices are never opened
    }
    task->in = folder;
    task->folder = f.folder;
    task->index = i;
    task->name = f.Name(i);
    task->type = type;
    return true;
  }
  if (f.next >= f.types.size()) f.folder.reset();  // nothing left to open in it
  return false;
}

// In a folder ahead of the walk, its listed subfolders' entries come before its own later ones.
bool WalkPlan::NextBelow(const std::shared_ptr<PlannedFolder>& folder, ReaderTask* task) {
  for (const auto& child : folder->children) {
    if (NextBelow(child, task)) return true;
  }
  return NextOwn(folder, task);
}

bool WalkPlan::Next(ReaderTask* task) {
  for (std::size_t level = walk_.size(); level > 0 && ahead_ < kAhead; --level) {
    const auto& folder = walk_[level - 1];
    const bool deepest = level == walk_.size();
    for (const auto& child : folder->children) {
      // The subfolder at the entry the walk is at lies ahead until the walk lists it; below
      // the deepest level the walk is in it.
      if (child->index < folder->walk_at || (child->index == folder->walk_at && !deepest)) {
        continue;
      }
      if (NextBelow(child, task)) return true;
    }
    if (NextOwn(folder, task)) return true;
  }
  return false;
}

bool WalkPlan::Attach(PlannedFolder* in, std::size_t index, std::shared_ptr<PlannedFolder> listed) {
  if (in->dropped || (in->walked && index < in->walk_at)) return false;
  auto& children = in->children;
  auto place = std::lower_bound(
      children.begin(), children.end(), index,
      [](const std::shared_ptr<PlannedFolder>& child, std::size_t i) { return child->index < i; });
  if (place != children.end() && (*place)->index == index) return false;
  listed->parent = in;
  listed->index = index;
  children.insert(place, std::move(listed));
  return true;
}

}  // namespace posix
