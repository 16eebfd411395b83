// Trees that work against the program: odd names, paths at the path limit, folders that refuse
// to be read or entered, entries that change between the listing, the load and the rewrite, and
// folders full of links back to themselves. POSIX only: names, links, modes and special files
// Windows does not have, made with the system's own calls; Windows's are in
// tests/win32/hostile_test.cpp and exact_names_test.cpp.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "marks/process_path.h"
#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_sysctl.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/waiting_child.h"

namespace {

// Runs before each open that goes through the layer's file calls.
std::function<void(const char* path, int flags)> g_before_open;

// The layer names an entry of the current folder by its name alone; the hook sees the full path.
int OpenAfterTheHook(int folder, const char* path, int flags, mode_t mode) {
  if (g_before_open && folder == AT_FDCWD) {
    std::string full = path;
    if (path[0] != '/') {
      char current[PATH_MAX];
      if (getcwd(current, sizeof current) != nullptr) full = std::string(current) + "/" + path;
    }
    g_before_open(full.c_str(), flags);
  }
  return openat(folder, path, flags, mode);
}

// Gives a folder back its permissions when the scope ends, so that a failed assertion cannot
// leave it locked.
class ScopedMode {
 public:
  ScopedMode(const std::string& path, mode_t mode) : path_(path) {
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
  ~ScopedMode() { chmod(path_.c_str(), 0700); }

 private:
  std::string path_;
};

// Removes everything below the folder open as fd by relative steps: a tree at the path limit
// cannot be removed by full paths.
void RemoveBelow(int fd) {
  std::vector<std::pair<std::string, bool>> entries;
  if (DIR* folder = fdopendir(dup(fd))) {
    while (const struct dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(name, entry->d_type == DT_DIR);
    }
    closedir(folder);
  }
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) {
      const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (inner >= 0) {
        RemoveBelow(inner);
        close(inner);
      }
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);
    }
  }
}

class HostileTreeTest : public CoreRunTest {
 protected:
  HostileTreeTest() { ActiveFileSystemCalls().open = OpenAfterTheHook; }
  ~HostileTreeTest() override {
    g_before_open = nullptr;
    RestoreFileSystemCalls();
    const int root = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (root >= 0) {
      RemoveBelow(root);
      close(root);
    }
  }
};

// Names POSIX allows and Windows does not (or reads as other names), and a careless program
// would not: each is a plain name to us. The names both allow are in hostile_names_test.cpp.
std::vector<std::string> OddNames() {
  std::string two_byte;  // 127 two-byte characters and one more byte: 255 bytes
  for (int i = 0; i < 127; ++i) two_byte += "\xC3\xA9";
  two_byte += "x";
  return {std::string(255, 'n'), two_byte,       " ",         " blank at both ends ",
          "carriage\rreturn",    "\x01\x1F\x7F", "*",         "?",
          "\x80\x81\xFE\xFF",    "\\",           "new\nline", "\""};
}

TEST_F(HostileTreeTest, OddNamesAreHandledAndTheWalkGoesOn) {
  const std::vector<std::string> names = OddNames();
  for (const std::string& name : names) WriteFileBytes(dir_.Join("odd/" + name), kMark + "z");
  // A special file with a name that looks like a format: the message shows it as it is.
  const std::string fifo = dir_.Join("odd/%s%s%n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("odd")), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("odd/" + name)), "z");
  }
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(fifo)});

  // Named one by one, relative to the folder, each is a path and nothing else.
  for (const std::string& name : names) WriteFileBytes(dir_.Join("odd/" + name), kMark + "y");
  ASSERT_EQ(chdir(dir_.Join("odd").c_str()), 0);
  ForgetCurrentDirectory();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(kDelete, name), 1);
    EXPECT_EQ(ReadFileBytes(dir_.Join("odd/" + name)), "y");
  }
  EXPECT_EQ(script_.messages().size(), 1u);
}

// Builds folders below the temporary folder, by relative steps, until the folder's full path
// is exactly length bytes long. Answers the folder's path and leaves it open as *fd.
std::string MakeFolderOfLength(const std::string& base, std::size_t length, int* fd) {
  std::string path = base;
  int at = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(at, 0);
  char letter = 'a';
  while (path.size() < length) {
    std::size_t left = length - path.size();  // the separator and the name
    const std::size_t name_length = left > 252 ? 200 : left - 1;
    const std::string name(name_length, letter++);
    EXPECT_EQ(mkdirat(at, name.c_str(), 0700), 0) << strerror(errno);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
    EXPECT_GE(at, 0);
    path += "/" + name;
  }
  *fd = at;
  return path;
}

void WriteAt(int folder, const std::string& name, const std::string& bytes) {
  const int file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0) << strerror(errno);
  ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
}

std::string ReadAt(int folder, const std::string& name) {
  const int file = openat(folder, name.c_str(), O_RDONLY);
  if (file < 0) return "(missing)";
  std::string bytes;
  char buffer[256];
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  close(file);
  return bytes;
}

TEST_F(HostileTreeTest, PathAtTheLimitIsHandledAndOneOverIsNamedAsGiven) {
  // The folder's path leaves room for a name of 10 bytes at the limit, 11 one over.
  int folder = -1;
  const std::string base = MakeFolderOfLength(dir_.path(), kPathLimit - 11, &folder);
  ASSERT_GE(folder, 0);
  const std::string at_limit_name(10, 'L');
  const std::string over_name(11, 'O');
  const std::string at_limit = base + "/" + at_limit_name;
  const std::string over = base + "/" + over_name;
  ASSERT_EQ(at_limit.size(), kPathLimit);
  WriteAt(folder, at_limit_name, kMark + "at");
  WriteAt(folder, over_name, kMark + "over");
  // A folder whose own path is at the limit can be entered, but none of its entries resolves.
  const std::string full_folder_name(10, 'F');
  ASSERT_EQ(mkdirat(folder, full_folder_name.c_str(), 0700), 0);
  const int full_folder = openat(folder, full_folder_name.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(full_folder, 0);
  WriteAt(full_folder, "f", kMark + "inner");

  // Named in full.
  EXPECT_EQ(Run(kDelete, over), 0);
  EXPECT_EQ(Run(kDelete, at_limit), 1);
  EXPECT_EQ(ReadAt(folder, at_limit_name), "at");
  EXPECT_EQ(ReadAt(folder, over_name), kMark + "over");
  EXPECT_EQ(script_.MessageTexts(),
            std::vector<std::string>{AttributeMessage(over.substr(0, kPathLimit))});

  // In a walk, where the entry is named as the listing gave it.
  WriteAt(folder, at_limit_name, kMark + "at");
  const std::size_t before = script_.messages().size();
  EXPECT_EQ(Run(kDelete | kEnumFiles, base), 0);
  EXPECT_EQ(ReadAt(folder, at_limit_name), "at");
  EXPECT_EQ(ReadAt(folder, over_name), kMark + "over");
  EXPECT_EQ(ReadAt(full_folder, "f"), kMark + "inner");
  const std::vector<std::string> all = script_.MessageTexts();
  const std::multiset<std::string> walked(all.begin() + before, all.end());
  EXPECT_EQ(walked,
            (std::multiset<std::string>{AttributeMessage(over_name), AttributeMessage("f")}));
  EXPECT_EQ(OpenListingCount(), 0);
  close(full_folder);
  close(folder);
}

TEST_F(HostileTreeTest, FoldersThatCannotBeReadOrEnteredArePassedOver) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads and enters every folder";
  const char* kinds[] = {"listed-not-entered", "entered-not-listed"};
  for (const char* kind : kinds)
    WriteFileBytes(dir_.Join(std::string("p/") + kind + "/known"), kMark + "k");
  WriteFileBytes(dir_.Join("p/open/inside"), kMark + "o");
  ScopedMode no_entry(dir_.Join("p/listed-not-entered"), 0444);
  ScopedMode no_listing(dir_.Join("p/entered-not-listed"), 0111);

  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("p")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/open/inside")), "o");
  EXPECT_TRUE(script_.messages().empty());
  EXPECT_EQ(OpenListingCount(), 0);

  // A file in a folder that cannot be listed is still handled when it is named.
  EXPECT_EQ(Run(kDelete, dir_.Join("p/entered-not-listed/known")), 1);
  // One in a folder that cannot be entered cannot even be examined.
  EXPECT_EQ(Run(kDelete, dir_.Join("p/listed-not-entered/known")), 0);
  EXPECT_EQ(script_.MessageTexts(),
            std::vector<std::string>{AttributeMessage(dir_.Join("p/listed-not-entered/known"))});
  chmod(dir_.Join("p/entered-not-listed").c_str(), 0700);
  chmod(dir_.Join("p/listed-not-entered").c_str(), 0700);
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/entered-not-listed/known")), "k");
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/listed-not-entered/known")), kMark + "k");
}

TEST_F(HostileTreeTest, FolderLockedWhileItIsWalkedEndsItsWalkWithoutAWord) {
  if (geteuid() == 0) GTEST_SKIP() << "root enters every folder";
  const std::string folder = dir_.Join("w");
  for (const char* name : {"1", "2", "3", "4"}) WriteFileBytes(folder + "/" + name, kMark + name);
  // The first file's dialog is open when the folder is locked: the file can no longer be
  // reached, and the folder cannot be made current again for the next entry.
  script_.Answer({Meanwhile([&] { chmod(folder.c_str(), 0); }), Press(IDOK)});
  EXPECT_EQ(Run(kDelete | kShowInfo | kEnumFiles, folder), 0);
  chmod(folder.c_str(), 0700);
  ASSERT_EQ(script_.dialogs().size(), 1u);
  const std::string shown = script_.dialogs()[0].texts.at(IDC_FILE_PATH);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(shown)});
  for (const char* name : {"1", "2", "3", "4"}) {
    EXPECT_EQ(ReadFileBytes(folder + "/" + name), kMark + name) << name;
  }
  EXPECT_EQ(OpenListingCount(), 0);
}

// Ways of turning a file into something else, each answering what the path holds afterwards.
struct Change {
  const char* label;
  std::function<void(const std::string& path)> make;
};

std::vector<Change> Changes(const std::string& other) {
  return {
      {"removed", [](const std::string& p) { unlink(p.c_str()); }},
      {"replaced by a folder",
       [](const std::string& p) {
         unlink(p.c_str());
         mkdir(p.c_str(), 0700);
       }},
      {"replaced by a FIFO",
       [](const std::string& p) {
         unlink(p.c_str());
         mkfifo(p.c_str(), 0600);
       }},
      {"replaced by a link to another file",
       [other](const std::string& p) {
         unlink(p.c_str());
         symlink(other.c_str(), p.c_str());
       }},
      {"replaced by a hard link to another file",
       [other](const std::string& p) {
         unlink(p.c_str());
         link(other.c_str(), p.c_str());
       }},
  };
}

// What lstat says the path is now: "file <bytes>", "folder", "fifo", "link", "missing".
std::string WhatIsThere(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "missing";
  if (S_ISLNK(status.st_mode)) return "link";
  if (S_ISDIR(status.st_mode)) return "folder";
  if (S_ISFIFO(status.st_mode)) return "fifo";
  return "file " + ReadFileBytes(path);
}

TEST_F(HostileTreeTest, FileThatChangesBetweenItsExaminationAndItsLoad) {
  // The other file has the same bytes and the same time: only its identity tells it apart.
  const std::string other = dir_.Join("other");
  const std::string path = dir_.Join("target");
  for (const Change& change : Changes(other)) {
    SCOPED_TRACE(change.label);
    WriteFileBytes(other, kMark + "same");
    WriteFileBytes(path, kMark + "same");
    bool changed = false;
    g_before_open = [&](const char* opened, int flags) {
      if (!changed && path == opened && (flags & O_ACCMODE) == O_RDONLY && (flags & O_PATH) == 0) {
        changed = true;
        change.make(path);
      }
    };
    const std::size_t before = script_.messages().size();
    const ProcessResult result = Run(kDelete, path);
    g_before_open = nullptr;
    ASSERT_TRUE(changed);
    // The examination is of what the path names at its open: another file reached through a
    // link of the user's own, or a second name of it, is examined and rewritten, as when the
    // path named it from the start (the system answers so on Windows too). Anything else
    // there gets the load message and leaves the other file alone.
    if (std::string(change.label).find("link") != std::string::npos) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(ReadFileBytes(other), "same");
      EXPECT_EQ(script_.messages().size(), before);
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(script_.messages().size(), before + 1);
      EXPECT_EQ(script_.messages().back().text, LoadMessage(path));
      EXPECT_EQ(ReadFileBytes(other), kMark + "same");
    }
    rmdir(path.c_str());
    unlink(path.c_str());
  }
}

TEST_F(HostileTreeTest, FileThatChangesWhileItsDialogIsOpenIsLeftAsItIsNow) {
  const std::string other = dir_.Join("other");
  const std::string path = dir_.Join("target");
  const struct {
    const char* label;
    std::string after;  // what the path holds after the run
  } expected[] = {
      {"removed", "missing"},
      {"replaced by a folder", "folder"},
      {"replaced by a FIFO", "fifo"},
      {"replaced by a link to another file", "link"},
      {"replaced by a hard link to another file", "file " + kMark + "same"},
  };
  const std::vector<Change> changes = Changes(other);
  ASSERT_EQ(changes.size(), sizeof expected / sizeof expected[0]);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].label);
    WriteFileBytes(other, kMark + "same");
    WriteFileBytes(path, kMark + "same");
    // The same modification time as the file examined.
    struct stat original;
    ASSERT_EQ(stat(path.c_str(), &original), 0);
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);

    script_.Answer({Meanwhile([&] { changes[i].make(path); }), Press(IDOK)});
    const std::size_t before = script_.messages().size();
    EXPECT_EQ(Run(kDelete | kShowInfo, path), 0);
    EXPECT_EQ(ReadFileBytes(other), kMark + "same");
    EXPECT_EQ(WhatIsThere(path), expected[i].after);
    ASSERT_EQ(script_.messages().size(), before + 1);
    EXPECT_EQ(script_.messages().back().text, SaveMessage(path));
    rmdir(path.c_str());
    unlink(path.c_str());
  }
}

// A FIFO at path holding bytes, with a writer kept open so that they stay; -1 on failure.
int FifoHolding(const std::string& path, const std::string& bytes) {
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (writer >= 0 && write(writer, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    close(writer);
    return -1;
  }
  return writer;
}

// What is left to read in the FIFO whose writer is fd; closes it.
std::string LeftInFifo(int fd) {
  char buffer[64];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

TEST_F(HostileTreeTest, EntriesThatChangeAfterTheListingMeetTheRulesOfWhatTheyAreNow) {
  // The walk acts on what the listing said. The first file it opens changes every other entry;
  // an entry that then cannot be examined or entered as listed is asked again and handled as
  // what it is now. Whatever opens unasked is never read: the FIFOs keep every byte.
  const std::string folder = dir_.Join("w");
  const char* files[] = {
      "gone",   "now-folder", "now-fifo", "now-link-to-fifo", "now-link-to-device",
      "keep-1", "keep-2"};
  const char* folders[] = {"folder-now-file", "folder-gone"};
  for (const char* name : files) WriteFileBytes(folder + "/" + name, kMark + name);
  for (const char* name : folders) ASSERT_EQ(mkdir((folder + "/" + name).c_str(), 0700), 0);
  const int outside_fifo = FifoHolding(dir_.Join("fifo"), kMark + "outside");
  ASSERT_GE(outside_fifo, 0);
  int inside_fifo = -1;

  std::string first;
  std::set<std::string> reached;  // every entry opened or entered before the change
  g_before_open = [&](const char* opened, int flags) {
    const std::string path = opened;
    if (!first.empty() || path.compare(0, folder.size() + 1, folder + "/") != 0) return;
    const std::string name = path.substr(folder.size() + 1);
    reached.insert(name);
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_PATH) != 0) return;
    first = name;
    auto replace = [&](const char* entry, const std::function<void(const std::string&)>& make) {
      if (first == entry) return;
      const std::string at = folder + "/" + entry;
      unlink(at.c_str());
      rmdir(at.c_str());
      make(at);
    };
    replace("gone", [](const std::string&) {});
    replace("now-folder",
            [](const std::string& at) { WriteFileBytes(at + "/inside", kMark + "inside"); });
    replace("now-fifo",
            [&](const std::string& at) { inside_fifo = FifoHolding(at, kMark + "in"); });
    replace("now-link-to-fifo",
            [&](const std::string& at) { symlink(dir_.Join("fifo").c_str(), at.c_str()); });
    replace("now-link-to-device", [](const std::string& at) { symlink("/dev/zero", at.c_str()); });
    replace("folder-now-file",
            [](const std::string& at) { WriteFileBytes(at, kMark + "folder-now-file"); });
    replace("folder-gone", [](const std::string&) {});
  };
  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  g_before_open = nullptr;
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(reached.count(first), 1u);

  std::vector<std::string> messages;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string entry = name;
    const std::string path = folder + "/" + entry;
    if (first == entry || entry.compare(0, 5, "keep-") == 0) {
      EXPECT_EQ(ReadFileBytes(path), entry);
    } else if (entry == "gone") {
      EXPECT_FALSE(FileExists(path));
      messages.push_back(AttributeMessage(path));
    } else if (entry == "now-folder") {
      EXPECT_EQ(ReadFileBytes(path + "/inside"), "inside");
    } else {
      messages.push_back(LoadMessage(path));
    }
  }
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    const std::string entry = name;
    const std::string path = folder + "/" + entry;
    // Entered before the change: walked as the empty folder it was.
    const bool walked_before = reached.count(entry) != 0;
    if (entry == "folder-now-file") {
      EXPECT_EQ(ReadFileBytes(path), walked_before ? kMark + entry : entry);
    } else if (!walked_before) {
      messages.push_back(AttributeMessage(path));
    }
  }
  std::vector<std::string> shown = script_.MessageTexts();
  std::sort(shown.begin(), shown.end());
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(shown, messages);
  EXPECT_EQ(OpenListingCount(), 0);
  EXPECT_EQ(LeftInFifo(outside_fifo), kMark + "outside");
  if (first != "now-fifo") {
    ASSERT_GE(inside_fifo, 0);
    EXPECT_EQ(LeftInFifo(inside_fifo), kMark + "in");
  }
}

TEST_F(HostileTreeTest, ReadableDeviceNodePutInAListedFilesPlaceIsNeverRead) {
  // The one entry the walk's open cannot tell from the listed file without asking: a device
  // node that can be read, put in the file's place directly in the instant before its turn.
  // What opens is asked its type before a byte is read: the device is closed unread, and being
  // no file it gets the load message.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make device nodes";
  const std::string folder = dir_.Join("w");
  const struct {
    const char* name;
    dev_t device;
  } nodes[] = {{"now-zero", makedev(1, 5)}, {"now-null", makedev(1, 3)}};
  for (const auto& node : nodes) WriteFileBytes(folder + "/" + node.name, kMark + node.name);
  const std::string probe = dir_.Join("probe");
  ASSERT_EQ(mknod(probe.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  const int opened = open(probe.c_str(), O_RDONLY);
  if (opened < 0) GTEST_SKIP() << "device nodes do not open on this file system";
  close(opened);

  g_before_open = [&](const char* path, int flags) {
    if ((flags & O_PATH) != 0) return;
    for (const auto& node : nodes) {
      const std::string at = folder + "/" + node.name;
      if (at != path) continue;
      unlink(at.c_str());
      ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0600, node.device), 0);
    }
  };
  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  g_before_open = nullptr;
  std::vector<std::string> expected;
  for (const auto& node : nodes) expected.push_back(LoadMessage(folder + "/" + node.name));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> shown = script_.MessageTexts();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, expected);
  for (const auto& node : nodes) {
    struct stat status;
    ASSERT_EQ(lstat((folder + "/" + node.name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode) && status.st_rdev == node.device) << node.name;
  }
}

TEST_F(HostileTreeTest, FolderRemovedOrLockedWhileItsFilesAreExaminedEndsItsWalkWithoutAWord) {
  // No dialog and no subfolder: the walk has no cause to make its folder current again until
  // an entry fails it. It then finds the folder gone or locked and ends, as it does when that
  // happens while a dialog is open.
  std::string folder;
  const struct {
    const char* label;
    bool needs_a_user;  // root enters every folder
    std::function<void()> change;
  } cases[] = {
      {"removed", false,
       [&] {
         for (const std::string& name : EntryNames(folder)) unlink((folder + "/" + name).c_str());
         rmdir(folder.c_str());
       }},
      {"locked", true, [&] { chmod(folder.c_str(), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_a_user && geteuid() == 0) continue;
    folder = dir_.Join(c.label);
    for (const char* name : {"1", "2", "3", "4"}) {
      WriteFileBytes(folder + "/" + name, std::string("plain ") + name);
    }
    WriteFileBytes(folder + "/marked", kMark + "marked");
    bool changed = false;
    g_before_open = [&](const char* opened, int flags) {
      const std::string path = opened;
      if (changed || (flags & O_PATH) != 0 || path.compare(0, folder.size(), folder) != 0) return;
      changed = true;
      c.change();
    };
    EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
    g_before_open = nullptr;
    EXPECT_TRUE(changed);
    EXPECT_TRUE(script_.messages().empty());
    EXPECT_EQ(OpenListingCount(), 0);
    chmod(folder.c_str(), 0700);
    if (FileExists(folder)) {
      EXPECT_EQ(ReadFileBytes(folder + "/marked"), kMark + "marked");
    }
  }
}

TEST_F(HostileTreeTest, FolderWithThousandsOfLinksBackIntoTheWalkEndsAndHandlesEachFileOnce) {
  const std::string loop = dir_.Join("loop");
  // Two marks each: a file handled twice would lose both.
  WriteFileBytes(loop + "/a", kMark + kMark + "a");
  WriteFileBytes(loop + "/sub/b", kMark + kMark + "b");
  const std::string targets[] = {".", loop, "../loop"};
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(symlink(targets[i % 3].c_str(), (loop + "/l" + std::to_string(i)).c_str()), 0);
  }
  const std::string sub_targets[] = {"..", ".", loop, loop + "/sub"};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(symlink(sub_targets[i % 4].c_str(), (loop + "/sub/up" + std::to_string(i)).c_str()),
              0);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(kDelete | kEnumFiles, loop), 0);
  // A bound against a walk without end, far above what the walk takes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(ReadFileBytes(loop + "/a"), kMark + "a");
  EXPECT_EQ(ReadFileBytes(loop + "/sub/b"), kMark + "b");
  EXPECT_TRUE(script_.messages().empty());
  EXPECT_EQ(OpenListingCount(), 0);
}

TEST_F(HostileTreeTest, LinksAnotherUserPlantedAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant links as another user";
  // Root's own files, and a shared folder in which another user has planted links to them.
  const std::string secret = dir_.Join("root-only/secret.txt");
  const std::string inner = dir_.Join("root-only/inner/kept.txt");
  WriteFileBytes(secret, kMark + "secret");
  WriteFileBytes(inner, kMark + "inner");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.Join("root-only/inner").c_str(), 0700), 0);
  const std::string shared = dir_.Join("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  const uid_t other_user = 65534;
  WriteFileBytes(shared + "/theirs.txt", kMark + "theirs");
  ASSERT_EQ(chown((shared + "/theirs.txt").c_str(), other_user, other_user), 0);
  const struct {
    const char* name;
    std::string target;
    uid_t owner;
  } links[] = {
      {"to-secret", secret, other_user},
      {"into-inner", dir_.Join("root-only/inner"), other_user},
      {"to-their-own", shared + "/theirs.txt", other_user},
      {"roots-own-link", dir_.Join("root-only/mine.txt"), 0},
  };
  WriteFileBytes(dir_.Join("root-only/mine.txt"), kMark + "mine");
  for (const auto& l : links) {
    const std::string at = shared + "/" + l.name;
    ASSERT_EQ(symlink(l.target.c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), l.owner, l.owner), 0);
  }

  EXPECT_EQ(Run(kDelete | kEnumFiles, shared), 0);
  EXPECT_EQ(ReadFileBytes(secret), kMark + "secret");
  EXPECT_EQ(ReadFileBytes(inner), kMark + "inner");
  // A link to its own owner's file, and root's own link, are followed.
  EXPECT_EQ(ReadFileBytes(shared + "/theirs.txt"), "theirs");
  EXPECT_EQ(ReadFileBytes(dir_.Join("root-only/mine.txt")), "mine");
  // The file behind the planted link meets the load message; the folder is passed over.
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(shared + "/to-secret")});

  // Named on the command line, the planted link is refused as well.
  EXPECT_EQ(Run(kDelete, shared + "/to-secret"), 0);
  EXPECT_EQ(ReadFileBytes(secret), kMark + "secret");
}

// Makes a link at `at` with the text `target`, owned by `owner`.
void PlantLink(const std::string& target, const std::string& at, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
}

// A file with a mark that belongs to owner and only owner may read.
void WritePrivateFile(const std::string& path, const std::string& bytes, uid_t owner) {
  WriteFileBytes(path, bytes);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

// The examination opens what a named path leads to at its open, and judges a link it finds
// there as any other: one that another user put in the file's place just before is not followed.
TEST_F(HostileTreeTest, LinkAnotherUserPutsInANamedFilesPlaceBeforeItsOpenIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a link as another user";
  const std::string secret = dir_.Join("root-only/secret.txt");
  WriteFileBytes(secret, kMark + "secret");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string shared = dir_.Join("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  const uid_t other_user = 65534;
  const std::string path = shared + "/theirs.txt";
  WriteFileBytes(path, kMark + "theirs");
  ASSERT_EQ(chown(path.c_str(), other_user, other_user), 0);
  bool changed = false;
  g_before_open = [&](const char* opened, int flags) {
    if (!changed && path == opened && (flags & O_ACCMODE) == O_RDONLY && (flags & O_PATH) == 0) {
      changed = true;
      unlink(path.c_str());
      PlantLink(secret, path, other_user);
    }
  };
  const ProcessResult result = Run(kDelete, path);
  g_before_open = nullptr;
  ASSERT_TRUE(changed);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(path)});
  EXPECT_EQ(ReadFileBytes(secret), kMark + "secret");
}

TEST_F(HostileTreeTest, EveryLinkOnTheWayToALinksTargetIsJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant links as other users";
  const uid_t user_a = 65534;
  const uid_t user_c = 65532;
  // Root's private folder and file, user C's private file, and user A's folder, in which A has
  // replaced a folder that root's links lead into by a link to root's private folder, and has
  // planted a link to C's file and one to a file of A's own.
  const std::string root_only = dir_.Join("root-only");
  WritePrivateFile(root_only + "/private/kept.txt", kMark + "kept", 0);
  ASSERT_EQ(chmod((root_only + "/private").c_str(), 0700), 0);
  WritePrivateFile(root_only + "/mine.txt", kMark + "mine", 0);
  PlantLink("mine.txt", root_only + "/hop", 0);
  const std::string home_c = dir_.Join("home-c");
  WritePrivateFile(home_c + "/private.txt", kMark + "c", user_c);
  ASSERT_EQ(chown(home_c.c_str(), user_c, user_c), 0);
  const std::string home_a = dir_.Join("home-a");
  WritePrivateFile(home_a + "/own.txt", kMark + "own", user_a);
  ASSERT_EQ(chown(home_a.c_str(), user_a, user_a), 0);
  PlantLink(root_only + "/private", home_a + "/folder", user_a);
  PlantLink(home_c + "/private.txt", home_a + "/to-c", user_a);
  PlantLink("own.txt", home_a + "/to-own", user_a);

  // Root's own links, each leading through one of those.
  const std::string walk = dir_.Join("walk");
  ASSERT_EQ(mkdir(walk.c_str(), 0755), 0);
  const struct {
    const char* name;
    std::string target;
    bool followed;
  } links[] = {
      // Into A's folder, which is now A's link to root's folder.
      {"into-theirs", home_a + "/folder", false},
      // A path through that link.
      {"through-theirs", home_a + "/folder/kept.txt", false},
      // Root's link to A's link to C's file.
      {"chain", home_a + "/to-c", false},
      // A's link to A's own file belongs to the owner of what it leads to.
      {"chain-to-their-own", home_a + "/to-own", true},
      // Root's links all the way, relative texts too.
      {"chain-of-mine", "../root-only/hop", true},
  };
  std::multiset<std::string> expected_messages;
  for (const auto& l : links) {
    PlantLink(l.target, walk + "/" + l.name, 0);
    if (!l.followed && l.name != std::string("into-theirs")) {
      expected_messages.insert(LoadMessage(walk + "/" + l.name));
    }
  }

  EXPECT_EQ(Run(kDelete | kEnumFiles, walk), 0);
  EXPECT_EQ(ReadFileBytes(root_only + "/private/kept.txt"), kMark + "kept");
  EXPECT_EQ(ReadFileBytes(home_c + "/private.txt"), kMark + "c");
  EXPECT_EQ(ReadFileBytes(home_a + "/own.txt"), "own");
  EXPECT_EQ(ReadFileBytes(root_only + "/mine.txt"), "mine");
  // A file behind a refused link meets the load message; a folder behind one is passed over.
  const std::vector<std::string> messages = script_.MessageTexts();
  EXPECT_EQ(std::multiset<std::string>(messages.begin(), messages.end()), expected_messages);

  // Named on the command line, a link that leads through another's link is refused as well.
  WriteFileBytes(root_only + "/private/kept.txt", kMark + "kept");
  WriteFileBytes(home_c + "/private.txt", kMark + "c");
  EXPECT_EQ(Run(kDelete, walk + "/chain"), 0);
  EXPECT_EQ(ReadFileBytes(home_c + "/private.txt"), kMark + "c");
  EXPECT_EQ(Run(kDelete | kEnumFiles, walk + "/into-theirs"), 0);
  EXPECT_EQ(ReadFileBytes(root_only + "/private/kept.txt"), kMark + "kept");
}

// Makes, as user, a second name in to_folder for the entry name of from_folder (a link itself,
// not followed): what the user could do without the program.
bool LinkAsUser(uid_t user, const std::string& from_folder, const std::string& to_folder,
                const char* name) {
  const int from = open(from_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int to = open(to_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const pid_t child = fork();
  if (child == 0) {
    const bool made =
        setgid(user) == 0 && setuid(user) == 0 && linkat(from, name, to, name, 0) == 0;
    _exit(made ? 0 : 1);
  }
  int status = 0;
  const bool made = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
  close(from);
  close(to);
  return made;
}

TEST_F(HostileTreeTest, SymlinkWithSeveralNamesCountsOnlyInAFolderOfItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  // Without protected hard links, a user may give a link of root's a second name.
  ScopedSysctl unprotected("fs/protected_hardlinks", "0");
  if (!unprotected.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be turned off";
  const uid_t user = 65534;
  const std::string secret = dir_.Join("root-only/secret.txt");
  WritePrivateFile(secret, kMark + "secret", 0);
  ASSERT_EQ(chmod(dir_.Join("root-only").c_str(), 0700), 0);
  // Root's own link, in a folder of root's that anyone may search.
  const std::string roots_links = dir_.Join("roots-links");
  ASSERT_EQ(mkdir(roots_links.c_str(), 0755), 0);
  PlantLink(secret, roots_links + "/to-secret", 0);
  const std::string theirs = dir_.Join("theirs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), user, user), 0);
  ASSERT_TRUE(LinkAsUser(user, roots_links, theirs, "to-secret"));
  struct stat planted;
  ASSERT_EQ(lstat((theirs + "/to-secret").c_str(), &planted), 0);
  ASSERT_TRUE(S_ISLNK(planted.st_mode));
  ASSERT_EQ(planted.st_uid, 0u);
  ASSERT_EQ(planted.st_nlink, 2u);

  // In the user's folder it is not root's link: the file behind it meets the load message.
  EXPECT_EQ(Run(kDelete | kEnumFiles, theirs), 0);
  EXPECT_EQ(ReadFileBytes(secret), kMark + "secret");
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(theirs + "/to-secret")});
  WriteFileBytes(secret, kMark + "secret");
  EXPECT_EQ(Run(kDelete, theirs + "/to-secret"), 0);
  EXPECT_EQ(ReadFileBytes(secret), kMark + "secret");
  // Inside a link's text too.
  WriteFileBytes(secret, kMark + "secret");
  PlantLink(theirs + "/to-secret", dir_.Join("roots-way-through-theirs"), 0);
  EXPECT_EQ(Run(kDelete, dir_.Join("roots-way-through-theirs")), 0);
  EXPECT_EQ(ReadFileBytes(secret), kMark + "secret");

  // In root's own folder, the same link is root's.
  EXPECT_EQ(Run(kDelete | kEnumFiles, roots_links), 0);
  EXPECT_EQ(ReadFileBytes(secret), "secret");
}

TEST_F(HostileTreeTest, ProcLinksInsideALinksTargetAreNotFollowed) {
  // A file, a folder and an open file of the program's own, reached through the proc file
  // system's links to a process's root, current folder and open files.
  const std::string away = dir_.Join("away");
  WriteFileBytes(away + "/file.txt", kMark + "file");
  WriteFileBytes(away + "/folder/inner.txt", kMark + "inner");
  WriteFileBytes(away + "/held.txt", kMark + "held");
  const WaitingChild child(away + "/folder", false);
  ASSERT_GT(child.pid(), 0);
  const std::string childs = "/proc/" + std::to_string(child.pid());
  const int held = open((away + "/held.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string walk = dir_.Join("walk");
  ASSERT_EQ(mkdir(walk.c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"via-own-root", "/proc/self/root" + away + "/file.txt"},
      {"to-its-folder", childs + "/cwd"},
      {"into-its-folder", childs + "/cwd/inner.txt"},
      {"to-open-file", "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held)},
  };
  for (const auto& l : links)
    ASSERT_EQ(symlink(l.target.c_str(), (walk + "/" + l.name).c_str()), 0);

  EXPECT_EQ(Run(kDelete | kEnumFiles, walk), 0);
  EXPECT_EQ(ReadFileBytes(away + "/file.txt"), kMark + "file");
  EXPECT_EQ(ReadFileBytes(away + "/folder/inner.txt"), kMark + "inner");
  EXPECT_EQ(ReadFileBytes(away + "/held.txt"), kMark + "held");
  // The files behind them meet the load message; the folder is passed over.
  const std::vector<std::string> messages = script_.MessageTexts();
  EXPECT_EQ(std::multiset<std::string>(messages.begin(), messages.end()),
            (std::multiset<std::string>{LoadMessage(walk + "/via-own-root"),
                                        LoadMessage(walk + "/into-its-folder"),
                                        LoadMessage(walk + "/to-open-file")}));
  // Named on the command line, the link is refused as well; the path it holds, typed, is not.
  EXPECT_EQ(Run(kDelete, walk + "/via-own-root"), 0);
  EXPECT_EQ(ReadFileBytes(away + "/file.txt"), kMark + "file");
  EXPECT_EQ(Run(kDelete, links[0].target), 1);
  EXPECT_EQ(ReadFileBytes(away + "/file.txt"), "file");
  close(held);
}

// What the layer opened while a test listened: the real paths of what lies outside the proc
// file system, and the names it was opened by of what lies in it.
std::vector<std::string> g_opened_outside_proc;
std::set<std::string> g_opened_in_proc;

int OpenAndTellWhere(int folder, const char* path, int flags, mode_t mode) {
  const int fd = OpenAfterTheHook(folder, path, flags, mode);
  struct statfs about;
  if (fd >= 0 && fstatfs(fd, &about) == 0 && about.f_type == PROC_SUPER_MAGIC) {
    g_opened_in_proc.insert(path);
  } else if (fd >= 0) {
    char real[PATH_MAX] = "";
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
    g_opened_outside_proc.push_back(length > 0 ? std::string(real, length) : path);
  }
  return fd;
}

TEST_F(HostileTreeTest, WalkOfAProcessInProcStaysInProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a process a small root of its own";
  // A process whose root and current folder are a small folder with a marked file, so that a
  // walk that followed its links would not walk the whole machine.
  const std::string jail = dir_.Join("jail");
  WriteFileBytes(jail + "/marked.txt", kMark + "jailed");
  const WaitingChild child(jail, true);
  ASSERT_GT(child.pid(), 0);
  const std::string childs = "/proc/" + std::to_string(child.pid());
  g_opened_outside_proc.clear();
  g_opened_in_proc.clear();
  ActiveFileSystemCalls().open = OpenAndTellWhere;

  EXPECT_EQ(Run(kDelete | kEnumFiles, childs), 0);
  EXPECT_EQ(g_opened_outside_proc, std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(jail + "/marked.txt"), kMark + "jailed");
  // It was walked, into its subfolders.
  for (const char* name : {"status", "task", "fd", "fdinfo"}) {
    EXPECT_EQ(g_opened_in_proc.count(name), 1u) << name;
  }

  // Named on the command line, its root is followed as typed.
  EXPECT_EQ(Run(kDelete | kEnumFiles, childs + "/root"), 0);
  EXPECT_EQ(ReadFileBytes(jail + "/marked.txt"), "jailed");
}

TEST_F(HostileTreeTest, LinksThatFanOutReachEachFolderAndFileOnce) {
  // Level i holds two links to level i + 1: 2^40 paths lead to the file at the bottom.
  constexpr int kLevels = 40;
  for (int level = 0; level < kLevels; ++level) {
    const std::string here = dir_.Join("fan/" + std::to_string(level));
    const std::string next = dir_.Join("fan/" + std::to_string(level + 1));
    ASSERT_TRUE(std::filesystem::create_directories(here));
    ASSERT_EQ(symlink(next.c_str(), (here + "/a").c_str()), 0);
    ASSERT_EQ(symlink(next.c_str(), (here + "/b").c_str()), 0);
  }
  const std::string bottom = dir_.Join("fan/" + std::to_string(kLevels) + "/deep.txt");
  WriteFileBytes(bottom, kMark + kMark + kMark + "deep");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("fan/0")), 0);
  // A bound against a walk without end, far above what the walk takes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(ReadFileBytes(bottom), kMark + kMark + "deep");
  EXPECT_TRUE(script_.messages().empty());
}

// POSIX alone: a link to the file beside it is a third name (the Windows build walks no links);
// two names of one file in one run, on both builds, are in hostile_names_test.cpp.
TEST_F(HostileTreeTest, FileReachedBySeveralNamesInOneRunLosesOneMark) {
  // Bytes of UTF-16LE text whose first character, U+BBEF, begins like a UTF-8 mark.
  // clang-format off
  const std::string utf16("\xFF\xFE" "\xEF\xBB" "\xBF\x00" "A\x00", 8);
  // clang-format on
  const std::string folder = dir_.Join("names");
  WriteFileBytes(folder + "/first", utf16);
  ASSERT_EQ(link((folder + "/first").c_str(), (folder + "/second").c_str()), 0);
  ASSERT_EQ(symlink("first", (folder + "/third").c_str()), 0);

  EXPECT_EQ(Run(kDelete | kEnumFiles, folder), 0);
  EXPECT_EQ(ReadFileBytes(folder + "/first"), utf16.substr(2));
  EXPECT_TRUE(script_.messages().empty());
}

}  // namespace
