// The machine-state reader on a running machine: any input is read as a
// state file, with the machine reset a configuration chunk asks for, and the
// machine then runs on for a thousand microseconds from what was loaded.
#include "core/uefstate.h"
#include "frontend/headless.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  UefReadStateFile(FuzzWriteInput("input.uef", data, size));
  HeadlessRunSeconds(0.001);
  return 0;
}
