// The 65C02 second processor: restart and client ROM, the catch-up against
// the host clock and its wrap, the Tube register accesses by addressing mode,
// the interrupt entries, the debugger's view and the state chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/debugger.h"
#include "core/devices.h"
#include "core/uefstate.h"
#include "tests/cpu_fixture.h"
#include "tests/test_support.h"
#include "tube/tube.h"
#include "tube/tube65c02.h"
#include "tube/tube65c02cpu.h"

namespace {

// The host is a flat-RAM processor (CpuTest); the parasite starts from
// zeroed memory with no client ROM to load, unless a test writes one.
class Parasite : public CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    savedRomDirectory_ = RomDirectory;
    romDir_ = MakeTempDir();
    ASSERT_FALSE(romDir_.empty());
    RomDirectory = romDir_ + "/";
    // A run ahead an earlier machine left open is taken back first, as
    // anything does that changes the parasite from outside: otherwise the
    // next settle would put its old bytes back over this test's memory.
    Tube65C02Park();
    std::memset(Tube65C02Memory, 0, sizeof Tube65C02Memory);
    Tube65C02State = {};
    TubeControlFlags = 0;
    TubeClearRegisterFile();
    TubeParaIrqLines = 0;
    TubeParaNmiLine = 0;
    Tube65C02Active = 1;
  }
  void TearDown() override {
    Tube65C02Active = 0;
    Tube65C02Park();
    TubeClearRegisterFile();
    TubeParaIrqLines = 0;
    TubeParaNmiLine = 0;
    RomDirectory = savedRomDirectory_;
    CpuTest::TearDown();
  }

  void WriteClientRom(const std::vector<unsigned char>& bytes) const {
    const std::string dir = romDir_ + "/other";
    std::string command = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* f = std::fopen((dir + "/6502tube.rom").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  static void Code(int address, std::initializer_list<int> bytes) {
    for (int b : bytes) Tube65C02Memory[address++ & 0xFFFF] = static_cast<unsigned char>(b);
  }
  static void ParaWord(int address, int value) {
    Tube65C02Memory[address] = static_cast<unsigned char>(value & 0xFF);
    Tube65C02Memory[(address + 1) & 0xFFFF] = static_cast<unsigned char>(value >> 8);
  }
  // Registers for a test program at `pc`, I clear.
  static void StartAt(int pc, int p = 0x20) {
    Tube65C02Registers& r = Tube65C02State;
    r.pc = pc;
    r.s = 0xFF;
    r.p = static_cast<unsigned char>(p);
  }
  static int ParaStacked(int depth) { return Tube65C02Memory[0x100 + ((0xFF - depth + 1) & 0xFF)]; }

  std::string romDir_, savedRomDirectory_;
};

TEST_F(Parasite, RestartLoadsTheClientRomAndStartsLevelWithTheHost) {
  std::vector<unsigned char> rom(Tube65C02RomSize, 0xEA);
  rom[0x7FC] = 0x12;  // reset vector &F812
  rom[0x7FD] = 0xF8;
  WriteClientRom(rom);
  Tube65C02Memory[0x1234] = 0x77;
  Tube65C02State = {0x4000, 1, 2, 3, 0x08, 0x10, 99, 5, 0, 0xEA, 0, 1};
  TubeParaIrqLines = 3;
  TubeParaNmiLine = 1;
  ClockCycles = 1001;

  Tube65C02Restart();
  const Tube65C02Registers& r = Tube65C02State;
  EXPECT_EQ(r.pc, 0xF812);
  EXPECT_EQ(r.s, 0xFF);
  EXPECT_EQ(r.p, FlagI);
  EXPECT_EQ(r.a | r.x | r.y, 0);
  EXPECT_EQ(r.nmiInService, 0);
  EXPECT_EQ(TubeParaIrqLines | TubeParaNmiLine, 0);
  // (1001 / 2) * 3: level with the host; the first instruction is due once
  // the clock reaches 1002.
  EXPECT_EQ(r.cycles, 1500);
  EXPECT_EQ(static_cast<int>(Tube65C02Trigger), 1002);
  EXPECT_EQ(Tube65C02Memory[0x1234], 0x77) << "memory outside the ROM is kept";
  EXPECT_EQ(Tube65C02Memory[0xF800], 0xEA);
}

TEST_F(Parasite, AShortOrMissingClientRomReplacesOnlyWhatItHas) {
  std::memset(Tube65C02Memory + Tube65C02RomBase, 0x55, Tube65C02RomSize);
  ParaWord(0xFFFC, 0x3000);
  Tube65C02Restart();
  EXPECT_EQ(Tube65C02State.pc, 0x3000) << "no file: the vector memory already holds";
  EXPECT_EQ(Tube65C02Memory[0xF800], 0x55);

  WriteClientRom({0xA9, 0x01, 0x60});
  Tube65C02Restart();
  EXPECT_EQ(Tube65C02Memory[0xF800], 0xA9);
  EXPECT_EQ(Tube65C02Memory[0xF802], 0x60);
  EXPECT_EQ(Tube65C02Memory[0xF803], 0x55);
  EXPECT_EQ(Tube65C02State.pc, 0x3000);
}

TEST_F(Parasite, TheRealClientRomCarriesItsBanner) {
  const std::string roms = SharedRomDir();
  if (roms.empty()) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
  RomDirectory = roms + "/";
  Tube65C02Restart();
  const std::string rom(reinterpret_cast<const char*>(Tube65C02Memory + Tube65C02RomBase), Tube65C02RomSize);
  EXPECT_NE(rom.find("TUBE 6502"), std::string::npos);
  EXPECT_GE(Tube65C02State.pc, Tube65C02RomBase) << "the reset vector points into the ROM";
}

// The catch-up target is (ClockCycles / 2) * 3; the parasite runs whole
// instructions until its count reaches it and asks for the next point.
TEST_F(Parasite, CatchUpRunsWholeInstructionsToThreeHalvesOfTheHostClock) {
  // NOPs (2 cycles each) everywhere.
  std::memset(Tube65C02Memory, 0xEA, 0x8000);
  ClockCycles = 1001;
  ParaWord(0xFFFC, 0x0200);
  Tube65C02Restart();
  Tube65C02CatchUp();
  EXPECT_EQ(Tube65C02State.pc, 0x0200) << "target 1500 is not past the count 1500";
  ClockCycles = 1002;  // target 1503
  Tube65C02CatchUp();
  EXPECT_EQ(Tube65C02State.pc, 0x0202);
  EXPECT_EQ(Tube65C02State.cycles, 1504);
  EXPECT_EQ(static_cast<int>(Tube65C02Trigger), 1004 + Tube65C02CatchUpSlack)
      << "the next target past 1504 is 1506, and the parasite may lag by the slack";

  // A 4-cycle instruction with the count 2 behind leaves it 2 ahead; the
  // next catch-up at the same time runs nothing.
  Code(0x0202, {0xAD, 0x00, 0x30});  // LDA &3000
  ClockCycles = 1004;                // target 1506
  Tube65C02CatchUp();
  EXPECT_EQ(Tube65C02State.pc, 0x0205);
  EXPECT_EQ(Tube65C02State.cycles, 1508);
  Tube65C02CatchUp();
  EXPECT_EQ(Tube65C02State.pc, 0x0205);
}

TEST_F(Parasite, CatchUpTimesAreTheFirstClockValuesPastTheCount) {
  const std::pair<int, int> cases[] = {{1500, 1002}, {1502, 1002}, {1503, 1004}, {0, 2}, {-5, 0},
                                       {0x5FFFFFFD, 0x40000000}};
  for (const auto& [count, time] : cases) {
    EXPECT_EQ(Tube65C02CatchUpTime(count), time) << count;
    if (time > 0) {
      EXPECT_LE(((time - 1) / 2) * 3, count) << "one cycle earlier is not yet past " << count;
    }
    EXPECT_GT((time / 2) * 3, count) << count;
  }
}

// The host clock wraps by 0x3FFFFFFF; the parasite's count moves by its
// image 0x5FFFFFFD in the same step.
TEST_F(Parasite, TheClockWrapMovesTheCountByTheImageOfTheHostStep) {
  struct Case {
    int clockBefore, countAfter, clockAfter, target;
  };
  for (const Case& c : {Case{0x40000000, 3, 1, 0}, Case{0x40000001, 3, 2, 3}}) {
    ClockCycles = c.clockBefore - 1;
    Tube65C02State.cycles = (c.clockBefore / 2) * 3;  // level with the host
    AdvanceMachineClock(1);
    EXPECT_EQ(ClockCycles, c.clockAfter);
    EXPECT_EQ(Tube65C02State.cycles, c.countAfter);
    EXPECT_EQ((ClockCycles / 2) * 3, c.target);
  }
  // Even at the wrap: the parasite is 3 ahead and runs again at 4.
  EXPECT_EQ(Tube65C02CatchUpTime(3), 4);
}

// Through the host's own loop: the scheduler serves the catch-up point
// after the host instructions, so the parasite never lags by more than the
// slack; a host access to the Tube registers brings it level first.
TEST_F(Parasite, RunsInStepWithTheHostThroughTheScheduler) {
  std::memset(Tube65C02Memory, 0xEA, 0x8000);
  ParaWord(0xFFFC, 0x0200);
  std::memset(MainRam + 0x200, 0xEA, 0x1000);  // host NOPs
  Tube65C02Restart();
  for (int i = 0; i < 1000; ++i) {
    CpuExecuteInstruction();
    const int target = (ClockCycles / 2) * 3;
    ASSERT_GE(Tube65C02State.cycles, target - (Tube65C02CatchUpSlack + 2) * 3 / 2) << "after " << i;
    ASSERT_LT(Tube65C02State.cycles, target + 2);
  }
  EXPECT_EQ(Tube65C02State.pc, 0x0200 + Tube65C02State.cycles / 2) << "one NOP per 2 cycles from 0";

  // A host read or write of a Tube register: the parasite is level before
  // the register is touched.
  for (bool write : {false, true}) {
    ClockCycles += Tube65C02CatchUpSlack;
    if (write) HostTubeWriteRegister(3, 0x12);
    else HostTubeReadRegister(0);
    EXPECT_GE(Tube65C02State.cycles, (ClockCycles / 2) * 3) << (write ? "write" : "read");
  }

  // With the Tube off the machine reset leaves no catch-up point.
  Tube65C02Active = 0;
  Tube65C02Park();
  EXPECT_EQ(static_cast<int>(Tube65C02Trigger), NeverTrigger);
}

// A Tube that records the accesses it is given.
struct SpyTube {
  static std::vector<int> reads;
  static std::vector<std::pair<int, int>> writes;
  static int Read(int reg) {
    reads.push_back(reg);
    return 0x40 + reg;
  }
  static void Write(int reg, int value) { writes.emplace_back(reg, value); }
};
std::vector<int> SpyTube::reads;
std::vector<std::pair<int, int>> SpyTube::writes;

struct AccessCase {
  const char* name;
  std::vector<int> code;  // at &0200, or at `origin`
  int x, y;
  std::vector<int> reads;
  std::vector<std::pair<int, int>> writes;
  int a;  // A afterwards, -1: not checked
  int origin = 0x0200;
  int pc = -1;  // PC afterwards, -1: not checked
  int steps = 1;
};

// The memory behind the registers holds 0x90 + register; A is 0x01 and the
// pointer at &70 holds &FEF9 (&72: &FEF8).
TEST_F(Parasite, TubeRegistersAnswerTheirAddressingModesOnly) {
  const AccessCase cases[] = {
      {"LDA abs", {0xAD, 0xF9, 0xFE}, 0, 0, {1}, {}, 0x41},
      {"LDA abs,X", {0xBD, 0xF0, 0xFE}, 9, 0, {1}, {}, 0x41},
      {"LDA abs,Y", {0xB9, 0x00, 0xFE}, 0, 0xFA, {2}, {}, 0x42},
      {"LDA (zp,X)", {0xA1, 0x6E}, 2, 0, {1}, {}, 0x41},
      {"LDA (zp),Y", {0xB1, 0x72}, 0, 3, {3}, {}, 0x43},
      {"LDA (zp) reads memory", {0xB2, 0x70}, 0, 0, {}, {}, 0x91},
      {"ADC (zp) reads memory", {0x72, 0x70}, 0, 0, {}, {}, 0x92},
      {"STA (zp) writes the register", {0x92, 0x70}, 0, 0, {}, {{1, 0x01}}, 0x01},
      {"STA abs", {0x8D, 0xFB, 0xFE}, 0, 0, {}, {{3, 0x01}}, 0x01},
      {"STZ abs", {0x9C, 0xFC, 0xFE}, 0, 0, {}, {{4, 0x00}}, 0x01},
      {"STA abs,Y", {0x99, 0xF0, 0xFE}, 0, 0x0F, {}, {{7, 0x01}}, 0x01},
      {"INC abs: one read, one write", {0xEE, 0xFD, 0xFE}, 0, 0, {5}, {{5, 0x46}}, 0x01},
      {"ASL abs,X", {0x1E, 0xF0, 0xFE}, 8, 0, {0}, {{0, 0x80}}, 0x01},
      {"TSB abs", {0x0C, 0xFF, 0xFE}, 0, 0, {7}, {{7, 0x47}}, 0x01},
      {"BIT abs", {0x2C, 0xF9, 0xFE}, 0, 0, {1}, {}, 0x01},
      {"CMP abs", {0xCD, 0xFE, 0xFE}, 0, 0, {6}, {}, 0x01},
      {"JMP (abs)", {0x6C, 0xF8, 0xFE}, 0, 0, {0, 1}, {}, 0x01, 0x0200, 0x4140},
      {"JMP (abs,X), one pointer byte in the registers", {0x7C, 0xF7, 0xFE}, 0, 0, {0}, {}, 0x01, 0x0200, 0x4000},
      {"JMP (abs,X) into the registers", {0x7C, 0xF4, 0xFE}, 4, 0, {0, 1}, {}, 0x01, 0x0200, 0x4140},
      {"zero page and the stack are memory", {0xA5, 0x70, 0x48}, 0, 0, {}, {}, 0xF9, 0x0200, 0x0203, 2},
      // Opcodes and operand bytes at &FEF8-&FEFF are always memory.
      {"LDA # operand", {0xA9}, 0, 0, {}, {}, 0x90, 0xFEF7},
      {"BNE offset", {0xD0}, 0, 0, {}, {}, 0x01, 0xFEF7, 0xFEF9 + static_cast<signed char>(0x90)},
      {"JSR operands", {0xEA, 0x20}, 0, 0, {}, {}, 0x01, 0xFEF6, 0x9190, 2},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(Tube65C02Memory, 0, sizeof Tube65C02Memory);
    for (int r = 0; r < 8; ++r) Tube65C02Memory[0xFEF8 + r] = static_cast<unsigned char>(0x90 + r);
    ParaWord(0x70, 0xFEF9);
    ParaWord(0x72, 0xFEF8);
    int at = c.origin;
    for (int b : c.code) Tube65C02Memory[at++] = static_cast<unsigned char>(b);
    SpyTube::reads.clear();
    SpyTube::writes.clear();

    Tube65C02Cpu<SpyTube> cpu;
    Tube65C02Registers start = {};
    start.pc = c.origin;
    start.a = 0x01;
    start.x = c.x;
    start.y = c.y;
    start.s = 0xFF;
    start.p = 0x20;  // Z clear for BNE
    cpu.Load(start);
    for (int i = 0; i < c.steps; ++i) cpu.Step();
    EXPECT_EQ(SpyTube::reads, c.reads);
    EXPECT_EQ(SpyTube::writes, c.writes);
    if (c.a >= 0) {
      EXPECT_EQ(cpu.a, c.a);
    }
    if (c.pc >= 0) {
      EXPECT_EQ(cpu.pc, c.pc & 0xFFFF);
    }
    for (int r = 0; r < 8; ++r) EXPECT_EQ(Tube65C02Memory[0xFEF8 + r], 0x90 + r) << "memory behind register " << r;
  }
}

TEST_F(Parasite, TheProgramReachesTheUlaItself) {
  // The host sends a byte in R1; the parasite takes it, adds one and sends
  // it back through the FIFO.
  HostTubeWriteRegister(1, 0x41);
  EXPECT_EQ(TubeParaIrqLines, 0) << "I is off";
  Code(0x0200, {0xAD, 0xF9, 0xFE, 0x1A, 0x8D, 0xF9, 0xFE});  // LDA &FEF9: INC A: STA &FEF9
  StartAt(0x0200);
  for (int i = 0; i < 3; ++i) Tube65C02Step();
  EXPECT_EQ(Tube65C02State.a, 0x42);
  EXPECT_EQ(HostTubeReadRegister(0) & TubeDataWaiting, TubeDataWaiting);
  EXPECT_EQ(HostTubeReadRegister(1), 0x42);
}

TEST_F(Parasite, AnIrqEntryPushesPWithBClearAndCostsTheNextInstruction) {
  ParaWord(0xFFFE, 0x0800);
  Code(0x0200, {0xEA});
  Code(0x0800, {0xEA, 0xEA});
  StartAt(0x0200, 0x20 | FlagD | FlagC);
  TubeParaIrqLines = 2;
  Tube65C02Step();
  const Tube65C02Registers& r = Tube65C02State;
  EXPECT_EQ(r.pc, 0x0800);
  EXPECT_EQ(r.s, 0xFC);
  EXPECT_EQ(ParaStacked(1), 0x02);
  EXPECT_EQ(ParaStacked(2), 0x01);
  EXPECT_EQ(ParaStacked(3), 0x20 | FlagD | FlagC) << "B clear";
  EXPECT_EQ(r.p & (FlagI | FlagD), FlagI) << "I set, D cleared";
  EXPECT_EQ(r.instructionCycles, 2);
  TubeParaIrqLines = 0;
  const int before = r.cycles;
  Tube65C02Step();
  EXPECT_EQ(r.cycles - before, 2 + 7) << "the entry is charged to the next instruction";
  // Level-triggered, but masked while I is set.
  TubeParaIrqLines = 1;
  Tube65C02Step();
  EXPECT_EQ(r.pc, 0x0802);
}

TEST_F(Parasite, TheNmiIsTakenOnARisingEdgeAndRtiEndsItsService) {
  ParaWord(0xFFFA, 0x0900);
  std::memset(Tube65C02Memory + 0x200, 0xEA, 0x100);
  Code(0x0900, {0x40});  // RTI
  StartAt(0x0200);
  TubeParaNmiLine = 1;
  Tube65C02Step();
  EXPECT_EQ(Tube65C02State.pc, 0x0900);
  EXPECT_EQ(Tube65C02State.nmiInService, 1);
  Tube65C02Step();  // RTI
  EXPECT_EQ(Tube65C02State.pc, 0x0201);
  EXPECT_EQ(Tube65C02State.nmiInService, 0);
  for (int i = 0; i < 3; ++i) Tube65C02Step();
  EXPECT_EQ(Tube65C02State.pc, 0x0204) << "a line held high gives one NMI";
  TubeParaNmiLine = 0;
  Tube65C02Step();
  TubeParaNmiLine = 1;
  Tube65C02Step();
  EXPECT_EQ(Tube65C02State.pc, 0x0900) << "it fell for an instruction and rose again";
}

TEST_F(Parasite, AnIrqAndAnNmiTogetherRunTheNmiHandlerFirst) {
  ParaWord(0xFFFE, 0x0800);
  ParaWord(0xFFFA, 0x0900);
  Code(0x0200, {0xEA});
  Code(0x0800, {0xEA});
  Code(0x0900, {0x40});  // RTI
  StartAt(0x0200);
  TubeParaIrqLines = 1;
  TubeParaNmiLine = 1;
  Tube65C02Step();
  EXPECT_EQ(Tube65C02State.pc, 0x0900);
  EXPECT_EQ(Tube65C02State.s, 0xFF - 6);
  EXPECT_EQ(Tube65C02State.pendingEntryCycles, 7) << "one entry's cost, not two";
  Tube65C02Step();
  EXPECT_EQ(Tube65C02State.pc, 0x0800) << "the NMI handler returns into the IRQ handler";
}

TEST_F(Parasite, BrkStacksItsSecondByteAndClearsD) {
  ParaWord(0xFFFE, 0x0800);
  Code(0x2000, {0x00, 0xEA});
  StartAt(0x2000, 0x20 | FlagD);
  Tube65C02Step();
  EXPECT_EQ(ParaStacked(1), 0x20);
  EXPECT_EQ(ParaStacked(2), 0x02);
  EXPECT_EQ(ParaStacked(3), 0x30 | FlagD);
  EXPECT_EQ(Tube65C02State.p & (FlagB | FlagI | FlagD), FlagB | FlagI);
  EXPECT_EQ(Tube65C02State.pc, 0x0800);
  EXPECT_EQ(Tube65C02State.instructionCycles, 7);
}

// Every opcode costs cycles on the 65C02, so a catch-up always returns; the
// ones it does not define are no-operations of its own lengths.
TEST_F(Parasite, UndefinedOpcodesAreTheChipsOwnNoOperations) {
  const struct {
    int opcode, length, cycles;
  } cases[] = {{0x02, 2, 2}, {0x03, 1, 1}, {0x0B, 1, 1}, {0x44, 2, 3}, {0x54, 2, 4}, {0x5C, 3, 4}, {0xDC, 3, 4},
               {0xEB, 1, 1}};
  for (const auto& c : cases) {
    Code(0x3000, {c.opcode, 0xFF, 0xFF});
    StartAt(0x3000);
    Tube65C02State.a = 0x12;
    Tube65C02Step();
    EXPECT_EQ(Tube65C02State.pc, 0x3000 + c.length) << std::hex << c.opcode;
    EXPECT_EQ(Tube65C02State.instructionCycles, c.cycles) << std::hex << c.opcode;
    EXPECT_EQ(Tube65C02State.a, 0x12) << std::hex << c.opcode;
  }
}

TEST_F(Parasite, TheDebuggerPeeksAtTheRegistersWithoutTakingTheirBytes) {
  HostTubeWriteRegister(1, 0x5A);
  Tube65C02Memory[0xFEF9] = 0x11;
  Tube65C02Memory[0x1234] = 0x22;
  EXPECT_EQ(Tube65C02ReadByte(0xFEF9), 0x5A);
  EXPECT_EQ(Tube65C02ReadByte(0xFEF9), 0x5A);
  EXPECT_EQ(DebugPeekByte(0x1234, 0), 0x22);
  EXPECT_EQ(ParaTubeReadRegister(0) & TubeDataWaiting, TubeDataWaiting) << "the byte still waits";
  EXPECT_EQ(ParaTubeReadRegister(1), 0x5A);

  Tube65C02State = {};
  Tube65C02State.pc = 0xF812;
  Tube65C02State.a = 0x1;
  Tube65C02State.x = 0x22;
  Tube65C02State.y = 0x3;
  Tube65C02State.p = 0x25;
  Tube65C02State.s = 0xFD;
  EXPECT_EQ(Tube65C02FormatRegisters(), "  PC=0xf812 A=0x1 X=0x22 Y=0x3 S=0xfd PSR=0x25=CzIdb-vn");
}

// One chunk body at the file's position, through the reader a state file
// hands each chunk's owner.
void LoadBody(void (*load)(UefChunkReader&), FILE* file, long length) {
  UefChunkReader body(file, length);
  load(body);
}

// Chunk 0x0471, byte by byte: PC, A, X, Y, S, P, the count, the two Tube
// lines, NMI in service, two zero bytes.
std::vector<unsigned char> SavedRegisters() {
  FILE* file = std::tmpfile();
  Tube65C02SaveRegisters(file);
  std::vector<unsigned char> bytes(64);
  std::rewind(file);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

void LoadRegisterBody(const std::vector<unsigned char>& body, long length) {
  FILE* file = std::tmpfile();
  std::fwrite(body.data(), 1, body.size(), file);
  std::rewind(file);
  LoadBody(Tube65C02LoadRegisters, file, length);
  std::fclose(file);
}

TEST_F(Parasite, RegisterChunkRoundTrip) {
  Tube65C02State = {0xF812, 0xA1, 0xB2, 0xC3, 0xE5, 0xD4, 0x12345678, 3, 0, 0, 0, 1};
  TubeParaIrqLines = 2;
  TubeParaNmiLine = 1;
  const std::vector<unsigned char> saved = SavedRegisters();
  const std::vector<unsigned char> expected = {0x71, 0x04, 16,   0,    0,    0,    0x12, 0xF8, 0xA1, 0xB2, 0xC3,
                                               0xD4, 0xE5, 0x78, 0x56, 0x34, 0x12, 2,    1,    1,    0,    0};
  EXPECT_EQ(saved, expected);

  Tube65C02State = {};
  Tube65C02State.cycles = 777;
  TubeParaIrqLines = TubeParaNmiLine = 0;
  LoadRegisterBody(std::vector<unsigned char>(saved.begin() + 6, saved.end()), 16);
  const Tube65C02Registers& r = Tube65C02State;
  EXPECT_EQ(r.pc, 0xF812);
  EXPECT_EQ(r.a, 0xA1);
  EXPECT_EQ(r.x, 0xB2);
  EXPECT_EQ(r.y, 0xC3);
  EXPECT_EQ(r.s, 0xD4);
  EXPECT_EQ(r.p, 0xE5);
  EXPECT_EQ(r.cycles, 777) << "the running count stays";
  EXPECT_EQ(r.nmiInService, 1);
  EXPECT_EQ(TubeParaIrqLines, 2);
  EXPECT_EQ(TubeParaNmiLine, 1);

  // Fields are masked to their widths.
  LoadRegisterBody({0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0}, 16);
  EXPECT_EQ(TubeParaIrqLines, 3);
  EXPECT_EQ(TubeParaNmiLine, 1);
  EXPECT_EQ(r.nmiInService, 1);
  EXPECT_EQ(r.pc, 0x1000);
}

TEST_F(Parasite, DamagedRegisterChunksChangeNothing) {
  const std::vector<unsigned char> body(16, 0x33);
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    long length;
  } cases[] = {
      {"declared short", std::vector<unsigned char>(15, 0x33), 15},
      {"declared long", std::vector<unsigned char>(17, 0x33), 17},
      {"file ends early", std::vector<unsigned char>(10, 0x33), 16},
      {"negative length", body, -1},
  };
  for (const auto& c : cases) {
    Tube65C02State = {};
    Tube65C02State.pc = 0x1234;
    Tube65C02State.a = 1;
    TubeParaIrqLines = 0;
    LoadRegisterBody(c.bytes, c.length);
    EXPECT_EQ(Tube65C02State.pc, 0x1234) << c.name;
    EXPECT_EQ(Tube65C02State.a, 1) << c.name;
    EXPECT_EQ(TubeParaIrqLines, 0) << c.name;
  }
}

TEST_F(Parasite, MemoryChunkRoundTripAndDamage) {
  for (int i = 0; i < Tube65C02MemorySize; ++i) Tube65C02Memory[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
  const std::vector<unsigned char> image(Tube65C02Memory, Tube65C02Memory + Tube65C02MemorySize);
  FILE* file = std::tmpfile();
  Tube65C02SaveMemory(file);
  EXPECT_EQ(std::ftell(file), 6 + Tube65C02MemorySize);
  std::rewind(file);
  EXPECT_EQ(UefRead16(file), 0x0472u);
  EXPECT_EQ(UefRead32(file), static_cast<uint32_t>(Tube65C02MemorySize));
  std::memset(Tube65C02Memory, 0, sizeof Tube65C02Memory);
  LoadBody(Tube65C02LoadMemory, file, Tube65C02MemorySize);
  EXPECT_EQ(std::memcmp(Tube65C02Memory, image.data(), image.size()), 0);

  // Short declared lengths and a file that ends early leave memory alone.
  std::memset(Tube65C02Memory, 0xAB, sizeof Tube65C02Memory);
  for (long length : {0L, 100L, static_cast<long>(Tube65C02MemorySize) + 1}) {
    std::fseek(file, 6, SEEK_SET);
    LoadBody(Tube65C02LoadMemory, file, length);
    EXPECT_EQ(Tube65C02Memory[0], 0xAB) << length;
  }
  std::fseek(file, 6 + 1000, SEEK_SET);
  LoadBody(Tube65C02LoadMemory, file, Tube65C02MemorySize);
  EXPECT_EQ(Tube65C02Memory[0], 0xAB) << "the file ends before the body does";
  std::fclose(file);
}

// Klaus Dormann's functional test in parasite memory (it uses nothing at
// &FEF8-&FEFF) reaches its success loop.
TEST_F(Parasite, FunctionalTestReachesItsSuccessLoop) {
  const std::string image = SharedDir() + "/testdata/6502/functional/6502_functional_test.bin";
  FILE* file = SharedDir().empty() ? nullptr : std::fopen(image.c_str(), "rb");
  if (!file) GTEST_SKIP() << "functional test image not found";
  const size_t size = std::fread(Tube65C02Memory, 1, Tube65C02MemorySize, file);
  std::fclose(file);
  ASSERT_EQ(size, static_cast<size_t>(Tube65C02MemorySize));
  StartAt(0x0400, FlagI);
  long instructions = 0;
  int before = -1;
  while (Tube65C02State.pc != before && instructions < 100000000) {
    before = Tube65C02State.pc;
    Tube65C02Step();
    ++instructions;
  }
  EXPECT_EQ(Tube65C02State.pc, 0x3469) << std::hex << "looped at 0x" << Tube65C02State.pc;
}

}  // namespace
