#pragma once
// What the core's tests of both builds reach in the layer under the core. The POSIX layer has
// seams of its own (platform/posix/test_seams.h: the file calls a test may replace, the
// listings it holds open, and more that only its own tests use). On Windows every call is the
// system's: no call can be replaced, and the core closes its listings with the system's
// FindClose, so the listings open are not the layer's to count.

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/test_seams.h"
#endif

/// Puts back the system's own file calls where a test replaced them.
inline void RestoreLayerCalls() {
#ifndef _WIN32
  RestoreFileSystemCalls();
#endif
}

/// Fails the test when a listing the core opened is open still, where the layer counts them.
inline void ExpectEveryListingClosed() {
#ifndef _WIN32
  EXPECT_EQ(OpenListingCount(), 0);
#endif
}
