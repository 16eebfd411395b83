#pragma once
// The error boxes that tell the user of a failure: a fixed text that ends with the path.

enum class ErrorMessage {
  kAttributes,  // the path's attributes cannot be read
  kLoad,        // the file cannot be read
  kSave,        // the file cannot be rewritten
};

/// Shows the message with the path in a modal box titled "Error - Velmora", with the error
/// icon and one OK button, and returns when the user has dismissed it.
void ShowErrorMessage(ErrorMessage message, const char* path);
