// The teletext adapter playing capture files from the input: channel 0's
// and channel 1's files (of any length: none, part of a frame, frames with a
// part frame after them), then register accesses and frame starts, as the
// adapter's software (or a hostile program) makes them.
//
// Input: channel 0's file, then channel 1's, each a 16-bit little-endian
// length and that many bytes (at most what is left); then each operation
// is one byte, by its top two bits:
//   0  ((low six bits) + 1) frame starts
//   1  a read of register (low two bits)
//   2  the next byte written to register (low two bits): 0 control (the
//      channel and the interrupt enable), 1 row select, 2 row data, 3 clear
//   3  the channel opened again (a machine reset or BREAK)
#include "core/clock.h"
#include "core/devices.h"
#include "peripherals/teletextadapter.h"
#include "peripherals/teletextadapter_state.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  FuzzInput in{data, data + size};
  in.file("roms/discims/txt0.dat");
  in.file("roms/discims/txt1.dat");
  TeletextAdapterPowerOn();
  TeleTextAdapterEnabled = 1;
  TeletextAdapterOpenChannel();
  while (in.more()) {
    const int op = in.next(0);
    switch (op >> 6) {
      case 0:
        for (int i = 0; i <= (op & 0x3F); ++i) TeletextAdapterFieldTick(1);
        break;
      case 1: TeletextAdapterReadRegister(op & 3); break;
      case 2: TeletextAdapterWriteRegister(op & 3, in.next(0)); break;
      default: TeletextAdapterOpenChannel(); break;
    }
  }
  // The adapter is switched off again: its capture file closes.
  TeleTextAdapterEnabled = 0;
  TeletextAdapterOpenChannel();
  IrqLines = 0;
  return 0;
}
