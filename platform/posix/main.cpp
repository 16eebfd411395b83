// The process's start on POSIX: record the start folder and the command line, take the
// locale's character set, then run the program's entry.

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>

#include "dialog_backends.h"
#include "platform_api.h"
#include "posix_layer.h"

namespace {

// A standard descriptor that the process was started without is opened on /dev/null, as careful
// system programs do: otherwise the next open takes its number, and a file being rewritten as
// descriptor 2 would receive whatever is written to standard error meanwhile.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is opened.
  OpenClosedStandardDescriptors();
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
