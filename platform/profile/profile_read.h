#pragma once
// The reader's part of GetPrivateProfileStringA that needs no system: finding a key's value in
// a file and putting it, or the default, into the caller's buffer. The layer opens the file.

#include <cstddef>

#include "profile/profile_io.h"

/// Finds the first key of that name in a section of that name among the file's first size
/// bytes, and copies its value into the buffer of buffer_size bytes (> 0): trimmed, without one
/// pair of enclosing quotes, cut to buffer_size - 1 bytes and terminated; its length goes to
/// *length. False, with the buffer untouched, when there is none or the file cannot be read.
bool FindProfileValue(ProfileSource* source, FileOffset size, const char* section, const char* key,
                      char* buffer, std::size_t buffer_size, std::size_t* length);

/// The answer of a read: the value of the key as FindProfileValue finds it in the source (null:
/// no file) or, where there is none, the default as PutProfileText copies it. Answers the length
/// put into the buffer.
std::size_t AnswerProfileRead(ProfileSource* source, FileOffset size, const char* section,
                              const char* key, const char* default_value, char* buffer,
                              std::size_t buffer_size);

/// Copies the text (null: the empty text) into the buffer of buffer_size bytes (> 0), cut to
/// buffer_size - 1 bytes and terminated. Answers the bytes copied, the terminator not counted.
std::size_t PutProfileText(const char* text, char* buffer, std::size_t buffer_size);
