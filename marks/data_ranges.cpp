#include "marks/data_ranges.h"

#include <cstdlib>

namespace {

bool AppendRange(DataRangeList* ranges, std::size_t* capacity, DataRange range) {
  if (ranges->count == *capacity) {
    const std::size_t grown = *capacity == 0 ? 16 : *capacity * 2;
    void* items = std::realloc(ranges->items, grown * sizeof(DataRange));
    if (items == nullptr) return false;
    ranges->items = static_cast<DataRange*>(items);
    *capacity = grown;
  }
  ranges->items[ranges->count++] = range;
  return true;
}

}  // namespace

DataRangeList ListDataRanges(HANDLE file, std::uint64_t size) {
  DataRangeList ranges = {nullptr, 0};
  std::size_t capacity = 0;
  FILE_ALLOCATED_RANGE_BUFFER asked;
  asked.FileOffset.QuadPart = 0;
  asked.Length.QuadPart = static_cast<std::int64_t>(size);
  FILE_ALLOCATED_RANGE_BUFFER found[64];
  bool known = true;
  while (known && asked.Length.QuadPart > 0) {
    DWORD returned = 0;
    const BOOL all = DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked,
                                     found, sizeof found, &returned, nullptr);
    const std::size_t count = returned / sizeof found[0];
    known = all || count > 0;
    for (std::size_t i = 0; known && i < count; ++i) {
      known = AppendRange(
          &ranges, &capacity,
          {static_cast<std::uint64_t>(found[i].FileOffset.QuadPart),
           static_cast<std::uint64_t>(found[i].FileOffset.QuadPart + found[i].Length.QuadPart)});
    }
    if (all) break;
    // More ranges follow the last one given.
    const std::uint64_t next = ranges.count > 0 ? ranges.items[ranges.count - 1].end : size;
    asked.FileOffset.QuadPart = static_cast<std::int64_t>(next);
    asked.Length.QuadPart = static_cast<std::int64_t>(size - next);
  }
  if (!known) {
    ranges.count = 0;
    if (!AppendRange(&ranges, &capacity, {0, size})) {
      std::free(ranges.items);
      ranges.items = nullptr;
    }
  }
  return ranges;
}
