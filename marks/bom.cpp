#include "marks/bom.h"

#include <cstring>

// U+FEFF in each of the five encoding schemes of the Unicode standard.
const BomSignature BomSignatureTable[5] = {
    {"UTF-32BE", {0x00, 0x00, 0xFE, 0xFF}, 4}, {"UTF-32LE", {0xFF, 0xFE, 0x00, 0x00}, 4},
    {"UTF-16BE", {0xFE, 0xFF, 0x00, 0x00}, 2}, {"UTF-16LE", {0xFF, 0xFE, 0x00, 0x00}, 2},
    {"UTF-8", {0xEF, 0xBB, 0xBF, 0x00}, 3},
};

const BomSignature* DetectBom(const unsigned char* bytes, std::size_t count) {
  for (const BomSignature& row : BomSignatureTable) {
    if (row.signature_length > count) continue;
    if (std::memcmp(bytes, row.signature, row.signature_length) == 0) return &row;
  }
  return nullptr;
}
