// A library that stands in for libgtk-3.so.0 on a library path of the tests' own: it has none
// of GTK's functions, and one of its builds needs a library that cannot be found.

extern "C" __attribute__((visibility("default"))) int VelmoraFakeGtk() { return 0; }
