// The 1770 driven through its registers against a disc image from the input,
// as a filing system (or a hostile program) would drive it: every command
// byte (restore, seek and the steps, sector reads and writes, read address,
// write track with its format stream, force interrupt), the track, sector
// and data registers, the drive-control latch, and time passing with or
// without an NMI handler answering.
//
// Input: byte 0 says how the image goes in (bits 0-2: the image type, taken
// modulo 5; bit 3: drive 0 writable; bit 4: drive 1 holds the image too, as
// the next type; bit 5: drive 1 writable), bytes 1-2 the image's length
// (little-endian, at most what follows); the image's bytes come next,
// written afresh for every input. Then each operation is one byte, by its
// top three bits:
//   0  the next byte written to register (low two bits): 0 the command
//   1  a read of register (low two bits)
//   2  the next byte written to the drive-control latch
//   3  a read of the drive-control latch
//   4  ((low five bits) + 1) x 8192 cycles pass with nobody answering
//   5  the filing system's NMI handler answers until the command ends, for
//      at most ((low five bits) + 1) x 262144 cycles; written bytes come
//      from the input
//   6  a command byte from the next input byte, then the handler answers
//      it as in 5, for at most 4,000,000 cycles
//   7  ((low five bits) + 1) x 64 cycles pass inside the host's NMI handler
//      (NmiActive set), with nobody answering
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/devices.h"
#include "core/scheduler.h"
#include "core/tarnmem.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc1770_state.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

// The last command byte written: whether the handler supplies bytes (write
// sector, write track) or takes them.
int LastCommand = -1;
void WriteRegister(int reg, int value) {
  if (reg == 0) LastCommand = value;
  Disc1770WriteRegister(reg, value);
}
bool CommandWrites() { return (LastCommand >= 0xA0 && LastCommand < 0xC0) || LastCommand >= 0xF0; }

// Machine time left for this input: every input stops passing time after
// 8,000,000 cycles, however many waits it asks for.
int CyclesLeft = 0;

// Moves the clock on by up to `cycles`, to each time the controller asked
// for in one step; stops early once the NMI line rises.
void Pass(int cycles, bool stopAtNmi) {
  cycles = std::min(cycles, CyclesLeft);
  while (cycles > 0) {
    const int wait = Disc1770Trigger == NeverTrigger ? cycles : Disc1770Trigger - ClockCycles;
    // Inside the NMI handler the controller looks again after every host
    // instruction: an instruction's time at least.
    const int step = std::min(std::max(wait, NmiActive ? 8 : 1), cycles);
    const int before = NmiLines & NmiFdc;
    AdvanceMachineClock(step);
    CpuCyclesSynced = 0;  // as each host instruction starts it afresh
    cycles -= step;
    CyclesLeft -= step;
    if (stopAtNmi && (NmiLines & NmiFdc) && !before) return;
    if (Disc1770Trigger == NeverTrigger) return;
  }
}

// What the filing system's NMI handler does at each request: read the
// status; on a data request move a byte through the data register; stop
// when the busy bit drops or the time is used up.
void Answer(FuzzInput& in, int cycles) {
  const int start = ClockCycles;
  for (int turns = 0; CyclesLeft > 0 && turns < 200000; ++turns) {
    const int status = Disc1770ReadRegister(0);
    if ((status & 0x03) == 0x03) {
      if (CommandWrites()) Disc1770WriteRegister(3, in.next(0xE5));
      else Disc1770ReadRegister(3);
    } else if (!(status & 0x01)) {
      return;
    }
    const int used = ClockCycles - start;
    if (used < 0 || used >= cycles || Disc1770Trigger == NeverTrigger) return;
    Pass(cycles - used, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  if (size < 3) return 0;
  // A 1770 board on the Model B: the clock serves the controller.
  Has8271Controller = 0;
  Disc1770PowerOn();
  NmiLines = 0;
  NmiActive = 0;
  FuzzInput in{data, data + size};
  const int how = in.next(0);
  const int type = (how & 7) % 5;
  const std::string path = in.file("discs/fuzz.img");
  Disc1770OpenImage(path, 0, type, 0);
  Disc1770DriveWritable[0] = (how & 0x08) ? 1 : 0;
  if (how & 0x10) {
    Disc1770OpenImage(path, 1, (type + 1) % 5, 0);
    Disc1770DriveWritable[1] = (how & 0x20) ? 1 : 0;
  }

  LastCommand = -1;
  CyclesLeft = 8000000;
  // Only the controller's time matters here: the video stands still, so the
  // clock moves from one of the controller's times to the next.
  VideoLineTrigger = NeverTrigger;
  while (in.more()) {
    const int op = in.next(0);
    const int low = op & 0x1F;
    switch (op >> 5) {
      case 0: WriteRegister(op & 3, in.next(0)); break;
      case 1: Disc1770ReadRegister(op & 3); break;
      case 2: Disc1770WriteDriveControl(in.next(0)); break;
      case 3: Disc1770ReadDriveControl(); break;
      case 4: Pass((low + 1) * 8192, false); break;
      case 5: Answer(in, (low + 1) * 262144); break;
      case 6:
        WriteRegister(0, in.next(0));
        Answer(in, 4000000);
        break;
      default:
        // A slow NMI handler: the controller holds its steps meanwhile.
        NmiActive = 1;
        Pass((low + 1) * 64, false);
        NmiActive = 0;
        break;
    }
  }
  // The drives are let go: a pending sector goes to the file now.
  Disc1770ResetController();
  Disc1770UnloadDrive(0);
  Disc1770UnloadDrive(1);
  Disc1770DriveWritable[0] = Disc1770DriveWritable[1] = 0;
  NmiLines = 0;
  NmiActive = 0;
  Has8271Controller = 1;
  return 0;
}
