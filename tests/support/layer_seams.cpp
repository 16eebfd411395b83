#include "tests/support/layer_seams.h"

#include <gtest/gtest.h>

#include "platform/posix/test_seams.h"

void RestoreLayerCalls() { RestoreFileSystemCalls(); }

void ExpectEveryListingClosed() { EXPECT_EQ(OpenListingCount(), 0); }
