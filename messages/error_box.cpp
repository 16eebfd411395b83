#include "messages/error_box.h"

#include <cstring>

#include "platform/platform.h"

namespace {

struct MessageText {
  ErrorMessage message;
  const char* text;  // "%s" stands for the path
};

constexpr MessageText kMessageTexts[] = {
    {ErrorMessage::kAttributes, "Can't get information of the file.\nFile Path:%s\n"},
    {ErrorMessage::kLoad, "Can't open and load the file.\nFile Path:%s\n"},
    {ErrorMessage::kSave, "Can't open and save the file.\nFile Path:%s\n"},
};

constexpr char kErrorCaption[] = "Error - Velmora";

// Room for the longest text with a path of the platform's limit, and more.
constexpr DWORD kMessageBufferSize = 2 * kPathBufferSize;

}  // namespace

void ShowErrorMessage(ErrorMessage message, const char* path) {
  const char* text = kMessageTexts[0].text;
  for (const MessageText& entry : kMessageTexts) {
    if (entry.message == message) text = entry.text;
  }

  // A path given by the caller, rather than resolved, can be longer than any resolved one: it
  // is cut so that the message always fits, and a two-byte character is never split.
  char shown[kPathBufferSize];
  std::size_t length = 0;
  while (path[length] != '\0' && length < kPathLimit) {
    const bool lead = IsDBCSLeadByte(static_cast<BYTE>(path[length])) != FALSE;
    if (lead && (path[length + 1] == '\0' || length + 1 >= kPathLimit)) break;
    length += lead ? 2 : 1;
  }
  std::memcpy(shown, path, length);
  shown[length] = '\0';

  char buffer[kMessageBufferSize];
  wsprintfA(buffer, text, shown);
  MessageBoxA(nullptr, buffer, kErrorCaption, MB_ICONERROR);
}
