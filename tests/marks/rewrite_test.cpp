// The choice a rewrite makes once another program asks for the file it holds.

#include "marks/rewrite.h"

#include <gtest/gtest.h>

namespace {

TEST(ChooseWayAfterRequest, ShorterWayOnlyWhenItEndsWellInsideWhatIsLeftOfTheHold) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const struct {
    const char* label;
    std::uint64_t written, left;
    ULONGLONG elapsed_ms;
    DWORD hold_left_ms;
    WayAfterRequest expected;
  } cases[] = {
      // A hold that cannot be outlasted: by the bytes alone.
      {"more written than left", 60 * kMiB, 40 * kMiB, 100, INFINITE, WayAfterRequest::kGoOn},
      {"as much left as written", 50 * kMiB, 50 * kMiB, 100, INFINITE, WayAfterRequest::kGoOn},
      {"more left than written", 10 * kMiB, 90 * kMiB, 100, INFINITE, WayAfterRequest::kUndo},
      {"nothing written yet", 0, 90 * kMiB, 0, 500, WayAfterRequest::kUndo},
      // 1 MiB a millisecond: going on takes 40 ms, undoing 10 MiB twice 10 ms.
      {"going on fits in half the time left", 60 * kMiB, 40 * kMiB, 60, 80, WayAfterRequest::kGoOn},
      {"going on needs more than half", 60 * kMiB, 40 * kMiB, 60, 79, WayAfterRequest::kLetGo},
      {"undoing fits", 10 * kMiB, 90 * kMiB, 10, 40, WayAfterRequest::kUndo},
      {"undoing needs more than half", 10 * kMiB, 90 * kMiB, 10, 39, WayAfterRequest::kLetGo},
      {"the hold is lost", 60 * kMiB, 40 * kMiB, 60, 0, WayAfterRequest::kLetGo},
      {"a shift too quick to time", 4096, 100, 0, 1000, WayAfterRequest::kGoOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ChooseWayAfterRequest(c.written, c.left, c.elapsed_ms, c.hold_left_ms), c.expected);
  }
}

}  // namespace
