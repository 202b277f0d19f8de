// The sanitizer runtime's defaults, linked into every program of the
// sanitizer tree (tests, the programs they start, fuzz targets): an
// ASAN_OPTIONS of the environment adds to them, and wins where it names the
// same flag.
//
// intercept_tls_get_addr=0: clang 14's runtime takes a thread's dynamic TLS
// block that begins 16 bytes into a page for one that carries the header an
// old C library put before such blocks, and reads the two words before it
// as the block's start and size. Our C library puts no header there: those
// words are the heap's own bookkeeping, and the leak check at exit, scanning
// that "range", crashes ("Tracer caught signal 11") after the program did
// everything right. A GL driver makes many such blocks. The blocks are still
// scanned without the interception: they are heap blocks that the thread's
// own vector of them points to.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
