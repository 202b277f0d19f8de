// A library loaded at run time whose thread-local block the C library makes
// on the heap at the first use in each thread, as a GL driver's are.
extern "C" __attribute__((visibility("default"))) char* DynamicTlsBlock() {
  static thread_local char block[24];
  return block;
}
