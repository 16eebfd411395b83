#pragma once
// Where an open file holds data, and where it has holes, as the rewrite moves only the data.

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

/// A part of a file that holds data, [begin, end); the rest of the file is holes, which read
/// as zeros and take no space.
struct DataRange {
  std::uint64_t begin;
  std::uint64_t end;
};

/// The ranges of data of one file, in the order of the file, in a heap block of their own
/// (std::malloc's: the holder frees items).
struct DataRangeList {
  DataRange* items;
  std::size_t count;
};

/// Where the open file of that size holds data. A file the system cannot tell holes in is one
/// range, whole; so is one whose ranges the memory cannot list. Null items when not even that
/// can be had.
DataRangeList ListDataRanges(HANDLE file, std::uint64_t size);
