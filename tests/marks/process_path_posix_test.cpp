// The path processing of the core on what only POSIX has: the process's own change of folder
// that the layer must notice, the message box's flags that only the scripted backend sees,
// names Windows does not allow, permissions, and inode numbers. The cases of both builds are
// in process_path_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "marks/process_path.h"
#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "tests/support/core_run_test.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace {

class ProcessPathOnPosix : public CoreRunTest {};

// POSIX only: a folder made current by chdir behind the layer's back, and the box's flags.
TEST_F(ProcessPathOnPosix, MissingPathShowsTheAttributeMessageWithTheResolvedPath) {
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ForgetCurrentDirectory();
  EXPECT_EQ(Run(kDelete, "sub/../missing.txt"), 0);
  ASSERT_EQ(script_.messages().size(), 1u);
  const ShownMessage& box = script_.messages()[0];
  EXPECT_EQ(box.caption, kErrorCaption);
  EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(box.text, AttributeMessage(dir_.Join("missing.txt")));
}

// POSIX only: names with tabs, line feeds, backslashes, quotes and bytes of no code page.
TEST_F(ProcessPathOnPosix, WalkHandlesEveryNameButDotAndDotDot) {
  const char* names[] = {".hidden",  "..twice",           "...",        ". leading blank",
                         "-dash",    "tab\tname",         "line\nfeed", "back\\slash",
                         "quote\"d", "\xFF\xFE not UTF-8"};
  for (const char* name : names) WriteFileBytes(dir_.Join(std::string("w/") + name), kMark + "z");
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("w")), 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join(std::string("w/") + name)), "z");
  }
  // "." and ".." are skipped: the parent's file is untouched.
  WriteFileBytes(dir_.Join("outside"), kMark);
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("w")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("outside")), kMark);
  EXPECT_TRUE(script_.messages().empty());
}

// POSIX only: permissions (Windows: tests/win32/core_test.cpp, the system's own holds).
TEST_F(ProcessPathOnPosix, FolderThatCannotBeEnteredIsPassedOverSilently) {
  if (geteuid() == 0) GTEST_SKIP() << "root enters every folder";
  WriteFileBytes(dir_.Join("p/locked/inside"), kMark);
  WriteFileBytes(dir_.Join("p/open/inside"), kMark);
  ASSERT_EQ(chmod(dir_.Join("p/locked").c_str(), 0), 0);
  EXPECT_EQ(Run(kDelete | kEnumFiles, dir_.Join("p")), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/open/inside")), "");
  EXPECT_TRUE(script_.messages().empty());
  chmod(dir_.Join("p/locked").c_str(), 0700);
  EXPECT_EQ(ReadFileBytes(dir_.Join("p/locked/inside")), kMark);
}

// POSIX only: permissions (Windows: the read-only attribute, in the batch suite).
TEST_F(ProcessPathOnPosix, ReadOnlyFileMeetsTheSaveMessageAndStaysUnchanged) {
  const std::string path = dir_.Join("readonly");
  WriteFileBytes(path, kMark + "r");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(Run(kDelete, path), 0);
  EXPECT_EQ(ReadFileBytes(path), kMark + "r");
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{SaveMessage(path)});
}

// POSIX only: permissions (Windows: a file held without sharing, in core_test.cpp).
TEST_F(ProcessPathOnPosix, UnreadableFileMeetsTheLoadMessage) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = dir_.Join("secret");
  WriteFileBytes(path, kMark);
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  EXPECT_EQ(Run(kDelete, path), 0);
  EXPECT_EQ(script_.MessageTexts(), std::vector<std::string>{LoadMessage(path)});
}

// POSIX only: inode numbers and their generations.
TEST_F(ProcessPathOnPosix, NewFileOnTheInodeOfAFileHandledEarlierInTheRunIsHandled) {
  // ext4 gives a freed inode number to the next new file at once, and its birth times move in
  // ticks of milliseconds: the new file looks like the old one but for its inode's generation.
  const std::string first = dir_.Join("reused/first.txt");
  WriteFileBytes(first, kMark + "first");
  struct stat old_file;
  ASSERT_EQ(stat(first.c_str(), &old_file), 0);
  Options options = kDelete;
  BeginRun();
  EXPECT_EQ(ProcessPath(&options, first.c_str()), 1);
  ASSERT_EQ(unlink(first.c_str()), 0);
  std::string reused;
  for (int i = 0; i < 64 && reused.empty(); ++i) {
    const std::string candidate = dir_.Join("reused/new" + std::to_string(i) + ".txt");
    WriteFileBytes(candidate, kMark + "second");
    struct stat now;
    ASSERT_EQ(stat(candidate.c_str(), &now), 0);
    if (now.st_ino == old_file.st_ino && now.st_dev == old_file.st_dev) reused = candidate;
  }
  if (reused.empty()) {
    EndRun();
    GTEST_SKIP() << "this file system does not give a freed inode number to a new file";
  }
  EXPECT_EQ(ProcessPath(&options, reused.c_str()), 1);
  EndRun();
  EXPECT_EQ(ReadFileBytes(reused), "second");
  EXPECT_TRUE(script_.messages().empty());
}

}  // namespace
