// The settings file when Apply is cut short, with velmora.exe run as a user runs it: killed at
// any instant of Apply, or out of disk space, it leaves the file exactly as it was or exactly
// as Apply makes it, and a failure shows the save message.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/win32/win32_test_support.h"

namespace {

// The program's own copy in a folder of the test's, with its settings file beside it.
struct ProgramCopy {
  explicit ProgramCopy(const ScopedTempDir& dir)
      : tools(dir.Join("tools")),
        program(tools + "\\velmora.exe"),
        settings(tools + "\\_setting.ini") {
    CreateDirectoryA(tools.c_str(), nullptr);
    EXPECT_TRUE(CopyFileA(VELMORA_EXECUTABLE, program.c_str(), FALSE)) << VELMORA_EXECUTABLE;
  }

  // The names in the program's folder beyond the program and its settings file.
  std::vector<std::string> OtherNames() const {
    std::vector<std::string> others;
    for (const std::string& name : EntryNames(tools)) {
      if (name != "velmora.exe" && name != "_setting.ini") others.push_back(name);
    }
    return others;
  }

  std::string tools;
  std::string program;
  std::string settings;
};

// A file's size and its last bytes, for a failure's message: a cut file shows where it ends.
std::string SizeAndEnd(const std::string& bytes) {
  const std::size_t shown = bytes.size() < 48 ? bytes.size() : 48;
  return std::to_string(bytes.size()) + " bytes, ending in \"" +
         bytes.substr(bytes.size() - shown) + "\"";
}

// A settings file whose copy takes a while: the section first, then 32 MiB of comment lines
// and another section, all of which Apply must keep.
std::string LargeSettings(const char* delete_value) {
  constexpr std::size_t kSize = 32 * 1024 * 1024;
  std::string text = SettingsText(delete_value, "false", "true", "\r\n");
  text.reserve(kSize + 64);
  for (int n = 0; text.size() < kSize; ++n) {
    text += "; line " + std::to_string(n) + " of the notes kept with the options\r\n";
  }
  return text + "[Other]\r\nX=1\r\n";
}

// Each name in a folder with the size of the file it names.
std::map<std::string, ULONGLONG> SizesIn(const std::string& folder) {
  std::map<std::string, ULONGLONG> sizes;
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return sizes;
  do {
    sizes[entry.cFileName] =
        (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return sizes;
}

// True when a file of the folder other than the program (the settings file or one beside it)
// holds at least that many bytes and fewer than the whole: a file being written.
bool BeingWrittenPast(const std::string& folder, ULONGLONG at_least, ULONGLONG whole) {
  for (const auto& entry : SizesIn(folder)) {
    if (entry.first != "velmora.exe" && entry.first != "." && entry.first != ".." &&
        entry.second >= at_least && entry.second < whole) {
      return true;
    }
  }
  return false;
}

// Apply with "Remove BOM" checked changes one key, so the file has one old and one new state.
// The kills land at instants spread over the time a whole Apply takes, and at the moments the
// folder is seen to change: what holds must hold at every instant, so no kill's timing can make
// the test pass or fail.
TEST(SettingsFileCutShort, KillDuringApplyLeavesTheOldFileOrTheNewOneAndNothingElse) {
  ScopedTempDir dir;
  const ProgramCopy copy(dir);
  const std::string old_text = LargeSettings("false");
  const std::string new_text = LargeSettings("true");
  const std::vector<WindowAction> apply = {Click(IDC_REMOVE_BOM), Click(IDOK)};

  // How long a whole Apply takes, from the click to the program's end.
  WriteFileBytes(copy.settings, old_text);
  const KilledRun whole =
      RunProgramAndKill(copy.program, copy.tools, apply, [](double) { return false; });
  ASSERT_TRUE(whole.answered);
  ASSERT_TRUE(whole.ended_by_itself);
  ASSERT_TRUE(ReadFileBytes(copy.settings) == new_text) << "a whole Apply did not store the option";
  EXPECT_EQ(copy.OtherNames(), std::vector<std::string>{});

  struct Instant {
    std::string label;
    std::function<bool(double)> kill_now;
  };
  std::vector<Instant> instants;
  constexpr int kTimed = 24;
  for (int i = 0; i < kTimed; ++i) {
    const double delay = whole.answered_ms * i / kTimed;
    instants.push_back({std::to_string(delay) + " ms after Apply",
                        [delay](double elapsed) { return elapsed >= delay; }});
  }
  const std::map<std::string, ULONGLONG> before = [&] {
    WriteFileBytes(copy.settings, old_text);
    return SizesIn(copy.tools);
  }();
  const std::string& tools = copy.tools;
  const ULONGLONG size = old_text.size();
  instants.push_back({"at the first change of the folder's files or their sizes",
                      [&](double) { return SizesIn(tools) != before; }});
  instants.push_back({"once a file is being written past a quarter of the settings",
                      [&](double) { return BeingWrittenPast(tools, size / 4, size - 1); }});
  instants.push_back({"once a file is being written past three quarters of them",
                      [&](double) { return BeingWrittenPast(tools, size / 4 * 3, size - 1); }});
  instants.push_back({"once a file beside the settings is as large as they are", [&](double) {
                        for (const auto& entry : SizesIn(tools)) {
                          if (entry.first != "_setting.ini" && entry.second == size - 1)
                            return true;
                        }
                        return false;
                      }});

  int old_count = 0, new_count = 0, killed = 0, left = 0;
  std::string a_left_name;
  for (const Instant& instant : instants) {
    SCOPED_TRACE("killed " + instant.label);
    WriteFileBytes(copy.settings, old_text);
    const KilledRun run = RunProgramAndKill(copy.program, copy.tools, apply, instant.kill_now);
    ASSERT_TRUE(run.answered);
    killed += run.ended_by_itself ? 0 : 1;

    const std::string now = ReadFileBytes(copy.settings);
    const bool is_old = now == old_text;
    const bool is_new = now == new_text;
    EXPECT_TRUE(is_old || is_new) << "a file of " << SizeAndEnd(now) << ", neither the "
                                  << old_text.size() << " bytes before Apply nor the "
                                  << new_text.size() << " after";
    old_count += is_old ? 1 : 0;
    new_count += is_new ? 1 : 0;
    // A kill while the new copy is written leaves that copy behind, under a name of its own;
    // the settings file is never it.
    for (const std::string& name : copy.OtherNames()) {
      ++left;
      a_left_name = name;
      EXPECT_TRUE(DeleteFileA((copy.tools + "\\" + name).c_str())) << name;
    }
  }
  std::printf("%d kills over an Apply of %.0f ms: %d killed, the old file after %d, the new "
              "after %d, %d copies left behind (%s)\n",
              static_cast<int>(instants.size()), whole.answered_ms, killed, old_count, new_count,
              left, a_left_name.c_str());
}

// A settings file of 8 KiB, two pages of the small file system, that Apply makes longer: it
// has no ShowInfo, which Apply adds after EnumFiles.
constexpr std::size_t kFullDiskSettingsSize = 8192;
const char kFullDiskHead[] = "[Velmora]\r\nDelete=false\r\nEnumFiles=true\r\n";
const char kFullDiskAppliedHead[] =
    "[Velmora]\r\nDelete=true\r\nEnumFiles=true\r\nShowInfo=false\r\n";
const char kFullDiskTail[] = "[Other]\r\nX=1\r\n";

std::string FullDiskNotes() {
  const std::size_t length =
      kFullDiskSettingsSize - (sizeof kFullDiskHead - 1) - (sizeof kFullDiskTail - 1);
  std::string notes;
  for (int n = 0; notes.size() + 64 < length; ++n) notes += "; note " + std::to_string(n) + "\r\n";
  return notes + ";" + std::string(length - notes.size() - 3, '-') + "\r\n";
}

// Writes to the file until the file system holding it is full, in smaller and smaller steps,
// down to a byte: a write that fails with ERROR_DISK_FULL ends each step size.
void FillFileSystem(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
  const std::string block(64 * 1024, 'f');
  for (DWORD step = static_cast<DWORD>(block.size()); step > 0; step /= 16) {
    DWORD written = 0;
    while (WriteFile(file, block.data(), step, &written, nullptr) && written == step) {
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
  }
  CloseHandle(file);
}

// The small file system that tests/win32/small-disk mounts for this test (as root), filled up
// here: Apply cannot write a byte of a new copy.
TEST(SettingsFileCutShort, ApplyOnAFullDiskLeavesTheFileAsItWasAndShowsTheSaveMessage) {
  constexpr ULONGLONG kSmallDiskLimit = 64 * 1024 * 1024;
  ULARGE_INTEGER total = {};
  if (!GetDiskFreeSpaceExA(VELMORA_SMALL_DISK "\\", nullptr, &total, nullptr) ||
      total.QuadPart > kSmallDiskLimit) {
    GTEST_SKIP() << "no small file system at " << VELMORA_SMALL_DISK
                 << " (tests/win32/small-disk mounts one when run as root)";
  }
  ScopedTempDir dir(VELMORA_SMALL_DISK);
  const ProgramCopy copy(dir);
  const std::string stored = kFullDiskHead + FullDiskNotes() + kFullDiskTail;
  ASSERT_EQ(stored.size(), kFullDiskSettingsSize);
  WriteFileBytes(copy.settings, stored);
  const std::string filler = dir.Join("filler");
  FillFileSystem(filler);
  ULARGE_INTEGER free_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA(dir.path().c_str(), &free_bytes, nullptr, nullptr));
  ASSERT_LT(free_bytes.QuadPart, 4096u) << "the file system is not full";

  ProgramRun run = RunProgram(copy.program, {}, dir.path(),
                              {{Click(IDC_REMOVE_BOM), Click(IDOK)}, {Click(IDOK)}});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{SaveMessage(copy.settings)});
  EXPECT_TRUE(ReadFileBytes(copy.settings) == stored)
      << "the file is now " << SizeAndEnd(ReadFileBytes(copy.settings));
  EXPECT_EQ(copy.OtherNames(), std::vector<std::string>{});

  // With room again, the same Apply stores the options and keeps every other line.
  ASSERT_TRUE(DeleteFileA(filler.c_str()));
  run = RunProgram(copy.program, {}, dir.path(), {{Click(IDC_REMOVE_BOM), Click(IDOK)}});
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(MessageTexts(run.windows), std::vector<std::string>{});
  const std::string applied = kFullDiskAppliedHead + FullDiskNotes() + kFullDiskTail;
  EXPECT_TRUE(ReadFileBytes(copy.settings) == applied)
      << "the file is " << SizeAndEnd(ReadFileBytes(copy.settings)) << " instead of "
      << SizeAndEnd(applied);
}

}  // namespace
