#pragma once
// The Options flag word: stored and edited by the settings, read by the path processing.

#include <cstdint>

typedef std::uint32_t Options;

constexpr Options kDelete = 1;     // remove the mark
constexpr Options kShowInfo = 2;   // show the file information dialog for each marked file
constexpr Options kEnumFiles = 4;  // descend into folders
