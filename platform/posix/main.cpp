// The process's start on POSIX: record the command line, take the locale's character set,
// then run the program's entry.

#include <clocale>
#include <langinfo.h>

#include "dialog_backends.h"
#include "platform_api.h"
#include "posix_layer.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  SelectLeadBytes(nl_langinfo(CODESET));
  RecordCommandLine(argc, argv);
  SetDialogBackend(&DeferredDialogBackend());
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 1);
}
