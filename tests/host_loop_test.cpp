// The host loop's careful path: instructions the loop cannot read straight
// from one piece of host memory (bytes in two mappings, an opcode in I/O,
// code whose own page a write remaps, code that writes over itself) run
// exactly as any other, on the model's own memory map. Each program runs
// three ways: an instruction at a time with its whole bus step, an instruction
// at a time through the loop's quick path, and as one whole slice; the
// first two also count its cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/cpu_fixture.h"
#include "core/tarnmem_state.h"
#include "core/via6522.h"
#include "tests/machine_globals.h"

namespace {

struct CarefulCase {
  const char* name;
  MachineModel model;
  std::function<void()> load;  // places the program; PC starts at `start`
  int start;
  int stop;    // the address of the program's closing JMP to itself
  int cycles;  // cycles from `start` until PC reaches `stop`
  int a, x, y;
};

void PutBytes(unsigned char* memory, int offset, std::initializer_list<int> bytes) {
  for (int b : bytes) memory[offset++] = static_cast<unsigned char>(b);
}

// Code that pages memory in over itself, back and forth: each step, in
// the memory paged in at the time, writes the paging register (`reg`) to
// page the other in, and the next step follows it at the next address there,
// in that other memory; after kPagings writes, INX and the closing JMP to
// itself. `first` and `second` are the host bytes of 6502 address `base` in
// the two, `pageFirst` and `pageSecond` the values that page each in. Every
// other byte of both is DEX, so a step run from the memory no longer paged
// in counts X down. From the second write on, the write returns to a
// paging state the memory map has kept.
constexpr int kPagings = 6;
void PageBackAndForth(unsigned char* first, unsigned char* second, int base, int reg, int pageFirst,
                      int pageSecond) {
  constexpr int kSpan = 6 * kPagings + 4;
  std::memset(first, 0xCA, kSpan);
  std::memset(second, 0xCA, kSpan);
  int at = 0;
  for (int k = 0; k < kPagings; ++k) {
    unsigned char* memory = k % 2 ? second : first;
    if (k > 0) memory[at++] = 0xE8;  // INX
    PutBytes(memory, at, {0xA9, k % 2 ? pageFirst : pageSecond, 0x8D, reg & 0xFF, reg >> 8});  // LDA # ; STA reg
    at += 5;
  }
  unsigned char* last = kPagings % 2 ? second : first;
  last[at] = 0xE8;
  PutBytes(last, at + 1, {0x4C, (base + at + 1) & 0xFF, (base + at + 1) >> 8});
}
// Where it stops, and its cycles: the first step LDA and STA, each later one
// INX too, then the last INX.
constexpr int kPagingStop = 6 * kPagings;
constexpr int kPagingCycles = (2 + 4) + (kPagings - 1) * (2 + 2 + 4) + 2;

const CarefulCase kCarefulCases[] = {
    // Every region boundary crossed inside an instruction: main RAM into
    // the screen region, main RAM into the paged bank, the bank into the OS
    // ROM, and the OS ROM's last byte into zero page (the program counter
    // wraps).
    {"AcrossEveryMappingBoundary", ModelB,
     [] {
       PutBytes(MainRam, 0x2FFF, {0xA2, 0x22, 0x4C, 0xFE, 0x7F});  // LDX #&22 ; JMP &7FFE
       PutBytes(MainRam, 0x7FFE, {0xAD, 0x00});                    // LDA &1200 (its high byte in the bank)
       PutBytes(PagedRomBanks[0], 0x0000, {0x12, 0x4C, 0xFF, 0xBF});  // JMP &BFFF
       PagedRomBanks[0][0x3FFF] = 0xA0;                            // LDY #&44 (its operand in the OS ROM)
       PutBytes(MainRam, 0xC000, {0x44, 0x4C, 0xFF, 0xFF});        // JMP &FFFF
       MainRam[0xFFFF] = 0xA9;                                     // LDA #&55 (its operand at &0000)
       PutBytes(MainRam, 0x0000, {0x55, 0x4C, 0x01, 0x00});        // JMP &0001
       MainRam[0x1200] = 0x33;
     },
     0x2FFF, 0x0001, 2 + 3 + 4 + 3 + 2 + 3 + 2, 0x55, 0x22, 0x44},
    // A three-byte instruction at the last place one fits in a mapping's
    // run (&7FFE): its address's high byte is the bank's first, not main
    // RAM's byte at &8000.
    {"AnOperandByteInTheNextMapping", ModelB,
     [] {
       PutBytes(MainRam, 0x7FFE, {0xAE, 0x00, 0x13});            // LDX &1200 (&13 is main RAM's, not the bank's)
       PutBytes(PagedRomBanks[0], 0x0000, {0x12, 0x4C, 0x01, 0x80});  // JMP &8001
       MainRam[0x1200] = 0x33;
       MainRam[0x1300] = 0x99;
     },
     0x7FFE, 0x8001, 4, 0x00, 0x33, 0x00},
    // An opcode in I/O: the user VIA's data direction registers read back
    // as INX and RTS. Each fetch is stretched as a 1 MHz read: INX's starts
    // on an even cycle (one cycle more), RTS's on an odd one (two more).
    {"OpcodesFetchedFromIo", ModelB,
     [] {
       PutBytes(MainRam, 0x1000, {0x20, 0x62, 0xFE, 0x4C, 0x03, 0x10});  // JSR &FE62 ; JMP &1003
       UsrVia.ddrb = 0xE8;                                                // &FE62: INX
       UsrVia.ddra = 0x60;                                                // &FE63: RTS
     },
     0x1000, 0x1003, 6 + (2 + 1) + (6 + 2), 0x00, 0x01, 0x00},
    // A store to ROMSEL from code in sideways RAM: the next instruction
    // comes from the bank it selects.
    {"RomselWriteRemapsItsOwnBank", ModelB,
     [] {
       BankIsRam[4] = BankIsRam[5] = 1;
       PutBytes(PagedRomBanks[4], 0x0000, {0x8D, 0x30, 0xFE, 0xA2, 0x77, 0x4C, 0x05, 0x80});  // STA &FE30 ; LDX #&77
       PutBytes(PagedRomBanks[5], 0x0003, {0xA2, 0x55, 0x4C, 0x05, 0x80});                    // LDX #&55 ; JMP &8005
       MappedBank = 4;
       ROMSEL = 4;
       MemRebuildPages();
       A = 5;
     },
     0x8000, 0x8005, 4 + 2, 0x05, 0x55, 0x00},
    // The Master's OS code pages HAZEL in over itself: the next instruction
    // comes from HAZEL.
    {"AcconWritePagesHazelOverItsOwnCode", Master128,
     [] {
       PutBytes(MainRam, 0xC100, {0xA9, 0x08, 0x8D, 0x34, 0xFE, 0xA2, 0x77, 0x4C, 0x07, 0xC1});  // LDA #8 ; STA &FE34
       PutBytes(HazelRam, 0x0105, {0xA2, 0x55, 0x4C, 0x07, 0xC1});                            // LDX #&55 ; JMP &C107
     },
     0xC100, 0xC107, 2 + 4 + 2, 0x08, 0x55, 0x00},
    // Paging writes from the OS ROM remap pages the code does not run in:
    // the next instructions read the new mapping's data and jump into it.
    {"AcconWriteFromTheOsPagesHazelIn", Master128,
     [] {
       PutBytes(MainRam, 0xE100, {0xA9, 0x08, 0x8D, 0x34, 0xFE, 0xAE, 0x00, 0xC0, 0x4C, 0x00, 0xC1});
       // LDA #8 ; STA &FE34 ; LDX &C000 ; JMP &C100
       MainRam[0xC000] = 0x11;
       PutBytes(MainRam, 0xC100, {0xA0, 0x99, 0x4C, 0x02, 0xC1});   // LDY #&99 ; JMP &C102
       HazelRam[0x0000] = 0x66;
       PutBytes(HazelRam, 0x0100, {0xA0, 0x44, 0x4C, 0x02, 0xC1});  // LDY #&44 ; JMP &C102
     },
     0xE100, 0xC102, 2 + 4 + 4 + 3 + 2, 0x08, 0x66, 0x44},
    {"RomselWriteFromTheOsSelectsAnotherBank", ModelB,
     [] {
       PutBytes(MainRam, 0xE100, {0x8D, 0x30, 0xFE, 0xAE, 0x00, 0x80, 0x4C, 0x03, 0x80});
       // STA &FE30 ; LDX &8000 ; JMP &8003
       PutBytes(PagedRomBanks[4], 0x0000, {0x11, 0x00, 0x00, 0xA0, 0x99, 0x4C, 0x05, 0x80});  // LDY #&99
       PutBytes(PagedRomBanks[5], 0x0000, {0x66, 0x00, 0x00, 0xA0, 0x44, 0x4C, 0x05, 0x80});  // LDY #&44
       MappedBank = 4;
       ROMSEL = 4;
       MemRebuildPages();
       A = 5;
     },
     0xE100, 0x8005, 4 + 4 + 3 + 2, 0x05, 0x66, 0x44},
    // Sideways RAM banks 4 and 5 paged in over each other's code, back and
    // forth, and the Master's HAZEL over the OS ROM's code and out again:
    // every step runs in the memory its write paged in.
    {"RomselBackAndForthOverItsOwnCode", ModelB,
     [] {
       BankIsRam[4] = BankIsRam[5] = 1;
       PageBackAndForth(PagedRomBanks[4], PagedRomBanks[5], 0x8000, 0xFE30, 4, 5);
       MappedBank = 4;
       ROMSEL = 4;
       MemRebuildPages();
     },
     0x8000, 0x8000 + kPagingStop, kPagingCycles, 0x04, kPagings, 0x00},
    {"AcconBackAndForthOverItsOwnCode", Master128,
     [] { PageBackAndForth(MainRam + 0xC100, HazelRam + 0x0100, 0xC100, 0xFE34, 0x00, 0x08); },
     0xC100, 0xC100 + kPagingStop, kPagingCycles, 0x00, kPagings, 0x00},
    // The RAM board's 8K of private RAM paged in at &9000-&AFFF by code in
    // sideways RAM just below it: the bank's code now ends at &8FFF, and the
    // instruction at &9000 comes from the private RAM, though the code's own
    // page is still the bank's.
    {"BoardPrivateRamEndsTheBankItsCodeRunsIn", ModelBWithRamBoard,
     [] {
       BankIsRam[4] = 1;
       PutBytes(PagedRomBanks[4], 0x0FF8, {0xA9, 0x10, 0x8D, 0x34, 0xFE, 0xEA, 0xEA, 0xEA});  // LDA #&10 ; STA &FE34
       PutBytes(PagedRomBanks[4], 0x1000, {0xA2, 0x11, 0x4C, 0x02, 0x90});  // LDX #&11 ; JMP &9002
       PutBytes(PrivateRam, 0x1000, {0xA2, 0x55, 0x4C, 0x02, 0x90});        // LDX #&55 ; JMP &9002
       MappedBank = 4;
       ROMSEL = 4;
       RomselBit6 = 1;  // the private RAM may be paged in
       MemRebuildPages();
     },
     0x8FF8, 0x9002, 2 + 4 + 2 + 2 + 2 + 2, 0x10, 0x55, 0x00},
    // The Master's ACCON written with bit 7 set enters the IRQ handler at
    // the end of the writing instruction, whatever the I flag: the handler
    // runs and returns to the instruction after the store. (The memory
    // map's entry spends no cycles of its own: the count is the
    // instructions'.)
    {"AcconBit7EntersTheIrqHandler", Master128,
     [] {
       PutBytes(MainRam, 0x1000, {0x78, 0xA9, 0x80, 0x8D, 0x34, 0xFE, 0x4C, 0x06, 0x10});  // SEI ; LDA #&80 ; STA &FE34
       PutBytes(MainRam, 0x2000, {0xA2, 0x55, 0x40});                                    // LDX #&55 ; RTI
       PutBytes(MainRam, 0xFFFE, {0x00, 0x20});
     },
     0x1000, 0x1006, 2 + 2 + 4 + 2 + 6, 0x80, 0x55, 0x00},
    // A store over the next instruction but one: the loop reads it as
    // written.
    {"CodeThatWritesOverItself", ModelB,
     [] {
       PutBytes(MainRam, 0x1000, {0xA9, 0xE8, 0x8D, 0x06, 0x10, 0xEA, 0xEA, 0x4C, 0x07, 0x10});  // LDA #&E8 ; STA &1006
     },
     0x1000, 0x1007, 2 + 4 + 2 + 2, 0xE8, 0x01, 0x00},
};

void PrintTo(const CarefulCase& c, std::ostream* os) { *os << c.name; }

class HostLoopCareful : public CpuTest, public ::testing::WithParamInterface<CarefulCase> {
 protected:
  void TearDown() override {
    DeviceTraceEnabled = 0;
    ClearPaging();
    CpuTest::TearDown();
  }

  // No bank paged in, and nothing in the banks, HAZEL or the private RAM.
  static void ClearPaging() {
    ResetPagingState();
    std::memset(PagedRomBanks, 0, sizeof PagedRomBanks);
    std::memset(HazelRam, 0, sizeof HazelRam);
    std::memset(PrivateRam, 0, sizeof PrivateRam);
  }

  // The case's machine on its model's memory map, the program loaded.
  void Prepare(const CarefulCase& c) {
    ResetMachine(c.model);
    ClearPaging();
    MemLeaveFlatRam();
    c.load();
    PC = c.start;
  }
};

TEST_P(HostLoopCareful, RunsAsAnyInstruction) {
  const CarefulCase& c = GetParam();
  enum Way { WholeSteps, QuickPath, WholeSlice };
  for (Way way : {WholeSteps, QuickPath, WholeSlice}) {
    SCOPED_TRACE(way == WholeSteps ? "whole bus steps" : way == QuickPath ? "quick path" : "whole slice");
    Prepare(c);
    const int before = ClockCycles;
    if (way == WholeSlice) {
      CpuExecuteSlice();
    } else {
      DeviceTraceEnabled = way == QuickPath;  // a slice of one instruction
      for (int i = 0; i < 20 && PC != c.stop; ++i) {
        if (way == WholeSteps) CpuExecuteInstruction();
        else CpuExecuteSlice();
      }
      DeviceTraceEnabled = 0;
      EXPECT_EQ(ClockCycles - before, c.cycles);
    }
    EXPECT_EQ(PC, c.stop);
    EXPECT_EQ(A, c.a);
    EXPECT_EQ(X, c.x);
    EXPECT_EQ(Y, c.y);
    EXPECT_EQ(S, 0xFF);
  }
}

INSTANTIATE_TEST_SUITE_P(HostLoop, HostLoopCareful, ::testing::ValuesIn(kCarefulCases),
                         [](const ::testing::TestParamInfo<CarefulCase>& info) { return info.param.name; });

}  // namespace
