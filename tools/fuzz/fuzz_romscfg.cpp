// The ROM-set configuration: any input as config/roms.cfg. For each model
// the completeness check decides, and a set it calls complete must then
// load without the fatal error that ends the program.
#include <string>

#include "core/tarnmem.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWriteInput("config/roms.cfg", data, size);
  const unsigned char model = MachineType;
  for (int m = 0; m < 4; ++m) {
    std::string why;
    if (!RomSetIsComplete(m, why)) continue;
    MachineType = static_cast<unsigned char>(m);
    LoadRomSet();
  }
  MachineType = model;
  return 0;
}
