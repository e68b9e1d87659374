// The 1770's disc images: any input checked and opened in drive 0 as each
// kind the controller takes (SSD, DSD, ADFS, the two DOS formats).
#include "core/devices.h"
#include "peripherals/disc1770.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  const char* const names[] = {"discs/input.ssd", "discs/input.dsd", "discs/input.adf", "discs/input.img",
                               "discs/input.dos"};
  for (int type = Disc1770Ssd; type <= Disc1770Dos720; ++type) {
    const std::string path = FuzzWriteInput(names[type], data, size);
    Disc1770ImageProblem(path, type);
    Disc1770OpenImage(path, 0, type, 0);
  }
  return 0;
}
