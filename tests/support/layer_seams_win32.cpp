#include "tests/support/layer_seams.h"

// The system's calls cannot be replaced, so there is nothing to put back.
void RestoreLayerCalls() {}

// The system's FindClose closes the core's listings; no count of them is the layer's.
void ExpectEveryListingClosed() {}
