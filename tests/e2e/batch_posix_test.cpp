// The real executable run as a user runs it on POSIX alone: started from a folder without a
// name or without /proc, telling on standard error what it cannot show, and meeting what only
// POSIX file systems and names have. The cases of both builds are in batch_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/batch_test.h"
#include "tests/support/marks_and_messages.h"
#include "tests/support/printed_run.h"
#include "tests/support/unnameable_folder.h"

namespace {

// Every run prints nothing on standard output and ends with 0.
void ExpectCleanEnd(const PrintedRun& outcome) {
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "");
}

// A run whose standard error is compared as it was printed: the program's only way left to
// tell the user anything is the point of the case.
PrintedRun Printed(const std::string& program, const std::vector<std::string>& arguments,
                   const StartFolder& start) {
  const PrintedRun outcome = RunPrinted(program, arguments, start);
  ExpectCleanEnd(outcome);
  return outcome;
}

// Started from a folder that has no name, removed while it was current or deeper than the path
// limit: a relative path names nothing there that can be reached by a full path, and it is not
// taken beside the executable instead, where looking for the settings leaves the current folder.
// POSIX alone: a process's current folder can be removed, or lie deeper than the path limit.
TEST_F(BatchTest, RelativePathFromAStartFolderWithoutANameIsReportedAsGiven) {
  Store("true", "false", "true");
  for (const UnnameableStart& c : kUnnameableStarts) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_.Join("tools/rel.txt"), kMark + "beside the program");
    WriteFileBytes(dir_.Join("named.txt"), kMark + "named");
    const UnnameableFolder start = c.make(dir_.Join("elsewhere"));
    ASSERT_GE(start.fd(), 0);
    if (c.holds_files) start.Write("rel.txt", kMark + "in the start folder");

    const PrintedRun outcome = Printed(program_, {"rel.txt", dir_.Join("named.txt")}, start);
    EXPECT_EQ(outcome.err, WrittenBox(AttributeMessage("rel.txt")));
    EXPECT_EQ(ReadFileBytes(dir_.Join("tools/rel.txt")), kMark + "beside the program");
    EXPECT_EQ(ReadFileBytes(dir_.Join("named.txt")), "named");
    if (c.holds_files) {
      EXPECT_EQ(start.Read("rel.txt"), kMark + "in the start folder");
    }
  }
}

// Without /proc the program finds itself by the path it was started by. Started through a
// descriptor, that path is /dev/fd/N, which names nothing without /proc: the program then has
// no settings file of its own, and takes none from the folder it was started in.
TEST_F(BatchTest, WithoutProcTheProgramFindsItselfByThePathItWasStartedBy) {
  // AddressSanitizer reads /proc/self/maps and LeakSanitizer /proc/PID/task.
  if (VELMORA_SANITIZED_PROGRAM) GTEST_SKIP() << "the sanitizers' runtime cannot run without /proc";
  const std::string start = dir_.Join("elsewhere/start");
  dir_.StoreSettings("elsewhere/start/_setting.ini", "true", "false", "true");
  // With a display named that cannot be opened, a message box tries GTK first.
  const std::vector<std::string> environment = {"DISPLAY=:4095"};

  const struct {
    const char* name;
    StartedBy by;
    std::string executable;
    bool finds_itself;
  } launches[] = {
      {"by its full path", StartedBy::kFullPath, program_, true},
      {"by a path relative to the start folder", StartedBy::kRelativePath, "../../tools/velmora",
       true},
      {"through a descriptor", StartedBy::kDescriptor, program_, false},
  };
  for (const auto& launch : launches) {
    for (const bool own_settings : {false, true}) {
      SCOPED_TRACE(std::string(launch.name) +
                   (own_settings ? ", own settings" : ", none of its own"));
      std::filesystem::remove(dir_.Join("tools/_setting.ini"));
      if (own_settings) Store("true", "false", "true");
      WriteFileBytes(dir_.Join("marked"), kMark + "m");

      const std::optional<PrintedRun> outcome =
          RunPrintedWithoutProc({launch.by,
                                 launch.executable,
                                 {dir_.Join("marked"), dir_.Join("missing")},
                                 start,
                                 environment});
      if (!outcome) GTEST_SKIP() << "no mount namespace of its own for a run without /proc";
      ExpectCleanEnd(*outcome);
      // The message chose a backend: nothing but the box itself was printed.
      EXPECT_EQ(outcome->err, WrittenBox(AttributeMessage(dir_.Join("missing"))));
      EXPECT_EQ(ReadFileBytes(dir_.Join("marked")),
                own_settings && launch.finds_itself ? "m" : kMark + "m");
    }
  }
}

// POSIX alone: under Windows every dialog and box is shown.
TEST_F(BatchTest, FailuresGoToStandardErrorWhenNothingCanBeShown) {
  Store("true", "true", "true");
  WriteFileBytes(dir_.Join("marked"), kMark + "m");
  const PrintedRun outcome =
      Printed(program_, {dir_.Join("missing"), dir_.Join("marked")}, dir_.Join("elsewhere"));
  // The removal question could not be asked: the file keeps its mark, and a line says so.
  EXPECT_EQ(outcome.err, WrittenBox(AttributeMessage(dir_.Join("missing"))) +
                             UnshownFileLine(dir_.Join("marked"), true));
  EXPECT_EQ(ReadFileBytes(dir_.Join("marked")), kMark + "m");

  // Shown without the question: the file and its mark, one line each.
  Store("false", "true", "true");
  WriteFileBytes(dir_.Join("tree/a"), "\xFF\xFE"
                                      "a");
  EXPECT_EQ(Printed(program_, {dir_.Join("marked"), dir_.Join("tree")}, dir_.Join("elsewhere")).err,
            UnshownFileLine(dir_.Join("marked"), false) +
                UnshownFileLine(dir_.Join("tree/a"), false, "UTF-16LE"));
}

// POSIX alone: under Windows the options dialog is shown.
TEST_F(BatchTest, OptionsModeWithNothingToShowSaysWhereTheOptionsAreKept) {
  const PrintedRun outcome = Printed(program_, {}, dir_.Join("elsewhere"));
  EXPECT_EQ(outcome.err, UnshownOptionsLine(dir_.Join("tools/_setting.ini")));
  EXPECT_FALSE(FileExists(dir_.Join("tools/_setting.ini")));
}

// POSIX alone: the rewrite keeps the inode that stat gives and every link to it.
TEST_F(BatchTest, HardLinkedFileKeepsItsInodeAndLinks) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("data/a"), kMark + "linked");
  ASSERT_EQ(link(dir_.Join("data/a").c_str(), dir_.Join("b").c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(dir_.Join("b").c_str(), &before), 0);
  Run({dir_.Join("data")});
  ASSERT_EQ(stat(dir_.Join("b").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadFileBytes(dir_.Join("b")), "linked");
}

// POSIX alone: the Windows build walks no links (tests/win32/check-walk-loop) and has no FIFOs.
TEST_F(BatchTest, LoopsAndFifosEndQuickly) {
  Store("true", "false", "true");
  WriteFileBytes(dir_.Join("loop/doubled"), kMark + kMark + "x");
  ASSERT_EQ(symlink(".", dir_.Join("loop/self").c_str()), 0);
  ASSERT_EQ(symlink("../loop", dir_.Join("loop/back").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.Join("loop/fifo").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const ProgramOutcome outcome = Run({dir_.Join("loop")});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReadFileBytes(dir_.Join("loop/doubled")), kMark + "x");
  EXPECT_EQ(ErrorTexts(outcome), std::vector<std::string>{LoadMessage(dir_.Join("loop/fifo"))});
}

// POSIX alone: quotes and tabs are no part of a Windows name; the Windows split has its own case.
TEST_F(BatchTest, ArgumentsWithBlanksQuotesAndBackslashesArriveWhole) {
  Store("true", "false", "true");
  const std::string names[] = {"with blank",     "quote\"inside", "trailing backslash\\",
                               "\\\"both\\\\\"", "tab\there",     "-n"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) {
    WriteFileBytes(dir_.Join("elsewhere/" + name), kMark + name);
    arguments.push_back(name);
  }
  const ProgramOutcome outcome = Run(arguments);
  EXPECT_EQ(outcome.windows.size(), 0u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir_.Join("elsewhere/" + name)), name);
  }
}

}  // namespace
