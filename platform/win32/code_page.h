#pragma once
// Text in the ANSI code page, exactly or not at all.

#include "platform_api.h"

/// Converts units UTF-16 units of wide (-1: up to and with its terminator) to the code page
/// without any closest match: answers the bytes written, or 0 when a character has no exact
/// form there (as converting back shows) or the result does not fit in size bytes.
int ConvertExactly(const wchar_t* wide, int units, char* narrow, int size);
