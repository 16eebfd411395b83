#pragma once
// The POSIX layer's file calls with failures injected, for the tests of what a failed or killed
// rewrite leaves: which call fails and how, something that happens just before a chosen read or
// write, and a look at every write at what a kill at that instant would leave.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

/// Which call fails, and how.
struct Fault {
  enum Call { kNone, kOpenForUpdate, kRead, kWrite, kTruncate, kClose } call = kNone;
  int error = 0;
  std::size_t short_write = 0;  // kWrite: bytes the failing write still takes before failing
  int remaining = 0;            // how many more calls of that kind fail
  int after = 0;                // kRead, kWrite: calls that succeed before the first failing one
  off_t from = 0;               // kRead, kWrite: only calls at this offset or beyond count
};

/// Runs once, before the read or the write that is the number-th (1 for the first) of those at
/// offset from or beyond.
struct Trigger {
  bool before_a_write = true;
  int number = 0;
  off_t from = 0;
};

/// Set by a test to look, at every write, at what a kill would leave: the file as it is, and, for
/// a write that crosses a page boundary, the file with the write cut at the first one (Linux
/// copies a write a page at a time and a kill stops it only between two pages). A state is
/// explained when, for some k, the file holds the original's bytes after the mark (skip bytes)
/// in [0, k) and its own bytes from k on, at its full length; or the original without its mark.
struct KillCheck {
  const std::string* original = nullptr;
  std::size_t skip = 0;
  int states = 0;           // states looked at
  std::string unexplained;  // the first one that is not a state of the rewrite
};

/// What the injected calls are to do, and what they saw.
struct InjectedCalls {
  Fault fault;
  KillCheck kill_check;
  std::size_t bytes_read = 0;   // by every read since the calls were installed
  int trigger_fd = -1;          // the descriptor of the read or write the trigger ran before
  bool opened_special = false;  // an open gave something other than a file or a folder
};

/// Puts the injected calls in place of the layer's for its lifetime, with no fault, trigger or
/// check armed; the system's calls are back once it goes.
class FaultyFileCalls {
 public:
  FaultyFileCalls();
  ~FaultyFileCalls();
  FaultyFileCalls(const FaultyFileCalls&) = delete;
  FaultyFileCalls& operator=(const FaultyFileCalls&) = delete;

  /// Runs before at the call the trigger names, with the fault given.
  void Arm(const Trigger& trigger, std::function<void()> before, const Fault& fault);
  /// Read and set by the test between runs.
  InjectedCalls& injected();
};
