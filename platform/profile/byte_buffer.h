#pragma once
// Bytes in memory of their own, growing as they are added.
//
// The profile code keeps its bytes in these rather than in std::string or std::vector: in the
// Windows build the length checks of those link libstdc++'s exception classes, and with them
// its random_device, which would add LoadLibraryW and msvcrt's _read and _close to the
// program's imports for nothing.

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return bytes_.get(); }
  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  char operator[](std::size_t i) const { return bytes_[i]; }

  /// Makes it size bytes long; the bytes kept are the first ones, the others are undefined.
  void Resize(std::size_t size) {
    Reserve(size);
    size_ = size;
  }
  void Clear() { size_ = 0; }
  void Append(char c) {
    if (size_ == capacity_) Reserve(capacity_ < 16 ? 16 : 2 * capacity_);
    bytes_[size_++] = c;
  }
  void Append(const ByteBuffer& other) {
    Reserve(size_ + other.size_);
    if (other.size_ != 0) std::memcpy(bytes_.get() + size_, other.bytes_.get(), other.size_);
    size_ += other.size_;
  }

 private:
  void Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
