#pragma once
// The rewrite of a marked file in place: the text after the mark moved towards the start in
// steps of a fixed buffer, whatever the file's size, and moved back when that fails. It is
// given what the examination (examination.h) found, and calls nothing of it.

#include <cstdint>

#include "marks/bom.h"
#include "platform/platform.h"

enum class RemoveOutcome {
  kRemoved,
  kLoadFailed,  // a read of the file failed, or the rewrite's buffer could not be had
  kSaveFailed,  // it could not be rewritten, or it is no longer the file examined
};

/// Removes the mark from the file at path, provided that it is still the regular file examined
/// (examined: its information as the examination asked it), unchanged, and still begins with
/// that mark, and that no other program has it open; otherwise leaves it alone. Nothing but
/// that file is opened, and nobody else can open it meanwhile. The text moves in steps of a
/// fixed buffer, whatever the file's size; a rewrite that fails moves it back, and the file then
/// holds exactly its original bytes.
RemoveOutcome RemoveMark(const char* path, const BY_HANDLE_FILE_INFORMATION& examined,
                         const BomSignature& mark);

/// What a rewrite does once another program has asked for the held file: the shorter way, going
/// on when less is left to write than is written and undoing otherwise, provided that way can
/// end well inside the time the hold is still sure to last (at the rate of the writes so far);
/// otherwise it stops at once and leaves the file to that program as it is.
enum class WayAfterRequest { kGoOn, kUndo, kLetGo };
WayAfterRequest ChooseWayAfterRequest(std::uint64_t written, std::uint64_t left,
                                      ULONGLONG elapsed_ms, DWORD hold_left_ms);
