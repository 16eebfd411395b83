#pragma once
// The files the profile format code works on, as the platform layer under it opens them: the
// settings file, read at offsets, and the new copy that replaces it, written from its start.
// Each layer (platform/posix, platform/win32) implements these over its own calls; nothing in
// platform/profile/ knows a descriptor, a handle or a path.

#include <cstddef>
#include <cstdint>

/// A byte offset in a file, or a file's size: any size the system can hold.
typedef std::int64_t FileOffset;

/// What one call of the system moved: a count of bytes (at least one), kAgain for a call that was
/// interrupted before it moved any, kFailed for a failure or an end of the file.
typedef std::ptrdiff_t StepResult;
constexpr StepResult kAgain = 0;
constexpr StepResult kFailed = -1;

/// A file open for reading.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  /// Reads exactly size bytes at offset into buffer, in as many calls as it takes; false on a
  /// failure or an early end of file.
  bool ReadAt(char* buffer, std::size_t size, FileOffset offset);

 protected:
  /// One call of the system: reads some of the size bytes at offset.
  virtual StepResult ReadSome(char* buffer, std::size_t size, FileOffset offset) = 0;
};

/// A new file, written from its start on.
class ProfileSink {
 public:
  virtual ~ProfileSink() = default;
  /// Appends the bytes, in as many calls as it takes; false when they could not all be written.
  bool Write(const char* bytes, std::size_t size);

 protected:
  /// One call of the system: appends some of the size bytes.
  virtual StepResult WriteSome(const char* bytes, std::size_t size) = 0;
};
