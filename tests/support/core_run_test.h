#pragma once
// The fixture of the tests that run ProcessPath in-process over a folder of their own, in both
// builds: the scripted dialogs answer, and the current folder and the layer's calls are put
// back afterwards.

#include <gtest/gtest.h>

#include <string>

#include "marks/process_path.h"
#include "tests/support/current_folder.h"
#include "tests/support/layer_seams.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/scripted_dialogs.h"

class CoreRunTest : public ::testing::Test {
 protected:
  ~CoreRunTest() override { RestoreLayerCalls(); }

  ProcessResult Run(Options options, const std::string& path) {
    return ProcessPath(&options, path.c_str());
  }

  ScopedTempDir dir_;
  DialogScript script_;
  ScopedCurrentFolder current_folder_;
};
