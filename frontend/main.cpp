// The program's entry point.
#include "core/6502core.h"
#include "core/log.h"
#include "core/tarnmem.h"

int main() {
  LogOpen();
  MemUseFlatRam();
  CpuReset();
  CpuExecuteSlice();
  LogClose();
  return 0;
}
