// Stands in for the GTK module in a folder the program must never take code from: loading it
// is announced on standard error, which the tests read.

#include <unistd.h>

namespace {

__attribute__((constructor)) void Announce() {
  static const char kText[] = "planted module loaded\n";
  (void)!write(2, kText, sizeof kText - 1);
}

}  // namespace
