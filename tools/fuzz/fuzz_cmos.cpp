// The Master's CMOS RAM file: any input as roms/tarnstate/cmos.ram.
#include "core/tarnmem.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RomDirectory = FuzzWorkingDir() + "/roms/";
  FuzzWriteInput("roms/tarnstate/cmos.ram", data, size);
  LoadCmosRam();
  return 0;
}
