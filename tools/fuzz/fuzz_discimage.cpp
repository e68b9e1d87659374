// DFS disc images: any input inserted as an SSD and as a DSD into the
// 8271's store, and its first two sectors put to the catalogue check.
#include "peripherals/disc8271store.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  Disc8271LoadSsd(FuzzWriteInput("discs/input.ssd", data, size), 0, 0, 80);
  Disc8271LoadDsd(FuzzWriteInput("discs/input.dsd", data, size), 1, 80);
  if (size >= 512) {
    int files = 0;
    DfsLooksLikeCatalogue(data, data + 256, &files);
  }
  Disc8271EjectDrive(0);
  Disc8271EjectDrive(1);
  return 0;
}
