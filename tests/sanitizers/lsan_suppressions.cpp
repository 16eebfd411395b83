// Built into every executable of the sanitizer build, so that the suppressions reach programs
// started with an environment of their own as well.

extern "C" const char* __lsan_default_suppressions() {
  // Fontconfig keeps its cache of fonts until the process ends, by design; it is loaded with
  // GTK. Leaks in the program's own code are never suppressed.
  return "leak:libfontconfig.so\n";
}

// The list of suppressions used would go to standard error, which the tests expect empty.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
