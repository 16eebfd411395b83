#pragma once
// The seams of the POSIX layer that the tests use: injected system calls, stand-ins for the
// module's path, a smaller profile read step and a look at what the layer holds open. The
// layer's own files that implement them include it; the core and the process's start
// (posix_layer.h) do not.

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>

/// Listings opened by FindFirstFileA and not yet closed.
int OpenListingCount();

/// The system calls behind the open-file calls, for tests that inject failures.
struct FileSystemCalls {
  int (*open)(int folder, const char* path, int flags, mode_t mode);  // as openat

  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
};
/// The calls in use; the defaults are the system's.
FileSystemCalls& ActiveFileSystemCalls();
void RestoreFileSystemCalls();

/// Makes the profile calls read and copy files in steps of this many bytes, so that tests can
/// put a step boundary anywhere in a line; 0 restores the default step of 64 KiB.
void SetProfileReadStepForTesting(std::size_t bytes);

/// Makes GetModuleFileNameA answer this path instead of the executable's; null undoes it.
void SetModuleFileNameForTesting(const char* path);
/// Makes GetModuleFileNameA read this link instead of /proc/self/exe; one that names nothing
/// stands for a system without /proc. Null undoes it.
void SetSelfLinkForTesting(const char* path);
/// Makes GetModuleFileNameA take this as the path the process was started by, instead of the
/// one given to execve; null undoes it.
void SetStartPathForTesting(const char* path);

/// Forgets the remembered current directory, so that the next use asks the system again.
void ForgetCurrentDirectory();

/// When the folder readers (prefetch.cpp) run: once the walk is seen to wait for the disk, as
/// in the program; in every walk; or never. Setting it forgets what was seen.
enum class PrefetchMode { kWhenWaiting, kAlways, kNever };
void SetPrefetchModeForTesting(PrefetchMode mode);
/// Called on a reader's thread with each entry it has opened, before it reads or lists it and
/// closes it again: the entry's name and what fstat says of the open descriptor. Null: none.
typedef void (*PrefetchObserver)(const char* name, const struct stat& opened);
void SetPrefetchObserverForTesting(PrefetchObserver observer);
/// What the readers are doing now.
struct PrefetchState {
  int readers;            // threads started and not yet joined
  bool idle;              // all of them wait, and have nothing to do until the walk goes on
  int in_flight;          // entries being opened and read
  std::size_t ahead;      // entries handed out that the walk has not reached
  int pauses;             // files held for a rewrite, which they do not open
  int held_folders;       // folders they hold open
  long lease_look_bound;  // ns: how old their look at other programs' leases may be at an open
};
PrefetchState PrefetchStateForTesting();
