// The SCSI geometry file from the input: any bytes as unit 0's 22-byte
// record (none, short, whole, long), read at open, by Mode Sense and after
// Format Unit, and written by Mode Select, with Verify measuring block
// addresses against the sector count the record gives.
//
// Input: the geometry file, a 16-bit little-endian length and that many
// bytes (at most what is left), then one command a byte (its value modulo
// 6), each with its operands from the input, sent as the host sends it
// (select, command bytes, data in or out, status, message):
//   0 Mode Sense of (next byte) bytes      1 Verify of the next 3 bytes' block
//   2 Format Unit                          3 Mode Select of (next byte) bytes
//   4 Test Unit Ready                      5 the units opened again
// The image behind unit 0 is a small file, written afresh for every input.
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "peripherals/discbus.h"
#include "peripherals/scsi.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr int MaxBusSteps = 70000;  // more than any transfer of these commands

// One command as the host sends it: select, the command bytes, the data
// phase (bytes out from the input), then the status and message bytes.
void Send(FuzzInput& in, const std::vector<int>& command) {
  ScsiWriteRegister(0, 0);  // data with the select line: selection
  ScsiWriteRegister(2, 0);  // select released: the command phase
  for (int byte : command) ScsiWriteRegister(2, byte);
  for (int step = 0; step < MaxBusSteps; ++step) {
    const int status = ScsiReadRegister(1);
    if (!(status & 0x02)) return;  // the bus is free
    if (status & 0x80) {
      ScsiReadRegister(0);  // status or message
    } else if (status & 0x40) {
      ScsiReadRegister(0);  // data in
    } else {
      ScsiWriteRegister(2, in.next(0));  // data out
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  FuzzInput in{data, data + size};
  HardDiscDirectory(true);  // harddiscs/ beneath the working directory
  in.file("harddiscs/scsi0.dsc");
  const std::string image(16 * 256, '\x6B');
  FuzzWriteInput("harddiscs/scsi0.dat", reinterpret_cast<const uint8_t*>(image.data()), image.size());
  HardDriveEnabled = 1;
  ScsiOpenImages();
  while (in.more()) {
    switch (in.next(0) % 6) {
      case 0: Send(in, {0x1A, 0, 0, 0, in.next(0), 0}); break;
      case 1: {
        const int a = in.next(0), b = in.next(0), c = in.next(0);
        Send(in, {0x2F, a, b, c, 0, 0, 0, 0, 0, 0});
        break;
      }
      case 2: Send(in, {0x04, 0, 0, 0, 0, 0}); break;
      case 3: Send(in, {0x15, 0, 0, 0, in.next(0), 0}); break;
      case 4: Send(in, {0x00, 0, 0, 0, 0, 0}); break;
      default: ScsiOpenImages(); break;
    }
  }
  ScsiCloseImages();
  HardDriveEnabled = 0;
  IrqLines = 0;
  return 0;
}
