#pragma once
// The files the profile format code works on, as the platform layer under it opens them: the
// settings file, read at offsets, and the new copy that replaces it, written from its start.
// Each layer (platform/posix, platform/win32) implements these over its own calls; nothing in
// platform/profile/ knows a descriptor, a handle or a path.

#include <cstddef>
#include <cstdint>

/// A byte offset in a file, or a file's size: any size the system can hold.
typedef std::int64_t FileOffset;

/// A file open for reading.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  /// Reads exactly size bytes at offset into buffer; false on a failure or an early end of file.
  virtual bool ReadAt(char* buffer, std::size_t size, FileOffset offset) = 0;
};

/// A new file, written from its start on.
class ProfileSink {
 public:
  virtual ~ProfileSink() = default;
  /// Appends the bytes; false when they could not all be written.
  virtual bool Write(const char* bytes, std::size_t size) = 0;
};
