#pragma once
// The five byte-order marks and their matching.

#include <cstddef>
#include <cstdint>

struct BomSignature {
  const char* display_name;        // shown in the file information dialog
  unsigned char signature[4];      // first byte first; zero beyond the length
  std::uint32_t signature_length;  // 2, 3 or 4
};

/// In matching order: each four-byte mark comes before the two-byte mark it begins with.
extern const BomSignature BomSignatureTable[5];

/// The first row of the table whose mark begins the bytes, or null.
const BomSignature* DetectBom(const unsigned char* bytes, std::size_t count);
