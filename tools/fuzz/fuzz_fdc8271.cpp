// The 8271 driven through its registers against a disc image from the input,
// as a filing system (or a hostile program) would drive it: commands and
// their parameters, the data of reads and writes, the special registers,
// resets, and time passing with or without an NMI handler answering.
//
// Input: byte 0 says how the image goes in (bit 0: double-sided, bit 1: the
// drives writable), bytes 1-2 the image's length (little-endian, at most
// what follows); the image's bytes come next, written afresh for every
// input and inserted into drive 0 (and, single-sided, into drive 1 too).
// Then each operation is one byte, by its top three bits:
//   0  a command of the table below ((low bits) % its size), the next byte's
//      bits 0 and 1 the drive selects, then its parameters from the input
//   1  the next byte written to the command register
//   2  the next byte written to the parameter register
//   3  the next byte written to the data register
//   4  a read of register (low three bits)
//   5  the next byte written to the reset register
//   6  bit 4 clear: ((low four bits) + 1) x 2048 cycles pass with nobody
//      answering; bit 4 set: a whole transfer, a command as in 0 (the low
//      four bits and the next byte's top bits pick it), the next byte's bits
//      0 and 1 the drive selects, its parameters, then the handler answers
//      it as in 7 until it ends, for at most 4,000,000 cycles
//   7  the DFS's NMI handler answers until the command ends, for at most
//      ((low five bits) + 1) x 65536 cycles; written bytes come from the input
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/devices.h"
#include "core/scheduler.h"
#include "peripherals/disc8271.h"
#include "peripherals/disc8271store.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

struct Command {
  int code;
  int parameters;
};
// Every command the controller decodes, with its parameter count.
const Command Commands[] = {
    {0x13, 3}, {0x17, 3}, {0x0B, 3}, {0x0F, 3}, {0x1B, 3}, {0x1F, 3}, {0x23, 5}, {0x29, 1},
    {0x2C, 0}, {0x35, 4}, {0x3A, 2}, {0x3D, 1}, {0x00, 3}, {0x04, 3}, {0x0A, 2}, {0x0E, 2},
    {0x12, 2}, {0x16, 2}, {0x1E, 2},
};
constexpr int CommandCount = sizeof Commands / sizeof Commands[0];

// The last command byte written: whether the handler supplies bytes (the
// writes and Format) or takes them.
int LastCommand = -1;
void WriteCommand(int value) {
  LastCommand = value & 0x3F;
  Disc8271WriteRegister(0, value);
}
bool CommandWrites() {
  switch (LastCommand) {
    case 0x0A: case 0x0B: case 0x0E: case 0x0F: case 0x23: return true;
    default: return false;
  }
}

// Machine time left for this input: every input stops passing time after
// 8,000,000 cycles, however many waits it asks for.
int CyclesLeft = 0;

// Moves the clock on by up to `cycles`, to each of the controller's own
// times in one step; stops early once the NMI line rises.
void Pass(int cycles, bool stopAtNmi) {
  cycles = std::min(cycles, CyclesLeft);
  while (cycles > 0) {
    const int wait = Disc8271Trigger == NeverTrigger ? cycles : Disc8271Trigger - ClockCycles;
    const int step = std::clamp(wait, 1, cycles);
    const int before = NmiLines & NmiFdc;
    AdvanceMachineClock(step);
    CpuCyclesSynced = 0;  // as each host instruction starts it afresh
    cycles -= step;
    CyclesLeft -= step;
    if (stopAtNmi && (NmiLines & NmiFdc) && !before) return;
    if (Disc8271Trigger == NeverTrigger && !stopAtNmi) return;
  }
}

// What the DFS's NMI handler does at each request: read the status, move a
// byte through the data register on a data request, read the result at the
// end. Stops when the command has ended or the time is used up.
void Answer(FuzzInput& in, int cycles) {
  const int start = ClockCycles;
  for (int turns = 0; CyclesLeft > 0 && turns < 100000; ++turns) {
    const int status = Disc8271ReadRegister(0);
    if (status & 0x04) {
      if (CommandWrites()) Disc8271WriteRegister(4, in.next(0xE5));
      else Disc8271ReadRegister(4);
    } else if (status & 0x10) {
      Disc8271ReadRegister(1);
      return;
    }
    const int used = ClockCycles - start;
    if (used < 0 || used >= cycles) return;
    if (Disc8271Trigger == NeverTrigger && !(NmiLines & NmiFdc)) return;  // nothing more will come
    Pass(cycles - used, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStartMachine();
  if (size < 3) return 0;
  FuzzInput in{data, data + size};
  const int how = in.next(0);
  const bool doubleSided = how & 1;
  const bool writable = how & 2;
  const std::string path = in.file(doubleSided ? "discs/fuzz.dsd" : "discs/fuzz.ssd");

  Disc8271ResetController();
  NmiLines = 0;
  if (doubleSided) {
    Disc8271LoadDsd(path, 0, 80);
  } else {
    Disc8271LoadSsd(path, 0, 0, 80);
    Disc8271LoadSsd(path, 1, 0, 80);
  }
  Disc8271SetWritable(0, writable ? 1 : 0);
  Disc8271SetWritable(1, writable ? 1 : 0);

  LastCommand = -1;
  CyclesLeft = 8000000;
  // Only the controller's time matters here: the video stands still, so the
  // clock moves from one of the controller's times to the next.
  VideoLineTrigger = NeverTrigger;
  while (in.more()) {
    const int op = in.next(0);
    const int low = op & 0x1F;
    switch (op >> 5) {
      case 0: {
        const Command& c = Commands[low % CommandCount];
        const int drives = in.next(1) & 3;
        WriteCommand(c.code | drives << 6);
        for (int p = 0; p < c.parameters; ++p) Disc8271WriteRegister(1, in.next(0));
        break;
      }
      case 1: WriteCommand(in.next(0)); break;
      case 2: Disc8271WriteRegister(1, in.next(0)); break;
      case 3: Disc8271WriteRegister(4, in.next(0)); break;
      case 4: Disc8271ReadRegister(op & 7); break;
      case 5: Disc8271WriteRegister(2, in.next(0)); break;
      case 6:
        if (low & 0x10) {
          const int pick = in.next(0);
          const Command& c = Commands[((low & 0x0F) | (pick & 0xF0)) % CommandCount];
          WriteCommand(c.code | (pick & 3) << 6);
          for (int p = 0; p < c.parameters; ++p) Disc8271WriteRegister(1, in.next(0));
          Answer(in, 4000000);
        } else {
          Pass((low + 1) * 2048, false);
        }
        break;
      default: Answer(in, (low + 1) * 65536); break;
    }
  }
  // The drives are let go: a changed track goes back to the file now.
  Disc8271ResetController();
  Disc8271EjectDrive(0);
  Disc8271EjectDrive(1);
  NmiLines = 0;
  return 0;
}
