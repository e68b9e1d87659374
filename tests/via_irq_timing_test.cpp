// The IRQ of a VIA's timer 1, in free-run mode, is taken on a fixed cycle for
// each latch value: the table holds the clock after each of the first three
// entries and what the handler read from the same VIA's timer 2 (a free
// counter since the program began), for both VIAs, the NMOS and the 65C02
// models and main loops of plain instructions, 1 MHz reads, page-crossing
// indexed reads and read-modify-writes. The processor is run one instruction
// at a time (each with its whole bus step) and in slices (the execution
// loop's fast path), and both must meet the table.
#include <vector>

#include "tests/cpu_fixture.h"
#include "tests/via_test_support.h"

namespace {

// Checks that a VIA's timer 1 interrupt, in free-run mode, reaches the handler on the same cycles
// whether the processor runs one instruction at a time or in slices. Body picks the main loop that
// runs while the timer counts. LoadProgram writes a start-up program at &0200 and a handler at
// &0800 into MainRam, and the fixture's Start resets the machine for a case and loads them. The
// test steps each case until three handler entries have been seen, noting ClockCycles at each one
// and the timer 2 stamps the handler stored. It then starts the case again, runs it in slices, and
// requires the same stamps from both runs and the values in kCases.
enum Body { Plain, SlowRead, Indexed, Rmw };

// One row of kCases: the machine, the VIA and the loop to run, the latch, and the three clocks and
// stamps that are expected.
struct TimerIrqCase {
  MachineModel model;
  int base;  // the VIA: &FE40 the system VIA, &FE60 the user VIA
  Body body;
  // Written low byte then high byte, so 0x3000 stores 0x00 in T1L-L and then 0x30 in T1C-H; only
  // the low 16 bits can reach the VIA.
  int latch;
  int entries[3];  // ClockCycles after each IRQ entry
  // Timer 2 counts down from 0xFFFF, so a smaller stamp means a later read.
  int stamps[3];   // timer 2 as the handler read it (high byte << 8 | low)
};

// The program at the reset address: timer 2 free from 0xFFFF, timer 1 in
// free-run mode from `latch`, its interrupt enabled, CLI, then the loop. The
// handler at kIrqHandler keeps timer 2 as it reads it, counts the entry in
// &80 and clears the timer 1 flag.
void LoadProgram(int base, int latch, Body body) {
  // ORing in a register number gives the low address byte, with 0xFE as the high byte: for the
  // system VIA, 0x40 | 0x08 = 0x48 addresses &FE48.
  const int lo = base & 0xFF;
  // Held as ints so that expressions such as `latch >> 8` can sit in the list; each value is
  // narrowed to a byte only when it is copied into MainRam.
  std::vector<int> p = {
      0xA9, 0xFF, 0x8D, lo | 0x08, 0xFE,         // LDA #&FF : STA T2C-L
      0x8D, lo | 0x09, 0xFE,                     // STA T2C-H: timer 2 runs
      0xA9, 0x40, 0x8D, lo | 0x0B, 0xFE,         // ACR: timer 1 free-run
      0xA9, latch & 0xFF, 0x8D, lo | 0x04, 0xFE,  // T1L-L
      0xA9, latch >> 8, 0x8D, lo | 0x05, 0xFE,    // T1C-H: timer 1 runs
      0xA9, 0xC0, 0x8D, lo | 0x0E, 0xFE,         // IER: timer 1
      0xA2, 0x00,                                // LDX #0
      0x58,                                      // CLI
  };
  // The set-up above is 31 bytes long (5+3+5+5+5+5+2+1), so the loop starts at 0x021F, just after
  // the CLI.
  const int loop = 0x0200 + static_cast<int>(p.size());
  // X goes into the loop as 0. It comes back from every interrupt as the handler's entry count,
  // because the handler's LDX &80 changes it and RTI restores only the flags and PC. Indexed then
  // crosses into page &03 once X reaches 8 (0x02F8 + 8 = 0x0300).
  switch (body) {
    case Plain: p.insert(p.end(), {0xEA, 0xE8}); break;               // NOP : INX
    case SlowRead: p.insert(p.end(), {0xAD, lo | 0x0F, 0xFE}); break;  // LDA ORA (no handshake)
    case Indexed: p.insert(p.end(), {0xBD, 0xF8, 0x02, 0xE8}); break;  // LDA &02F8,X : INX
    case Rmw: p.insert(p.end(), {0xEE, 0x00, 0x30, 0x1E, 0xF0, 0x30}); break;  // INC &3000 : ASL &30F0,X
  }
  // JMP absolute takes its target low byte first: 0x021F is written as 0x4C, 0x1F, 0x02.
  p.insert(p.end(), {0x4C, loop & 0xFF, loop >> 8});
  int address = 0x0200;
  for (int b : p) MainRam[address++] = static_cast<unsigned char>(b);
  // LDA and LDY absolute each read on their fourth cycle, so the two timer 2 bytes are read four
  // cycles apart. Both are stored at index X, the entry count, which makes entry i land at &1000+i
  // and &1100+i.
  const std::vector<int> handler = {
      0xAD, lo | 0x08, 0xFE,  // LDA T2C-L
      0xAC, lo | 0x09, 0xFE,  // LDY T2C-H
      0xA6, 0x80,             // LDX &80
      0x9D, 0x00, 0x10,       // STA &1000,X
      0x98, 0x9D, 0x00, 0x11, // TYA : STA &1100,X
      0xE6, 0x80,             // INC &80
      0xAD, lo | 0x04, 0xFE,  // LDA T1C-L: clears the flag
      0x40,                   // RTI
  };
  // The same address variable is reused for the handler's block at 0x0800.
  address = 0x0800;
  for (int b : handler) MainRam[address++] = static_cast<unsigned char>(b);
}

// Fixture that sets up one case on the processor test machine and puts the VIAs back after each
// test.
class ViaTimerIrq : public CpuTest {
 protected:
  // Called twice for each case, so that the stepped run and the sliced run both begin from an
  // identical reset state.
  void Start(const TimerIrqCase& c) {
    // Resets both VIAs, the interrupt lines and the clock to 1000, and routes the strobes to the
    // recorders.
    ResetViaTestMachine(c.model);
    ResetMachine(c.model);
    MemLeaveFlatRam();
    LoadProgram(c.base, c.latch, c.body);
    // Interrupts stay masked until the program's CLI, so the timer 1 IRQ cannot be taken part way
    // through the VIA set-up.
    PSR = FlagI;
  }
  // The VIAs are restored before the base teardown, so later tests find them with no interrupt
  // enabled.
  void TearDown() override {
    RestoreViaTestMachine();
    CpuTest::TearDown();
  }
  // Rebuilds the handler's i-th reading from its two bytes: for example, 0xFF at &1100 and 0xE7 at
  // &1000 give 0xFFE7.
  static int Stamp(int i) { return MainRam[0x1100 + i] << 8 | MainRam[0x1000 + i]; }
};

// Generous: the longest case needs about 80000 cycles.
constexpr int kCycleLimit = 400000;

// Measured on the processor loop that ran every instruction's whole bus step.
const TimerIrqCase kCases[] = {
    {ModelB, 0xFE40, Plain, 0x0, {59, 109, 159}, {0xFFE7, 0xFFCE, 0xFFB5}},
    {ModelB, 0xFE40, Plain, 0x7, {64, 119, 172}, {0xFFE4, 0xFFC9, 0xFFAE}},
    {ModelB, 0xFE40, Plain, 0x9, {68, 136, 201}, {0xFFE2, 0xFFC0, 0xFFA0}},
    {ModelB, 0xFE40, Plain, 0x14, {92, 178, 266}, {0xFFD6, 0xFFAB, 0xFF7F}},
    {ModelB, 0xFE40, Plain, 0x15, {92, 143, 230}, {0xFFD6, 0xFFBD, 0xFF91}},
    {ModelB, 0xFE40, Plain, 0x16, {94, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {ModelB, 0xFE40, Plain, 0x64, {250, 455, 659}, {0xFF87, 0xFF21, 0xFEBB}},
    {ModelB, 0xFE40, Plain, 0x3000, {24627, 49207, 73787}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {ModelB, 0xFE40, SlowRead, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {ModelB, 0xFE40, SlowRead, 0x7, {66, 117, 176}, {0xFFE3, 0xFFCA, 0xFFAC}},
    {ModelB, 0xFE40, SlowRead, 0x9, {71, 137, 203}, {0xFFE1, 0xFFC0, 0xFF9F}},
    {ModelB, 0xFE40, SlowRead, 0x14, {90, 179, 269}, {0xFFD7, 0xFFAB, 0xFF7E}},
    {ModelB, 0xFE40, SlowRead, 0x15, {95, 185, 235}, {0xFFD5, 0xFFA8, 0xFF8F}},
    {ModelB, 0xFE40, SlowRead, 0x16, {95, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {ModelB, 0xFE40, SlowRead, 0x64, {250, 454, 658}, {0xFF87, 0xFF21, 0xFEBB}},
    {ModelB, 0xFE40, SlowRead, 0x3000, {24626, 49206, 73786}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {ModelB, 0xFE40, Indexed, 0x0, {61, 111, 161}, {0xFFE6, 0xFFCD, 0xFFB4}},
    {ModelB, 0xFE40, Indexed, 0x7, {66, 117, 173}, {0xFFE3, 0xFFCA, 0xFFAE}},
    {ModelB, 0xFE40, Indexed, 0x9, {70, 135, 200}, {0xFFE1, 0xFFC1, 0xFFA0}},
    {ModelB, 0xFE40, Indexed, 0x14, {90, 180, 267}, {0xFFD7, 0xFFAA, 0xFF7F}},
    {ModelB, 0xFE40, Indexed, 0x15, {93, 143, 233}, {0xFFD6, 0xFFBD, 0xFF90}},
    {ModelB, 0xFE40, Indexed, 0x16, {97, 147, 238}, {0xFFD4, 0xFFBB, 0xFF8D}},
    {ModelB, 0xFE40, Indexed, 0x64, {254, 458, 658}, {0xFF85, 0xFF1F, 0xFEBB}},
    {ModelB, 0xFE40, Indexed, 0x3000, {24627, 49207, 73788}, {0xCFEB, 0x9FE9, 0x6FE6}},
    {ModelB, 0xFE40, Rmw, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {ModelB, 0xFE40, Rmw, 0x7, {70, 121, 171}, {0xFFE1, 0xFFC8, 0xFFAF}},
    {ModelB, 0xFE40, Rmw, 0x9, {70, 137, 203}, {0xFFE1, 0xFFC0, 0xFF9F}},
    {ModelB, 0xFE40, Rmw, 0x14, {95, 184, 267}, {0xFFD5, 0xFFA8, 0xFF7F}},
    {ModelB, 0xFE40, Rmw, 0x15, {95, 184, 235}, {0xFFD5, 0xFFA8, 0xFF8F}},
    {ModelB, 0xFE40, Rmw, 0x16, {95, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {ModelB, 0xFE40, Rmw, 0x64, {255, 456, 660}, {0xFF85, 0xFF20, 0xFEBA}},
    {ModelB, 0xFE40, Rmw, 0x3000, {24630, 49209, 73787}, {0xCFE9, 0x9FE8, 0x6FE7}},
    {ModelB, 0xFE60, Plain, 0x0, {59, 109, 159}, {0xFFE7, 0xFFCE, 0xFFB5}},
    {ModelB, 0xFE60, Plain, 0x7, {64, 119, 172}, {0xFFE4, 0xFFC9, 0xFFAE}},
    {ModelB, 0xFE60, Plain, 0x9, {68, 136, 201}, {0xFFE2, 0xFFC0, 0xFFA0}},
    {ModelB, 0xFE60, Plain, 0x14, {92, 178, 266}, {0xFFD6, 0xFFAB, 0xFF7F}},
    {ModelB, 0xFE60, Plain, 0x15, {92, 143, 230}, {0xFFD6, 0xFFBD, 0xFF91}},
    {ModelB, 0xFE60, Plain, 0x16, {94, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {ModelB, 0xFE60, Plain, 0x64, {250, 455, 659}, {0xFF87, 0xFF21, 0xFEBB}},
    {ModelB, 0xFE60, Plain, 0x3000, {24627, 49207, 73787}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {ModelB, 0xFE60, SlowRead, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {ModelB, 0xFE60, SlowRead, 0x7, {66, 117, 176}, {0xFFE3, 0xFFCA, 0xFFAC}},
    {ModelB, 0xFE60, SlowRead, 0x9, {71, 137, 203}, {0xFFE1, 0xFFC0, 0xFF9F}},
    {ModelB, 0xFE60, SlowRead, 0x14, {90, 179, 269}, {0xFFD7, 0xFFAB, 0xFF7E}},
    {ModelB, 0xFE60, SlowRead, 0x15, {95, 185, 235}, {0xFFD5, 0xFFA8, 0xFF8F}},
    {ModelB, 0xFE60, SlowRead, 0x16, {95, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {ModelB, 0xFE60, SlowRead, 0x64, {250, 454, 658}, {0xFF87, 0xFF21, 0xFEBB}},
    {ModelB, 0xFE60, SlowRead, 0x3000, {24626, 49206, 73786}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {ModelB, 0xFE60, Indexed, 0x0, {61, 111, 161}, {0xFFE6, 0xFFCD, 0xFFB4}},
    {ModelB, 0xFE60, Indexed, 0x7, {66, 117, 173}, {0xFFE3, 0xFFCA, 0xFFAE}},
    {ModelB, 0xFE60, Indexed, 0x9, {70, 135, 200}, {0xFFE1, 0xFFC1, 0xFFA0}},
    {ModelB, 0xFE60, Indexed, 0x14, {90, 180, 267}, {0xFFD7, 0xFFAA, 0xFF7F}},
    {ModelB, 0xFE60, Indexed, 0x15, {93, 143, 233}, {0xFFD6, 0xFFBD, 0xFF90}},
    {ModelB, 0xFE60, Indexed, 0x16, {97, 147, 238}, {0xFFD4, 0xFFBB, 0xFF8D}},
    {ModelB, 0xFE60, Indexed, 0x64, {254, 458, 658}, {0xFF85, 0xFF1F, 0xFEBB}},
    {ModelB, 0xFE60, Indexed, 0x3000, {24627, 49207, 73788}, {0xCFEB, 0x9FE9, 0x6FE6}},
    {ModelB, 0xFE60, Rmw, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {ModelB, 0xFE60, Rmw, 0x7, {70, 121, 171}, {0xFFE1, 0xFFC8, 0xFFAF}},
    {ModelB, 0xFE60, Rmw, 0x9, {70, 137, 203}, {0xFFE1, 0xFFC0, 0xFF9F}},
    {ModelB, 0xFE60, Rmw, 0x14, {95, 184, 267}, {0xFFD5, 0xFFA8, 0xFF7F}},
    {ModelB, 0xFE60, Rmw, 0x15, {95, 184, 235}, {0xFFD5, 0xFFA8, 0xFF8F}},
    {ModelB, 0xFE60, Rmw, 0x16, {95, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {ModelB, 0xFE60, Rmw, 0x64, {255, 456, 660}, {0xFF85, 0xFF20, 0xFEBA}},
    {ModelB, 0xFE60, Rmw, 0x3000, {24630, 49209, 73787}, {0xCFE9, 0x9FE8, 0x6FE7}},
    {Master128, 0xFE40, Plain, 0x0, {59, 109, 159}, {0xFFE7, 0xFFCE, 0xFFB5}},
    {Master128, 0xFE40, Plain, 0x7, {64, 119, 172}, {0xFFE4, 0xFFC9, 0xFFAE}},
    {Master128, 0xFE40, Plain, 0x9, {68, 136, 201}, {0xFFE2, 0xFFC0, 0xFFA0}},
    {Master128, 0xFE40, Plain, 0x14, {92, 178, 266}, {0xFFD6, 0xFFAB, 0xFF7F}},
    {Master128, 0xFE40, Plain, 0x15, {92, 143, 230}, {0xFFD6, 0xFFBD, 0xFF91}},
    {Master128, 0xFE40, Plain, 0x16, {94, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {Master128, 0xFE40, Plain, 0x64, {250, 455, 659}, {0xFF87, 0xFF21, 0xFEBB}},
    {Master128, 0xFE40, Plain, 0x3000, {24627, 49207, 73787}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {Master128, 0xFE40, SlowRead, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {Master128, 0xFE40, SlowRead, 0x7, {66, 117, 176}, {0xFFE3, 0xFFCA, 0xFFAC}},
    {Master128, 0xFE40, SlowRead, 0x9, {71, 137, 203}, {0xFFE1, 0xFFC0, 0xFF9F}},
    {Master128, 0xFE40, SlowRead, 0x14, {90, 179, 269}, {0xFFD7, 0xFFAB, 0xFF7E}},
    {Master128, 0xFE40, SlowRead, 0x15, {95, 185, 235}, {0xFFD5, 0xFFA8, 0xFF8F}},
    {Master128, 0xFE40, SlowRead, 0x16, {95, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {Master128, 0xFE40, SlowRead, 0x64, {250, 454, 658}, {0xFF87, 0xFF21, 0xFEBB}},
    {Master128, 0xFE40, SlowRead, 0x3000, {24626, 49206, 73786}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {Master128, 0xFE40, Indexed, 0x0, {61, 111, 161}, {0xFFE6, 0xFFCD, 0xFFB4}},
    {Master128, 0xFE40, Indexed, 0x7, {66, 117, 173}, {0xFFE3, 0xFFCA, 0xFFAE}},
    {Master128, 0xFE40, Indexed, 0x9, {70, 135, 200}, {0xFFE1, 0xFFC1, 0xFFA0}},
    {Master128, 0xFE40, Indexed, 0x14, {90, 180, 267}, {0xFFD7, 0xFFAA, 0xFF7F}},
    {Master128, 0xFE40, Indexed, 0x15, {93, 143, 233}, {0xFFD6, 0xFFBD, 0xFF90}},
    {Master128, 0xFE40, Indexed, 0x16, {97, 147, 238}, {0xFFD4, 0xFFBB, 0xFF8D}},
    {Master128, 0xFE40, Indexed, 0x64, {254, 458, 658}, {0xFF85, 0xFF1F, 0xFEBB}},
    {Master128, 0xFE40, Indexed, 0x3000, {24627, 49207, 73788}, {0xCFEB, 0x9FE9, 0x6FE6}},
    {Master128, 0xFE40, Rmw, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {Master128, 0xFE40, Rmw, 0x7, {69, 119, 172}, {0xFFE2, 0xFFC9, 0xFFAE}},
    {Master128, 0xFE40, Rmw, 0x9, {69, 134, 200}, {0xFFE2, 0xFFC1, 0xFFA0}},
    {Master128, 0xFE40, Rmw, 0x14, {93, 179, 268}, {0xFFD6, 0xFFAB, 0xFF7E}},
    {Master128, 0xFE40, Rmw, 0x15, {93, 143, 232}, {0xFFD6, 0xFFBD, 0xFF90}},
    {Master128, 0xFE40, Rmw, 0x16, {99, 194, 290}, {0xFFD3, 0xFFA3, 0xFF73}},
    {Master128, 0xFE40, Rmw, 0x64, {252, 459, 659}, {0xFF86, 0xFF1F, 0xFEBB}},
    {Master128, 0xFE40, Rmw, 0x3000, {24627, 49208, 73790}, {0xCFEB, 0x9FE8, 0x6FE5}},
    {Master128, 0xFE60, Plain, 0x0, {59, 109, 159}, {0xFFE7, 0xFFCE, 0xFFB5}},
    {Master128, 0xFE60, Plain, 0x7, {64, 119, 172}, {0xFFE4, 0xFFC9, 0xFFAE}},
    {Master128, 0xFE60, Plain, 0x9, {68, 136, 201}, {0xFFE2, 0xFFC0, 0xFFA0}},
    {Master128, 0xFE60, Plain, 0x14, {92, 178, 266}, {0xFFD6, 0xFFAB, 0xFF7F}},
    {Master128, 0xFE60, Plain, 0x15, {92, 143, 230}, {0xFFD6, 0xFFBD, 0xFF91}},
    {Master128, 0xFE60, Plain, 0x16, {94, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {Master128, 0xFE60, Plain, 0x64, {250, 455, 659}, {0xFF87, 0xFF21, 0xFEBB}},
    {Master128, 0xFE60, Plain, 0x3000, {24627, 49207, 73787}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {Master128, 0xFE60, SlowRead, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {Master128, 0xFE60, SlowRead, 0x7, {66, 117, 176}, {0xFFE3, 0xFFCA, 0xFFAC}},
    {Master128, 0xFE60, SlowRead, 0x9, {71, 137, 203}, {0xFFE1, 0xFFC0, 0xFF9F}},
    {Master128, 0xFE60, SlowRead, 0x14, {90, 179, 269}, {0xFFD7, 0xFFAB, 0xFF7E}},
    {Master128, 0xFE60, SlowRead, 0x15, {95, 185, 235}, {0xFFD5, 0xFFA8, 0xFF8F}},
    {Master128, 0xFE60, SlowRead, 0x16, {95, 145, 195}, {0xFFD5, 0xFFBC, 0xFFA3}},
    {Master128, 0xFE60, SlowRead, 0x64, {250, 454, 658}, {0xFF87, 0xFF21, 0xFEBB}},
    {Master128, 0xFE60, SlowRead, 0x3000, {24626, 49206, 73786}, {0xCFEB, 0x9FE9, 0x6FE7}},
    {Master128, 0xFE60, Indexed, 0x0, {61, 111, 161}, {0xFFE6, 0xFFCD, 0xFFB4}},
    {Master128, 0xFE60, Indexed, 0x7, {66, 117, 173}, {0xFFE3, 0xFFCA, 0xFFAE}},
    {Master128, 0xFE60, Indexed, 0x9, {70, 135, 200}, {0xFFE1, 0xFFC1, 0xFFA0}},
    {Master128, 0xFE60, Indexed, 0x14, {90, 180, 267}, {0xFFD7, 0xFFAA, 0xFF7F}},
    {Master128, 0xFE60, Indexed, 0x15, {93, 143, 233}, {0xFFD6, 0xFFBD, 0xFF90}},
    {Master128, 0xFE60, Indexed, 0x16, {97, 147, 238}, {0xFFD4, 0xFFBB, 0xFF8D}},
    {Master128, 0xFE60, Indexed, 0x64, {254, 458, 658}, {0xFF85, 0xFF1F, 0xFEBB}},
    {Master128, 0xFE60, Indexed, 0x3000, {24627, 49207, 73788}, {0xCFEB, 0x9FE9, 0x6FE6}},
    {Master128, 0xFE60, Rmw, 0x0, {63, 113, 163}, {0xFFE5, 0xFFCC, 0xFFB3}},
    {Master128, 0xFE60, Rmw, 0x7, {69, 119, 172}, {0xFFE2, 0xFFC9, 0xFFAE}},
    {Master128, 0xFE60, Rmw, 0x9, {69, 134, 200}, {0xFFE2, 0xFFC1, 0xFFA0}},
    {Master128, 0xFE60, Rmw, 0x14, {93, 179, 268}, {0xFFD6, 0xFFAB, 0xFF7E}},
    {Master128, 0xFE60, Rmw, 0x15, {93, 143, 232}, {0xFFD6, 0xFFBD, 0xFF90}},
    {Master128, 0xFE60, Rmw, 0x16, {99, 194, 290}, {0xFFD3, 0xFFA3, 0xFF73}},
    {Master128, 0xFE60, Rmw, 0x64, {252, 459, 659}, {0xFF86, 0xFF1F, 0xFEBB}},
    {Master128, 0xFE60, Rmw, 0x3000, {24627, 49208, 73790}, {0xCFEB, 0x9FE8, 0x6FE5}},
};

// Each case is checked two ways: Step gives the entry clocks, and both Step and CpuExecuteSlice
// give stamps that must agree.
TEST_F(ViaTimerIrq, TakenOnTheSameCycleStepByStepAndInSlices) {
  // Every case runs inside its own trace scope, so a failure names the model, VIA, body and latch
  // that produced it.
  for (const TimerIrqCase& c : kCases) {
    {
      // The base is printed in hex and the other fields in decimal, so `std::dec` is restored
      // after the address.
      SCOPED_TRACE(::testing::Message() << "model " << int(c.model) << ", VIA &" << std::hex << c.base
                                        << std::dec << ", body " << c.body << ", latch " << c.latch);
      Start(c);
      // Unused slots stay 0 if fewer than three entries come.
      int entries[3] = {0, 0, 0};
      int taken = 0;
      // kCycleLimit ends the loop if the timer never fires, and the assertion below then reports
      // the case.
      while (taken < 3 && ClockCycles < kCycleLimit) {
        Step();
        // An entry is noted at the first instruction boundary where PC sits at the handler, and
        // ClockCycles at that point is stored.
        if (PC == kIrqHandler) entries[taken++] = ClockCycles;
      }
      // ASSERT ends the test here, so the table checks never read unset entries.
      ASSERT_EQ(taken, 3);
      while (MainRam[0x80] < 3 && ClockCycles < kCycleLimit) Step();  // the handler keeps its stamp
      int stamps[3];
      // These are the stamps from the stepped run, which the sliced run must reproduce.
      for (int i = 0; i < 3; ++i) stamps[i] = Stamp(i);

      // Start resets ClockCycles and the VIAs again, so the sliced run replays the same program
      // from the same cycle.
      Start(c);
      while (MainRam[0x80] < 3 && ClockCycles < kCycleLimit) CpuExecuteSlice();
      // GE rather than EQ, because the count at &80 can already be above three when the last slice
      // returns.
      ASSERT_GE(MainRam[0x80], 3);
      for (int i = 0; i < 3; ++i) {
        // The sliced run records no entry clocks, so its timing is checked through timer 2, which
        // counts every cycle since the program began.
        EXPECT_EQ(Stamp(i), stamps[i]) << "entry " << i << " in slices";
        // Only the stepped run's clocks are compared with the table.
        EXPECT_EQ(entries[i], c.entries[i]) << "entry " << i;
        EXPECT_EQ(stamps[i], c.stamps[i]) << "entry " << i;
      }
    }
  }
}

}  // namespace
