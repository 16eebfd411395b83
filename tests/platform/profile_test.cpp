// The profile reader and writer, on real files. The writer's expected files are written out
// byte for byte; the reader's expected values follow the format rules in profile.cpp.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform_api.h"
#include "test_seams.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/settings_text.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kOffered = 255;  // what the settings code offers of its 256-character buffer

// Reads a key the way the settings code does and checks that the answer is the length of
// what was copied, that the copy is terminated and that nothing past the offered size moved.
std::string ReadValue(const std::string& file, const char* section, const char* key,
                      const char* default_value) {
  // One byte longer than what the call is told of, so buffer[255] is a guard that no correct
  // answer may touch.
  char buffer[kOffered + 1];
  // Filled with a byte that is not zero, so a terminator the call forgot, or a write past the
  // offered size, can be told from memory that happened to be clear.
  std::memset(buffer, 'X', sizeof buffer);
  const DWORD answer =
      GetPrivateProfileStringA(section, key, default_value, buffer, kOffered, file.c_str());
  // The answer leaves the terminator out, so with 255 bytes offered it is at most 254. An EXPECT
  // does not end the function, hence the early return, which keeps the indexing and the copy below
  // inside the buffer.
  EXPECT_LT(answer, kOffered);
  if (answer >= kOffered) return "";
  EXPECT_EQ(buffer[answer], '\0');
  EXPECT_EQ(buffer[kOffered], 'X');
  return std::string(buffer, answer);
}

// Answers the nine permission bits together with setuid, setgid and sticky, following links. A
// failed stat gives 07777, with every bit set, so it cannot pass for any mode the tests here
// compare with.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 07777;
}

// Every entry under the folder: its kind, permission bits and bytes (a link's target).
std::map<std::string, std::string> FolderState(const std::string& folder) {
  // Two of these maps, taken before and after a call, compare equal only if no entry came, went or
  // changed its mode or contents. The folder itself is not an entry, so its own mode is not
  // recorded.
  std::map<std::string, std::string> state;
  std::error_code error;
  // The overloads with an error code end the loop at a folder that cannot be listed, where the
  // plain ones would throw. Links to folders are not entered, as that is the iterator's default.
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat status;
    // lstat describes a link itself, so a link replaced by a regular file shows up as a change of
    // kind.
    if (lstat(path.c_str(), &status) != 0) continue;
    std::string entry = std::to_string(status.st_mode) + ":";
    if (S_ISLNK(status.st_mode)) {
      // A link adds its target and a regular file its bytes. Other kinds add nothing beyond their
      // mode; a FIFO in particular must not be opened here, as reading one without a writer would
      // block.
      entry += fs::read_symlink(it->path(), error).string();
    } else if (S_ISREG(status.st_mode)) {
      entry += ReadFileBytes(path);
    }
    // The key is the path with the folder cut off, its leading slash kept: with the folder /tmp/t,
    // the file /tmp/t/_setting.ini is stored under /_setting.ini.
    state[path.substr(folder.size())] = entry;
  }
  return state;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no particular order, so they are sorted before tests
  // compare them with a fixed list. Comparing the whole list is what reveals a temporary file left
  // beside the settings.
  std::sort(names.begin(), names.end());
  return names;
}

// Setups for the tables of file kinds; each answers the path it made.
std::string MakeFolder(const ScopedTempDir& dir, const char* name) {
  EXPECT_EQ(mkdir(dir.Join(name).c_str(), 0755), 0);
  return dir.Join(name);
}

std::string MakeFifo(const ScopedTempDir& dir, const char* name) {
  EXPECT_EQ(mkfifo(dir.Join(name).c_str(), 0644), 0);
  return dir.Join(name);
}

std::string MakeLink(const ScopedTempDir& dir, const char* target, const char* name) {
  // The target is stored as given and need not exist. A relative one is resolved from the folder
  // that holds the link, so "none.ini" means a file beside the link, whatever the current folder
  // is.
  EXPECT_EQ(symlink(target, dir.Join(name).c_str()), 0);
  return dir.Join(name);
}

std::string MakeSettings(const ScopedTempDir& dir, mode_t file_mode = 0644) {
  const std::string file = dir.Join("_setting.ini");
  WriteFileBytes(file, "[Velmora]\nDelete=false\n");
  // The mode is set after the bytes are written: the umask then has no say in it, and modes
  // without write permission, such as 0 or 0444, do not stand in the way of filling the file.
  EXPECT_EQ(chmod(file.c_str(), file_mode), 0);
  return file;
}

// Sets the read step of the profile calls for one scope; 0 is the default step.
class ScopedReadStep {
 public:
  explicit ScopedReadStep(std::size_t bytes) { SetProfileReadStepForTesting(bytes); }
  // Puts back the default, not the step that was set before, so these scopes must not be nested.
  ~ScopedReadStep() { SetProfileReadStepForTesting(0); }
};

// Read steps that put a step boundary inside every mark, name, line end and pair of quotes of
// the small cases, and the default step.
constexpr std::size_t kReadSteps[] = {1, 2, 3, 5, 0};

// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  // umask sets the new mask and answers the old one in a single call, which is why the old one can
  // be kept in the initializer. The mask belongs to the whole process, not to a thread.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// The file and the expected value are std::string because contents may hold zero bytes, which a
// plain C string would end at. The name serves only to label a failure, and the default may be
// null.
struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  const char* default_value;
  std::string expected;
};

TEST(GetPrivateProfileStringA, ReadsTheFormat) {
  // Blanks are trimmed before one pair of equal quotes is taken off, so \" a b \" keeps its inner
  // blanks and \"\"x\"\" still answers \"x\". A section without the key does not end the search:
  // in "later section of the name" the first [Velmora] lacks Delete, [Other] is passed over, and
  // [velmora] gives yes. The binary case states its length, 4 + 10 + 4 = 18 bytes, because the
  // literal holds zero bytes that would otherwise cut it short.
  const ReadCase cases[] = {
      {"empty file", "", "Velmora", "Delete", "dflt", "dflt"},
      {"file of only a mark", "\xEF\xBB\xBF", "Velmora", "Delete", "dflt", "dflt"},
      {"missing section", "[Other]\nDelete=yes\n", "Velmora", "Delete", "dflt", "dflt"},
      {"missing key", "[Velmora]\nShowInfo=yes\n", "Velmora", "Delete", "dflt", "dflt"},
      {"null default", "[Velmora]\n", "Velmora", "Delete", nullptr, ""},
      {"empty value is not the default", "[Velmora]\nDelete=\n", "Velmora", "Delete", "dflt", ""},
      {"blank value is empty", "[Velmora]\nDelete= \t \n", "Velmora", "Delete", "dflt", ""},
      {"blanks around names and value", " \t[ \tVelmora\t ] \n\t Delete \t=\t yes no \t\n",
       "Velmora", "Delete", "dflt", "yes no"},
      {"double quotes", "[Velmora]\nDelete=\" a b \"\n", "Velmora", "Delete", "dflt", " a b "},
      {"single quotes", "[Velmora]\nDelete='x'\n", "Velmora", "Delete", "dflt", "x"},
      {"quotes inside blanks", "[Velmora]\nDelete = \"x\" \n", "Velmora", "Delete", "", "x"},
      {"mismatched quotes", "[Velmora]\nDelete=\"x'\n", "Velmora", "Delete", "", "\"x'"},
      {"one pair only", "[Velmora]\nDelete=\"\"x\"\"\n", "Velmora", "Delete", "", "\"x\""},
      {"a lone quote", "[Velmora]\nDelete=\"\n", "Velmora", "Delete", "", "\""},
      {"quotes inside", "[Velmora]\nDelete=a\"b\"\n", "Velmora", "Delete", "", "a\"b\""},
      {"CRLF", "[Velmora]\r\nShowInfo=no\r\nDelete=yes\r\n", "Velmora", "Delete", "", "yes"},
      {"lone CR", "[Velmora]\rShowInfo=no\rDelete=yes\r", "Velmora", "Delete", "", "yes"},
      {"LF then CR", "[Velmora]\n\rDelete=yes\n\r", "Velmora", "Delete", "", "yes"},
      {"last line without end", "[Velmora]\nDelete=yes", "Velmora", "Delete", "", "yes"},
      {"comment", "[Velmora]\n;Delete=yes\n", "Velmora", "Delete", "dflt", "dflt"},
      {"indented comment", "[Velmora]\n \t;Delete=yes\n", "Velmora", "Delete", "dflt", "dflt"},
      {"comment before the key", "[Velmora]\n;Delete=no\nDelete=yes\n", "Velmora", "Delete", "",
       "yes"},
      {"semicolon in a value", "[Velmora]\nDelete=yes ; no\n", "Velmora", "Delete", "", "yes ; no"},
      {"split at the first =", "[Velmora]\nDelete=a=b\n", "Velmora", "Delete", "", "a=b"},
      {"value of only =", "[Velmora]\nDelete==\n", "Velmora", "Delete", "", "="},
      {"lines without =", "[Velmora]\nDelete\nDelete yes\nDelete=ok\n", "Velmora", "Delete", "",
       "ok"},
      {"ASCII case", "[vELMORA]\ndELETE=yes\n", "Velmora", "Delete", "", "yes"},
      {"no case beyond ASCII", "[\xC3\xA9]\nDelete=yes\n", "\xC3\x89", "Delete", "dflt", "dflt"},
      {"UTF-8 mark", "\xEF\xBB\xBF[Velmora]\nDelete=yes\n", "Velmora", "Delete", "", "yes"},
      {"first key wins", "[Velmora]\nDelete=one\nDelete=two\n", "Velmora", "Delete", "", "one"},
      {"first section wins", "[Velmora]\nDelete=one\n[Velmora]\nDelete=two\n", "Velmora", "Delete",
       "", "one"},
      {"later section of the name",
       "[Velmora]\nShowInfo=x\n[Other]\nDelete=no\n[velmora]\nDelete=yes\n", "Velmora", "Delete",
       "", "yes"},
      {"key before any section", "Delete=no\n[Velmora]\n", "Velmora", "Delete", "dflt", "dflt"},
      {"section ends at the next", "[Velmora]\n[Other]\nDelete=no\n", "Velmora", "Delete", "dflt",
       "dflt"},
      {"text after ]", "[Velmora] trailing ]\nDelete=yes\n", "Velmora", "Delete", "", "yes"},
      {"binary lines around",
       std::string("\0\xFF\x80\n[Velmora]\n\xFE=\0\n", 18) + "Delete=\xFF!\n", "Velmora", "Delete",
       "", "\xFF!"},
  };
  ScopedTempDir dir;
  const std::string file = dir.Join("case.ini");
  // Every case runs at every step, because a name, a line end or a pair of quotes cut by a step
  // boundary must read the same as one that arrives whole.
  for (std::size_t step : kReadSteps) {
    SCOPED_TRACE("read step " + std::to_string(step));
    ScopedReadStep scoped_step(step);
    for (const ReadCase& c : cases) {
      SCOPED_TRACE(c.name);
      WriteFileBytes(file, c.file);
      EXPECT_EQ(ReadValue(file, c.section, c.key, c.default_value), c.expected);
    }
  }
}

TEST(GetPrivateProfileStringA, CutsToTheBufferAndTerminates) {
  struct CutCase {
    const char* name;
    const char* key;  // "Delete" holds "abcdef"; "Missing" gives the default "uvwxyz"
    // The size counts the terminator: with 4 offered, "abcdef" is cut to "abc" and the answer is
    // 3, the length copied and not the length the value would have needed.
    DWORD size;
    std::string expected;
  };
  const CutCase cases[] = {
      {"fits exactly", "Delete", 7, "abcdef"},
      {"one short", "Delete", 6, "abcde"},
      {"cut", "Delete", 4, "abc"},
      {"room for the terminator only", "Delete", 1, ""},
      {"default cut", "Missing", 3, "uv"},
  };
  ScopedTempDir dir;
  const std::string file = dir.Join("cut.ini");
  WriteFileBytes(file, "[Velmora]\nDelete=abcdef\n");
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    const DWORD answer =
        GetPrivateProfileStringA("Velmora", c.key, "uvwxyz", buffer, c.size, file.c_str());
    EXPECT_EQ(answer, c.expected.size());
    EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], '\0');
    // The byte just past the offered size must be untouched. The largest size in the table is 7,
    // so this index stays well inside the 16 bytes.
    EXPECT_EQ(buffer[c.size], 'X');
  }

  // A size of 0 leaves no room even for a terminator, so the call must answer 0 and write nothing
  // at all. The buffer is filled beforehand to make that visible.
  char buffer[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(GetPrivateProfileStringA("Velmora", "Delete", "d", buffer, 0, file.c_str()), 0u);
  EXPECT_EQ(std::string(buffer, 4), "XXXX");
}

TEST(GetPrivateProfileStringA, FilesItCannotUseReadAsMissing) {
  const std::string section = "[Velmora]\nDelete=yes\n";
  struct FileCase {
    const char* name;
    // A function and not a path, because each case gets its own temporary folder and the entry can
    // only be made once that folder exists.
    std::function<std::string(const ScopedTempDir&)> make;  // answers the path to read
    const char* expected;
  };
  const FileCase cases[] = {
      {"missing file", [](const ScopedTempDir& d) { return d.Join("none.ini"); }, "dflt"},
      {"missing folder", [](const ScopedTempDir& d) { return d.Join("none/x.ini"); }, "dflt"},
      {"folder", [](const ScopedTempDir& d) { return MakeFolder(d, "folder"); }, "dflt"},
      // A FIFO without a writer would hold a blocking open for ever.
      {"FIFO", [](const ScopedTempDir& d) { return MakeFifo(d, "fifo"); }, "dflt"},
      {"endless device", [](const ScopedTempDir&) { return std::string("/dev/zero"); }, "dflt"},
      {"link to nothing",
       [](const ScopedTempDir& d) { return MakeLink(d, "none.ini", "dangling.ini"); }, "dflt"},
      {"link to a file",
       [&section](const ScopedTempDir& d) {
         // The link names its target relative to the folder both lie in. The section text is
         // captured by reference, which holds because it outlives the table.
         WriteFileBytes(d.Join("real.ini"), section);
         return MakeLink(d, "real.ini", "link.ini");
       },
       "yes"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    EXPECT_EQ(ReadValue(c.make(dir), "Velmora", "Delete", "dflt"), c.expected);
  }
}

TEST(GetPrivateProfileStringA, UnreadableFileReadsAsMissing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ScopedTempDir dir;
  const std::string file = dir.Join("locked.ini");
  WriteFileBytes(file, "[Velmora]\nDelete=yes\n");
  // Taking every permission away does not hinder the later removal of the file, since removing an
  // entry depends on the folder's permissions and not on the file's.
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  EXPECT_EQ(ReadValue(file, "Velmora", "Delete", "dflt"), "dflt");
}

TEST(WritePrivateProfileStringA, CreatesTheFileAndSectionInKeyOrder) {
  struct MaskCase {
    mode_t mask;
    mode_t mode;
  };
  const MaskCase masks[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  for (const MaskCase& m : masks) {
    SCOPED_TRACE(m.mask);
    ScopedTempDir dir;
    const std::string file = dir.Join("_setting.ini");
    {
      ScopedUmask mask(m.mask);
      EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "Delete", "true", file.c_str()));
      EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "ShowInfo", "false", file.c_str()));
      EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "EnumFiles", "true", file.c_str()));
    }
    EXPECT_EQ(ReadFileBytes(file), SettingsText("true", "false", "true"));
    EXPECT_EQ(ModeOf(file), m.mode);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"_setting.ini"});
  }
}

// A null value asks for the key to be removed, and a null key for the whole section. Both texts
// are compared byte for byte, so they spell out every blank and line end.
struct EditCase {
  const char* name;
  std::string before;
  const char* key;
  const char* value;
  std::string after;
};

TEST(WritePrivateProfileStringA, ChangesOnlyTheLinesItMust) {
  const EditCase cases[] = {
      {"replace in a CRLF file with a mark, comments and other sections",
       "\xEF\xBB\xBF; settings\r\n[Other]\r\nDelete=keep\r\n\r\n[Velmora]\r\nUnknown=1\r\n"
       "Delete=true\r\n; note\r\nEnumFiles=true\r\n",
       "Delete", "false",
       "\xEF\xBB\xBF; settings\r\n[Other]\r\nDelete=keep\r\n\r\n[Velmora]\r\nUnknown=1\r\n"
       "Delete=false\r\n; note\r\nEnumFiles=true\r\n"},
      {"replace keeps the name as spelt and the blanks before the value",
       "[Velmora]\n  delete \t= \"true\"  \nX=1\n", "Delete", "false",
       "[Velmora]\n  delete \t= false\nX=1\n"},
      {"replace the first of repeated keys", "[Velmora]\nDelete=a\nDelete=b\n", "Delete", "new",
       "[Velmora]\nDelete=new\nDelete=b\n"},
      {"replace in a later section of the name", "[Velmora]\nX=1\n[Velmora]\nDelete=a\n", "Delete",
       "new", "[Velmora]\nX=1\n[Velmora]\nDelete=new\n"},
      {"replace an empty value", "[Velmora]\nDelete=\n", "Delete", "new",
       "[Velmora]\nDelete=new\n"},
      {"replace on a last line without its end", "[Velmora]\nDelete=a", "Delete", "new",
       "[Velmora]\nDelete=new"},
      {"replace in a lone-CR file", "[Velmora]\rDelete=a\rX=1\r", "Delete", "b",
       "[Velmora]\rDelete=b\rX=1\r"},
      {"add after the last key line, before the blank and comment lines that end the section",
       "[Velmora]\nA=1\n\n;c\nB=2\n\n; about Other\n[Other]\nC=3\n", "Delete", "new",
       "[Velmora]\nA=1\n\n;c\nB=2\nDelete=new\n\n; about Other\n[Other]\nC=3\n"},
      {"add to a section without keys", "[Velmora]\n\n[Other]\n", "Delete", "new",
       "[Velmora]\nDelete=new\n\n[Other]\n"},
      {"add to the first of repeated sections", "[Velmora]\nA=1\n[Velmora]\nB=2\n", "Delete", "new",
       "[Velmora]\nA=1\nDelete=new\n[Velmora]\nB=2\n"},
      {"add after a last line without its end", "[Velmora]\r\nA=1", "Delete", "new",
       "[Velmora]\r\nA=1\r\nDelete=new\r\n"},
      {"add in a lone-CR file", "[Velmora]\rA=1\r", "Delete", "new",
       "[Velmora]\rA=1\rDelete=new\r"},
      {"a key before any section is not the section's", "Delete=old\n[Velmora]\n", "Delete", "new",
       "Delete=old\n[Velmora]\nDelete=new\n"},
      {"names match without regard to case", "[VELMORA]\ndelete=old\n", "Delete", "new",
       "[VELMORA]\ndelete=new\n"},
      {"append a section after the final line end", "[Other]\nA=1\n", "Delete", "new",
       "[Other]\nA=1\n[Velmora]\nDelete=new\n"},
      {"append a section after a missing final line end", "[Other]\r\nA=1", "Delete", "new",
       "[Other]\r\nA=1\r\n[Velmora]\r\nDelete=new\r\n"},
      {"append to an empty file", "", "Delete", "new", "[Velmora]\nDelete=new\n"},
      {"append after a lone mark", "\xEF\xBB\xBF", "Delete", "new",
       "\xEF\xBB\xBF[Velmora]\nDelete=new\n"},
      {"append after a comment", ";c\n", "Delete", "new", ";c\n[Velmora]\nDelete=new\n"},
  };
  for (std::size_t step : kReadSteps) {
    SCOPED_TRACE("read step " + std::to_string(step));
    ScopedReadStep scoped_step(step);
    for (const EditCase& c : cases) {
      SCOPED_TRACE(c.name);
      ScopedTempDir dir;
      const std::string file = dir.Join("_setting.ini");
      WriteFileBytes(file, c.before);
      EXPECT_TRUE(WritePrivateProfileStringA("Velmora", c.key, c.value, file.c_str()));
      EXPECT_EQ(ReadFileBytes(file), c.after);
      EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"_setting.ini"});
    }
  }
}

TEST(WritePrivateProfileStringA, WhatIsWrittenReadsBack) {
  const char* const values[] = {"true", "", "a=b", "x ; y", "[x]", "\xC3\xA9\xFF", "a \"b\" c"};
  const std::size_t count = sizeof values / sizeof values[0];
  ScopedTempDir dir;
  const std::string file = dir.Join("_setting.ini");
  WriteFileBytes(file, "; kept\r\n[Other]\r\nK0=other\r\n");
  // Every key is written twice, so that each one is both added and replaced among the others.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = "K" + std::to_string(i);
      const char* value = values[pass == 0 ? i : count - 1 - i];
      ASSERT_TRUE(WritePrivateProfileStringA("Velmora", key.c_str(), value, file.c_str()));
    }
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const std::string key = "k" + std::to_string(i);
      EXPECT_EQ(ReadValue(file, "VELMORA", key.c_str(), "dflt"),
                values[pass == 0 ? i : count - 1 - i]);
    }
  }
  EXPECT_EQ(ReadValue(file, "Other", "K0", ""), "other");
  EXPECT_EQ(ReadFileBytes(file).rfind("; kept\r\n[Other]\r\nK0=other\r\n[Velmora]\r\n", 0), 0u);
}

TEST(WritePrivateProfileStringA, WritesThroughLinksAndKeepsThem) {
  ScopedTempDir dir;
  const std::string target = MakeFolder(dir, "real") + "/settings.ini";
  WriteFileBytes(target, "[Velmora]\nDelete=false\n");
  ASSERT_EQ(symlink("real/settings.ini", dir.Join("link.ini").c_str()), 0);
  // A chain of two links, chain.ini to link.ini to real/settings.ini. The first write below goes
  // through both of them and the second through one.
  ASSERT_EQ(symlink("link.ini", dir.Join("chain.ini").c_str()), 0);

  EXPECT_TRUE(
      WritePrivateProfileStringA("Velmora", "Delete", "true", dir.Join("chain.ini").c_str()));
  EXPECT_TRUE(
      WritePrivateProfileStringA("Velmora", "ShowInfo", "true", dir.Join("link.ini").c_str()));

  EXPECT_EQ(ReadFileBytes(target), "[Velmora]\nDelete=true\nShowInfo=true\n");
  // read_symlink answers the stored target and throws if the path is no longer a link, so a write
  // that replaced the link by a regular file could not go unnoticed.
  EXPECT_EQ(fs::read_symlink(dir.Join("link.ini")).string(), "real/settings.ini");
  EXPECT_EQ(fs::read_symlink(dir.Join("chain.ini")).string(), "link.ini");
  // Neither the target's folder nor the links' folder may hold anything new.
  EXPECT_EQ(FolderNames(dir.Join("real")), std::vector<std::string>{"settings.ini"});
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"chain.ini", "link.ini", "real"}));
}

TEST(WritePrivateProfileStringA, KeepsTheFilePermissions) {
  const mode_t modes[] = {0600, 0640, 0666, 0604};
  // Under this mask a file created with 0666 would end up as 0644, so the 0666 case passes only if
  // the old mode is carried over regardless of the mask. The chmod below is not subject to it.
  ScopedUmask mask(022);
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    ScopedTempDir dir;
    const std::string file = dir.Join("_setting.ini");
    WriteFileBytes(file, "[Velmora]\nDelete=false\n");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "Delete", "true", file.c_str()));
    EXPECT_EQ(ReadFileBytes(file), "[Velmora]\nDelete=true\n");
    EXPECT_EQ(ModeOf(file), mode);
  }
}

// Like ReadCase, but with no expected value: each case must fail and leave its folder as it was.
// Section, key and value are passed on as they are, nulls included.
struct RefusalCase {
  const char* name;
  std::function<std::string(const ScopedTempDir&)> make;  // answers the path to write
  const char* section;
  const char* key;
  const char* value;
};

void ExpectRefusals(const RefusalCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const RefusalCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = c.make(dir);
    // Taken after make has set up its entries and before the call, so the comparison covers the
    // call alone. It also catches a file newly created by a refused write.
    const auto before = FolderState(dir.path());
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
    EXPECT_EQ(FolderState(dir.path()), before);
  }
}

TEST(WritePrivateProfileStringA, RefusesAndChangesNothing) {
  const auto settings = [](const ScopedTempDir& d) { return MakeSettings(d); };
  const RefusalCase cases[] = {
      {"empty path", [](const ScopedTempDir&) { return std::string(); }, "Velmora", "Delete",
       "true"},
      {"null section", settings, nullptr, "Delete", "true"},
      {"null key: no section is removed", settings, "Velmora", nullptr, nullptr},
      {"null value: no key is removed", settings, "Velmora", "Delete", nullptr},
      {"line break in the value", settings, "Velmora", "Delete", "true\n[Evil]"},
      {"line break in the key", settings, "Velmora", "De\rlete", "true"},
      {"line break in the section", settings, "Vel\nmora", "Delete", "true"},
      {"= in the key", settings, "Velmora", "Del=ete", "true"},
      {"key read as a comment", settings, "Velmora", " ;Delete", "true"},
      {"key read as a section", settings, "Velmora", "[Delete", "true"},
      {"] in the section", settings, "Vel]mora", "Delete", "true"},
      {"folder", [](const ScopedTempDir& d) { return MakeFolder(d, "folder"); }, "Velmora",
       "Delete", "true"},
      {"FIFO", [](const ScopedTempDir& d) { return MakeFifo(d, "fifo"); }, "Velmora", "Delete",
       "true"},
      {"missing folder", [](const ScopedTempDir& d) { return d.Join("none/x.ini"); }, "Velmora",
       "Delete", "true"},
      {"a file taken for a folder",
       [](const ScopedTempDir& d) { return MakeSettings(d) + "/x.ini"; }, "Velmora", "Delete",
       "true"},
      {"link to nothing",
       [](const ScopedTempDir& d) { return MakeLink(d, "none.ini", "dangling.ini"); }, "Velmora",
       "Delete", "true"},
  };
  ExpectRefusals(cases, sizeof cases / sizeof cases[0]);
}

TEST(WritePrivateProfileStringA, RefusesWhatPermissionsForbid) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads and writes any file and folder";
  // With no home there is no copy of the user's own to write in a read-only folder's stead.
  ScopedEnvironment environment;
  environment.Set("HOME", nullptr);
  environment.Set("XDG_CONFIG_HOME", nullptr);
  const RefusalCase cases[] = {
      {"unreadable file", [](const ScopedTempDir& d) { return MakeSettings(d, 0); }, "Velmora",
       "Delete", "true"},
      {"write-only file", [](const ScopedTempDir& d) { return MakeSettings(d, 0200); }, "Velmora",
       "Delete", "true"},
      {"read-only file", [](const ScopedTempDir& d) { return MakeSettings(d, 0444); }, "Velmora",
       "Delete", "true"},
      {"read-only folder, existing file",
       [](const ScopedTempDir& d) {
         const std::string file = MakeSettings(d);
         EXPECT_EQ(chmod(d.path().c_str(), 0555), 0);
         return file;
       },
       "Velmora", "Delete", "true"},
      {"read-only folder, new file",
       [](const ScopedTempDir& d) {
         EXPECT_EQ(chmod(d.path().c_str(), 0555), 0);
         return d.Join("_setting.ini");
       },
       "Velmora", "Delete", "true"},
  };
  ExpectRefusals(cases, sizeof cases / sizeof cases[0]);
}

// A settings file in a folder the user may not write (an installed program's) stands for a copy
// of the user's own: the first write makes it from the file, every other line kept; reads take
// it once it exists. The file itself is never changed.
TEST(WritePrivateProfileStringA, FolderTheUserMayNotWriteGetsTheUsersOwnCopy) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes any folder; runs in unit_tests_unprivileged";
  const std::string original =
      "; installed\n[Velmora]\nDelete=false\nShowInfo=false\n[Other]\nX=1\n";
  const struct {
    const char* name;
    const char* xdg;  // XDG_CONFIG_HOME under the case's folder, "" for unset, or as given
    bool relative_xdg;
    const char* copy;  // where the copy lands, under the case's folder
    bool file_exists;
    bool through_link;
  } cases[] = {
      {"XDG_CONFIG_HOME", "config", false, "config/velmora/_setting.ini", true, false},
      {"HOME, XDG_CONFIG_HOME unset", "", false, "home/.config/velmora/_setting.ini", true, false},
      {"relative XDG_CONFIG_HOME is no value", "config", true, "home/.config/velmora/_setting.ini",
       true, false},
      {"no file yet", "config", false, "config/velmora/_setting.ini", false, false},
      {"a link to the file", "config", false, "config/velmora/_setting.ini", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string installed = dir.Join("lib");
    fs::create_directory(installed);
    const std::string file = installed + "/_setting.ini";
    if (c.file_exists) WriteFileBytes(file, original);
    std::string named = file;
    if (c.through_link) {
      fs::create_directory(dir.Join("bin"));
      named = dir.Join("bin/_setting.ini");
      fs::create_symlink(file, named);
    }
    ASSERT_EQ(chmod(installed.c_str(), 0555), 0);
    ScopedEnvironment environment;
    environment.Set("HOME", dir.Join("home").c_str());
    const std::string xdg = c.relative_xdg ? std::string(c.xdg) : dir.Join(c.xdg);
    environment.Set("XDG_CONFIG_HOME", c.xdg[0] == '\0' ? nullptr : xdg.c_str());
    const std::string copy = dir.Join(c.copy);

    EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "Delete", "true", named.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "EnumFiles", "false", named.c_str()));
    EXPECT_EQ(ReadFileBytes(copy),
              c.file_exists
                  ? "; installed\n" + SettingsText("true", "false", "false") + "[Other]\nX=1\n"
                  : "[Velmora]\nDelete=true\nEnumFiles=false\n");
    EXPECT_EQ(ModeOf(fs::path(copy).parent_path().string()), 0700u);
    EXPECT_EQ(ReadValue(named, "Velmora", "Delete", "false"), "true");
    EXPECT_EQ(ReadValue(named, "Velmora", "EnumFiles", "true"), "false");
    EXPECT_EQ(FileExists(file), c.file_exists);
    if (c.file_exists) {
      EXPECT_EQ(ReadFileBytes(file), original);
    }
    EXPECT_EQ(chmod(installed.c_str(), 0755), 0);
  }
}

// A folder the user may write is written as always, whatever copy of the user's own exists.
TEST(WritePrivateProfileStringA, FolderTheUserMayWriteIsWrittenAndItsCopyIgnored) {
  ScopedTempDir dir;
  const std::string file = MakeSettings(dir);
  ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", dir.Join("config").c_str());
  const std::string copy = dir.Join("config/velmora/_setting.ini");
  WriteFileBytes(copy, "[Velmora]\nDelete=copy\n");
  EXPECT_EQ(ReadValue(file, "Velmora", "Delete", ""), "false");
  EXPECT_TRUE(WritePrivateProfileStringA("Velmora", "Delete", "true", file.c_str()));
  EXPECT_EQ(ReadFileBytes(file), "[Velmora]\nDelete=true\n");
  EXPECT_EQ(ReadFileBytes(copy), "[Velmora]\nDelete=copy\n");
}

TEST(WritePrivateProfileStringA, FailedWriteLeavesTheFileAndNoTemporary) {
  ScopedTempDir dir;
  const std::string file = dir.Join("_setting.ini");
  // 10 + 39 + 13 = 62 bytes, far more than the limit of 16 set below, so a write of the full text
  // cannot finish.
  const std::string original = "[Velmora]\n; a line long enough to pass the limit\nDelete=false\n";
  WriteFileBytes(file, original);
  const auto before = FolderState(dir.path());

  // A file size limit below the file's size makes the write of the new copy fail part way.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays where it was, which lets an ordinary
  // process raise the soft one again afterwards.
  small.rlim_cur = 16;
  // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error instead, so it has to be in place before the limit is.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The answer is only stored here and checked once limit and handler are back, because the limit
  // holds for the whole process and could also cut what the test itself writes, such as a report.
  const BOOL written = WritePrivateProfileStringA("Velmora", "Delete", "true", file.c_str());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(FolderState(dir.path()), before);
}

// A settings file of about 20 MB whose section comes last, after lines of every kind. Names,
// blanks and values far longer than a read step lie on both sides of the section's header,
// so that neither a cut at a step nor a value taken from before the section can pass.
struct LargeSettings {
  std::string before_value;  // everything up to the value of Delete
  std::string value;         // Delete's value, as written: "true" and the blanks after it
  std::string before_show;   // from the line end of Delete to the line of ShowInfo
  std::string show_line;     // the line of ShowInfo, its line end included
  std::string last_key;      // the section's last key line
  std::string after;         // the comment lines that end the file
  // Joins the pieces in file order. The editing test builds its expected text from the same
  // pieces, with one replaced, added or left out.
  std::string Text() const {
    return before_value + value + before_show + show_line + last_key + after;
  }
};

constexpr std::size_t kLargeFileSize = 20 * 1024 * 1024;
constexpr std::size_t kLong = 1024 * 1024;  // longer than any read step

LargeSettings MakeLargeSettings() {
  LargeSettings s;
  // A second name for before_value, so everything appended up to the value of Delete lands in that
  // piece.
  std::string& text = s.before_value;
  text = "\xEF\xBB\xBF; kept as written\r\n[Other]\r\nDelete=other\r\n";
  // Decoys, each with a Delete that must not be taken: a section name that would read as Velmora
  // if cut before its final x, a key that would read as Delete if cut short, and a header that
  // lies at the end of a long comment line.
  text += "[Velmora" + std::string(kLong, ' ') + "x]\r\nDelete=a longer section name\r\n";
  text += "Delete" + std::string(kLong, 'e') + "=another key\r\n";
  text += std::string(kLong, ';') + "[Velmora]\r\nDelete=a comment\r\n";
  // Stops at 16 MB or just past it. The pieces that follow add about 2 MB of header, half a
  // megabyte on each side of the value and 1 MB of ShowInfo, which brings the whole to a little
  // over 20 MB.
  for (int n = 0; text.size() < kLargeFileSize - 4 * kLong; ++n) {
    text += "; line " + std::to_string(n) + "\r\n[Section " + std::to_string(n) +
            "]\r\nDelete=" + std::to_string(n) + "\r\n\r\n";
  }
  // The real header: blanks inside the brackets, another case and text after the bracket, all of
  // which the reader has to see through.
  text += "[" + std::string(kLong, ' ') + "vELMORA" + std::string(kLong, '\t') + "] tail\r\n";
  // The blanks after = stay in this piece, since replacing a value keeps them. Those after the
  // value belong to the value piece, since replacing removes them.
  text += "Delete" + std::string(kLong / 2, ' ') + "= \t";
  s.value = "true" + std::string(kLong / 2, ' ');
  s.before_show = "\r\n; between\r\n";
  s.show_line = "ShowInfo=\"" + std::string(kLong, 'x') + "\"\r\n";
  // A repeated key that must be neither read nor replaced, as the first one wins. As the last key
  // line it also marks the place where a new key is added.
  s.last_key = "Delete=the second Delete\r\n";
  s.after = "; end\r\n\r\n";
  return s;
}

TEST(GetPrivateProfileStringA, ReadsAFileOfAnySize) {
  ScopedTempDir dir;
  const std::string file = dir.Join("_setting.ini");
  const LargeSettings large = MakeLargeSettings();
  WriteFileBytes(file, large.Text());
  ASSERT_GT(large.Text().size(), kLargeFileSize - 2 * kLong);

  EXPECT_EQ(ReadValue(file, "Velmora", "Delete", "dflt"), "true");
  // The quotes close a megabyte later; the value is cut to what the buffer holds.
  EXPECT_EQ(ReadValue(file, "Velmora", "ShowInfo", "dflt"), std::string(kOffered - 1, 'x'));
  // A key that is in no Velmora section is known to be absent only once the search has come to the
  // end of the file.
  EXPECT_EQ(ReadValue(file, "Velmora", "EnumFiles", "dflt"), "dflt");
  EXPECT_EQ(ReadValue(file, "Other", "Delete", "dflt"), "other");
}

TEST(WritePrivateProfileStringA, ChangesOnlyTheLinesItMustInAFileOfAnySize) {
  const LargeSettings large = MakeLargeSettings();
  struct LargeEditCase {
    const char* name;
    const char* key;
    const char* value;
    std::string after;
  };
  const LargeEditCase cases[] = {
      {"replace a value", "Delete", "false",
       large.before_value + "false" + large.before_show + large.show_line + large.last_key +
           large.after},
      {"add a key after the section's last key line", "EnumFiles", "true",
       large.before_value + large.value + large.before_show + large.show_line + large.last_key +
           "EnumFiles=true\r\n" + large.after},
  };
  for (const LargeEditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string file = dir.Join("_setting.ini");
    WriteFileBytes(file, large.Text());
    EXPECT_TRUE(WritePrivateProfileStringA("Velmora", c.key, c.value, file.c_str()));
    const std::string written = ReadFileBytes(file);
    EXPECT_EQ(written.size(), c.after.size());
    EXPECT_TRUE(written == c.after) << "the file differs from the expected bytes";
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"_setting.ini"});
  }
}

// The growth of the process's peak resident memory over a call, in bytes, from the kernel's
// high-water mark (VmHWM), which writing 5 to /proc/self/clear_refs sets back to the present
// resident size. -1 when the kernel offers neither.
long long PeakGrowth(const std::function<void()>& call) {
  const auto status_field = [](const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    // Written as -1LL so that both returns have the type long long, which the deduced return type
    // of a lambda requires.
    if (status == nullptr) return -1LL;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, field, std::strlen(field)) == 0) {
        // atoll skips the blanks before the number and stops at the unit after it. The field is
        // passed with its colon, so a longer field name cannot match.
        kib = std::atoll(line + std::strlen(field));
      }
    }
    std::fclose(status);
    return kib;
  };
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return -1;
  const bool reset = std::fputs("5", clear) >= 0;
  // The output is buffered, so a refused write may show only when the file is closed; both results
  // count. fclose stands first in the condition so that it runs even when fputs has failed.
  if (std::fclose(clear) != 0 || !reset) return -1;
  // Read after the reset and just before the call, so the difference measures the call and not
  // what the process already held.
  const long long resident = status_field("VmRSS:");
  call();
  const long long peak = status_field("VmHWM:");
  if (resident < 0 || peak < 0) return -1;
  // The kernel gives both numbers in units of 1024 bytes: a rise from 10000 to 11000 is 1024000
  // bytes.
  return (peak - resident) * 1024;
}

TEST(ProfileCalls, UseBoundedMemoryOnAFileOfAnySize) {
  ScopedTempDir dir;
  const std::string file = dir.Join("_setting.ini");
  // The large text is a temporary that is destroyed at the end of this statement, so it is no
  // longer alive while the calls are measured.
  WriteFileBytes(file, MakeLargeSettings().Text());
  // A whole-file read of this file alone would add 20 MB; the calls read it in steps.
  constexpr long long kBound = 4 * 1024 * 1024;

  std::string value;
  const long long read_growth =
      PeakGrowth([&] { value = ReadValue(file, "Velmora", "Delete", ""); });
  if (read_growth < 0) GTEST_SKIP() << "no /proc/self/clear_refs to measure the peak with";
  RecordProperty("read_peak_growth_bytes", std::to_string(read_growth));
  EXPECT_EQ(value, "true");
  EXPECT_LT(read_growth, kBound);

  // Starts as FALSE because PeakGrowth can answer -1 without making the call. That -1 would pass
  // the bound below, but the check of written would then fail.
  BOOL written = FALSE;
  const long long write_growth = PeakGrowth(
      [&] { written = WritePrivateProfileStringA("Velmora", "Delete", "false", file.c_str()); });
  RecordProperty("write_peak_growth_bytes", std::to_string(write_growth));
  EXPECT_TRUE(written);
  EXPECT_LT(write_growth, kBound);
  // Reads the value back after measuring, so a call that kept its memory low by not doing the edit
  // would not pass.
  EXPECT_EQ(ReadValue(file, "Velmora", "Delete", ""), "false");
}

}  // namespace
