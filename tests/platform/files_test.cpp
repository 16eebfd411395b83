// The POSIX layer's path, attribute, folder and listing calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/test_seams.h"
#include "tests/support/current_folder.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

// Drives the platform layer's Win32-style file calls against real entries in a temporary folder
// and compares the answers with what POSIX calls put there. The fixture makes that folder current
// before a test body runs, so relative names such as "*.*", "missing" and ".." resolve against it,
// while Join gives full paths for the setup calls. Tests build files, folders, FIFOs, sockets and
// links, then ask about them by path, by listing or by open handle. Handles and listings are
// closed within the test that opened them, because one test checks the count of open listings.
class FilesTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so current_folder_ exists before the current
  // folder changes. Destruction goes in reverse, so current_folder_ is gone before dir_ is.
  FilesTest() { EXPECT_TRUE(SetCurrentDirectoryA(dir_.path().c_str())); }
  // The buffer starts as an empty string, so a call that writes nothing yields "" here and fails
  // the comparison instead of reading stale bytes.
  std::string Full(const char* name) {
    char buffer[kPathBufferSize] = "";
    GetFullPathNameA(name, kPathBufferSize, buffer, nullptr);
    return buffer;
  }
  ScopedTempDir dir_;
  ScopedCurrentFolder current_folder_;
};

// None of the named entries is created, so a result that depended on the disk would fail:
// "sub/../a.txt" folds although sub does not exist. Leading ".." stops at the root, a trailing
// slash survives ("dir/"), and backslashes and wildcards pass through as ordinary characters.
TEST_F(FilesTest, FullPathFoldsDotsByTextAlone) {
  const std::string base = dir_.path();
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"a.txt", base + "/a.txt"},
      {"./a.txt", base + "/a.txt"},
      {"sub/../a.txt", base + "/a.txt"},
      {"missing/./deeper/../x", base + "/missing/x"},
      {"dir/", base + "/dir/"},
      {"/abs//double/./x", "/abs/double/x"},
      {"/../..", "/"},
      {"/", "/"},
      {".", base},
      {"back\\slash", base + "/back\\slash"},
      {"*.txt", base + "/*.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Full(c.name), c.expected);
  }
  // An empty name gives 0, and since the buffer is null despite the size passed, nothing may be
  // written on this path.
  EXPECT_EQ(GetFullPathNameA("", kPathBufferSize, nullptr, nullptr), 0u);
}

TEST_F(FilesTest, FullPathThatDoesNotFitLeavesTheBufferUnwritten) {
  char buffer[16] = "untouched";
  const DWORD needed =
      GetFullPathNameA("a-name-longer-than-the-buffer", sizeof buffer, buffer, nullptr);
  // The returned size counts the terminator: for a folder path of n characters it is n + 30 + 1,
  // which is above 16 whatever n is.
  EXPECT_EQ(needed, dir_.path().size() + std::string("/a-name-longer-than-the-buffer").size() + 1);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(FilesTest, AttributesTellFoldersFilesAndSpecialFiles) {
  WriteFileBytes(dir_.Join("file"), "x");
  WriteFileBytes(dir_.Join("locked"), "x");
  chmod(dir_.Join("locked").c_str(), 0444);
  mkdir(dir_.Join("folder").c_str(), 0700);
  mkfifo(dir_.Join("fifo").c_str(), 0600);
  // A relative link target is resolved from the link's own folder, so this leads to the sibling
  // "folder", and the link is expected to report a folder's attributes.
  symlink("folder", dir_.Join("link").c_str());
  EXPECT_EQ(GetFileAttributesA(dir_.Join("file").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(dir_.Join("locked").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesA(dir_.Join("folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(dir_.Join("link").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(dir_.Join("fifo").c_str()), FILE_ATTRIBUTE_DEVICE);
  EXPECT_EQ(GetFileAttributesA(dir_.Join("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, ListingGivesEveryEntryAndHoldsNothingOpenAfterClose) {
  // The names cover a leading dot, no dot at all (which "*.*" must still match) and a line feed,
  // which has to come back inside one name. "sub" is a regular file here.
  const std::set<std::string> names = {".hidden", "a", "line\nfeed", "sub"};
  for (const std::string& name : names) WriteFileBytes(dir_.Join(name), "");
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenListingCount(), 1);
  std::set<std::string> seen;
  // FindFirstFileA has already filled data with the first entry, so the body must run before
  // FindNextFileA overwrites it.
  do {
    seen.insert(data.cFileName);
  } while (FindNextFileA(listing, &data));
  EXPECT_TRUE(FindClose(listing));
  EXPECT_EQ(OpenListingCount(), 0);
  std::set<std::string> expected = names;
  expected.insert(".");
  expected.insert("..");
  EXPECT_EQ(seen, expected);
}

// A socket bound at path, closed again: its entry stays.
bool MakeSocket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminator too: with the 108-byte sun_path of Linux, 107
  // characters fit and 108 are refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

TEST_F(FilesTest, ListingGivesEachEntryTheAttributesOfWhatItIsOrLeadsTo) {
  WriteFileBytes(dir_.Join("file"), "x");
  WriteFileBytes(dir_.Join("locked"), "x");
  chmod(dir_.Join("locked").c_str(), 0444);
  mkdir(dir_.Join("folder").c_str(), 0700);
  mkfifo(dir_.Join("fifo").c_str(), 0600);
  ASSERT_TRUE(MakeSocket(dir_.Join("socket")));
  symlink("folder", dir_.Join("link-to-folder").c_str());
  symlink("file", dir_.Join("link-to-file").c_str());
  symlink("locked", dir_.Join("link-to-locked").c_str());
  symlink("fifo", dir_.Join("link-to-fifo").c_str());
  symlink("/dev/null", dir_.Join("link-to-device").c_str());
  symlink("missing", dir_.Join("link-to-nothing").c_str());
  symlink("link-to-folder", dir_.Join("link-to-link").c_str());
  // A regular file's type tells nothing of its permissions, so a read-only file listed as
  // such is plain; a link is asked, as GetFileAttributesA asks it.
  const std::map<std::string, DWORD> expected = {
      {".", FILE_ATTRIBUTE_DIRECTORY},
      {"..", FILE_ATTRIBUTE_DIRECTORY},
      {"file", FILE_ATTRIBUTE_NORMAL},
      {"locked", FILE_ATTRIBUTE_NORMAL},
      {"folder", FILE_ATTRIBUTE_DIRECTORY},
      {"fifo", FILE_ATTRIBUTE_DEVICE},
      {"socket", FILE_ATTRIBUTE_DEVICE},
      {"link-to-folder", FILE_ATTRIBUTE_DIRECTORY},
      {"link-to-file", FILE_ATTRIBUTE_NORMAL},
      {"link-to-locked", FILE_ATTRIBUTE_READONLY},
      {"link-to-fifo", FILE_ATTRIBUTE_DEVICE},
      {"link-to-device", FILE_ATTRIBUTE_DEVICE},
      {"link-to-nothing", INVALID_FILE_ATTRIBUTES},
      {"link-to-link", FILE_ATTRIBUTE_DIRECTORY},
  };
  // Comparing whole maps catches a missing or unexpected name as well as a wrong attribute.
  std::map<std::string, DWORD> seen;
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  do {
    seen[data.cFileName] = data.dwFileAttributes;
  } while (FindNextFileA(listing, &data));
  EXPECT_TRUE(FindClose(listing));
  EXPECT_EQ(seen, expected);

  // As of the listing: what changes afterwards is not seen in the entries already listed.
  listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  // Both changes come after FindFirstFileA but before the remaining entries are fetched. "file"
  // must still be listed as a normal file though a folder now has its name, "link-to-file" must
  // not turn into a folder either, and the deleted "link-to-nothing" must still appear.
  unlink(dir_.Join("file").c_str());
  mkdir(dir_.Join("file").c_str(), 0700);
  unlink(dir_.Join("link-to-nothing").c_str());
  seen.clear();
  do {
    seen[data.cFileName] = data.dwFileAttributes;
  } while (FindNextFileA(listing, &data));
  EXPECT_TRUE(FindClose(listing));
  EXPECT_EQ(seen, expected);
  rmdir(dir_.Join("file").c_str());
}

// Opened to be read with FILE_FLAG_BACKUP_SEMANTICS, as a walk examines a listed file: what the
// name leads to is not asked first, so the open takes what is there, but it never blocks, a
// folder or a FIFO gives no byte, and whatever was opened answers for itself when asked.
TEST_F(FilesTest, ReadingOpenThatAsksNothingFirstGivesOnlyARegularFileItsBytes) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  auto open_to_read = [](const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  char buffer[16];
  DWORD got = 0;

  WriteFileBytes(dir_.Join("file"), "bytes");
  WriteFileBytes(dir_.Join("other"), "other, longer");
  HANDLE file = open_to_read(dir_.Join("file"));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Replaced by another once open: the handle still answers for the file it opened.
  struct stat opened;
  // The inode is recorded before the rename, while the path still names the opened file.
  // Afterwards the path leads to a 13-byte file, so the 5 bytes and the inode checked below can
  // come only from the handle.
  ASSERT_EQ(stat(dir_.Join("file").c_str(), &opened), 0);
  ASSERT_EQ(rename(dir_.Join("other").c_str(), dir_.Join("file").c_str()), 0);
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "bytes");
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(opened.st_ino));
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
  EXPECT_TRUE(CloseHandle(file));

  mkdir(dir_.Join("folder").c_str(), 0700);
  HANDLE folder = open_to_read(dir_.Join("folder"));
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(folder, buffer, sizeof buffer, &got, nullptr));
  // got still held 5 from the earlier read, so this also shows that a failed ReadFile sets the
  // count to zero.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(GetFileType(folder), static_cast<DWORD>(FILE_TYPE_DISK));
  ASSERT_TRUE(GetFileInformationByHandle(folder, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(folder));

  // A FIFO that holds bytes: opened without waiting for a writer, read not at all; every byte
  // is still there for its reader afterwards.
  ASSERT_EQ(mkfifo(dir_.Join("fifo").c_str(), 0600), 0);
  // On Linux, O_RDWR opens a FIFO without waiting for a peer and keeps both ends open, so the four
  // bytes stay queued. The same descriptor reads them back later.
  const int writer = open(dir_.Join("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "held", 4), 4);
  HANDLE fifo = open_to_read(dir_.Join("fifo"));
  ASSERT_NE(fifo, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(fifo, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(GetFileType(fifo), static_cast<DWORD>(FILE_TYPE_PIPE));
  EXPECT_TRUE(CloseHandle(fifo));
  // Reached through a link, the FIFO is seen for what it is and not handed over.
  symlink("fifo", dir_.Join("link-to-fifo").c_str());
  EXPECT_EQ(open_to_read(dir_.Join("link-to-fifo")), INVALID_HANDLE_VALUE);
  // The descriptor is non-blocking, so had the handle consumed the bytes, this would return -1
  // instead of hanging.
  EXPECT_EQ(read(writer, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "held");
  close(writer);

  symlink("/dev/zero", dir_.Join("link-to-device").c_str());
  // The device behind this link would supply zero bytes without end, so it is refused at the open,
  // before a read can start.
  EXPECT_EQ(open_to_read(dir_.Join("link-to-device")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(open_to_read(dir_.Join("missing")), INVALID_HANDLE_VALUE);
}

// A link is followed name by name by the layer, which judges each link on the way; where the
// system's own lookup would lead is the measure of where that ends.
TEST_F(FilesTest, LinkLeadsWhereTheSystemsOwnLookupLeads) {
  WriteFileBytes(dir_.Join("file"), "top");
  WriteFileBytes(dir_.Join("deep/file"), "deep");
  WriteFileBytes(dir_.Join("deep/sub/inner"), "deep inner");
  WriteFileBytes(dir_.Join("sub/inner"), "inner");
  const std::pair<std::string, std::string> links[] = {
      {"relative", "file"},
      {"absolute", dir_.Join("file")},
      {"dot-dot", "sub/../file"},
      {"to-sub", "deep/sub"},
      // ".." after a link is the parent of where the link led (deep/file), not of its name.
      {"after-a-link", "to-sub/../file"},
      {"folder-slash", "sub/"},
      {"file-slash", "file/"},
      {"link-to-link", "relative"},
      {"through-a-link", "to-sub/inner"},
      {"sub/up", "../file"},
      {"sub/up-twice", "../sub/up"},
      {"dangling", "missing"},
      {"loop-a", "loop-b"},
      {"loop-b", "loop-a"},
      {"itself", "itself"},
      {"root", "/"},
      {"dot", "."},
  };
  std::vector<std::string> names;
  for (const auto& [name, target] : links) {
    ASSERT_EQ(symlink(target.c_str(), dir_.Join(name).c_str()), 0) << name;
    names.push_back(name);
  }
  // Chains of 40 and 41 links: the system follows at most 40 in one lookup.
  for (const int length : {40, 41}) {
    const std::string prefix = "chain" + std::to_string(length) + "-";
    for (int i = 0; i < length; ++i) {
      const std::string next = i + 1 < length ? prefix + std::to_string(i + 1) : "file";
      ASSERT_EQ(symlink(next.c_str(), dir_.Join(prefix + std::to_string(i)).c_str()), 0);
    }
    names.push_back(prefix + "0");
  }
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir_.Join(name);
    struct stat expected;
    const bool reached = stat(path.c_str(), &expected) == 0;
    // Opened to be read and to be queried, and entered where it is a folder.
    for (const DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(0)}) {
      HANDLE file = CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      ASSERT_EQ(file != INVALID_HANDLE_VALUE, reached) << access;
      if (file == INVALID_HANDLE_VALUE) continue;
      BY_HANDLE_FILE_INFORMATION info;
      ASSERT_TRUE(GetFileInformationByHandle(file, &info));
      EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(expected.st_ino));
      EXPECT_EQ(info.nFileIndexHigh, static_cast<DWORD>(expected.st_ino >> 32));
      EXPECT_TRUE(CloseHandle(file));
    }
    const bool folder = reached && S_ISDIR(expected.st_mode);
    ASSERT_EQ(SetCurrentDirectoryA(path.c_str()) != FALSE, folder);
    if (!folder) continue;
    struct stat current;
    ASSERT_EQ(stat(".", &current), 0);
    EXPECT_EQ(current.st_ino, expected.st_ino);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
  }
}

TEST_F(FilesTest, FailedChangeOfFolderKeepsTheCurrentOne) {
  WriteFileBytes(dir_.Join("file"), "");
  // One target does not exist and the other is a regular file; after both failures the current
  // folder must still be the one the fixture set.
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  EXPECT_FALSE(SetCurrentDirectoryA("file"));
  char current[kPathBufferSize];
  GetCurrentDirectoryA(kPathBufferSize, current);
  EXPECT_EQ(std::string(current), dir_.path());
  EXPECT_TRUE(SetCurrentDirectoryA(".."));
  GetCurrentDirectoryA(kPathBufferSize, current);
  // Cutting at the last slash gives the parent: "/tmp/abc" becomes "/tmp".
  EXPECT_EQ(std::string(current), dir_.path().substr(0, dir_.path().rfind('/')));
}

TEST_F(FilesTest, FolderOpensOnlyToBeQueried) {
  mkdir(dir_.Join("folder").c_str(), 0700);
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused. The second open passes that flag and
  // asks for no access rights, which is enough to query the inode and attributes.
  EXPECT_EQ(CreateFileA(dir_.Join("folder").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE folder = CreateFileA(dir_.Join("folder").c_str(), 0, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(folder, &info));
  struct stat status;
  stat(dir_.Join("folder").c_str(), &status);
  // nFileIndexLow is a 32-bit DWORD, so the inode is cut to its low 32 bits before comparing.
  EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(status.st_ino));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(folder));
}

}  // namespace
