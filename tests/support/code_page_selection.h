#pragma once
// A fixture for tests that select a code page of the POSIX layer.

#include <gtest/gtest.h>

#include "platform/posix/posix_layer.h"

/// Leaves the single-byte selection in force after each test, whatever the test selected.
class SingleByteSelectionAfterwards : public ::testing::Test {
 protected:
  void TearDown() override { SelectLeadBytes("UTF-8"); }
};
