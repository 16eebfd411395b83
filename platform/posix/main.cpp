// The process's start on POSIX: record the start folder and the command line, take the
// locale's character set, then run the program's entry.

#include <langinfo.h>
#include <clocale>
#include <csignal>

#include "dialog_backends.h"
#include "platform_api.h"
#include "posix_layer.h"

int main(int argc, char** argv) {
  // Before anything can move the current directory: a relative start path is taken against it.
  RecordProcessStart();
  // A write past the file-size limit, or to a standard error that nobody reads any more, fails
  // like any other write: the rewrite puts the original back, a message is dropped, and the
  // run goes on, instead of the process ending in the middle of a rewrite.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");
  SelectLeadBytes(nl_langinfo(CODESET));
  RecordCommandLine(argc, argv);
  SetDialogBackend(&DeferredDialogBackend());
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 1);
}
