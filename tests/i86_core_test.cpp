// The 80186 core: effective addresses, memory, interrupt entry, the execute
// loop and its steps, the Tube interrupt delivery, HLT and the repeat
// engine's suspension.
#include <vector>

#include "tests/i86_fixture.h"

namespace {

// --- Effective addresses ---------------------------------------------------

struct EaCase {
  int modrm;
  uint16_t offset;  // with BX 0x1111, BP 0x4440, SI 0x0222, DI 0x0033, d8 0x80, d16 0x1234
  int segment;      // default segment
  int cost;
  int length;       // displacement bytes
};

// Every (mod, rm) form: its register sum and displacement, its default
// segment and its address cost.
const EaCase kEaCases[] = {
    {0x00, 0x1333, SegDS, 7, 0},  {0x01, 0x1144, SegDS, 8, 0},  {0x02, 0x4662, SegSS, 8, 0},
    {0x03, 0x4473, SegSS, 7, 0},  {0x04, 0x0222, SegDS, 5, 0},  {0x05, 0x0033, SegDS, 5, 0},
    {0x06, 0x1234, SegDS, 6, 2},  {0x07, 0x1111, SegDS, 5, 0},
    {0x40, 0x12B3, SegDS, 11, 1}, {0x41, 0x10C4, SegDS, 12, 1}, {0x42, 0x45E2, SegSS, 12, 1},
    {0x43, 0x43F3, SegSS, 11, 1}, {0x44, 0x01A2, SegDS, 9, 1},  {0x45, 0xFFB3, SegDS, 9, 1},
    {0x46, 0x43C0, SegSS, 9, 1},  {0x47, 0x1091, SegDS, 9, 1},
    {0x80, 0x2567, SegDS, 11, 2}, {0x81, 0x2378, SegDS, 12, 2}, {0x82, 0x5896, SegSS, 12, 2},
    {0x83, 0x56A7, SegSS, 11, 2}, {0x84, 0x1456, SegDS, 9, 2},  {0x85, 0x1267, SegDS, 9, 2},
    {0x86, 0x5674, SegSS, 9, 2},  {0x87, 0x2345, SegDS, 9, 2},
};

void PrintTo(const EaCase& c, std::ostream* os) {
  char name[16];
  std::snprintf(name, sizeof name, "ModRm%02X", c.modrm);
  *os << name;
}

class I86EaTest : public I86Test, public ::testing::WithParamInterface<EaCase> {
 protected:
  void Place() {
    uint16_t* r = I86Reg.Regs;
    r[RegBX] = 0x1111;
    r[RegBP] = 0x4440;
    r[RegSI] = 0x0222;
    r[RegDI] = 0x0033;
    const EaCase& c = GetParam();
    // The displacement bytes: d8 0x80 (-128) or d16 0x1234.
    if ((c.modrm >> 6) == 1) Code({0x80});
    else Code({0x34, 0x12});
  }
};

TEST_P(I86EaTest, FormsOffsetSegmentAndCost) {
  const EaCase& c = GetParam();
  Place();
  for (int reg = 0; reg < 8; ++reg) {
    // The reg field does not change the routine.
    const int m = c.modrm | reg << 3;
    I86Reg.Pc = kCode;
    I86CycleBudget = 1000;
    SegOverride = 0;
    uint32_t address = I86EaTable[m]();
    EXPECT_EQ(EaOffset, c.offset) << std::hex << m;
    EXPECT_EQ(address, I86Reg.SegBase[c.segment] + c.offset) << std::hex << m;
    EXPECT_EQ(EaAddress, address);
    EXPECT_EQ(1000 - I86CycleBudget, c.cost) << std::hex << m;
    EXPECT_EQ(I86Reg.Pc, kCode + c.length) << std::hex << m;
  }
  // A segment prefix replaces the default, SS of the BP forms included.
  I86Reg.Pc = kCode;
  SegOverride = 1;
  OverrideBase = I86Reg.SegBase[SegES];
  EXPECT_EQ(I86EaTable[c.modrm](), kExtra + c.offset);
  SegOverride = 0;
}

INSTANTIATE_TEST_SUITE_P(EveryForm, I86EaTest, ::testing::ValuesIn(kEaCases),
                         [](const ::testing::TestParamInfo<EaCase>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "ModRm%02X", info.param.modrm);
                           return std::string(name);
                         });

TEST_F(I86Test, EffectiveOffsetWrapsAt64K) {
  I86Reg.Regs[RegBX] = 0xFFFF;
  I86Reg.Regs[RegSI] = 2;
  I86CycleBudget = 100;
  EXPECT_EQ(I86EaTable[0x00](), kData + 1);
  EXPECT_EQ(EaOffset, 1);
  // The base plus offset is not reduced: DS 0xF800 + 0xFFFF reaches past 1 MB
  // and the access wraps to the bottom.
  I86LoadSeg(SegDS, 0xF800);
  I86Reg.Regs[RegBX] = 0x8010;
  I86Reg.Regs[RegSI] = 0;
  EXPECT_EQ(I86EaTable[0x00](), 0xF8000u + 0x8010);
  I86Memory[0x00010] = 0x5A;
  EXPECT_EQ(I86ReadByte(EaAddress), 0x5A);
}

// --- Memory ------------------------------------------------------------------

TEST_F(I86Test, WordsCrossIntoTheNextLinearAddress) {
  I86Memory[0xFFFFF] = 0x34;
  I86Memory[0x00000] = 0x12;
  EXPECT_EQ(I86ReadWord(0xFFFFF), 0x1234);
  // Offset 0xFFFF of segment 0x1000: the high byte is at linear 0x20000,
  // not at offset 0 of the same segment.
  I86Memory[0x1FFFF] = 0xCD;
  I86Memory[0x20000] = 0xAB;
  I86Memory[0x10000] = 0xEE;
  EXPECT_EQ(I86ReadWord(0x10000 + 0xFFFF), 0xABCD);
  // MOV [0xFFFF], AX with DS base 0x10000.
  I86LoadSeg(SegDS, 0x1000);
  I86Reg.Regs[RegAX] = 0x5678;
  Code({0xA3, 0xFF, 0xFF});
  Step();
  EXPECT_EQ(I86Memory[0x1FFFF], 0x78);
  EXPECT_EQ(I86Memory[0x20000], 0x56);
}

TEST_F(I86Test, WritesIntoTheRomAreaAreDropped) {
  I86Memory[0xF0000] = 0x11;
  I86WriteByte(0xF0000, 0x99);
  EXPECT_EQ(I86Memory[0xF0000], 0x11);
  I86WriteByte(0xFFFFF, 0x99);
  EXPECT_EQ(I86Memory[0xFFFFF], 0);
  // A word at 0xEFFFF keeps its low byte and drops its high byte.
  I86WriteWord(0xEFFFF, 0xBBAA);
  EXPECT_EQ(I86Memory[0xEFFFF], 0xAA);
  EXPECT_EQ(I86Memory[0xF0000], 0x11);
  // Addresses past 1 MB wrap to RAM at the bottom and are written.
  I86WriteByte(0x100005, 0x77);
  EXPECT_EQ(I86Memory[5], 0x77);
  // A stack in the ROM area: SP moves on, nothing is stored.
  I86LoadSeg(SegSS, 0xF000);
  I86Reg.Regs[RegAX] = 0x1234;
  Code({0x50});
  Step();
  EXPECT_EQ(Sp(), 0x0FFE);
  EXPECT_EQ(PeekWord(0xF0FFE), 0);
}

// --- Code fetch ----------------------------------------------------------------

struct WrapCase {
  const char* name;
  uint16_t ip;            // where the instruction starts in the code segment
  std::vector<int> bytes;
  uint16_t nextIp;
};

// Instructions whose bytes run past CS:FFFF take the rest from CS:0000:
// the opcode, the ModRM byte, a displacement and an immediate each.
const WrapCase kWrapCases[] = {
    {"ImmediateAtTheStart", 0xFFFF, {0xB8, 0x34, 0x12}, 0x0002},      // MOV AX, 0x1234
    {"ImmediateAcrossTheEnd", 0xFFFE, {0xB8, 0x34, 0x12}, 0x0001},
    {"ModRmAtTheStart", 0xFFFF, {0x8B, 0x06, 0x00, 0x05}, 0x0003},     // MOV AX, [0x0500]
    {"DisplacementAcross", 0xFFFD, {0x8B, 0x87, 0x00, 0x05}, 0x0001},  // MOV AX, [BX + 0x0500]
    {"PrefixThenOpcode", 0xFFFF, {0x3E, 0x8B, 0x06, 0x00, 0x05}, 0x0004},
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class I86WrapTest : public I86Test, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(I86WrapTest, IpWrapsWithinTheCodeSegment) {
  const WrapCase& c = GetParam();
  // What follows the segment's end linearly would give other values.
  std::memset(I86Memory + kCode + 0x10000, 0x77, 8);
  for (size_t i = 0; i < c.bytes.size(); ++i)
    I86Memory[kCode + static_cast<uint16_t>(c.ip + i)] = static_cast<uint8_t>(c.bytes[i]);
  PokeWord(kData + 0x0500, 0x1234);
  I86Reg.Regs[RegBX] = 0;
  I86Reg.Pc = kCode + c.ip;
  Step();
  EXPECT_EQ(I86Reg.Regs[RegAX], 0x1234);
  EXPECT_EQ(I86Ip(), c.nextIp);
  EXPECT_EQ(I86Reg.Pc, kCode + c.nextIp);
}

INSTANTIATE_TEST_SUITE_P(Fetches, I86WrapTest, ::testing::ValuesIn(kWrapCases),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(I86Test, RelativeTransfersStayInTheCodeSegment) {
  struct {
    const char* what;
    uint16_t ip;
    std::vector<int> bytes;
    uint16_t target;
  } cases[] = {
      {"JMP short forward past the end", 0xFFFC, {0xEB, 0x04}, 0x0002},
      {"JZ back past the start", 0x0000, {0x74, 0xFC}, 0xFFFE},
      {"LOOP back past the start", 0x0000, {0xE2, 0xF0}, 0xFFF2},
      {"JMP near forward past the end", 0xFFFB, {0xE9, 0x04, 0x00}, 0x0002},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.bytes.size(); ++i)
      I86Memory[kCode + static_cast<uint16_t>(c.ip + i)] = static_cast<uint8_t>(c.bytes[i]);
    I86Reg.Pc = kCode + c.ip;
    I86Reg.Regs[RegCX] = 5;
    I86ExpandFlags(0x0040);  // ZF
    Step();
    EXPECT_EQ(I86Reg.Pc, kCode + c.target) << c.what;
  }
}

// --- Reset and flags ---------------------------------------------------------

TEST_F(I86Test, ColdResetStandsAtTheResetVector) {
  I86Reg.Regs[RegAX] = 0x1234;
  I86ColdReset();
  EXPECT_EQ(I86Reg.SegSel[SegCS], 0xF000);
  EXPECT_EQ(I86Ip(), 0xFFF0);
  EXPECT_EQ(I86Reg.Pc, 0xFFFF0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(I86Reg.Regs[i], 0);
  EXPECT_EQ(I86Reg.SegSel[SegDS] | I86Reg.SegSel[SegES] | I86Reg.SegSel[SegSS], 0);
  EXPECT_EQ(I86ComposeFlags(), 0xF000);  // PUSHF after reset pushes this
  // The first opcode comes from 0xFFFF0: MOV AL, 0x42 placed there.
  Poke(0xFFFF0, {0xB0, 0x42});
  Step();
  EXPECT_EQ(I86ByteRegs()[0], 0x42);
}

TEST_F(I86Test, FlagsWordRoundTripsWithBitsOneThreeFiveClear) {
  I86ExpandFlags(0xFFFF);
  EXPECT_EQ(I86ComposeFlags(), 0xFFD5);
  I86ExpandFlags(0x0000);
  EXPECT_EQ(I86ComposeFlags(), 0xF000);
  for (uint16_t bit : {0x001, 0x004, 0x010, 0x040, 0x080, 0x100, 0x200, 0x400, 0x800}) {
    I86ExpandFlags(bit);
    EXPECT_EQ(I86ComposeFlags(), 0xF000 | bit) << std::hex << bit;
  }
  // LAHF and SAHF carry SF ZF AF PF CF only.
  I86ExpandFlags(0x0FD5);
  Code({0x9F});
  Step();
  EXPECT_EQ(I86ByteRegs()[1], 0xD5);
  I86ExpandFlags(0x0F00);  // OF DF IF TF set
  I86ByteRegs()[1] = 0xFF;
  Code({0x9E});
  Step();
  EXPECT_EQ(I86ComposeFlags(), 0xFFD5);
}

// --- Interrupt entry -----------------------------------------------------

TEST_F(I86Test, InterruptEntryPushesFlagsCsIpAndClearsTfIf) {
  SetVector(0x21, 0x5000, 0x0123);
  I86ExpandFlags(0x0301);  // TF, IF, CF
  Code({0xCD, 0x21});
  int cost = Step();
  EXPECT_EQ(cost, 2);
  EXPECT_EQ(I86Reg.ExtraCycles, 45);
  EXPECT_EQ(Sp(), 0x0FFA);
  EXPECT_EQ(PeekWord(kStack + 0x0FFE), 0xF301);  // flags as they were
  EXPECT_EQ(PeekWord(kStack + 0x0FFC), kCode >> 4);
  EXPECT_EQ(PeekWord(kStack + 0x0FFA), 0x0002);  // the instruction after INT
  EXPECT_EQ(I86Reg.TrapFlag, 0);
  EXPECT_EQ(I86Reg.IntFlag, 0);
  EXPECT_TRUE(I86CF());
  EXPECT_EQ(I86Reg.SegSel[SegCS], 0x5000);
  EXPECT_EQ(I86Reg.Pc, 0x50123u);
}

TEST_F(I86Test, AVectorOfZeroIsEnteredLikeAnyOther) {
  // A program that never set the vector runs into the bottom of memory.
  I86ExpandFlags(0x0201);  // IF, CF
  Code({0xCD, 0x40, 0x90});
  EXPECT_EQ(Step(), 2);
  EXPECT_EQ(I86Reg.Pc, 0u);
  EXPECT_EQ(I86Reg.SegSel[SegCS], 0);
  EXPECT_EQ(Sp(), 0x0FFA);
  EXPECT_EQ(PeekWord(kStack + 0x0FFE), 0xF201);
  EXPECT_EQ(PeekWord(kStack + 0x0FFC), kCode >> 4);
  EXPECT_EQ(PeekWord(kStack + 0x0FFA), 0x0002);
  EXPECT_EQ(I86Reg.ExtraCycles, 45);
  EXPECT_EQ(I86Reg.IntFlag, 0);
  // So is a divide error through it.
  I86Reg.Regs[RegSP] = 0x1000;
  I86LoadCsIp(kCode >> 4, 0);
  I86Reg.Regs[RegAX] = 1;
  I86ByteRegs()[2] = 0;  // CL
  Code({0xF6, 0xF1});    // DIV CL
  Step();
  EXPECT_EQ(I86Reg.Pc, 0u);
  EXPECT_EQ(PeekWord(StackTop()), 0x0002);
}

TEST_F(I86Test, DivideErrorReturnsAfterTheInstruction) {
  SetVector(0, 0x6000, 0x0000);
  // IDIV CX of DX:AX = 0x80000000 by -1: the quotient does not fit (and the
  // host's own division would trap).
  I86Reg.Regs[RegDX] = 0x8000;
  I86Reg.Regs[RegAX] = 0x0000;
  I86Reg.Regs[RegCX] = 0xFFFF;
  Code({0xF7, 0xF9});
  EXPECT_EQ(Step(), 53);
  EXPECT_EQ(I86Reg.Pc, 0x60000u);
  EXPECT_EQ(PeekWord(StackTop()), 0x0002);
  EXPECT_EQ(I86Reg.Regs[RegDX], 0x8000);
  EXPECT_EQ(I86Reg.Regs[RegAX], 0x0000);
  // A byte IDIV of -128 by -1 faults too; -7 by 2 gives -3 remainder -1.
  I86Reg.Pc = kCode;
  I86Reg.Regs[RegAX] = 0xFF80;
  I86ByteRegs()[2] = 0xFF;  // CL
  Code({0xF6, 0xF9});
  Step();
  EXPECT_EQ(I86Reg.Pc, 0x60000u);
  I86Reg.Pc = kCode;
  I86Reg.Regs[RegAX] = 0xFFF9;
  I86ByteRegs()[2] = 2;
  Step();
  EXPECT_EQ(I86Reg.Regs[RegAX], 0xFFFD);
}

// --- The execute loop ----------------------------------------------------

struct CostCase {
  const char* name;
  std::vector<int> bytes;
  int cost;
};

// What a step charges: the table's entry plus the address cost of each
// memory operand.
const CostCase kCostCases[] = {
    {"MovAxImm", {0xB8, 1, 2}, 4},
    {"AddMemReg", {0x00, 0x00}, 10 + 7},
    {"CmpMemReg", {0x38, 0x47, 0x10}, 10 + 9},
    {"AddRegReg", {0x01, 0xC0}, 3},
    {"AluMemImm", {0x80, 0x06, 0x00, 0x01, 5}, 16 + 6},
    {"CmpMemImm", {0x80, 0x3E, 0x00, 0x01, 5}, 10 + 6},
    {"ShlRegBy1", {0xD1, 0xE0}, 2},
    {"ShlRegByCl", {0xD3, 0xE0}, 6},  // CL = 3
    {"ShlRegBy0", {0xC1, 0xE0, 0}, 5},
    {"ShlMemBy3", {0xC0, 0x67, 0x10, 3}, 18 + 9},
    {"MulWordMem", {0xF7, 0x27}, 41 + 5},
    {"IdivByteReg", {0xF6, 0xF9}, 44},  // CL = 3
    {"PushImm", {0x68, 1, 2}, 10},
    {"Pusha", {0x60}, 36},
    {"Enter0", {0xC8, 8, 0, 0}, 15},
    {"Enter1", {0xC8, 8, 0, 1}, 25},
    {"Enter3", {0xC8, 8, 0, 3}, 4 + 16 * 3},
    {"Lea", {0x8D, 0x47, 0x10}, 6 + 9},
    {"SegmentPrefixTwice", {0x26, 0x2E, 0x90}, 2 + 2 + 2},
    {"Undefined", {0x0F}, 10},
    {"Hlt", {0xF4}, 1 << 20},  // ends the run
    {"JccTaken", {0x74, 0x10}, 13},  // ZF set
    {"JccNot", {0x75, 0x10}, 4},
    {"LoopTaken", {0xE2, 0xFE}, 16},  // CX = 5
    {"RepMovsbCxZero", {0xF3, 0xA4}, 8},  // CX of 0 is set by the case
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class I86CostTest : public I86Test, public ::testing::WithParamInterface<CostCase> {};

TEST_P(I86CostTest, ChargesItsTableEntry) {
  const CostCase& c = GetParam();
  for (size_t i = 0; i < c.bytes.size(); ++i) I86Memory[kCode + i] = static_cast<uint8_t>(c.bytes[i]);
  I86Reg.Regs[RegCX] = std::string(c.name) == "RepMovsbCxZero" ? 0 : 5;
  I86ByteRegs()[2] = std::string(c.name) == "RepMovsbCxZero" ? 0 : 3;
  I86ExpandFlags(0x0040);  // ZF
  EXPECT_EQ(Step(), c.cost);
}

INSTANTIATE_TEST_SUITE_P(Instructions, I86CostTest, ::testing::ValuesIn(kCostCases),
                         [](const ::testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });

TEST_F(I86Test, RunCyclesCountsEveryCycleChargedInTheCall) {
  Code({0x90, 0x90, 0x90});
  EXPECT_EQ(I86RunCycles(0), 0);
  EXPECT_EQ(I86Reg.Pc, kCode);
  EXPECT_EQ(I86RunCycles(1), 2);  // one NOP
  EXPECT_EQ(I86Reg.Pc, kCode + 1);
  // INT 3 into a routine: its step costs one cycle, the entry 45 more, and
  // those are settled at the end of the call.
  I86Reg.Pc = kCode;
  SetVector(3, 0x7000, 0);
  Poke(0x70000, {0x90});
  Code({0xCC});
  EXPECT_EQ(I86RunCycles(1), 1 + 45);
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  // Interrupt cycles of the last run are taken off the next budget first.
  I86Reg.ExtraCycles = 45;
  EXPECT_EQ(I86RunCycles(40), 45);  // nothing ran: the debt covers the budget
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
}

TEST_F(I86Test, LoopsOfFreeStepsEndTheRun) {
  // INT 3 whose routine is INT 3 again ends every run.
  SetVector(3, 0x7000, 0);
  Poke(0x70000, {0xCC});
  Code({0xCC});
  for (int i = 0; i < 3; ++i) EXPECT_GE(I86RunCycles(1000), 1000);
}

TEST_F(I86Test, ARunOfPrefixesNeverDeepensTheHostStack) {
  // The whole code segment a run of segment prefixes, then a HLT at its
  // last byte: the run works through it in bounded steps, and IP wraps to
  // the segment's start after the HLT.
  std::memset(I86Memory + kCode, 0x26, 0xFFFF);
  I86Memory[kCode + 0xFFFF] = 0xF4;  // HLT
  RunUntilHalted(100000, 1000);
  EXPECT_EQ(I86Reg.Pc, kCode);
}

struct UnusedForm {
  const char* name;
  std::vector<int> bytes;
  int cost;  // of the step, the interrupt entry not included
};

// The unused opcodes, and the forms with no memory operand to work on: the
// invalid-opcode trap, interrupt 6, returning to the instruction's first
// byte with nothing else changed.
const UnusedForm kUnusedForms[] = {
    {"Undefined0F", {0x0F}, 10},     {"Undefined63", {0x63, 0x00}, 10}, {"Undefined64", {0x64}, 10},
    {"Undefined67", {0x67}, 10},     {"UndefinedD6", {0xD6}, 10},       {"UndefinedF1", {0xF1}, 10},
    {"LeaRegister", {0x8D, 0xC1}, 10}, {"LesRegister", {0xC4, 0xC1}, 10}, {"LdsRegister", {0xC5, 0xC1}, 10},
    {"BoundRegister", {0x62, 0xC1}, 10}, {"CallFarReg", {0xFF, 0xD9}, 10}, {"JmpFarReg", {0xFF, 0xE9}, 10},
    {"FfSlash7Reg", {0xFF, 0xF9}, 10}, {"FfSlash7Mem", {0xFF, 0x3F}, 10},
    {"AfterAPrefix", {0x26, 0x0F}, 2 + 10}, {"AfterRep", {0xF3, 0x0F}, 10},
};

void PrintTo(const UnusedForm& c, std::ostream* os) { *os << c.name; }

class I86UnusedTest : public I86Test, public ::testing::WithParamInterface<UnusedForm> {};

TEST_P(I86UnusedTest, TrapsToVectorSixAtTheInstruction) {
  const UnusedForm& c = GetParam();
  SetVector(6, 0x7000, 0x0010);
  for (size_t i = 0; i < c.bytes.size(); ++i) I86Memory[kCode + i] = static_cast<uint8_t>(c.bytes[i]);
  I86ExpandFlags(0x0201);  // IF, CF
  I86Reg.Regs[RegCX] = 0x1234;
  const I86Registers before = I86Reg;
  EXPECT_EQ(Step(), c.cost);
  EXPECT_EQ(I86Reg.ExtraCycles, 45);
  EXPECT_EQ(I86Reg.Pc, 0x70010u);
  EXPECT_EQ(I86Reg.IntFlag, 0);
  EXPECT_EQ(Sp(), 0x0FFA);
  EXPECT_EQ(PeekWord(kStack + 0x0FFA), 0x0000);  // the instruction's first byte
  EXPECT_EQ(PeekWord(kStack + 0x0FFC), kCode >> 4);
  EXPECT_EQ(PeekWord(kStack + 0x0FFE), 0xF201);
  EXPECT_EQ(0, std::memcmp(I86Reg.Regs, before.Regs, 4 * sizeof before.Regs[0])) << "AX-BX";
  EXPECT_EQ(0, std::memcmp(I86Reg.Regs + RegBP, before.Regs + RegBP, 3 * sizeof before.Regs[0])) << "BP-DI";
}

INSTANTIATE_TEST_SUITE_P(Forms, I86UnusedTest, ::testing::ValuesIn(kUnusedForms),
                         [](const ::testing::TestParamInfo<UnusedForm>& info) { return std::string(info.param.name); });

TEST_F(I86Test, PopSsAndMovSsRunTheNextInstructionInTheirStep) {
  // MOV SS, AX then MOV SP, 0x0400: the Tube line, asserted with IF set, is
  // taken only after both.
  SetVector(0x0C, 0x7000, 0);
  I86ExpandFlags(0x0200);
  I86Reg.Regs[RegAX] = 0x2800;
  Code({0x8E, 0xD0, 0xBC, 0x00, 0x04, 0x90});
  TubeParaIrqLines = 1;
  I86RunCycles(1);
  EXPECT_EQ(I86Reg.SegSel[SegSS], 0x2800);
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(Sp(), 0x0400 - 6);
  EXPECT_EQ(PeekWord(0x28000 + 0x0400 - 6), 5);  // returns to the NOP
}

TEST_F(I86Test, PopfWithTrapRunsOneInstructionThenVectorOne) {
  SetVector(1, 0x7000, 0);
  PokeWord(kStack + 0x1000, 0x0100);  // TF
  I86Reg.Regs[RegAX] = 0;
  Code({0x9D, 0x40, 0x40});
  Step();
  EXPECT_EQ(I86Reg.Regs[RegAX], 1);  // exactly one INC AX
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(PeekWord(StackTop()), 2);  // returns to the second INC AX
  EXPECT_EQ(PeekWord(StackTop() + 4) & 0x100, 0x100);  // the pushed flags keep TF
  EXPECT_EQ(I86Reg.TrapFlag, 0);
}

TEST_F(I86Test, IretRestoringTrapRunsOneInstructionThenVectorOne) {
  SetVector(1, 0x7000, 0);
  // The frame IRET pops: IP 0x0010 of CS 0x1000, flags with TF.
  I86Reg.Regs[RegSP] = 0x0FFA;
  PokeWord(kStack + 0x0FFA, 0x0010);
  PokeWord(kStack + 0x0FFC, 0x1000);
  PokeWord(kStack + 0x0FFE, 0x0100);
  Poke(kCode + 0x10, {0x41, 0x41});
  Code({0xCF});
  EXPECT_EQ(Step(), 28 + 3);  // IRET, then the one INC CX
  EXPECT_EQ(I86Reg.Regs[RegCX], 1);
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(PeekWord(StackTop()), 0x0011);
}

// --- Tube interrupt delivery -----------------------------------------------

class I86TubeIrqTest : public I86Test {
 protected:
  void SetUp() override {
    I86Test::SetUp();
    SetVector(0x0C, 0x7000, 0);
    // The routine: INC BX, then IRET.
    Poke(0x70000, {0x43, 0xCF});
    I86ExpandFlags(0x0200);
    std::memset(I86Memory + kCode, 0x90, 64);
  }
  // Runs whole steps with the loop's delivery between them.
  static void RunSteps(int n) {
    for (int i = 0; i < n; ++i) I86RunCycles(1);
  }
};

TEST_F(I86TubeIrqTest, AssertedLineEntersVectorCOnceWhileItStays) {
  TubeParaIrqLines = 1;
  RunSteps(1);  // a NOP, then the entry
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(I86Reg.IntFlag, 0);
  EXPECT_EQ(I86Reg.IrqLineTaken, 1);
  // IRET with the line still asserted enters the routine again at once.
  RunSteps(1);  // INC BX
  RunSteps(1);  // IRET, and at once the routine again
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(I86Reg.Regs[RegBX], 1);
  // Once the line drops, IRET returns to the program.
  TubeParaIrqLines = 0;
  RunSteps(2);
  EXPECT_EQ(I86Reg.Regs[RegBX], 2);
  EXPECT_EQ(I86Reg.Pc, kCode + 1);
  EXPECT_EQ(I86Reg.IrqLineTaken, 0);
  RunSteps(3);
  EXPECT_EQ(I86Reg.Regs[RegBX], 2);
}

TEST_F(I86TubeIrqTest, WithInterruptsDisabledTheLineWaitsForSti) {
  I86ExpandFlags(0);
  TubeParaIrqLines = 2;
  RunSteps(3);
  EXPECT_EQ(I86Reg.Pc, kCode + 3);
  EXPECT_EQ(I86Reg.IrqLineTaken, 0);
  // STI runs the next instruction at once; the line is delivered after it.
  Poke(kCode + 3, {0xFB, 0x90});
  RunSteps(1);
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(PeekWord(StackTop()), 5);
  EXPECT_EQ(I86Reg.IrqLineTaken, 2);
}

TEST_F(I86TubeIrqTest, StiReentersADeliveredLineUnlessClearedAgain) {
  // The line was delivered and IF cleared meanwhile (the line stays taken).
  TubeParaIrqLines = 1;
  I86Reg.IrqLineTaken = 1;
  I86Reg.IntFlag = 0;
  Code({0xFB, 0xFA, 0x90});  // STI; CLI
  RunSteps(1);
  EXPECT_EQ(I86Reg.Pc, kCode + 2);
  I86Reg.Pc = kCode;
  Code({0xFB, 0x90});  // STI; NOP
  RunSteps(1);
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
}

TEST_F(I86TubeIrqTest, AnUnsetVectorCIsEnteredAtZero) {
  SetVector(0x0C, 0, 0);
  TubeParaIrqLines = 1;
  RunSteps(1);
  EXPECT_EQ(I86Reg.Pc, 0u);
  EXPECT_EQ(I86Reg.IrqLineTaken, 1);
  EXPECT_EQ(I86Reg.IntFlag, 0);
  EXPECT_EQ(PeekWord(StackTop()), 1);  // after the NOP
}

TEST_F(I86TubeIrqTest, HaltWaitsForAnInterruptAndResumesAfterIt) {
  Code({0xF4, 0x41});  // HLT; INC CX
  EXPECT_EQ(I86RunCycles(1000), 1000);
  EXPECT_EQ(I86RunCycles(1000), 1000);
  EXPECT_EQ(I86Reg.Pc, kCode + 1);
  EXPECT_EQ(I86Reg.Regs[RegCX], 0);
  TubeParaIrqLines = 1;
  I86RunCycles(1);  // the halt ends: the routine's INC BX runs
  EXPECT_EQ(I86Reg.Pc, 0x70001u);
  EXPECT_EQ(PeekWord(StackTop()), 1);  // the instruction after HLT
  TubeParaIrqLines = 0;
  RunSteps(2);  // IRET, INC CX
  EXPECT_EQ(I86Reg.Regs[RegCX], 1);
  EXPECT_EQ(I86Reg.Regs[RegBX], 1);
}

TEST_F(I86TubeIrqTest, DmaGoesOnWhileHalted) {
  // Port 0x90 is not the Tube: the channel reads 0xFF from it into memory.
  Code({0xBA, 0xC0, 0xFF, 0xB8, 0x90, 0x00, 0xEF, 0xBA, 0xC2, 0xFF, 0x31, 0xC0, 0xEF,   // source 0x00090
        0xBA, 0xC4, 0xFF, 0xB8, 0x00, 0x05, 0xEF, 0xBA, 0xC6, 0xFF, 0x31, 0xC0, 0xEF,   // destination 0x00500
        0xF4});
  I86ExpandFlags(0);
  I86RunCycles(200);
  EXPECT_EQ(I86Memory[0x500], 0);
  TubeParaNmiLine = 1;
  I86RunCycles(10);
  TubeParaNmiLine = 0;
  I86RunCycles(100);
  EXPECT_EQ(I86Memory[0x500], 0xFF);
  EXPECT_EQ(I86Memory[0x504], 0xFF);
  EXPECT_EQ(I86Memory[0x505], 0);
}

// --- Repeated string instructions --------------------------------------------

TEST_F(I86Test, SuspendedRepMovswEndsAsOneLongRun) {
  for (int i = 0; i < 2000; ++i) I86Memory[kData + 0x100 + i] = static_cast<uint8_t>(i * 7 + 1);
  auto place = [] {
    I86Reg.Pc = kCode;
    I86Reg.Regs[RegCX] = 1000;
    I86Reg.Regs[RegSI] = 0x100;
    I86Reg.Regs[RegDI] = 0x200;
    std::memset(I86Memory + kExtra, 0, 0x1000);
  };
  Code({0xF3, 0xA5, 0xF4});
  place();
  I86RunCycles(100000);
  const std::vector<uint8_t> whole(I86Memory + kExtra, I86Memory + kExtra + 0x1000);
  const I86Registers longRun = I86Reg;
  EXPECT_EQ(longRun.Regs[RegCX], 0);

  place();
  I86Halted = 0;
  EXPECT_GT(RunUntilHalted(100), 50);
  EXPECT_EQ(std::vector<uint8_t>(I86Memory + kExtra, I86Memory + kExtra + 0x1000), whole);
  EXPECT_EQ(I86Reg.Regs[RegCX], 0);
  EXPECT_EQ(I86Reg.Regs[RegSI], longRun.Regs[RegSI]);
  EXPECT_EQ(I86Reg.Regs[RegDI], longRun.Regs[RegDI]);
  EXPECT_EQ(I86Reg.Regs[RegSI], 0x100 + 2000);
}

TEST_F(I86Test, SuspendedRepResumesFromItsPrefixes) {
  // ES: REP MOVSB, suspended, resumes at the ES prefix with the ES source.
  I86Reg.Regs[RegCX] = 50;
  I86Reg.Regs[RegSI] = 0;
  I86Reg.Regs[RegDI] = 0x800;
  for (int i = 0; i < 50; ++i) I86Memory[kExtra + i] = static_cast<uint8_t>(0xA0 + i);
  Code({0x26, 0xF3, 0xA4, 0xF4});
  I86RunCycles(60);
  EXPECT_EQ(I86Reg.Pc, kCode);
  EXPECT_GT(I86Reg.Regs[RegCX], 0);
  RunUntilHalted(60, 100);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(I86Memory[kExtra + 0x800 + i], 0xA0 + i) << i;
}

TEST_F(I86Test, RepSuspendedAfterPopSsResumesAtTheRep) {
  // POP SS runs REP MOVSW in its own step; the suspension returns to the
  // REP, so POP SS runs once.
  PokeWord(kStack + 0x1000, 0x2000);
  I86Reg.Regs[RegCX] = 100;
  Code({0x17, 0xF3, 0xA5, 0xF4});
  I86RunCycles(50);
  EXPECT_EQ(I86Reg.Pc, kCode + 1);
  RunUntilHalted(50, 200);
  EXPECT_EQ(Sp(), 0x1002);
  EXPECT_EQ(I86Reg.Regs[RegCX], 0);
}

TEST_F(I86Test, BoundOutOfRangeReturnsToItsPrefix) {
  SetVector(5, 0x7000, 0);
  PokeWord(kExtra + 0x10, 0x0010);  // lower bound
  PokeWord(kExtra + 0x12, 0x0020);  // upper bound
  I86Reg.Regs[RegBX] = 0x10;
  I86Reg.Regs[RegAX] = 0x0021;
  Code({0x26, 0x62, 0x07});  // ES: BOUND AX, [BX]
  EXPECT_EQ(Step(), 2 + 33 + 5);
  EXPECT_EQ(I86Reg.Pc, 0x70000u);
  EXPECT_EQ(PeekWord(StackTop()), 0);  // the ES prefix
  // Either bound itself is in range.
  for (uint16_t ax : {0x0010, 0x0020}) {
    I86Reg.Pc = kCode;
    I86Reg.Regs[RegAX] = ax;
    Step();
    EXPECT_EQ(I86Reg.Pc, kCode + 3) << ax;
  }
}

}  // namespace
