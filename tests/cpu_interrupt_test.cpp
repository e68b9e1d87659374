// The host processor's interrupts: when an IRQ is taken (the cycles it must
// have been due, with the stretch of a 1 MHz access counted against it; the
// one-instruction delay after CLI or a PLP that clears I; the one let in by
// SEI or a PLP that sets I), the NMI's edge and forced request, both entries
// after one instruction, the status byte each entry stacks, and the IRQ
// countdown held off by the I flag for a long time.
#include <vector>

#include "tests/cpu_fixture.h"

namespace {

constexpr int kNever = -1;

struct IrqLatencyCase {
  const char* name;
  std::vector<int> program;    // at the reset address, then NOPs
  unsigned char psr;           // status before the first instruction
  int x;                       // X before the first instruction
  std::vector<int> stack;      // bytes the program pulls (from S + 1 up)
  bool dueBeforeStart;         // raised while the previous instruction ran and
                               // latched as due at its end; otherwise first
                               // seen by the first instruction's own sample
                               // (at its operand read, or at its end)
  int dropAfter;               // instruction after which the line falls, or kNever
  int takenAfter;              // instruction after which the IRQ is entered, or kNever
  int returnTo;                // the stacked return address
  bool stackedI;               // the I flag in the stacked status
};

void PrintTo(const IrqLatencyCase& c, std::ostream* os) { *os << c.name; }

class IrqLatency : public CpuTest, public ::testing::WithParamInterface<IrqLatencyCase> {};

TEST_P(IrqLatency, EntersAfterTheRightInstruction) {
  const IrqLatencyCase& c = GetParam();
  for (int i = 0; i < 16; ++i) MainRam[kResetAddress + i] = 0xEA;
  for (int i = 0; i < 16; ++i) MainRam[kIrqHandler + i] = 0xEA;
  int address = kResetAddress;
  for (int b : c.program) MainRam[address++] = static_cast<unsigned char>(b);
  S = static_cast<unsigned char>(0xFF - c.stack.size());
  for (size_t i = 0; i < c.stack.size(); ++i) MainRam[0x100 + S + 1 + i] = static_cast<unsigned char>(c.stack[i]);
  PSR = c.psr;
  X = c.x;

  IrqLines = kIrqSource;
  if (c.dueBeforeStart) {
    // What the end-of-instruction sample does when a device has just raised
    // its line.
    IrqDueCountdown = 0;
  }

  int takenAfter = kNever;
  for (int i = 0; i < 6 && takenAfter == kNever; ++i) {
    int cycles = Step();
    if (PC == kIrqHandler) {
      takenAfter = i;
      EXPECT_EQ(cycles, CpuLastInstructionCycles + 7) << "the entry takes 7 cycles";
      int stackedStatus = MainRam[0x100 + ((S + 1) & 0xFF)];
      int stackedReturn = MainRam[0x100 + ((S + 2) & 0xFF)] | MainRam[0x100 + ((S + 3) & 0xFF)] << 8;
      EXPECT_EQ(stackedReturn, c.returnTo);
      EXPECT_EQ((stackedStatus & FlagI) != 0, c.stackedI);
      EXPECT_TRUE(PSR & FlagI) << "the entry sets I";
    }
    if (i == c.dropAfter) IrqLines = 0;
  }
  EXPECT_EQ(takenAfter, c.takenAfter);
}

const IrqLatencyCase kIrqLatencyCases[] = {
    {"NopTakesAnIrqAlreadyDue", {0xEA}, 0, 0, {}, true, kNever, 0, 0x0201, false},
    {"IrqFirstSeenAtTheEndOfANopWaitsForTheNext", {0xEA}, 0, 0, {}, false, kNever, 1, 0x0202, false},
    // LDA abs samples the line at its read, one cycle before its end.
    {"ReadOneCycleBeforeTheEndIsTooLate", {0xAD, 0x00, 0x30}, 0, 0, {}, false, kNever, 1, 0x0204, false},
    // Crossing a page adds a cycle after the read: two cycles, so in time.
    {"ReadTwoCyclesBeforeTheEndIsInTime", {0xBD, 0xF0, 0x30}, 0, 0x20, {}, false, kNever, 0, 0x0203, false},
    {"ISetHoldsTheIrqOff", {0xEA}, FlagI, 0, {}, true, kNever, kNever, 0, false},
    {"LineFallingBeforeItIsDueGivesNoIrq", {0xEA}, 0, 0, {}, false, 0, kNever, 0, false},
    {"CliLetsItInOneInstructionLate", {0x58}, FlagI, 0, {}, true, kNever, 1, 0x0202, false},
    {"CliWithIClearDelaysNothing", {0x58}, 0, 0, {}, true, kNever, 0, 0x0201, false},
    {"SeiLetsADueIrqInOnce", {0x78}, 0, 0, {}, true, kNever, 0, 0x0201, true},
    {"SeiWithISetLetsNothingIn", {0x78}, FlagI, 0, {}, true, kNever, kNever, 0, false},
    {"PlpSettingILetsADueIrqInOnce", {0x28}, 0, 0, {0x24}, true, kNever, 0, 0x0201, true},
    {"PlpClearingIWaitsOneMoreInstruction", {0x28}, FlagI, 0, {0x20}, true, kNever, 1, 0x0202, false},
    {"PlpKeepingISetLetsNothingIn", {0x28}, FlagI, 0, {0x24}, true, kNever, kNever, 0, false},
    // RTI restores the status without delay: the IRQ follows it at once.
    {"RtiClearingILetsItInAtOnce", {0x40}, FlagI, 0, {0x20, 0x01, 0x02}, true, kNever, 0, 0x0201, false},
};

INSTANTIATE_TEST_SUITE_P(Cpu, IrqLatency, ::testing::ValuesIn(kIrqLatencyCases),
                         [](const ::testing::TestParamInfo<IrqLatencyCase>& info) { return info.param.name; });

// An access to a 1 MHz device stretches the instruction after its IRQ
// sample, and the IRQ must then have been due that many cycles more: the
// stretch cycles of the last such access count against it. The accesses here
// go to the Model B's 1 MHz bus at &FD00, where no device answers, whichever
// parity the access starts on.
struct SlowIrqCase {
  const char* name;
  std::vector<int> program;
  bool dueBeforeStart;
  int baseCycles;  // the first instruction without its stretch
  int takenAfter;
};

void PrintTo(const SlowIrqCase& c, std::ostream* os) { *os << c.name; }

class SlowAccessIrq : public CpuTest, public ::testing::WithParamInterface<SlowIrqCase> {};

TEST_P(SlowAccessIrq, StretchCyclesCountAgainstTheIrq) {
  const SlowIrqCase& c = GetParam();
  for (int parity = 0; parity < 2; ++parity) {
    SCOPED_TRACE(parity ? "odd start" : "even start");
    ResetMachine(ModelB);
    MemLeaveFlatRam();
    for (int i = 0; i < 8; ++i) MainRam[kResetAddress + i] = 0xEA;
    for (int i = 0; i < 8; ++i) MainRam[kIrqHandler + i] = 0xEA;
    int address = kResetAddress;
    for (int b : c.program) MainRam[address++] = static_cast<unsigned char>(b);
    // The access comes three cycles into the instruction.
    ClockCycles = 1000 + parity - 3;
    IrqLines = kIrqSource;
    if (c.dueBeforeStart) IrqDueCountdown = 0;
    int takenAfter = kNever;
    for (int i = 0; i < 3 && takenAfter == kNever; ++i) {
      Step();
      if (i == 0) {
        EXPECT_EQ(CpuLastInstructionCycles, c.baseCycles + 1 + parity);
        EXPECT_EQ(CpuSlowCycles, 1 + parity);
      }
      if (PC == kIrqHandler) takenAfter = i;
    }
    EXPECT_EQ(takenAfter, c.takenAfter);
  }
}

const SlowIrqCase kSlowIrqCases[] = {
    {"StoreSeeingTheLineAtItsWriteWaits", {0x8D, 0x00, 0xFD}, false, 4, 1},
    {"LoadSeeingTheLineAtItsReadWaits", {0xAD, 0x00, 0xFD}, false, 4, 1},
    {"StoreWithTheIrqAlreadyDueTakesIt", {0x8D, 0x00, 0xFD}, true, 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Cpu, SlowAccessIrq, ::testing::ValuesIn(kSlowIrqCases),
                         [](const ::testing::TestParamInfo<SlowIrqCase>& info) { return info.param.name; });

// NMI requests set before each instruction (kKeep: left as they are) and the
// number of NMI entries counted after each.
constexpr int kKeep = -1;

struct NmiScript {
  const char* name;
  std::vector<int> linesBefore;
  std::vector<int> entriesAfter;
};

void PrintTo(const NmiScript& c, std::ostream* os) { *os << c.name; }

class NmiEdge : public CpuTest, public ::testing::WithParamInterface<NmiScript> {};

TEST_P(NmiEdge, OneEntryPerEdgeOrForcedRequest) {
  const NmiScript& c = GetParam();
  for (int i = 0; i < 32; ++i) MainRam[kResetAddress + i] = 0xEA;
  Load(kNmiHandler, {0xEA, 0xEA, 0x40});  // NOP NOP RTI
  int entries = 0;
  for (size_t i = 0; i < c.linesBefore.size(); ++i) {
    if (c.linesBefore[i] != kKeep) NmiLines = static_cast<unsigned char>(c.linesBefore[i]);
    int s = S;
    Step();
    if (PC == kNmiHandler) {
      ++entries;
      EXPECT_EQ(S, (s - 3) & 0xFF);
      EXPECT_EQ(NmiActive, 1);
      EXPECT_EQ(NmiLines & NmiForced, 0) << "a forced request is used up by its NMI";
    }
    EXPECT_EQ(entries, c.entriesAfter[i]) << "after instruction " << i;
  }
}

const NmiScript kNmiScripts[] = {
    {"HeldLineGivesOneNmi", {NmiFdc, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}, {1, 1, 1, 1, 1, 1, 1}},
    {"FallingAndRisingAgainGivesASecond", {NmiFdc, kKeep, kKeep, kKeep, 0, NmiFdc, kKeep}, {1, 1, 1, 1, 1, 2, 2}},
    {"ForcedGivesOneNmiEachTimeItIsSet", {NmiForced, kKeep, kKeep, kKeep, NmiForced, kKeep, kKeep},
     {1, 1, 1, 1, 2, 2, 2}},
    {"ForcedGivesAnNmiWhileTheLineIsHeld", {NmiFdc, kKeep, kKeep, kKeep, NmiFdc | NmiForced, kKeep, kKeep},
     {1, 1, 1, 1, 2, 2, 2}},
    // The handler's first NOP runs with the line low; it rises under the
    // second: the service in progress does not block a new NMI.
    {"NewEdgeInsideTheHandlerIsTaken", {NmiFdc, 0, NmiFdc, kKeep, kKeep, kKeep, kKeep}, {1, 1, 2, 2, 2, 2, 2}},
};

INSTANTIATE_TEST_SUITE_P(Cpu, NmiEdge, ::testing::ValuesIn(kNmiScripts),
                         [](const ::testing::TestParamInfo<NmiScript>& info) { return info.param.name; });

TEST_F(CpuTest, RtiEndsTheNmiService) {
  Load(kResetAddress, {0xEA, 0xEA});
  Load(kNmiHandler, {0x40});
  PSR = FlagC | FlagV;
  NmiLines = NmiFdc;
  Step();
  ASSERT_EQ(PC, kNmiHandler);
  EXPECT_EQ(NmiActive, 1);
  EXPECT_EQ(S, 0xFC);
  EXPECT_EQ(Stacked(0xFF, 1), 0x02);
  EXPECT_EQ(Stacked(0xFF, 2), 0x01);
  Step();
  EXPECT_EQ(PC, 0x0201);
  EXPECT_EQ(S, 0xFF);
  EXPECT_EQ(PSR & ~(FlagB | Flag5), FlagC | FlagV);
  EXPECT_EQ(NmiActive, 0);
}

// An IRQ and an NMI both due after the same instruction: the IRQ is entered
// first, then the NMI, whose handler runs first and returns into the IRQ's.
TEST_F(CpuTest, IrqThenNmiAfterOneInstruction) {
  Load(kResetAddress, {0xEA, 0xEA});
  IrqLines = kIrqSource;
  IrqDueCountdown = 0;
  NmiLines = NmiFdc;
  PSR = FlagC;
  int cycles = Step();
  EXPECT_EQ(cycles, 2 + 7 + 7);
  EXPECT_EQ(PC, kNmiHandler);
  EXPECT_EQ(S, 0xFF - 6);
  // The IRQ's frame: the main program's next instruction and its status.
  EXPECT_EQ(Stacked(0xFF, 1), 0x02);
  EXPECT_EQ(Stacked(0xFF, 2), 0x01);
  EXPECT_EQ(Stacked(0xFF, 3), FlagC | Flag5);
  // The NMI's frame: the IRQ handler's first instruction, I now set.
  EXPECT_EQ(Stacked(0xFF, 4), kIrqHandler >> 8);
  EXPECT_EQ(Stacked(0xFF, 5), kIrqHandler & 0xFF);
  EXPECT_EQ(Stacked(0xFF, 6), FlagC | FlagI | Flag5);
  EXPECT_EQ(NmiActive, 1);
  EXPECT_EQ(IrqDueCountdown, IrqNotPending) << "the taken IRQ is no longer pending";
}

// An interrupt entry's seven cycles pass on the bus like any others: an IRQ
// held off by I keeps counting through an NMI entry.
TEST_F(CpuTest, EntryCyclesReachTheIrqCountdown) {
  Load(kResetAddress, {0xEA});
  PSR = FlagI;
  IrqLines = kIrqSource;
  IrqDueCountdown = 0;
  NmiLines = NmiForced;
  EXPECT_EQ(Step(), 2 + 7);
  EXPECT_EQ(PC, kNmiHandler);
  EXPECT_EQ(IrqDueCountdown, -(2 + 7));
}

// The status byte each way into a handler stacks, and what it leaves in the
// register: PHP and BRK stack bits 4 and 5 set, the IRQ and NMI entries bit 5
// set and bit 4 clear. The Master's 65C02 clears D on BRK, IRQ and NMI; the
// NMOS 6502 leaves it.
enum class Entry { Php, Brk, Irq, Nmi };

struct StackedStatusCase {
  const char* name;
  Entry entry;
  MachineModel model;
};

void PrintTo(const StackedStatusCase& c, std::ostream* os) { *os << c.name; }

class StackedStatus : public CpuTest, public ::testing::WithParamInterface<StackedStatusCase> {};

TEST_P(StackedStatus, BitsFourAndFiveAndDecimal) {
  const StackedStatusCase& c = GetParam();
  UseModel(c.model);
  const bool cmos = c.model == Master128;
  for (unsigned char before : {static_cast<unsigned char>(FlagD | FlagC | FlagV),
                               static_cast<unsigned char>(0xFF & ~FlagI)}) {
    SCOPED_TRACE(::testing::Message() << "status before 0x" << std::hex << int(before));
    S = 0xFF;
    PC = kResetAddress;
    PSR = before;
    IrqLines = 0;
    IrqDueCountdown = IrqNotPending;
    NmiLines = 0;
    CpuPrevNmiLines = 0;
    int next = kResetAddress + 1;
    int target = -1;
    unsigned char after = before;
    bool b = true;
    switch (c.entry) {
      case Entry::Php:
        Load(kResetAddress, {0x08});
        break;
      case Entry::Brk:
        Load(kResetAddress, {0x00, 0xEA});
        next = kResetAddress + 2;
        target = kIrqHandler;
        after = static_cast<unsigned char>(before | FlagI | FlagB);
        break;
      case Entry::Irq:
        Load(kResetAddress, {0xEA});
        IrqLines = kIrqSource;
        IrqDueCountdown = 0;
        target = kIrqHandler;
        after = static_cast<unsigned char>(before | FlagI);
        b = false;
        break;
      case Entry::Nmi:
        Load(kResetAddress, {0xEA});
        NmiLines = NmiForced;
        target = kNmiHandler;
        after = static_cast<unsigned char>(before | FlagI);
        b = false;
        break;
    }
    if (cmos && c.entry != Entry::Php) after &= static_cast<unsigned char>(~FlagD);
    Step();
    int pushed = c.entry == Entry::Php ? Stacked(0xFF, 1) : Stacked(0xFF, 3);
    EXPECT_EQ(pushed, (before & ~FlagB) | Flag5 | (b ? FlagB : 0));
    EXPECT_EQ(PSR, after);
    if (target >= 0) {
      EXPECT_EQ(PC, target);
      EXPECT_EQ(Stacked(0xFF, 1) << 8 | Stacked(0xFF, 2), next);
    }
  }
}

const StackedStatusCase kStackedStatusCases[] = {
    {"PhpModelB", Entry::Php, ModelB},       {"PhpMaster", Entry::Php, Master128},
    {"BrkModelB", Entry::Brk, ModelB},       {"BrkRamBoard", Entry::Brk, ModelBWithRamBoard},
    {"BrkBPlus", Entry::Brk, ModelBPlus},    {"BrkMaster", Entry::Brk, Master128},
    {"IrqModelB", Entry::Irq, ModelB},       {"IrqBPlus", Entry::Irq, ModelBPlus},
    {"IrqMaster", Entry::Irq, Master128},    {"NmiModelB", Entry::Nmi, ModelB},
    {"NmiBPlus", Entry::Nmi, ModelBPlus},    {"NmiMaster", Entry::Nmi, Master128},
};

INSTANTIATE_TEST_SUITE_P(Cpu, StackedStatus, ::testing::ValuesIn(kStackedStatusCases),
                         [](const ::testing::TestParamInfo<StackedStatusCase>& info) { return info.param.name; });

// An IRQ held off by the I flag for far longer than the countdown's range:
// the countdown stays pending (never reads as "none pending", never wraps),
// and the IRQ is still taken, on time, once I is cleared.
TEST_F(CpuTest, IrqCountdownHeldOffForLongNeverOverflows) {
  // NOPs everywhere: two cycles each, so a countdown falling freely would
  // land exactly on the "none pending" value after 500000 of them.
  std::memset(MainRam, 0xEA, sizeof MainRam);
  PSR = FlagI;
  IrqLines = kIrqSource;
  for (int i = 0; i < 600000; ++i) {
    Step();
    if (IrqDueCountdown <= IrqNotPending || IrqDueCountdown > 0) {
      FAIL() << "countdown " << IrqDueCountdown << " after " << i + 1 << " instructions";
    }
  }
  EXPECT_GE(IrqDueCountdown, IrqCountdownFloor);
  EXPECT_LT(IrqDueCountdown, IrqCountdownFloor + 10);

  SetWord(0xFFFE, kIrqHandler);
  MainRam[PC] = 0x58;  // CLI
  int cli = PC;
  Step();
  EXPECT_EQ(PC, (cli + 1) & 0xFFFF) << "not taken right after CLI";
  Step();
  EXPECT_EQ(PC, kIrqHandler) << "taken after the instruction that follows CLI";
  EXPECT_EQ(Stacked(S + 3, 1) << 8 | Stacked(S + 3, 2), (cli + 2) & 0xFFFF);
}

}  // namespace

// An IRQ held off by I while a whole slice runs, let in by a CLI that runs
// carefully (an opcode in the last two bytes of a span, here main RAM's at
// &2FFF on the Model B's map): taken after the instruction that follows
// CLI, as anywhere else.
TEST_F(CpuTest, CliAtTheEndOfASpanLetsAHeldIrqInOneInstructionLate) {
  MemLeaveFlatRam();
  for (int address = 0x2F00; address < 0x3100; ++address) MainRam[address] = 0xEA;
  MainRam[0x2FFE] = 0x58;  // CLI
  MainRam[kIrqHandler] = 0x4C;  // JMP kIrqHandler
  SetWord(kIrqHandler + 1, kIrqHandler);
  PC = 0x2F00;
  PSR = FlagI;
  IrqLines = kIrqSource;
  CpuExecuteSlice();
  EXPECT_EQ(PC, kIrqHandler);
  EXPECT_EQ(Stacked(S + 3, 1) << 8 | Stacked(S + 3, 2), 0x3000) << "the return address";
}
