#include "profile/profile_io.h"

bool ProfileSource::ReadAt(char* buffer, std::size_t size, FileOffset offset) {
  std::size_t done = 0;
  while (done < size) {
    const StepResult got =
        ReadSome(buffer + done, size - done, offset + static_cast<FileOffset>(done));
    if (got == kFailed) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool ProfileSink::Write(const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const StepResult put = WriteSome(bytes + done, size - done);
    if (put == kFailed) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}
