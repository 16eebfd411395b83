#pragma once
// The split of the raw command line into the entries of an ArgumentVector.

#include <cstddef>

/// One heap block: count + 1 pointer slots (the last one null), then the entries' texts, each
/// followed by a zero byte, in command-line order. Released in one piece with std::free.
typedef char** ArgumentVector;

/// Splits the raw line (read only) into entries; entry 0 is the program name. Stores the number
/// of entries in *count when count is given. Answers null, and leaves *count untouched, when the
/// heap cannot supply the block.
ArgumentVector SplitCommandLine(const char* line, int* count);

/// One pass of the split. With slots and chars null it only counts; with both given it also
/// fills them. Either way it leaves the number of slots (entries + 1) and of characters.
void ScanCommandLine(const char* line, char** slots, char* chars, std::size_t* slot_count,
                     std::size_t* char_count);
