#pragma once
// What the core's tests of both builds reach in the layer under the core. The POSIX layer has
// seams of its own (platform/posix/test_seams.h: the file calls a test may replace, the
// listings it holds open, and more that only its own tests use): layer_seams.cpp. On Windows
// every call is the system's: no call can be replaced, and the core closes its listings with
// the system's FindClose, so the listings open are not the layer's to count:
// layer_seams_win32.cpp.

/// Puts back the system's own file calls where a test replaced them.
void RestoreLayerCalls();

/// Fails the test when a listing the core opened is open still, where the layer counts them.
void ExpectEveryListingClosed();
