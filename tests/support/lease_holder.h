#pragma once
// A lease on a file held by another program, as a file server or a second Velmora holds one: a
// process of its own (this test program again, told what to hold through its environment),
// because a lease belongs to the open file, and a forked child that shared the test's
// descriptors would share it with the test.

#include <sys/types.h>

#include <string>

class LeaseHolder {
 public:
  enum class Kind { kRead, kWrite };
  /// Starts the holder on the file at path and waits, at most ten seconds, until it holds the
  /// lease or says why it cannot.
  LeaseHolder(const std::string& path, Kind kind);
  /// Ends the holder if Finish has not.
  ~LeaseHolder();
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  /// Whether the lease was granted.
  bool held() const { return held_; }
  /// Why not: the errno the holder met, or 0 when it never answered.
  int refusal() const { return refusal_; }
  pid_t pid() const { return pid_; }
  /// Lets the holder end and answers how many lease breaks (SIGIO) it was sent while it held
  /// the lease; -1 when it did not end within ten seconds (it is killed) or never held it.
  int Finish();

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // the holder's standard input: it ends when this is closed
  bool held_ = false;
  int refusal_ = 0;
};

/// What /proc/locks says of the lease process pid holds on the file with inode: its state and
/// type as listed ("ACTIVE WRITE", "BREAKING READ"), or "" when it lists none.
std::string LeaseState(pid_t pid, ino_t inode);
