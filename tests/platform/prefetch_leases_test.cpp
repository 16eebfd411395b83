// What the folder readers take from /proc/locks: the files whose leases an open for reading
// would break. The lines are in the form fs/locks.c (lock_get_status) writes them.

#include "platform/posix/readers/prefetch_leases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LeasesAReadBreaks, EveryLeaseOrDelegationButAnActiveReadOne) {
  struct Case {
    const char* line;
    std::vector<ino_t> inodes;
  };
  const Case cases[] = {
      {"1: POSIX  ADVISORY  WRITE 412 fe:00:11 0 EOF", {}},
      {"2: FLOCK  ADVISORY  WRITE 412 fe:00:12 0 EOF", {}},
      {"3: OFDLCK ADVISORY  READ -1 fe:00:13 0 EOF", {}},
      {"4: POSIX  MANDATORY WRITE 412 fe:00:14 0 EOF", {}},
      {"5: LEASE  ACTIVE    WRITE 412 fe:00:15 0 EOF", {15}},
      {"6: LEASE  ACTIVE    READ 412 fe:00:16 0 EOF", {}},
      // A break was started: to a read lease (a write lease met an open for reading), or to
      // none (an open for writing met either).
      {"7: LEASE  BREAKING  READ 412 fe:00:17 0 EOF", {17}},
      {"8: LEASE  BREAKING  UNLCK 412 fe:00:18 0 EOF", {18}},
      // An open that waits for the break, listed after the lease it waits for.
      {"9: LEASE  BREAKING  UNLCK 412 fe:00:19 0 EOF\n9: -> LEASE  BREAKER   UNLCK 413 fe:00:19 0 "
       "EOF",
       {19, 19}},
      {"10: DELEG  ACTIVE    READ 0 00:2c:20 0 EOF", {}},
      {"11: DELEG  ACTIVE    WRITE 0 00:2c:21 0 EOF", {21}},
      // A wide minor number, an inode past 32 bits, no end of line after the last line.
      {"12: LEASE  ACTIVE    WRITE 412 103:1a4:4294967318 0 EOF", {4294967318u}},
      {"13: LEASE  ACTIVE    WRITE 412 <none>:0 0 EOF", {}},
      {"14: POSIX  ADVISORY  WRITE 412 fe:00:24 0 EOF\n"
       "15: -> POSIX  ADVISORY  WRITE 413 fe:00:24 0 EOF\n"
       "16: LEASE  ACTIVE    WRITE 412 fe:00:26 0 EOF\n"
       "17: LEASE  ACTIVE    WRITE 412 fe:00:25 0 EOF\n",
       {25, 26}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = c.line;
    EXPECT_EQ(posix::LeasesAReadBreaks(text.data(), text.size()), c.inodes);
  }
}

}  // namespace
