// The POSIX layer's path, attribute, folder and listing calls.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/posix/test_seams.h"
#include "tests/support/current_folder.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() { EXPECT_TRUE(SetCurrentDirectoryA(dir_.path().c_str())); }
  std::string Full(const char* name) {
    char buffer[kPathBufferSize] = "";
    GetFullPathNameA(name, kPathBufferSize, buffer, nullptr);
    return buffer;
  }
  ScopedTempDir dir_;
  ScopedCurrentFolder current_folder_;
};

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
  EXPECT_EQ(GetFullPathNameA("", kPathBufferSize, nullptr, nullptr), 0u);
}

TEST_F(FilesTest, FullPathThatDoesNotFitLeavesTheBufferUnwritten) {
  char buffer[16] = "untouched";
  const DWORD needed =
      GetFullPathNameA("a-name-longer-than-the-buffer", sizeof buffer, buffer, nullptr);
  EXPECT_EQ(needed, dir_.path().size() + std::string("/a-name-longer-than-the-buffer").size() + 1);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(FilesTest, AttributesTellFoldersFilesAndSpecialFiles) {
  WriteFileBytes(dir_.Join("file"), "x");
  WriteFileBytes(dir_.Join("locked"), "x");
  chmod(dir_.Join("locked").c_str(), 0444);
  mkdir(dir_.Join("folder").c_str(), 0700);
  mkfifo(dir_.Join("fifo").c_str(), 0600);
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
  const std::set<std::string> names = {".hidden", "a", "line\nfeed", "sub"};
  for (const std::string& name : names) WriteFileBytes(dir_.Join(name), "");
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenListingCount(), 1);
  std::set<std::string> seen;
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

TEST_F(FilesTest, FailedChangeOfFolderKeepsTheCurrentOne) {
  WriteFileBytes(dir_.Join("file"), "");
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  EXPECT_FALSE(SetCurrentDirectoryA("file"));
  char current[kPathBufferSize];
  GetCurrentDirectoryA(kPathBufferSize, current);
  EXPECT_EQ(std::string(current), dir_.path());
  EXPECT_TRUE(SetCurrentDirectoryA(".."));
  GetCurrentDirectoryA(kPathBufferSize, current);
  EXPECT_EQ(std::string(current), dir_.path().substr(0, dir_.path().rfind('/')));
}

TEST_F(FilesTest, FolderOpensOnlyToBeQueried) {
  mkdir(dir_.Join("folder").c_str(), 0700);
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
  EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(status.st_ino));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(folder));
}

}  // namespace
