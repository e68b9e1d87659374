// Key maps: any input parsed as a .kbd file, as the menu loads one.
#include "frontend/keys.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWorkingDir();
  KeymapLoadFile(FuzzWriteInput("input.kbd", data, size));
  return 0;
}
