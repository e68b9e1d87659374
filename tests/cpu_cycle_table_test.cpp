// Every opcode's cycles on both processors (the NMOS 6502 with every
// undocumented set on, and the Master's 65C02), counted four ways against
// the chip's own count: the cycle table with the page-crossing, taken-branch
// and decimal cycles the chip adds. The instruction runs from the middle of
// a code span, where the loop's own handler runs it, and at the end of a
// region (the last two bytes before the screen's &3000), where the careful
// copy does; each once as the first of a slice of instructions, the clock's
// advance less the slice's other instructions, and once alone with its
// whole bus step. The clock, not only the count the loop reports, must move
// by the chip's count: an instruction that counts right but moves the clock
// one cycle on drifts the whole machine's timing.
#include <gtest/gtest.h>

#include <string>

#include "core/6502tables.h"
#include "tests/cpu_fixture.h"
#include "tests/machine_globals.h"

namespace {

// What the case sets up: the index registers, the operand bytes (an
// absolute address, or a zero-page address and a branch offset in the
// first), whether branches are to be taken, and the D flag.
struct CycleVariant {
  const char* name;
  int index;         // X and Y
  int low, high;     // the operand bytes
  bool takeBranch;
  bool decimal;
};

// &12F0 + 5 stays in its page and &12F0 + &20 leaves it; the offset -16
// from the next instruction of both places (&1002, &3000) reaches back into
// the page before, +16 stays in the page.
const CycleVariant kVariants[] = {
    {"NoCrossing", 0x05, 0xF0, 0x12, false, false},
    {"CrossingAndDecimal", 0x20, 0xF0, 0x12, true, true},
    {"BranchTakenInItsPage", 0x05, 0x10, 0x12, true, false},
};

// The two places an instruction runs from: in the middle of main RAM's code
// span, and at the end of it (main RAM's region ends at &2FFF, where the
// screen's begins), the opcode too near the end for the loop to read the
// instruction straight from host memory.
constexpr int kInSpan = 0x1000;
constexpr int kRegionEnd = 0x2FFE;

bool IsBranch(int op, bool cmos) { return (op & 0x1F) == 0x10 || (cmos && op == 0x80); }

// The branch's condition, set or clear as asked: N, V, C or Z by bits 6-7
// of the opcode, taken when the flag equals bit 5.
unsigned char BranchFlags(int op, bool taken) {
  static const unsigned char flags[4] = {FlagN, FlagV, FlagC, FlagZ};
  const bool flagSet = ((op >> 5) & 1) == taken;
  return flagSet ? flags[op >> 6] : 0;
}

// The reads in indexed modes that take a cycle more when the index carries
// into the next page: the documented ones on both chips, the NMOS chip's
// undocumented LAX and LAS (its NOP abs,X do not, as the chip's vectors
// show), and the 65C02's BIT abs,X and its shifts and rotates in abs,X.
bool PaysForCrossing(int op, bool cmos) {
  switch (op) {
    case 0x1D: case 0x3D: case 0x5D: case 0x7D: case 0xBC: case 0xBD: case 0xDD: case 0xFD:  // abs,X
    case 0x19: case 0x39: case 0x59: case 0x79: case 0xB9: case 0xBE: case 0xD9: case 0xF9:  // abs,Y
    case 0x11: case 0x31: case 0x51: case 0x71: case 0xB1: case 0xD1: case 0xF1:             // (zp),Y
      return true;
    case 0xBF: case 0xB3: case 0xBB:  // LAX abs,Y, LAX (zp),Y, LAS abs,Y
      return !cmos;
    case 0x3C: case 0x1E: case 0x3E: case 0x5E: case 0x7E:
      return cmos;
    default:
      return false;
  }
}

// ADC and SBC, which take the 65C02 a cycle more in decimal mode.
bool DecimalCycle(int op, bool cmos) {
  switch (op) {
    case 0x61: case 0x65: case 0x69: case 0x6D: case 0x71: case 0x72: case 0x75: case 0x79: case 0x7D:
    case 0xE1: case 0xE5: case 0xE9: case 0xED: case 0xF1: case 0xF2: case 0xF5: case 0xF9: case 0xFD:
      return cmos;
    default:
      return false;
  }
}

// The chip's count of the instruction at `at`.
int ChipCycles(int op, bool cmos, const CycleVariant& v, int at) {
  int cycles = (cmos ? CpuCycleTableCmos : CpuCycleTableNmos)[op];
  if (IsBranch(op, cmos) && (v.takeBranch || op == 0x80)) {
    const int next = at + 2;
    const int target = (next + static_cast<signed char>(v.low)) & 0xFFFF;
    cycles += ((target ^ next) & 0xFF00) ? 2 : 1;
  }
  if (v.index >= 0x20 && PaysForCrossing(op, cmos)) cycles += 1;
  if (v.decimal && DecimalCycle(op, cmos)) cycles += 1;
  return cycles;
}

class CycleTable : public CpuTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    DeviceTraceEnabled = 0;
    ResetPagingState();
    CpuTest::TearDown();
  }

  // The model's own memory map, the instruction at `at` with its operand
  // bytes, the pointers its modes read, and `landing` (when given) a JMP to
  // itself.
  void Prepare(int op, const CycleVariant& v, int at, int landing) {
    const bool cmos = GetParam();
    ResetMachine(cmos ? Master128 : ModelB);
    OpCodes = 3;
    ResetPagingState();
    MemLeaveFlatRam();
    // (zp,X) and (zp),Y pointers at every place the variants' operands and
    // index reach, all to &12F0.
    for (int zp : {0x10, 0x15, 0xF0, 0xF5}) SetWord(zp, 0x12F0);
    Load(at, {op, v.low, v.high});
    if (landing >= 0) Load(landing, {0x4C, landing & 0xFF, landing >> 8});
    PC = at;
    X = Y = v.index;
    A = 0x11;
    S = 0xF0;
    PSR = static_cast<unsigned char>((v.decimal ? FlagD : 0) | (IsBranch(op, cmos) ? BranchFlags(op, v.takeBranch) : 0));
  }
};

TEST_P(CycleTable, EveryOpcodeTakesTheChipsCountEveryWay) {
  const bool cmos = GetParam();
  for (int op = 0; op < 256; ++op) {
    for (const CycleVariant& v : kVariants) {
      for (int at : {kInSpan, kRegionEnd}) {
        SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << op << ", " << v.name << ", at " << at);
        const int want = ChipCycles(op, cmos, v, at);
        // Alone, with its whole bus step: the clock and the count.
        Prepare(op, v, at, -1);
        const int alone = Step();
        const int landing = PC;
        ASSERT_EQ(alone, want) << "the clock, alone";
        ASSERT_EQ(CpuLastInstructionCycles, want) << "the count, alone";
        // The first of a slice; the rest are JMPs to themselves.
        Prepare(op, v, at, landing);
        const int before = ClockCycles;
        CpuExecuteSlice();
        ASSERT_EQ(PC, landing);
        ASSERT_EQ(ClockCycles - before - 3 * (CpuSliceInstructions - 1), want) << "the clock, in a slice";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, CycleTable, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Cmos65C02" : "Nmos6502");
                         });

}  // namespace
