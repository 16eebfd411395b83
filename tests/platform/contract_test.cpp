// What the program relies on of the calls behind platform/platform.h, checked the same way on
// both layers, on real files: on POSIX against our own implementation, in the Windows build
// against the system's (run under Wine). The cases use nothing but those calls and the standard
// library, and hold on both.
//
// Where the two differ, the cases ask only what the program relies on:
// - separators: "\" on Windows, "/" on POSIX (the expected paths use the platform's own);
// - a plain file is FILE_ATTRIBUTE_ARCHIVE under Wine and FILE_ATTRIBUTE_NORMAL on POSIX; only
//   the directory and read-only bits are compared;
// - the profile calls are the program's own on both (platform/profile/), but a new profile
//   file's lines end in CRLF on Windows and LF on POSIX: a file the writer creates is compared
//   as its lines without their ends;
// - the current folder, which Windows holds open so that it cannot be renamed or removed, may
//   be on POSIX; so a query of its path right after SetCurrentDirectoryA answers, on POSIX, the
//   folder entered (see CreateFileA), which is the folder at the path on Windows. No case
//   renames the current folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

const char kSeparator = static_cast<char>(fs::path::preferred_separator);

// "/" in a relative name written below stands for the platform's separator.
std::string Native(std::string name) {
  for (char& c : name) {
    if (c == '/') c = kSeparator;
  }
  return name;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines without their ends, blank ones left out.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string bytes = ReadBytes(path);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Identity {
  DWORD volume, index_high, index_low;
  bool operator==(const Identity& other) const {
    return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
  }
};

// A folder of the test's own, made current while the test runs; the former current directory
// comes back and the folder goes, with everything in it, when it ends.
class PlatformContract : public ::testing::Test {
 protected:
  PlatformContract() {
    char saved[kPathBufferSize] = "";
    const DWORD length = GetCurrentDirectoryA(kPathBufferSize, saved);
    if (length > 0 && length < kPathBufferSize) saved_ = saved;
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path folder =
        fs::temp_directory_path() / ("velmora-contract-" + std::to_string(random()));
    fs::create_directory(folder);
    base_ = fs::canonical(folder).string();
    EXPECT_TRUE(SetCurrentDirectoryA(base_.c_str()));
  }
  ~PlatformContract() override {
    if (!saved_.empty()) SetCurrentDirectoryA(saved_.c_str());
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(base_, error);
  }

  std::string Join(const std::string& name) const { return base_ + kSeparator + Native(name); }

  // The names in the test's folder, in sorted order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Full(const char* name) {
    char buffer[kPathBufferSize] = "";
    GetFullPathNameA(name, kPathBufferSize, buffer, nullptr);
    return buffer;
  }

  std::string Current() {
    char buffer[kPathBufferSize] = "";
    GetCurrentDirectoryA(kPathBufferSize, buffer);
    return buffer;
  }

  // The identity of the file or folder at path, as the program reads it before a rewrite and
  // for each folder it walks.
  bool IdentityOf(const std::string& path, Identity* identity) {
    HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
    CloseHandle(handle);
    if (known) *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return known;
  }

  std::string saved_;
  std::string base_;
};

TEST_F(PlatformContract, FullPathJoinsRelativeNamesAndFoldsDotsWithoutTouchingFiles) {
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"a.txt", Join("a.txt")},
      {"./a.txt", Join("a.txt")},
      {"sub/../a.txt", Join("a.txt")},
      {"missing/./deeper/../x", Join("missing/x")},
      {"x//y/./z", Join("x/y/z")},
      {"dir/", Join("dir/")},
      {".", base_},
      {"*.txt", Join("*.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Full(c.name), c.expected);
  }
  const std::string absolute = base_ + kSeparator + "abs" + kSeparator + kSeparator + "double" +
                               kSeparator + "." + kSeparator + "x";
  EXPECT_EQ(Full(absolute.c_str()), Join("abs/double/x"));
  EXPECT_EQ(GetFullPathNameA("", kPathBufferSize, nullptr, nullptr), 0u);
  EXPECT_TRUE(fs::is_empty(base_)) << "resolving made something";
}

TEST_F(PlatformContract, FullPathThatDoesNotFitLeavesTheBufferUnwritten) {
  const std::string full = Join("name");
  const DWORD length = static_cast<DWORD>(full.size());
  const struct {
    DWORD size;
    DWORD answer;
    bool written;
  } cases[] = {
      {length + 1, length, true},   // room for the terminator: written
      {length, length + 1, false},  // no room for it: the size needed, terminator included
      {16, length + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string buffer(full.size() + 7, 'u');
    const std::string before = buffer;
    EXPECT_EQ(GetFullPathNameA("name", c.size, &buffer[0], nullptr), c.answer);
    EXPECT_EQ(std::string(buffer.c_str()), c.written ? full : before);
  }
}

TEST_F(PlatformContract, AttributesTellFoldersFromFilesAndMarkReadOnlyFiles) {
  WriteBytes(Join("file"), "x");
  WriteBytes(Join("locked"), "x");
  fs::permissions(Join("locked"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directory(Join("folder"));
  const struct {
    std::string path;
    bool exists;
    bool folder;
    bool read_only;
  } cases[] = {
      {Join("file"), true, false, false},
      {Join("locked"), true, false, true},
      {Join("folder"), true, true, false},
      {"folder", true, true, false},
      {Join("missing"), false, false, false},
      {Join("file/below"), false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DWORD attributes = GetFileAttributesA(c.path.c_str());
    EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.exists);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.folder);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.read_only);
  }
}

TEST_F(PlatformContract, FailedChangeOfFolderKeepsTheCurrentOne) {
  WriteBytes(Join("file"), "");
  fs::create_directory(Join("sub"));
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  EXPECT_FALSE(SetCurrentDirectoryA("file"));
  EXPECT_FALSE(SetCurrentDirectoryA(""));
  EXPECT_EQ(Current(), base_);
  EXPECT_TRUE(SetCurrentDirectoryA("sub"));
  EXPECT_EQ(Current(), Join("sub"));
  EXPECT_EQ(Full("a"), Join("sub/a"));
  EXPECT_TRUE(SetCurrentDirectoryA(base_.c_str()));
  EXPECT_EQ(Current(), base_);
}

TEST_F(PlatformContract, ListingGivesEveryEntryOnceDotsIncluded) {
  const std::multiset<std::string> names = {".dotted", "a", "with blank", "sub"};
  for (const std::string& name : names) WriteBytes(Join(name), "");
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  std::multiset<std::string> seen;
  do {
    seen.insert(data.cFileName);
  } while (FindNextFileA(listing, &data));
  EXPECT_FALSE(FindNextFileA(listing, &data)) << "the end stays the end";
  EXPECT_TRUE(FindClose(listing));
  std::multiset<std::string> expected = names;
  expected.insert(".");
  expected.insert("..");
  EXPECT_EQ(seen, expected);
}

// The walk's listing gives the same entries with the same attributes, each ordinary name marked
// as the entry's own.
TEST_F(PlatformContract, ExactListingGivesTheSameEntriesAndOrdinaryNamesAsExact) {
  fs::create_directory(Join("folder"));
  for (const char* name : {".dotted", "a", "with blank", "x.tar.gz", "-"})
    WriteBytes(Join(name), "");
  std::multiset<std::string> plain;
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  do {
    plain.insert(std::string(data.cFileName) + " " + std::to_string(data.dwFileAttributes));
  } while (FindNextFileA(listing, &data));
  FindClose(listing);

  std::multiset<std::string> exact;
  BOOL name_exact = FALSE;
  listing = FindFirstExactFileA("*.*", &data, &name_exact);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  do {
    EXPECT_TRUE(name_exact) << data.cFileName;
    exact.insert(std::string(data.cFileName) + " " + std::to_string(data.dwFileAttributes));
  } while (FindNextExactFileA(listing, &data, &name_exact));
  EXPECT_FALSE(FindNextExactFileA(listing, &data, &name_exact)) << "the end stays the end";
  EXPECT_TRUE(FindClose(listing));
  EXPECT_EQ(exact, plain);
}

// A walk takes each entry's attributes from the listing and asks the system nothing more
// before it enters a folder or opens a file.
TEST_F(PlatformContract, ListingTellsEachFolderFromEachFile) {
  fs::create_directory(Join("folder"));
  fs::create_directory(Join(".dotted folder"));
  WriteBytes(Join("file"), "x");
  WriteBytes(Join("empty"), "");
  const std::set<std::string> folders = {".", "..", "folder", ".dotted folder"};
  WIN32_FIND_DATAA data;
  HANDLE listing = FindFirstFileA("*.*", &data);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  std::set<std::string> seen;
  do {
    SCOPED_TRACE(data.cFileName);
    seen.insert(data.cFileName);
    ASSERT_NE(data.dwFileAttributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
              folders.count(data.cFileName) != 0);
  } while (FindNextFileA(listing, &data));
  EXPECT_TRUE(FindClose(listing));
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "folder", ".dotted folder", "file", "empty"}));
}

// The examining open of a listed file takes folders too (FILE_FLAG_BACKUP_SEMANTICS), so that
// it need not ask first what it opens: a folder then gives no byte, and a file answers, once
// read, for the file it is.
TEST_F(PlatformContract, ReadingOpenThatTakesFoldersReadsFilesAndGivesFoldersNoByte) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  fs::create_directory(Join("folder"));
  WriteBytes(Join("file"), "bytes");
  char buffer[16];
  DWORD got = 0;

  HANDLE folder = CreateFileA(Join("folder").c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(folder, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  BY_HANDLE_FILE_INFORMATION info = {};
  ASSERT_TRUE(GetFileInformationByHandle(folder, &info));
  EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(CloseHandle(folder));

  HANDLE file = CreateFileA(Join("file").c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "bytes");
  EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  Identity identity = {0, 0, 0};
  ASSERT_TRUE(IdentityOf(Join("file"), &identity));
  EXPECT_TRUE(
      (Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow} == identity));
}

TEST_F(PlatformContract, IdentityIsOneThroughEveryPathAndDiffersBetweenEntries) {
  fs::create_directories(Join("sub/inner"));
  fs::create_directory(Join("other"));
  WriteBytes(Join("file"), "x");
  Identity sub = {0, 0, 0}, same = {0, 0, 0};
  ASSERT_TRUE(IdentityOf(Join("sub"), &sub));
  for (const char* path : {"sub", "sub/.", "sub/inner/..", "other/../sub"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(IdentityOf(Native(path), &same));
    EXPECT_TRUE(same == sub);
  }
  for (const char* path : {"other", "sub/inner", ".", "file"}) {
    SCOPED_TRACE(path);
    Identity different = {0, 0, 0};
    ASSERT_TRUE(IdentityOf(Native(path), &different));
    EXPECT_FALSE(different == sub);
  }
  EXPECT_FALSE(IdentityOf(Join("missing"), &same));
}

TEST_F(PlatformContract, FolderOpensOnlyToBeQueried) {
  fs::create_directory(Join("folder"));
  HANDLE handle = CreateFileA(Join("folder").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  Identity identity = {0, 0, 0};
  EXPECT_TRUE(IdentityOf(Join("folder"), &identity));
}

// The steps of the rewrite in place: read the file's start, write the remainder at its start,
// cut the file after it; the same file stays, smaller, and every other open of it (all of them
// share reading and writing) sees the change.
TEST_F(PlatformContract, RewriteInPlaceKeepsTheFileAndCutsItToTheRemainder) {
  const std::string path = Join("marked");
  // clang-format off
  WriteBytes(path, "\xEF\xBB\xBF" "remainder");
  // clang-format on
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));

  BY_HANDLE_FILE_INFORMATION before;
  ASSERT_TRUE(GetFileInformationByHandle(file, &before));
  EXPECT_EQ(before.nFileSizeLow, 12u);
  EXPECT_EQ(before.nFileSizeHigh, 0u);
  EXPECT_EQ(before.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY), 0u);

  char image[32];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, image, sizeof image, &got, nullptr));
  ASSERT_EQ(got, 12u);
  ASSERT_TRUE(ReadFile(file, image + got, sizeof image - got, &got, nullptr));
  EXPECT_EQ(got, 0u) << "at the end a read succeeds with nothing";

  LARGE_INTEGER offset;
  offset.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(file, offset, nullptr, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, image + 3, 9, &written, nullptr));
  EXPECT_EQ(written, 9u);
  offset.QuadPart = 9;
  ASSERT_TRUE(SetFilePointerEx(file, offset, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  EXPECT_TRUE(CloseHandle(file));

  offset.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(reader, offset, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(reader, image, sizeof image, &got, nullptr));
  EXPECT_EQ(std::string(image, got), "remainder");
  EXPECT_TRUE(CloseHandle(reader));

  const Identity then = {before.dwVolumeSerialNumber, before.nFileIndexHigh, before.nFileIndexLow};
  Identity now = {0, 0, 0};
  ASSERT_TRUE(IdentityOf(path, &now));
  EXPECT_TRUE(now == then);
  EXPECT_EQ(ReadBytes(path), "remainder");
}

// A file replaced between its attributes and the open that examines it, as a program that
// saves by writing a new file and renaming it over the old one does: the open is of the file
// the path names now, its bytes and its identity, and a fresh open (the query before a
// rewrite) answers the same, so that a head read of one file is never taken for the other's.
TEST_F(PlatformContract, FileReplacedAfterItsAttributesOpensAsTheNewFile) {
  const std::string old_bytes = "old";
  const std::string new_bytes = "the file now at the path, longer than the old one";
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The full path, as the program asks it, and the name alone in the current folder.
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full path" : "name alone");
    const std::string path = full ? Join("replaced") : std::string("replaced");
    WriteBytes(Join("replaced"), old_bytes);
    WriteBytes(Join("replacement"), new_bytes);
    Identity old_file = {0, 0, 0}, new_file = {0, 0, 0};
    ASSERT_TRUE(IdentityOf(Join("replaced"), &old_file));
    ASSERT_TRUE(IdentityOf(Join("replacement"), &new_file));
    ASSERT_FALSE(old_file == new_file);

    const DWORD attributes = GetFileAttributesA(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    std::error_code error;
    fs::rename(Join("replacement"), Join("replaced"), error);
    ASSERT_FALSE(error) << error.message();

    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION examined = {};
    EXPECT_TRUE(GetFileInformationByHandle(file, &examined));
    std::string bytes;
    char buffer[16];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      bytes.append(buffer, got);
    }
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(bytes, new_bytes);
    const Identity answered = {examined.dwVolumeSerialNumber, examined.nFileIndexHigh,
                               examined.nFileIndexLow};
    EXPECT_TRUE(answered == new_file);
    EXPECT_EQ(examined.nFileSizeLow, new_bytes.size());

    Identity now = {0, 0, 0};
    ASSERT_TRUE(IdentityOf(path, &now));
    EXPECT_TRUE(now == new_file);
    file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION fresh = {};
    EXPECT_TRUE(GetFileInformationByHandle(file, &fresh));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE((Identity{fresh.dwVolumeSerialNumber, fresh.nFileIndexHigh, fresh.nFileIndexLow} ==
                 new_file));
    EXPECT_EQ(fresh.nFileSizeLow, new_bytes.size());
    EXPECT_EQ(fresh.nFileSizeHigh, 0u);
  }
}

TEST_F(PlatformContract, ProfileReaderGivesTheDefaultForWhatIsMissingAndTheValueAsStored) {
  const struct {
    const char* name;
    const char* file;  // null: no file
    const char* expected;
  } cases[] = {
      {"missing file", nullptr, "dflt"},
      {"empty file", "", "dflt"},
      {"missing section", "[Other]\nDelete=yes\n", "dflt"},
      {"missing key", "[Velmora]\nShowInfo=yes\n", "dflt"},
      {"key of another section", "[Velmora]\n[Other]\nDelete=yes\n", "dflt"},
      {"commented out", "[Velmora]\n;Delete=yes\n", "dflt"},
      {"empty value", "[Velmora]\nDelete=\n", ""},
      {"value", "[Velmora]\nShowInfo=no\nDelete=yes\n", "yes"},
      {"blanks around the value", "[Velmora]\nDelete = yes \n", "yes"},
      {"blanks inside the value", "[Velmora]\nDelete=yes no\n", "yes no"},
      {"enclosing quotes", "[Velmora]\nDelete=\"a b\"\n", "a b"},
      {"names without regard to case", "[vELMORA]\ndELETE=yes\n", "yes"},
      {"CRLF", "[Velmora]\r\nDelete=yes\r\n", "yes"},
      {"last line without its end", "[Velmora]\nDelete=yes", "yes"},
      {"the first of a repeated key", "[Velmora]\nDelete=one\nDelete=two\n", "one"},
  };
  const std::string file = Join("case.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    if (c.file != nullptr) WriteBytes(file, c.file);
    char buffer[256];
    std::memset(buffer, 'X', sizeof buffer);
    const DWORD answer =
        GetPrivateProfileStringA("Velmora", "Delete", "dflt", buffer, 255, file.c_str());
    EXPECT_EQ(std::string(buffer, answer < 255 ? answer : 0), c.expected);
    EXPECT_EQ(buffer[answer < 255 ? answer : 0], '\0');
    EXPECT_EQ(buffer[255], 'X');
  }
}

TEST_F(PlatformContract, ProfileReaderCutsToTheBufferAndTerminates) {
  const std::string file = Join("cut.ini");
  WriteBytes(file, "[Velmora]\nDelete=abcdef\n");
  const struct {
    const char* key;  // "Delete" holds "abcdef"; "Missing" gives the default "uvwxyz"
    DWORD size;
    std::string expected;
  } cases[] = {
      {"Delete", 7, "abcdef"},
      {"Delete", 4, "abc"},
      {"Delete", 1, ""},
      {"Missing", 3, "uv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileStringA("Velmora", c.key, "uvwxyz", buffer, c.size, file.c_str()),
              c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(buffer[c.size], 'X');
  }
}

TEST_F(PlatformContract, ProfileWriterCreatesTheFileReplacesValuesAndKeepsTheRest) {
  const std::string file = Join("_setting.ini");
  EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "Delete", "true", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "ShowInfo", "false", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "EnumFiles", "true", file.c_str()));
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"[Velmora]", "Delete=true", "ShowInfo=false",
                                                   "EnumFiles=true"}));

  WriteBytes(file, "; top\n[Other]\nDelete=keep\n\n[Velmora]\nX=1\nDelete=false\nEnumFiles=true\n");
  EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "Delete", "true", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("velmora", "NEW", "", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("Third", "K", "v", file.c_str()));
  EXPECT_EQ(ReadBytes(file),
            "; top\n[Other]\nDelete=keep\n\n[Velmora]\nX=1\nDelete=true\nEnumFiles=true\nNEW=\n"
            "[Third]\nK=v\n");
  // Each write replaced the file whole; nothing of it is left beside it.
  EXPECT_EQ(Names(), std::vector<std::string>{"_setting.ini"});

  char buffer[16] = "";
  GetPrivateProfileStringA("Velmora", "Delete", "", buffer, sizeof buffer, file.c_str());
  EXPECT_STREQ(buffer, "true");
  GetPrivateProfileStringA("Velmora", "New", "dflt", buffer, sizeof buffer, file.c_str());
  EXPECT_STREQ(buffer, "");
  GetPrivateProfileStringA("Other", "Delete", "", buffer, sizeof buffer, file.c_str());
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(PlatformContract, ProfileWriterThatCannotReplaceTheFileWholeFailsAndChangesNothing) {
  const std::string stored = "[Velmora]\nDelete=false\n";
  WriteBytes(Join("_setting.ini"), stored);
  ASSERT_TRUE(fs::create_directory(Join("folder")));
  const struct {
    const char* name;
    std::string file;
    const char* value;
  } cases[] = {
      {"a folder", Join("folder"), "true"},
      {"in a missing folder", Join("missing/_setting.ini"), "true"},
      {"a value that would read back as two lines", Join("_setting.ini"), "true\n[Other]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WritePrivateProfileStringA("Velmora", "Delete", c.value, c.file.c_str()));
    EXPECT_EQ(Names(), (std::vector<std::string>{"_setting.ini", "folder"}));
    EXPECT_EQ(ReadBytes(Join("_setting.ini")), stored);
    EXPECT_TRUE(fs::is_empty(Join("folder")));
  }
}

}  // namespace
