#pragma once
// Moving the text of an open file a few bytes towards its start, in steps of a fixed buffer, and
// moving it back when that fails: the rewrite of a marked file in place, in the same memory
// whatever the file's size.

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

/// The bytes each step of a shift reads and writes.
constexpr std::size_t kShiftStep = std::size_t{1} << 20;

/// A part of a file that holds data, [begin, end); the rest of the file is holes, which read
/// as zeros and take no space.
struct DataRange {
  std::uint64_t begin;
  std::uint64_t end;
};

/// The ranges of data of one file, in the order of the file, in a heap block of their own.
struct DataRangeList {
  DataRange* items;
  std::size_t count;
};

/// Where the open file of that size holds data. A file the system cannot tell holes in is one
/// range, whole; so is one whose ranges the memory cannot list. Null items when not even that
/// can be had.
DataRangeList ListDataRanges(HANDLE file, std::uint64_t size);

/// One shift of an open file, and how far it has come.
struct Shift {
  HANDLE file;
  std::uint64_t size;          // the file's length before the shift (and what was appended)
  const unsigned char* start;  // its first skip bytes, which the shift drops
  std::size_t skip;            // at most 4
  DataRangeList* ranges;       // where it holds data
  unsigned char* buffer;       // kShiftStep bytes
  std::size_t primed;          // the buffer holds the file's first primed bytes already
  std::uint64_t done = 0;      // bytes written so far
  std::uint64_t changed = 0;   // the file is changed below this offset, nowhere above it
  bool read_failed = false;    // a read failed, or found the file shorter than its size
  bool cut = false;            // the cut to the new length was asked for
  bool let_go = false;         // the file is another program's now: nothing more is written
  ULONGLONG started = 0;       // GetTickCount64 when the shift began
};

/// How often the length is looked at again before the cut, where other programs may append
/// during the shift: each look moves down what was appended since the one before.
constexpr int kLengthLooks = 16;

/// What a shift does once another program has asked for the held file: the shorter way, going
/// on when less is left to write than is written and undoing otherwise, provided that way can
/// end well inside the time the hold is still sure to last (at the rate of the writes so far);
/// otherwise it stops at once and leaves the file to that program as it is.
enum class WayAfterRequest { kGoOn, kUndo, kLetGo };
WayAfterRequest ChooseWayAfterRequest(std::uint64_t written, std::uint64_t left,
                                      ULONGLONG elapsed_ms, DWORD hold_left_ms);

/// Moves every byte after the first skip that many places towards the start, then cuts the
/// file after the last one; what other programs appended meanwhile (where the hold does not
/// keep them out) moves down with the rest before the cut, as long as the length settles within
/// kLengthLooks looks; a length that never settles, or that shrank, fails the shift. Each range of
/// data moves in order, in steps from its start on, so at every moment the file holds, for some k,
/// the bytes after the first skip in [0, k) and its own bytes in [k, size); holes stay holes.
/// Another program that asks for the file meanwhile waits: the shift goes on when less is left to
/// write than written, and fails otherwise. False when a step fails; the file is then as far as the
/// shift had come, and changed says where (the whole file once the cut was asked for).
bool ShiftForward(Shift* shift);

/// Puts the file back as it was before the shift, below changed: it moves the bytes back in
/// steps from the top down, each write within one page of the file, so that a process killed
/// in between leaves the same kind of state as the shift does; then it writes the dropped bytes
/// back at the start, gives back what the shift wrote into holes and restores the length if the
/// cut was asked for (bytes appended after the file's end are never cut away). A request for the
/// file is answered only when this is done. Nothing is written once the file was let go, and
/// nothing more once the layer says the hold is lost.
void ShiftBack(Shift* shift);
