// The entry, run in-process on a recorded command line, with the program "living" in a
// temporary folder and its dialogs answered from a script. POSIX only: the command line and the
// module path are the layer's to set; on Windows the entry is velmora.exe, run by the batch
// suite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_layer.h"
#include "platform/posix/test_seams.h"
#include "resources/resource.h"
#include "tests/support/current_folder.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/settings_text.h"
#include "tests/support/unnameable_folder.h"

namespace {

// Each test lays out files under dir_, optionally stores settings, scripts its dialog answers, and
// only then calls Start. Start moves the real process into a folder and hands over to Run, which
// records the command line and calls WinMain directly. The test then judges the run by the bytes
// left in the files and by the dialogs and messages that script_ holds.
class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : program_(dir_.Join("bin/velmora")) {
    // An empty file is enough, since nothing executes it; only its path matters, because the
    // settings file is expected beside it in bin.
    WriteFileBytes(program_, "");
    SetModuleFileNameForTesting(program_.c_str());
  }
  // A destructor body runs before the members are destroyed, so the override is cleared while
  // program_ still exists.
  ~EntryTest() override { SetModuleFileNameForTesting(nullptr); }

  // Must come before Start. The third value, EnumFiles, stays true, so folders given as arguments
  // are walked.
  void StoreOptions(const char* delete_value, const char* show_value) {
    WriteFileBytes(dir_.Join("bin/_setting.ini"), SettingsText(delete_value, show_value, "true"));
  }

  // Runs the entry as if started from the folder start with these arguments.
  int Start(const std::string& start, std::vector<std::string> arguments) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(chdir(start.c_str()), 0);
    return Run(arguments);
  }
  // Goes in by descriptor, because such a folder has no path that chdir could take.
  int Start(const UnnameableFolder& start, std::vector<std::string> arguments) {
    EXPECT_EQ(fchdir(start.fd()), 0);
    return Run(arguments);
  }

  int Run(const std::vector<std::string>& arguments) {
    // Comes after Start has changed folder and before WinMain, as one test may run the entry
    // several times from different folders.
    ForgetCurrentDirectory();
    std::vector<const char*> argv = {program_.c_str()};
    // The pointers borrow from arguments, which outlives the WinMain call. An empty string still
    // counts: {""} gives a count of 2, {} a count of 1.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    RecordCommandLine(static_cast<int>(argv.size()), argv.data());
    return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 1);
  }

  // Declared first because program_ is built from it, and so destroyed last; current_folder_,
  // declared last, goes first, while the temporary folder still exists.
  ScopedTempDir dir_;
  std::string program_;
  DialogScript script_;
  ScopedCurrentFolder current_folder_;
};

TEST_F(EntryTest, AbortEndsTheRunBeforeTheLaterPaths) {
  StoreOptions("true", "true");
  const std::string paths[] = {dir_.Join("1.txt"), dir_.Join("2.txt"), dir_.Join("3.txt")};
  for (const std::string& path : paths) WriteFileBytes(path, kMark + "x");
  script_.Answer({Press(IDOK)});
  // Two answers serve three marked files: the first is stripped, the second aborted, and the third
  // must not raise a dialog at all.
  script_.Answer({Press(IDC_ABORT)});

  EXPECT_EQ(Start(dir_.path(), {paths[0], paths[1], paths[2]}), 0);
  EXPECT_EQ(script_.dialogs().size(), 2u);
  EXPECT_EQ(ReadFileBytes(paths[0]), "x");
  EXPECT_EQ(ReadFileBytes(paths[1]), kMark + "x");
  EXPECT_EQ(ReadFileBytes(paths[2]), kMark + "x");
}

TEST_F(EntryTest, EveryFailingPathIsReportedAndTheRunGoesOn) {
  StoreOptions("true", "false");
  WriteFileBytes(dir_.Join("last.txt"), kMark + "l");
  EXPECT_EQ(Start(dir_.path(), {"missing-1", "", "missing-3", "last.txt"}), 0);
  // Messages come in argument order. Relative names are reported joined to the start folder, but
  // the empty path stays empty.
  EXPECT_EQ(script_.MessageTexts(), (std::vector<std::string>{
                                        AttributeMessage(dir_.Join("missing-1")),
                                        AttributeMessage(""),
                                        AttributeMessage(dir_.Join("missing-3")),
                                    }));
  EXPECT_EQ(ReadFileBytes(dir_.Join("last.txt")), "l");
}

TEST_F(EntryTest, RelativePathsNameFilesInTheFolderTheProgramStartedFrom) {
  StoreOptions("true", "false");
  WriteFileBytes(dir_.Join("work/rel.txt"), kMark + "work");
  // A decoy with the same name: it would lose its mark if rel.txt were looked up beside the
  // program.
  WriteFileBytes(dir_.Join("bin/rel.txt"), kMark + "beside the program");
  WriteFileBytes(dir_.Join("work/tree/deep/rel.txt"), kMark + "deep");
  WriteFileBytes(dir_.Join("work/second.txt"), kMark + "second");

  // Neither the settings lookup nor the walk of "tree" moves where "second.txt" is looked for.
  EXPECT_EQ(Start(dir_.Join("work"), {"tree", "rel.txt", "second.txt"}), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Join("work/rel.txt")), "work");
  EXPECT_EQ(ReadFileBytes(dir_.Join("work/second.txt")), "second");
  EXPECT_EQ(ReadFileBytes(dir_.Join("work/tree/deep/rel.txt")), "deep");
  EXPECT_EQ(ReadFileBytes(dir_.Join("bin/rel.txt")), kMark + "beside the program");
  EXPECT_TRUE(script_.messages().empty());
}

// Started from a folder that has no name, removed while the program was in it or deeper than
// the path limit: a relative path cannot be taken in it, and is not taken in the program's own
// folder instead, where the settings lookup leaves the current directory. Nothing of the
// program's folder is walked or rewritten; absolute paths are still handled.
TEST_F(EntryTest, RelativePathsFromAStartFolderWithoutANameAreReportedAsGiven) {
  StoreOptions("true", "false");
  for (const UnnameableStart& c : kUnnameableStarts) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_.Join("bin/rel.txt"), kMark + "beside the program");
    WriteFileBytes(dir_.Join("named.txt"), kMark + "named");
    const UnnameableFolder start = c.make(dir_.path());
    ASSERT_GE(start.fd(), 0);
    if (c.holds_files) start.Write("rel.txt", kMark + "in the start folder");
    const std::size_t earlier = script_.messages().size();

    EXPECT_EQ(Start(start, {"rel.txt", dir_.Join("named.txt"), "."}), 0);
    EXPECT_EQ(ReadFileBytes(dir_.Join("bin/rel.txt")), kMark + "beside the program");
    EXPECT_EQ(ReadFileBytes(dir_.Join("named.txt")), "named");
    if (c.holds_files) {
      EXPECT_EQ(start.Read("rel.txt"), kMark + "in the start folder");
    }
    const std::vector<std::string> texts = script_.MessageTexts();
    EXPECT_EQ(
        std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(earlier), texts.end()),
        (std::vector<std::string>{
            AttributeMessage("rel.txt"),
            AttributeMessage("."),
        }));
  }
}

TEST_F(EntryTest, NoPathShowsTheOptionsDialog) {
  script_.Answer({Toggle(IDC_REMOVE_BOM), Press(IDOK)});
  EXPECT_EQ(Start(dir_.path(), {}), 0);
  ASSERT_EQ(script_.dialogs().size(), 1u);
  EXPECT_EQ(script_.dialogs()[0].template_id, IDD_OPTIONS);
  EXPECT_EQ(ReadFileBytes(dir_.Join("bin/_setting.ini")), SettingsText("true", "false", "true"));
}

TEST_F(EntryTest, AnEmptyPathIsStillABatchRun) {
  EXPECT_EQ(Start(dir_.path(), {""}), 0);
  EXPECT_TRUE(script_.dialogs().empty());
  // The single message is the report for the empty path itself.
  EXPECT_EQ(script_.messages().size(), 1u);
}

}  // namespace
