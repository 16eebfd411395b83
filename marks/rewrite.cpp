#include "marks/rewrite.h"

#include <cstdlib>
#include <cstring>

#include "marks/data_ranges.h"

namespace {

// The bytes each step of a shift reads and writes.
constexpr std::size_t kShiftStep = std::size_t{1} << 20;

// How often the length is looked at again before the cut, where other programs may append
// during the shift: each look moves down what was appended since the one before.
constexpr int kLengthLooks = 16;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One shift of the held file, and how far it has come.
struct Shift {
  HANDLE file;
  std::uint64_t size;          // the file's length before the shift (and what was appended)
  const unsigned char* start;  // its first skip bytes, which the shift drops
  std::size_t skip;            // at most 4
  DataRangeList* ranges;       // where it holds data
  unsigned char* buffer;       // kShiftStep bytes
  std::size_t already_read;    // the buffer holds the file's first already_read bytes
  std::uint64_t done = 0;      // bytes written so far
  std::uint64_t changed = 0;   // the file is changed below this offset, nowhere above it
  bool read_failed = false;    // a read failed, or found the file shorter than its size
  bool cut = false;            // the cut to the new length was asked for
  bool let_go = false;         // the file is another program's now: nothing more is written
  ULONGLONG started = 0;       // GetTickCount64 when the shift began
};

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
// over. The first already_read bytes are in the buffer already.
bool MoveDown(Shift* shift, std::uint64_t from, std::uint64_t end) {
  const std::size_t skip = shift->skip;
  std::uint64_t at = from;
  if (at < shift->already_read) {
    // Read already, with the mark that was checked.
    const std::uint64_t read_end = end < shift->already_read ? end : shift->already_read;
    if (!WriteWhole(shift, false, at - skip, shift->buffer + at,
                    static_cast<std::size_t>(read_end - at))) {
      return false;
    }
    at = read_end;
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

// Moves one range of data skip bytes towards the start, each step read before it is written
// over; the bytes it leaves behind at its end, where a hole follows, become zeros.
bool MoveRangeDown(Shift* shift, const DataRange& range) {
  const std::size_t skip = shift->skip;
  const std::uint64_t from = range.begin > skip ? range.begin : skip;
  if (range.end <= from) return true;
  if (!MoveDown(shift, from, range.end)) return false;
  if (range.end >= shift->size) return true;
  const std::uint64_t left = range.end - skip > range.begin ? range.end - skip : range.begin;
  return WriteWhole(shift, false, left, kZeros, static_cast<std::size_t>(range.end - left));
}

// Moves every byte after the first skip that many places towards the start, then cuts the
// file after the last one; what other programs appended meanwhile (where the hold does not
// keep them out) moves down with the rest before the cut, as long as the length settles within
// kLengthLooks looks; a length that never settles, or that shrank, fails the shift. Each range of
// data moves in order, in steps from its start on, so at every moment the file holds, for some k,
// the bytes after the first skip in [0, k) and its own bytes in [k, size); holes stay holes.
// Another program that asks for the file meanwhile waits: the shift goes on when less is left to
// write than written, and fails otherwise. False when a step fails; the file is then as far as the
// shift had come, and changed says where (the whole file once the cut was asked for).
bool ShiftForward(Shift* shift) {
  // In the order of the file, so that a failure leaves everything after it as it was. The holes
  // themselves are not touched.
  for (std::size_t i = 0; i < shift->ranges->count; ++i) {
    if (!MoveRangeDown(shift, shift->ranges->items[i])) return false;
  }
  if (!TakeInAppended(shift)) return false;
  // Once the cut is asked for, the whole file counts as changed: the bytes after the cut may
  // be gone. Anything appended between the last look and the cut is cut away with the last
  // skip bytes: the one instant the look cannot cover.
  shift->changed = shift->size;
  shift->cut = true;
  return CutAt(shift, shift->size - shift->skip);
}

// Writes the buffer back to the file's [bottom, top), a page of the file at a time from the top
// down, so that none of the writes is ever cut off half-way.
void WriteBackByPages(Shift* shift, std::uint64_t bottom, std::uint64_t top) {
  for (std::uint64_t end = top; end > bottom;) {
    std::uint64_t piece = (end - 1) & ~(kPage - 1);
    if (piece < bottom) piece = bottom;
    WriteWhole(shift, true, piece, shift->buffer + (piece - bottom),
               static_cast<std::size_t>(end - piece));
    end = piece;
  }
}

// Moves the bytes of one range below changed back up skip places, a step at a time from the top
// down, so that no byte is overwritten before it has moved.
void MoveRangeBack(Shift* shift, const DataRange& range) {
  const std::size_t skip = shift->skip;
  const std::uint64_t low = range.begin > skip ? range.begin : skip;
  std::uint64_t top = range.end < shift->changed ? range.end : shift->changed;
  while (top > low) {
    const std::uint64_t bottom = top - low > kShiftStep ? top - kShiftStep : low;
    // A step that cannot be read cannot be put back; the steps below it still can.
    if (ReadWhole(shift, true, bottom - skip, shift->buffer,
                  static_cast<std::size_t>(top - bottom))) {
      WriteBackByPages(shift, bottom, top);
    }
    top = bottom;
  }
}

// Puts the file back as it was before the shift, below changed: so that a process killed in
// between leaves the same kind of state as the shift does, at every moment the file holds, for
// some k, the bytes after the first skip in [0, k) and its own bytes from k on. Then it writes
// the dropped bytes back at the start, gives back what the shift wrote into holes and restores
// the length if the cut was asked for (bytes appended after the file's end are never cut away).
// A request for the file is answered only when this is done. Nothing is written once the file
// was let go, and nothing more once the layer says the hold is lost.
void ShiftBack(Shift* shift) {
  if (shift->let_go) return;
  const DataRangeList& ranges = *shift->ranges;
  for (std::size_t i = ranges.count; i-- > 0;) {
    if (ranges.items[i].begin < shift->changed) MoveRangeBack(shift, ranges.items[i]);
  }
  // The dropped bytes go back at the start, then the holes and the length.
  const std::size_t skip = shift->skip;
  WriteWhole(shift, true, 0, shift->start,
             shift->changed < skip ? static_cast<std::size_t>(shift->changed) : skip);
  RefillHoles(shift);
  // The length comes back only where the cut took it: what was appended beyond the file's end
  // during the shift stays.
  if (shift->cut) CutAt(shift, shift->size);
}

std::uint64_t FileSize(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The same file, unchanged since it was examined: identity, size and modification time.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return SameIdentity(a, b) && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

// Opens the file at path for the rewrite, held for the program alone, provided that it is still
// the regular file examined: the path is first only queried, which opens nothing (no FIFO, no
// device), and the very file found is then opened. Answers INVALID_HANDLE_VALUE otherwise, or
// when another program has it open.
HANDLE OpenForRewrite(const char* path, const BY_HANDLE_FILE_INFORMATION& examined) {
  HANDLE query = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (query == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION found;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (GetFileType(query) == FILE_TYPE_DISK && GetFileInformationByHandle(query, &found) &&
      (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && SameIdentity(found, examined)) {
    file = ReOpenFile(query, GENERIC_READ | GENERIC_WRITE, 0, 0);
  }
  CloseHandle(query);
  return file;
}

// Reads the first step of the held file into the buffer: as many bytes as the shift moves at a
// time, or the whole file when it is smaller. False when a read fails; *asked_for then tells
// whether another program asked for the file.
bool ReadFirstStep(HANDLE file, std::uint64_t size, unsigned char* buffer, std::size_t* count,
                   bool* asked_for) {
  const std::size_t wanted = size < kShiftStep ? static_cast<std::size_t>(size) : kShiftStep;
  *count = 0;
  while (*count < wanted) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + *count, static_cast<DWORD>(wanted - *count), &got, nullptr)) {
      *asked_for = GetLastError() == ERROR_LOCK_VIOLATION;
      return false;
    }
    if (got == 0) break;
    *count += got;
  }
  return true;
}

// Reads the first step of the held file, now that it is held, and checks that it still begins
// with the mark: kRemoved when it does, with *count bytes of it in the buffer.
RemoveOutcome ReadMarkedStart(HANDLE file, std::uint64_t size, const BomSignature& mark,
                              unsigned char* buffer, std::size_t* count) {
  bool asked_for = false;
  if (!ReadFirstStep(file, size, buffer, count, &asked_for)) {
    // Another program asked for the file before anything was written: it is left to that one.
    return asked_for ? RemoveOutcome::kSaveFailed : RemoveOutcome::kLoadFailed;
  }
  if (*count != (size < kShiftStep ? size : kShiftStep) || DetectBom(buffer, *count) != &mark) {
    return RemoveOutcome::kSaveFailed;
  }
  return RemoveOutcome::kRemoved;
}

// Shifts the held file, puts it back when the shift fails, and closes it.
RemoveOutcome ShiftHeldFile(const char* path, const BY_HANDLE_FILE_INFORMATION& examined,
                            Shift* shift) {
  shift->started = GetTickCount64();
  bool saved = ShiftForward(shift);
  if (!saved) ShiftBack(shift);
  if (!CloseHandle(shift->file) && saved) {
    // An error reported only by the close may mean the rewrite never reached the disk whole:
    // the original goes back.
    saved = false;
    HANDLE again = OpenForRewrite(path, examined);
    if (again != INVALID_HANDLE_VALUE) {
      shift->file = again;
      ShiftBack(shift);
      CloseHandle(again);
    }
  }
  if (saved) return RemoveOutcome::kRemoved;
  // Left to another program as it was at that instant.
  if (shift->let_go) return RemoveOutcome::kSaveFailed;
  // A read that failed is told as before the shift, when the whole file was read first.
  return shift->read_failed ? RemoveOutcome::kLoadFailed : RemoveOutcome::kSaveFailed;
}

}  // namespace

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

RemoveOutcome RemoveMark(const char* path, const BY_HANDLE_FILE_INFORMATION& examined,
                         const BomSignature& mark) {
  HANDLE file = OpenForRewrite(path, examined);
  if (file == INVALID_HANDLE_VALUE) return RemoveOutcome::kSaveFailed;

  // Read-only, hidden and system files are not rewritten: the platform's own rewriting open
  // refuses them, and so do we where the open alone would not.
  constexpr DWORD kNeverRewritten =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(file, &now) || (now.dwFileAttributes & kNeverRewritten) != 0 ||
      !SameFile(now, examined)) {
    CloseHandle(file);
    return RemoveOutcome::kSaveFailed;
  }

  const std::uint64_t size = FileSize(now);
  DataRangeList ranges = ListDataRanges(file, size);
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kShiftStep));
  std::size_t count = 0;
  RemoveOutcome outcome = RemoveOutcome::kLoadFailed;
  if (ranges.items != nullptr && buffer != nullptr) {
    outcome = ReadMarkedStart(file, size, mark, buffer, &count);
  }
  if (outcome == RemoveOutcome::kRemoved) {
    unsigned char start[4];
    std::memcpy(start, buffer, mark.signature_length);
    Shift shift = {file, size, start, mark.signature_length, &ranges, buffer, count};
    outcome = ShiftHeldFile(path, examined, &shift);
  } else {
    CloseHandle(file);
  }
  std::free(buffer);
  std::free(ranges.items);
  return outcome;
}
