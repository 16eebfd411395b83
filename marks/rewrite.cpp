#include "marks/rewrite.h"

#include <cstdlib>

namespace {

// A write that stays within one page of the file is never cut short: Linux copies a write into
// the file a page (or a larger folio, which never straddles a page boundary) at a time, and a
// kill stops it only between two of them.
constexpr std::uint64_t kPage = 4096;

const unsigned char kZeros[4] = {0, 0, 0, 0};

bool Seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<std::int64_t>(offset);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

// A request for the file, or the hold lost, can stop the shift at any write: once the file is
// let go, nothing more is written or cut.
bool CutAt(Shift* shift, std::uint64_t length) {
  if (shift->let_go) return false;
  if (Seek(shift->file, length) && SetEndOfFile(shift->file) != FALSE) return true;
  if (GetLastError() == ERROR_SHARING_VIOLATION) shift->let_go = true;
  return false;
}

// A program that asks for the held file waits until it is closed, or until the system gives
// the file to it by force once its break time has passed; the layer says so once, by a read or
// write that fails with ERROR_LOCK_VIOLATION and moves nothing. The shift then takes the shorter
// way (ChooseWayAfterRequest). Putting back (back) goes on; the layer refuses every write once
// the hold is lost.
bool GoOnAfterRequest(Shift* shift, bool back) {
  if (back) return true;
  const std::uint64_t total = shift->size - shift->skip;
  switch (ChooseWayAfterRequest(shift->done, total - shift->done, GetTickCount64() - shift->started,
                                GetFileHoldTimeLeft(shift->file))) {
    case WayAfterRequest::kGoOn:
      return true;
    case WayAfterRequest::kUndo:
      return false;
    case WayAfterRequest::kLetGo:
      break;
  }
  shift->let_go = true;
  return false;
}

// Reads count bytes at offset, all of them. False when a read fails (read_failed is then set,
// unless another program asked for the file) or the file ends first.
bool ReadWhole(Shift* shift, bool back, std::uint64_t offset, unsigned char* bytes,
               std::size_t count) {
  if (shift->let_go || !Seek(shift->file, offset)) return false;
  bool asked = false;
  while (count > 0) {
    DWORD got = 0;
    const bool ok = ReadFile(shift->file, bytes, static_cast<DWORD>(count), &got, nullptr) != FALSE;
    bytes += got;
    count -= got;
    if (ok && got > 0) continue;
    if (ok) return false;  // the file ends early
    if (got == 0 && !asked && GetLastError() == ERROR_LOCK_VIOLATION) {
      asked = true;
      if (GoOnAfterRequest(shift, back)) continue;
      return false;
    }
    shift->read_failed = shift->read_failed || !back;
    return false;
  }
  return true;
}

// Writes count bytes at offset, all of them; the shift forward (not back) counts them.
bool WriteWhole(Shift* shift, bool back, std::uint64_t offset, const unsigned char* bytes,
                std::size_t count) {
  if (shift->let_go || !Seek(shift->file, offset)) return false;
  bool asked = false;
  while (count > 0) {
    DWORD written = 0;
    const bool ok =
        WriteFile(shift->file, bytes, static_cast<DWORD>(count), &written, nullptr) != FALSE;
    bytes += written;
    count -= written;
    offset += written;
    if (!back) {
      shift->done += written;
      if (written > 0 && offset > shift->changed) shift->changed = offset;
    }
    if (ok && written > 0) continue;
    if (!ok && written == 0 && GetLastError() == ERROR_SHARING_VIOLATION) {
      shift->let_go = true;
      return false;
    }
    if (!ok && written == 0 && !asked && GetLastError() == ERROR_LOCK_VIOLATION) {
      asked = true;
      if (GoOnAfterRequest(shift, back)) continue;
    }
    return false;
  }
  return true;
}

// Moves the data in [from, end) skip places down, in steps, each read before it is written
// over. The first primed bytes are in the buffer already.
bool MoveDown(Shift* shift, std::uint64_t from, std::uint64_t end) {
  const std::size_t skip = shift->skip;
  std::uint64_t at = from;
  if (at < shift->primed) {
    // Read already, with the mark that was checked.
    const std::uint64_t primed_end = end < shift->primed ? end : shift->primed;
    if (!WriteWhole(shift, false, at - skip, shift->buffer + at,
                    static_cast<std::size_t>(primed_end - at))) {
      return false;
    }
    at = primed_end;
  }
  while (at < end) {
    const std::uint64_t left = end - at;
    const std::size_t step = static_cast<std::size_t>(left < kShiftStep ? left : kShiftStep);
    if (!ReadWhole(shift, false, at, shift->buffer, step) ||
        !WriteWhole(shift, false, at - skip, shift->buffer, step)) {
      return false;
    }
    at += step;
  }
  return true;
}

// Where the hold does not keep other programs out (no lease could be had), a logger may have
// appended lines during the shift: the length is looked at again, and what came moves down
// with the rest, until the length holds still. True once it does; false when it shrank (another
// program cut the file: it is theirs now, and is let go) or never settles, which the undo then
// answers without cutting anything away.
bool TakeInAppended(Shift* shift) {
  for (int look = 0;; ++look) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(shift->file, &length) || length.QuadPart < 0) return false;
    const std::uint64_t now = static_cast<std::uint64_t>(length.QuadPart);
    if (now == shift->size) return true;
    if (now < shift->size) {
      shift->let_go = true;
      return false;
    }
    if (look == kLengthLooks) return false;
    DataRangeList* ranges = shift->ranges;
    void* items = std::realloc(ranges->items, (ranges->count + 1) * sizeof(DataRange));
    if (items == nullptr) return false;
    ranges->items = static_cast<DataRange*>(items);
    ranges->items[ranges->count++] = {shift->size, now};
    const std::uint64_t from = shift->size;
    shift->size = now;
    if (!MoveDown(shift, from, now)) return false;
  }
}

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

// The bytes before each range that the shift overwrote, below changed, put back as zeros: the
// hole before the range is given back whole where the system can, else those bytes are written.
void RefillHoles(Shift* shift) {
  const DataRangeList& ranges = *shift->ranges;
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < ranges.count; ++i) {
    const DataRange& range = ranges.items[i];
    const std::uint64_t from =
        range.begin - previous_end > shift->skip ? range.begin - shift->skip : previous_end;
    if (range.begin > previous_end && from < shift->changed) {
      FILE_ZERO_DATA_INFORMATION zero;
      zero.FileOffset.QuadPart = static_cast<std::int64_t>(previous_end);
      zero.BeyondFinalZero.QuadPart = static_cast<std::int64_t>(range.begin);
      DWORD returned = 0;
      if (!DeviceIoControl(shift->file, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0,
                           &returned, nullptr)) {
        WriteWhole(shift, true, from, kZeros, static_cast<std::size_t>(range.begin - from));
      }
    }
    previous_end = range.end;
  }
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

WayAfterRequest ChooseWayAfterRequest(std::uint64_t written, std::uint64_t left,
                                      ULONGLONG elapsed_ms, DWORD hold_left_ms) {
  const WayAfterRequest shorter = left <= written ? WayAfterRequest::kGoOn : WayAfterRequest::kUndo;
  if (hold_left_ms == INFINITE || written == 0) return shorter;
  // At the rate of the writes so far; the undo writes a page at a time and is given twice that
  // time. Well inside: within half of what is left of the hold.
  const std::uint64_t bytes = shorter == WayAfterRequest::kGoOn ? left : 2 * written;
  const std::uint64_t elapsed = elapsed_ms > 0 ? elapsed_ms : 1;
  const std::uint64_t needed_ms = bytes * elapsed / written;
  return needed_ms * 2 <= hold_left_ms ? shorter : WayAfterRequest::kLetGo;
}

bool ShiftForward(Shift* shift) {
  // Each range of data moves skip bytes towards the start, in the order of the file, each step
  // read before it is written over, so that a failure leaves everything after it as it was;
  // the bytes it leaves behind at the end of a range, where a hole follows, become zeros. The
  // holes themselves are not touched.
  const std::size_t skip = shift->skip;
  for (std::size_t i = 0; i < shift->ranges->count; ++i) {
    const DataRange range = shift->ranges->items[i];
    const std::uint64_t from = range.begin > skip ? range.begin : skip;
    if (range.end <= from) continue;
    if (!MoveDown(shift, from, range.end)) return false;
    if (range.end < shift->size) {
      const std::uint64_t left = range.end - skip > range.begin ? range.end - skip : range.begin;
      if (!WriteWhole(shift, false, left, kZeros, static_cast<std::size_t>(range.end - left))) {
        return false;
      }
    }
  }
  if (!TakeInAppended(shift)) return false;
  // Once the cut is asked for, the whole file counts as changed: the bytes after the cut may
  // be gone. Anything appended between the last look and the cut is cut away with the last
  // skip bytes: the one instant the look cannot cover.
  shift->changed = shift->size;
  shift->cut = true;
  return CutAt(shift, shift->size - skip);
}

void ShiftBack(Shift* shift) {
  if (shift->let_go) return;
  // Each byte below changed that the shift moved, skip places lower, moves back up; from the top
  // down, so that no byte is overwritten before it has moved. At every moment the file holds,
  // for some k, the bytes after the first skip in [0, k) and its own bytes from k on: the
  // writes go a page at a time, from the top, so that none is ever cut off half-way.
  const std::size_t skip = shift->skip;
  const DataRangeList& ranges = *shift->ranges;
  for (std::size_t i = ranges.count; i-- > 0;) {
    const DataRange& range = ranges.items[i];
    if (range.begin >= shift->changed) continue;
    const std::uint64_t low = range.begin > skip ? range.begin : skip;
    std::uint64_t top = range.end < shift->changed ? range.end : shift->changed;
    while (top > low) {
      const std::uint64_t bottom = top - low > kShiftStep ? top - kShiftStep : low;
      // A step that cannot be read cannot be put back; the steps below it still can.
      if (ReadWhole(shift, true, bottom - skip, shift->buffer,
                    static_cast<std::size_t>(top - bottom))) {
        for (std::uint64_t end = top; end > bottom;) {
          std::uint64_t piece = (end - 1) & ~(kPage - 1);
          if (piece < bottom) piece = bottom;
          WriteWhole(shift, true, piece, shift->buffer + (piece - bottom),
                     static_cast<std::size_t>(end - piece));
          end = piece;
        }
      }
      top = bottom;
    }
  }
  // The dropped bytes go back at the start, then the holes and the length.
  WriteWhole(shift, true, 0, shift->start,
             shift->changed < skip ? static_cast<std::size_t>(shift->changed) : skip);
  RefillHoles(shift);
  // The length comes back only where the cut took it: what was appended beyond the file's end
  // during the shift stays.
  if (shift->cut) CutAt(shift, shift->size);
}
