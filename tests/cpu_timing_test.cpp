// Host bus timing: the clock's wrap and the rebasing of device triggers,
// the 1 MHz stretch, the page-crossing and branch cycles, and the opcodes
// that no enabled opcode set knows (skipped by their operand length, at their
// table cost).
#include <cstdint>
#include <vector>

#include "tests/cpu_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Clock wrap

struct WrapCase {
  const char* name;
  int start;
  int advance;
  int expected;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class ClockWrap : public CpuTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ClockWrap, ReducesByTheWrapLimit) {
  const WrapCase& c = GetParam();
  ClockCycles = c.start;
  AdvanceMachineClock(c.advance);
  EXPECT_EQ(ClockCycles, c.expected);
  EXPECT_LE(ClockCycles, ClockWrapLimit);
}

const WrapCase kWrapCases[] = {
    {"TwoBelowAdvancedByFive", ClockWrapLimit - 2, 5, 3},
    {"ReachingTheLimitDoesNotWrap", ClockWrapLimit - 1, 1, ClockWrapLimit},
    {"OnePastTheLimitWrapsToOne", ClockWrapLimit, 1, 1},
    {"InterruptEntryAcrossTheLimit", ClockWrapLimit - 3, 7, 4},
    {"NoWrapBelowTheLimit", 1000, 7, 1007},
};

INSTANTIATE_TEST_SUITE_P(Cpu, ClockWrap, ::testing::ValuesIn(kWrapCases),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

// The wrap inside an instruction: a NOP that ends past the limit leaves the
// clock small and positive.
TEST_F(CpuTest, InstructionEndingPastTheLimitWrapsTheClock) {
  Load(kResetAddress, {0xEA});
  ClockCycles = ClockWrapLimit - 1;
  Step();
  EXPECT_EQ(ClockCycles, 1);
}

// Every scheduled trigger moves back with the clock by the same amount, so
// the time left to it is kept; NeverTrigger stays unscheduled. The triggers
// here lie in the future, so no device is due.
TEST_F(CpuTest, WrapRebasesEveryScheduledTrigger) {
  struct Trigger {
    const char* name;
    DeviceTrigger* trigger;
  };
  const Trigger triggers[] = {
      {"AdcConversionTrigger", &AdcConversionTrigger}, {"Disc8271Trigger", &Disc8271Trigger},
      {"Disc1770Trigger", &Disc1770Trigger},           {"MouseStepTrigger", &MouseStepTrigger},
      {"PrinterAckTrigger", &PrinterAckTrigger},       {"VideoLineTrigger", &VideoLineTrigger},
      {"SerialTapeTrigger", &SerialTapeTrigger},       {"Tube65C02Trigger", &Tube65C02Trigger},
  };
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.name);
    for (const Trigger& other : triggers) *other.trigger = NeverTrigger;
    *t.trigger = ClockWrapLimit + 2 + 5000;
    ClockCycles = ClockWrapLimit - 2;
    AdvanceMachineClock(5);
    EXPECT_EQ(ClockCycles, 3);
    EXPECT_EQ(*t.trigger, 5002);
    for (const Trigger& other : triggers) {
      if (other.trigger != t.trigger) {
        EXPECT_EQ(*other.trigger, NeverTrigger) << other.name;
      }
    }
  }
  for (const Trigger& t : triggers) *t.trigger = NeverTrigger;
}

// The sound generator's trigger has its own rule: rebased like the others
// while the generator runs from the clock, left alone when it is unscheduled
// or when the sound is paced by the audio device instead.
TEST_F(CpuTest, WrapRebasesTheSoundTriggerByItsOwnRules) {
  struct SoundCase {
    int directSound;
    int64_t before;
    int64_t after;
  };
  const SoundCase cases[] = {
      {0, int64_t{ClockWrapLimit} + 9000, 9000},
      {0, 0x7FFFFFFF, 0x7FFFFFFF},
      {1, int64_t{ClockWrapLimit} + 9000, int64_t{ClockWrapLimit} + 9000},
  };
  for (const SoundCase& c : cases) {
    DirectSoundEnabled = c.directSound;
    SoundUpdateTrigger = c.before;
    ClockCycles = ClockWrapLimit;
    AdvanceMachineClock(1);
    EXPECT_EQ(SoundUpdateTrigger, c.after) << "direct sound " << c.directSound << ", before " << c.before;
  }
  DirectSoundEnabled = 0;
  SoundUpdateTrigger = NeverTrigger;
}

TEST_F(CpuTest, NoTriggerMovesWithoutAWrap) {
  VideoLineTrigger = 900000;
  MouseStepTrigger = 5;  // past, but only the user VIA services it
  ClockCycles = 100;
  AdvanceMachineClock(7);
  EXPECT_EQ(ClockCycles, 107);
  EXPECT_EQ(VideoLineTrigger, 900000);
  EXPECT_EQ(MouseStepTrigger, 5);
  VideoLineTrigger = MouseStepTrigger = NeverTrigger;
}

// ---------------------------------------------------------------------------
// 1 MHz stretch

struct StretchCase {
  const char* name;
  int clock;
  int soFar;          // cycles of the instruction before the access
  int added;          // cycles the access adds
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

class SlowAccess : public CpuTest, public ::testing::WithParamInterface<StretchCase> {};

// A read: alignment, the register read, the closing cycle. Every added cycle
// also reaches the VIAs and the IRQ countdown.
TEST_P(SlowAccess, ReadAlignsToAnEvenCycle) {
  const StretchCase& c = GetParam();
  ClockCycles = c.clock;
  CpuCyclesSoFar = c.soFar;
  CpuCyclesSynced = c.soFar;
  IrqDueCountdown = 0;
  CpuStartSlowAccess();
  EXPECT_EQ((ClockCycles + CpuCyclesSoFar) % 2, 0) << "the access begins on an even cycle";
  CpuAddSlowCycle();
  EXPECT_EQ(CpuCyclesSoFar - c.soFar, c.added);
  EXPECT_EQ(CpuSlowCycles, c.added);
  EXPECT_EQ(CpuCyclesSynced - c.soFar, c.added);
  EXPECT_EQ(IrqDueCountdown, -c.added);
  EXPECT_EQ(ClockCycles, c.clock) << "the clock moves only at the end of the instruction";
}

// A write: alignment, the closing cycle with the IRQ sample, the register
// write. A second access restarts the count of extra cycles.
TEST_P(SlowAccess, WriteSamplesTheIrqAfterTheClosingCycle) {
  const StretchCase& c = GetParam();
  ClockCycles = c.clock;
  CpuCyclesSoFar = c.soFar;
  IrqLines = kIrqSource;
  CpuIrqLatched = 0;
  IrqDueCountdown = IrqNotPending;
  CpuStartSlowAccess();
  CpuAddSlowCycleLatchIrq();
  EXPECT_EQ(CpuCyclesSoFar - c.soFar, c.added);
  EXPECT_EQ(CpuSlowCycles, c.added);
  EXPECT_EQ(CpuIrqLatched, 1);
  EXPECT_EQ(IrqDueCountdown, 0);

  // An access ends on an odd cycle, so one straight after it needs the
  // alignment cycle again; the extra cycles count that access alone.
  CpuStartSlowAccess();
  CpuAddSlowCycle();
  EXPECT_EQ(CpuSlowCycles, 2);
  EXPECT_EQ(CpuCyclesSoFar - c.soFar, c.added + 2);
}

const StretchCase kStretchCases[] = {
    {"EvenClockEvenSoFar", 1000, 0, 1},
    {"OddClockEvenSoFar", 1001, 0, 2},
    {"EvenClockOddSoFar", 1000, 3, 2},
    {"OddClockOddSoFar", 1001, 3, 1},
    {"AtTheWrapLimit", ClockWrapLimit, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Cpu, SlowAccess, ::testing::ValuesIn(kStretchCases),
                         [](const ::testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Page-crossing and branch cycles

struct CycleCase {
  const char* name;
  MachineModel model;
  int opCodes;
  int origin;
  std::vector<int> program;
  int x, y;
  unsigned char psr;
  int cycles;
  int pc;  // after the instruction
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class InstructionCycles : public CpuTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(InstructionCycles, MatchTheChip) {
  const CycleCase& c = GetParam();
  UseModel(c.model);
  OpCodes = c.opCodes;
  int address = c.origin;
  for (int b : c.program) MainRam[address++] = static_cast<unsigned char>(b);
  SetWord(0x0040, 0x12F0);  // the (zp),Y pointer
  PC = c.origin;
  X = c.x;
  Y = c.y;
  PSR = c.psr;
  EXPECT_EQ(Step(), c.cycles);
  EXPECT_EQ(CpuLastInstructionCycles, c.cycles);
  EXPECT_EQ(PC, c.pc);
}

constexpr unsigned char kZ = FlagZ;
constexpr unsigned char kD = FlagD;

const CycleCase kCycleCases[] = {
    // Reads in indexed modes take one more cycle when the index crosses a page.
    {"LdaAbsXSamePage", ModelB, 2, 0x0200, {0xBD, 0xF0, 0x12}, 0x0F, 0, 0, 4, 0x0203},
    {"LdaAbsXCrossing", ModelB, 2, 0x0200, {0xBD, 0xF0, 0x12}, 0x20, 0, 0, 5, 0x0203},
    {"LdaAbsYCrossing", ModelB, 2, 0x0200, {0xB9, 0xF0, 0x12}, 0, 0x20, 0, 5, 0x0203},
    {"LdxAbsYCrossing", ModelB, 2, 0x0200, {0xBE, 0xF0, 0x12}, 0, 0x20, 0, 5, 0x0203},
    {"LdyAbsXCrossing", ModelB, 2, 0x0200, {0xBC, 0xF0, 0x12}, 0x20, 0, 0, 5, 0x0203},
    {"AdcAbsXCrossing", ModelB, 2, 0x0200, {0x7D, 0xF0, 0x12}, 0x20, 0, 0, 5, 0x0203},
    {"LdaIndYSamePage", ModelB, 2, 0x0200, {0xB1, 0x40}, 0, 0x0F, 0, 5, 0x0202},
    {"LdaIndYCrossing", ModelB, 2, 0x0200, {0xB1, 0x40}, 0, 0x20, 0, 6, 0x0202},
    {"CmpIndYCrossingMaster", Master128, 2, 0x0200, {0xD1, 0x40}, 0, 0x20, 0, 6, 0x0202},
    // Stores and read-modify-writes always take their longest count ...
    {"StaAbsXSamePage", ModelB, 2, 0x0200, {0x9D, 0xF0, 0x12}, 0x0F, 0, 0, 5, 0x0203},
    {"StaAbsXCrossing", ModelB, 2, 0x0200, {0x9D, 0xF0, 0x12}, 0x20, 0, 0, 5, 0x0203},
    {"StaIndYSamePage", ModelB, 2, 0x0200, {0x91, 0x40}, 0, 0x0F, 0, 6, 0x0202},
    {"AslAbsXSamePage", ModelB, 2, 0x0200, {0x1E, 0xF0, 0x12}, 0x0F, 0, 0, 7, 0x0203},
    {"IncAbsXMasterSamePage", Master128, 2, 0x0200, {0xFE, 0xF0, 0x12}, 0x0F, 0, 0, 7, 0x0203},
    // ... except that the 65C02's shifts in absolute,X save a cycle unless
    // the page changes.
    {"AslAbsXMasterSamePage", Master128, 2, 0x0200, {0x1E, 0xF0, 0x12}, 0x0F, 0, 0, 6, 0x0203},
    {"AslAbsXMasterCrossing", Master128, 2, 0x0200, {0x1E, 0xF0, 0x12}, 0x20, 0, 0, 7, 0x0203},
    {"BitAbsXMasterCrossing", Master128, 2, 0x0200, {0x3C, 0xF0, 0x12}, 0x20, 0, 0, 5, 0x0203},
    // The undocumented reads pay for a crossing as the NMOS chip does; its
    // read-modify-write combinations do not.
    {"LaxAbsYCrossing", ModelB, 2, 0x0200, {0xBF, 0xF0, 0x12}, 0, 0x20, 0, 5, 0x0203},
    {"LaxIndYCrossing", ModelB, 2, 0x0200, {0xB3, 0x40}, 0, 0x20, 0, 6, 0x0202},
    {"SloAbsXCrossing", ModelB, 3, 0x0200, {0x1F, 0xF0, 0x12}, 0x20, 0, 0, 7, 0x0203},
    // Decimal arithmetic costs the 65C02 one more cycle.
    {"DecimalAdcModelB", ModelB, 2, 0x0200, {0x69, 0x01}, 0, 0, kD, 2, 0x0202},
    {"DecimalAdcMaster", Master128, 2, 0x0200, {0x69, 0x01}, 0, 0, kD, 3, 0x0202},
    {"DecimalSbcMaster", Master128, 2, 0x0200, {0xE9, 0x01}, 0, 0, kD, 3, 0x0202},
    // Branches: 2 not taken, 3 taken, 4 when the target lies in another page
    // than the next instruction.
    {"BranchNotTaken", ModelB, 2, 0x10FD, {0xD0, 0x01}, 0, 0, kZ, 2, 0x10FF},
    {"BranchTakenSamePage", ModelB, 2, 0x10FD, {0xD0, 0xF1}, 0, 0, 0, 3, 0x10F0},
    {"BranchTakenIntoTheNextPage", ModelB, 2, 0x10FD, {0xD0, 0x01}, 0, 0, 0, 4, 0x1100},
    {"BranchTakenBackIntoThePreviousPage", ModelB, 2, 0x1000, {0xD0, 0xFD}, 0, 0, 0, 4, 0x0FFF},
    // The page is that of the next instruction, not of the branch opcode.
    {"BranchAtAPageEndWithinTheNextPage", ModelB, 2, 0x10FE, {0xD0, 0x02}, 0, 0, 0, 3, 0x1102},
    {"BranchAtAPageEndBackIntoItsOwnPage", ModelB, 2, 0x10FE, {0xD0, 0xFC}, 0, 0, 0, 4, 0x10FC},
    {"BranchFromTheTopOfMemoryWraps", ModelB, 2, 0xFFF0, {0xF0, 0x20}, 0, 0, kZ, 4, 0x0012},
    {"BraMasterSamePage", Master128, 2, 0x10FD, {0x80, 0xF1}, 0, 0, 0, 3, 0x10F0},
    {"BraMasterIntoTheNextPage", Master128, 2, 0x10FD, {0x80, 0x01}, 0, 0, 0, 4, 0x1100},
};

INSTANTIATE_TEST_SUITE_P(Cpu, InstructionCycles, ::testing::ValuesIn(kCycleCases),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Opcodes no enabled set knows

struct SkipCase {
  const char* name;
  int opcode;
  int opCodes;
  int pcStep;
  int cycles;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class UnsupportedOpcode : public CpuTest, public ::testing::WithParamInterface<SkipCase> {};

// On the NMOS models the opcode is skipped by the operand length its low four
// bits give, costs its base count, and changes no register, flag or memory
// byte; the answer the message box would give (OK) skips it the same way.
// (The Master's 65C02 runs every opcode: see cpu_opcodes_test.)
TEST_P(UnsupportedOpcode, SkippedByItsLengthAtItsCost) {
  const SkipCase& c = GetParam();
  for (MachineModel model : {ModelB, ModelBPlus}) {
    for (int skipSilently : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "model " << int(model) << ", silent " << skipSilently);
      ResetMachine(model);
      OpCodes = c.opCodes;
      SkipUnsupportedOpcodes = skipSilently;
      Load(kResetAddress, {c.opcode, 0x10, 0x30, 0xEA});
      MainRam[0x0010] = 0x81;
      MainRam[0x3010] = 0x81;
      A = 0x11;
      X = 0x22;
      Y = 0x33;
      S = 0xF0;
      PSR = FlagC | FlagV;
      EXPECT_EQ(Step(), c.cycles);
      EXPECT_EQ(PC, kResetAddress + 1 + c.pcStep);
      EXPECT_EQ(A, 0x11);
      EXPECT_EQ(X, 0x22);
      EXPECT_EQ(Y, 0x33);
      EXPECT_EQ(S, 0xF0);
      EXPECT_EQ(PSR, FlagC | FlagV);
      EXPECT_EQ(MainRam[0x0010], 0x81);
      EXPECT_EQ(MainRam[0x3010], 0x81);
    }
  }
}

const SkipCase kSkipCases[] = {
    // The seven opcodes no set knows, whatever OpCodes holds.
    {"Op02", 0x02, 3, 1, 2}, {"Op22", 0x22, 3, 1, 2}, {"Op42", 0x42, 2, 1, 2}, {"Op62", 0x62, 1, 1, 2},
    {"Op82", 0x82, 3, 1, 2}, {"OpC2", 0xC2, 2, 1, 2}, {"OpE2", 0xE2, 1, 1, 2},
    // SBC's twin 0xEB belongs to the common undocumented set.
    {"SbcTwinWithOpCodes1", 0xEB, 1, 1, 2},
    // The further undocumented opcodes while OpCodes is 2: the NMOS counts.
    {"SloZpWithOpCodes2", 0x07, 2, 1, 5},
    {"SloAbsWithOpCodes2", 0x0F, 2, 2, 6},
    {"SloIndYWithOpCodes2", 0x13, 2, 1, 8},
    {"RlaZpXWithOpCodes2", 0x37, 2, 1, 6},
    {"DcpAbsXWithOpCodes2", 0xDF, 2, 2, 7},
    {"IscIndXWithOpCodes2", 0xE3, 2, 1, 8},
    {"NopZpWithOpCodes2", 0x44, 2, 1, 3},
    {"NopAbsXWithOpCodes2", 0x5C, 2, 2, 4},
    {"ArrWithOpCodes2", 0x6B, 2, 1, 2},
    {"SbxWithOpCodes2", 0xCB, 2, 1, 2},
    // The common undocumented opcodes while OpCodes is 1.
    {"LaxZpWithOpCodes1", 0xA7, 1, 1, 3},
    {"LaxAbsWithOpCodes1", 0xAF, 1, 2, 4},
    {"SaxZpWithOpCodes1", 0x87, 1, 1, 3},
    {"AncWithOpCodes1", 0x0B, 1, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Cpu, UnsupportedOpcode, ::testing::ValuesIn(kSkipCases),
                         [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// The same opcode runs once its set is enabled.
TEST_F(CpuTest, SloZeroPageRunsWithOpCodes3) {
  OpCodes = 3;
  Load(kResetAddress, {0x07, 0x10});
  MainRam[0x0010] = 0x81;
  A = 0x10;
  EXPECT_EQ(Step(), 5);
  EXPECT_EQ(PC, kResetAddress + 2);
  EXPECT_EQ(MainRam[0x0010], 0x02);
  EXPECT_EQ(A, 0x12);
  EXPECT_TRUE(PSR & FlagC);
}

}  // namespace
