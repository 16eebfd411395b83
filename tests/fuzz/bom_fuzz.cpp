// DetectBom on short images: the match is the longest mark the bytes begin with, and nothing is
// read past the count.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "marks/bom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that the sanitizer sees a read past its end.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);

  const BomSignature* found = DetectBom(bytes.get(), size);
  const BomSignature* expected = nullptr;
  for (const BomSignature& row : BomSignatureTable) {
    if (row.signature_length <= size &&
        std::memcmp(row.signature, bytes.get(), row.signature_length) == 0 &&
        (expected == nullptr || row.signature_length > expected->signature_length)) {
      expected = &row;
    }
  }
  if (found != expected) std::abort();
  return 0;
}
