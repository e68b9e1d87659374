// Where the NMOS 6502 of models 0-2 and the Master's 65C02 differ, and the
// addressing that both share: JMP (indirect) at the end of a page, zero-page
// pointers at 0xFF, the opcodes the 65C02 uses that are two-byte
// no-operations on the NMOS chip, and the undocumented instructions' memory
// accesses through the memory map.
#include <vector>

#include "core/tarnmem_state.h"
#include "tests/cpu_fixture.h"

namespace {

const MachineModel kNmosModels[] = {ModelB, ModelBWithRamBoard, ModelBPlus};
const MachineModel kAllModels[] = {ModelB, ModelBWithRamBoard, ModelBPlus, Master128};

// JMP (indirect): the NMOS chip does not carry into the pointer's high byte,
// so a pointer at the last byte of a page takes its high byte from the start
// of that page; the 65C02 reads the next page and takes a cycle more.
TEST_F(CpuTest, JmpIndirectPageBugOnTheNmosModelsOnly) {
  struct JmpCase {
    int pointer;
    bool cmos;
    int target;
    int cycles;
  };
  const JmpCase cases[] = {
      {0x30FF, false, 0x1234, 5},
      {0x30FF, true, 0x5634, 6},
      {0x3080, false, 0x7834, 5},
      {0x3080, true, 0x7834, 6},
  };
  for (const JmpCase& c : cases) {
    for (MachineModel model : kAllModels) {
      if ((model == Master128) != c.cmos) continue;
      SCOPED_TRACE(::testing::Message() << "model " << int(model) << ", pointer 0x" << std::hex << c.pointer);
      ResetMachine(model);
      Load(kResetAddress, {0x6C, c.pointer & 0xFF, c.pointer >> 8});
      MainRam[0x30FF] = 0x34;
      MainRam[0x3000] = 0x12;
      MainRam[0x3100] = 0x56;
      MainRam[0x3080] = 0x34;
      MainRam[0x3081] = 0x78;
      EXPECT_EQ(Step(), c.cycles);
      EXPECT_EQ(PC, c.target);
    }
  }
}

// Zero-page pointers wrap inside page 0: a pointer at 0xFF takes its high
// byte from 0x00, never from 0x0100, on every model and in every mode that
// reads one (the 65C02's (zp) included, and the undocumented combinations).
// Which processors run a case: the undocumented instructions are the NMOS
// chip's, the (zp) mode the 65C02's.
enum Chips { BothChips, CmosOnly, NmosOnly };

struct PointerCase {
  const char* name;
  std::vector<int> program;
  int opCodes;
  Chips chips;
  int x, y, a;
  int expectedA;       // -1: A is not checked
  int storeAddress;    // -1: no store to check
  int storeValue;
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class ZeroPagePointer : public CpuTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(ZeroPagePointer, WrapsInsidePageZero) {
  const PointerCase& c = GetParam();
  for (MachineModel model : kAllModels) {
    if ((c.chips == CmosOnly && model != Master128) || (c.chips == NmosOnly && model == Master128)) continue;
    SCOPED_TRACE(::testing::Message() << "model " << int(model));
    ResetMachine(model);
    OpCodes = c.opCodes;
    int address = kResetAddress;
    for (int b : c.program) MainRam[address++] = static_cast<unsigned char>(b);
    MainRam[0x00FF] = 0x34;
    MainRam[0x0000] = 0x12;  // the high byte of a wrapped pointer
    MainRam[0x0100] = 0x56;  // the high byte of an unwrapped one
    Load(0x1234, {0xAA, 0xAB});
    Load(0x5634, {0x55, 0x56});
    X = c.x;
    Y = c.y;
    A = c.a;
    Step();
    EXPECT_EQ(PC, kResetAddress + 2);
    if (c.expectedA >= 0) {
      EXPECT_EQ(A, c.expectedA);
    }
    if (c.storeAddress >= 0) {
      EXPECT_EQ(MainRam[c.storeAddress], c.storeValue);
    }
    EXPECT_EQ(MainRam[0x5634], 0x55) << "nothing reaches the unwrapped address";
    EXPECT_EQ(MainRam[0x5635], 0x56) << "nothing reaches the unwrapped address";
  }
}

const PointerCase kPointerCases[] = {
    {"LdaIndirectXAtFF", {0xA1, 0xFF}, 2, BothChips, 0x00, 0, 0, 0xAA, -1, 0},
    {"LdaIndirectXIndexedToFF", {0xA1, 0x80}, 2, BothChips, 0x7F, 0, 0, 0xAA, -1, 0},
    {"LdaIndirectYAtFF", {0xB1, 0xFF}, 2, BothChips, 0, 0x01, 0, 0xAB, -1, 0},
    {"StaIndirectXAtFF", {0x81, 0xFF}, 2, BothChips, 0x00, 0, 0x77, -1, 0x1234, 0x77},
    {"StaIndirectYAtFF", {0x91, 0xFF}, 2, BothChips, 0, 0x01, 0x77, -1, 0x1235, 0x77},
    {"LaxIndirectXAtFF", {0xA3, 0xFF}, 2, NmosOnly, 0x00, 0, 0, 0xAA, -1, 0},
    {"LaxIndirectYAtFF", {0xB3, 0xFF}, 2, NmosOnly, 0, 0x01, 0, 0xAB, -1, 0},
    {"SaxIndirectXAtFF", {0x83, 0xFF}, 2, NmosOnly, 0x00, 0, 0x0F, -1, 0x1234, 0x00},
    {"SloIndirectXAtFF", {0x03, 0xFF}, 3, NmosOnly, 0x00, 0, 0x01, 0x55, 0x1234, 0x54},
    {"DcpIndirectYAtFF", {0xD3, 0xFF}, 3, NmosOnly, 0, 0x01, 0, -1, 0x1235, 0xAA},
    {"LdaZeroPageIndirectAtFF", {0xB2, 0xFF}, 2, CmosOnly, 0, 0, 0, 0xAA, -1, 0},
    {"StaZeroPageIndirectAtFF", {0x92, 0xFF}, 2, CmosOnly, 0, 0, 0x77, -1, 0x1234, 0x77},
};

INSTANTIATE_TEST_SUITE_P(Cpu, ZeroPagePointer, ::testing::ValuesIn(kPointerCases),
                         [](const ::testing::TestParamInfo<PointerCase>& info) { return info.param.name; });

// 0x80, 0x89 and 0x64 are BRA, BIT #imm and STZ zp on the 65C02. On the NMOS
// chip they are no-operations that skip their operand byte, so the operand
// never runs as an opcode and memory is not touched.
struct TwoByteCase {
  const char* name;
  int opcode;
  int operand;
  bool cmos;
  int pc;
  int cycles;
  unsigned char psr;
  int operandByte;  // the zero-page byte the operand names, afterwards
};

void PrintTo(const TwoByteCase& c, std::ostream* os) { *os << c.name; }

class TwoByteOpcode : public CpuTest, public ::testing::WithParamInterface<TwoByteCase> {};

TEST_P(TwoByteOpcode, SkipsOrExecutesByModel) {
  const TwoByteCase& c = GetParam();
  std::vector<MachineModel> models(std::begin(kNmosModels), std::end(kNmosModels));
  if (c.cmos) models = {Master128};
  for (MachineModel model : models) {
    SCOPED_TRACE(::testing::Message() << "model " << int(model));
    ResetMachine(model);
    Load(kResetAddress, {c.opcode, c.operand, 0xEA});
    MainRam[c.operand] = 0x5A;
    A = 0x0F;
    PSR = FlagC;
    EXPECT_EQ(Step(), c.cycles);
    EXPECT_EQ(PC, c.pc);
    EXPECT_EQ(PSR, c.psr);
    EXPECT_EQ(A, 0x0F);
    EXPECT_EQ(MainRam[c.operand], c.operandByte);
  }
}

const TwoByteCase kTwoByteCases[] = {
    {"Nop80", 0x80, 0x10, false, 0x0202, 2, FlagC, 0x5A},
    {"Nop89", 0x89, 0xC0, false, 0x0202, 2, FlagC, 0x5A},
    {"Nop64", 0x64, 0x10, false, 0x0202, 3, FlagC, 0x5A},
    {"BraMaster", 0x80, 0x10, true, 0x0212, 3, FlagC, 0x5A},
    // BIT #imm sets only Z: there is no memory byte whose bits 6-7 to show.
    {"BitImmediateMaster", 0x89, 0xC0, true, 0x0202, 2, FlagC | FlagZ, 0x5A},
    {"StzZeroPageMaster", 0x64, 0x10, true, 0x0202, 3, FlagC, 0x00},
};

INSTANTIATE_TEST_SUITE_P(Cpu, TwoByteOpcode, ::testing::ValuesIn(kTwoByteCases),
                         [](const ::testing::TestParamInfo<TwoByteCase>& info) { return info.param.name; });

// The undocumented loads and stores reach memory through the memory map as
// the documented ones do: a store to the OS ROM is dropped, a read-modify-write
// there combines A with the value it computed from the ROM byte (the write is
// lost, the ROM unchanged), and a load from a paged ROM reads the ROM, not the
// RAM beneath its addresses.
TEST_F(CpuTest, UndocumentedAccessesGoThroughTheMemoryMap) {
  struct MapCase {
    const char* name;
    std::vector<int> program;
    int a, x;
    int expectedA;
  };
  const MapCase cases[] = {
      {"SaxToTheOsRom", {0x8F, 0x00, 0xC0}, 0x0F, 0xF0, 0x0F},
      {"SloOnTheOsRom", {0x0F, 0x00, 0xC0}, 0x01, 0x00, 0xB5},
      {"LaxFromAPagedRom", {0xAF, 0x00, 0x80}, 0x00, 0x00, 0x77},
  };
  const unsigned char savedBank = MappedBank;
  const int savedIsRam = BankIsRam[0];
  const unsigned char savedRomByte = PagedRomBanks[0][0];
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMachine(ModelB);
    OpCodes = 3;
    MappedBank = 0;
    BankIsRam[0] = 0;
    PagedRomBanks[0][0] = 0x77;
    MemLeaveFlatRam();
    MainRam[0xC000] = 0x5A;  // the OS ROM's first byte
    MainRam[0x8000] = 0x11;  // RAM hidden under the paged ROM
    int address = kResetAddress;
    for (int b : c.program) MainRam[address++] = static_cast<unsigned char>(b);
    A = c.a;
    X = c.x;
    Step();
    EXPECT_EQ(PC, kResetAddress + 3);
    EXPECT_EQ(A, c.expectedA);
    EXPECT_EQ(MainRam[0xC000], 0x5A) << "the OS ROM is never written";
    EXPECT_EQ(PagedRomBanks[0][0], 0x77) << "a ROM bank is never written";
  }
  MappedBank = savedBank;
  BankIsRam[0] = savedIsRam;
  PagedRomBanks[0][0] = savedRomByte;
}

}  // namespace
