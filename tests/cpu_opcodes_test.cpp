// Opcodes where the two processors part ways with the documented set: the
// NMOS chip's SBC twin 0xEB and its unstable stores and loads, the 65C02's
// own no-operations for every opcode it does not define, and the bus side of
// the 65C02's read-modify-writes and stores as a VIA register sees it.
#include <vector>

#include "tests/cpu_fixture.h"
#include "tests/via_test_support.h"

namespace {

// 0xEB is SBC #imm on the NMOS chip, identical to 0xE9, in binary and
// decimal mode, once the common undocumented set is on.
TEST_F(CpuTest, EbSubtractsLikeE9OnTheNmosChip) {
  struct SbcCase {
    int a, operand;
    unsigned char psr;
  };
  const SbcCase cases[] = {
      {0x50, 0x10, FlagC}, {0x10, 0x50, FlagC}, {0x00, 0x01, 0},
      {0x80, 0x01, FlagC}, {0x12, 0x46, FlagC | FlagD}, {0x10, 0x0F, FlagD},
  };
  for (int opCodes : {2, 3}) {
    for (const SbcCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << "OpCodes " << opCodes << ", A 0x" << std::hex << c.a << " - 0x"
                                        << c.operand << ", P 0x" << int(c.psr));
      int result[2], flags[2], cycles[2], pc[2];
      for (int i = 0; i < 2; ++i) {
        ResetMachine(ModelB);
        OpCodes = opCodes;
        Load(kResetAddress, {i == 0 ? 0xE9 : 0xEB, c.operand});
        A = c.a;
        PSR = c.psr;
        cycles[i] = Step();
        result[i] = A;
        flags[i] = PSR;
        pc[i] = PC;
      }
      EXPECT_EQ(result[1], result[0]);
      EXPECT_EQ(flags[1], flags[0]);
      EXPECT_EQ(cycles[1], 2);
      EXPECT_EQ(pc[1], kResetAddress + 2);
      EXPECT_EQ(cycles[0], cycles[1]);
    }
  }
}

// With OpCodes 3 the NMOS chip's unstable opcodes give the chip's results:
// the stores AND their value with the high byte + 1 of the address written
// (a page crossing carries into that byte), TAS and LAS go through S, and
// ANE and LXA OR A with the chip's constant before the AND.
struct QuirkCase {
  const char* name;
  std::vector<int> program;
  int a, x, y, s;
  int storeAddress;  // -1: no store
  int storeValue;
  int expectA, expectX, expectS;  // -1: unchanged
};

void PrintTo(const QuirkCase& c, std::ostream* os) { *os << c.name; }

class NmosQuirk : public CpuTest, public ::testing::WithParamInterface<QuirkCase> {};

TEST_P(NmosQuirk, GivesTheChipsResult) {
  const QuirkCase& c = GetParam();
  OpCodes = 3;
  int address = kResetAddress;
  for (int b : c.program) MainRam[address++] = static_cast<unsigned char>(b);
  SetWord(0x0040, 0x12F0);  // the (zp),Y pointer
  MainRam[0x12F5] = 0xF0;   // LAS's operand
  A = c.a;
  X = c.x;
  Y = c.y;
  S = static_cast<unsigned char>(c.s);
  Step();
  EXPECT_EQ(PC, kResetAddress + static_cast<int>(c.program.size()));
  if (c.storeAddress >= 0) {
    EXPECT_EQ(MainRam[c.storeAddress], c.storeValue);
  }
  EXPECT_EQ(A, c.expectA < 0 ? c.a : c.expectA);
  EXPECT_EQ(X, c.expectX < 0 ? c.x : c.expectX);
  EXPECT_EQ(S, c.expectS < 0 ? c.s : c.expectS);
}

const QuirkCase kQuirkCases[] = {
    {"ShaAbsY", {0x9F, 0xF0, 0x12}, 0xFF, 0x3C, 0x05, 0xF0, 0x12F5, 0x10, -1, -1, -1},
    {"ShaAbsYCrossing", {0x9F, 0xF0, 0x12}, 0xFF, 0x3C, 0x20, 0xF0, 0x1310, 0x14, -1, -1, -1},
    {"ShaIndirectY", {0x93, 0x40}, 0xFF, 0x3C, 0x05, 0xF0, 0x12F5, 0x10, -1, -1, -1},
    {"ShaIndirectYCrossing", {0x93, 0x40}, 0x3F, 0xFC, 0x20, 0xF0, 0x1310, 0x14, -1, -1, -1},
    {"ShxAbsY", {0x9E, 0xF0, 0x12}, 0x00, 0x3C, 0x05, 0xF0, 0x12F5, 0x10, -1, -1, -1},
    {"ShxAbsYCrossing", {0x9E, 0xF0, 0x12}, 0x00, 0x3C, 0x20, 0xF0, 0x1310, 0x14, -1, -1, -1},
    {"ShyAbsX", {0x9C, 0xF0, 0x12}, 0x00, 0x05, 0x3C, 0xF0, 0x12F5, 0x10, -1, -1, -1},
    {"ShyAbsXCrossing", {0x9C, 0xF0, 0x12}, 0x00, 0x20, 0x3C, 0xF0, 0x1310, 0x14, -1, -1, -1},
    {"TasAbsY", {0x9B, 0xF0, 0x12}, 0xF7, 0x3C, 0x05, 0xF0, 0x12F5, 0x10, -1, -1, 0x34},
    {"LasAbsY", {0xBB, 0xF0, 0x12}, 0x00, 0x00, 0x05, 0x3C, -1, 0, 0x30, 0x30, 0x30},
    {"AneImmediate", {0x8B, 0xFF}, 0x00, 0xFF, 0x00, 0xF0, -1, 0, 0xEE, -1, -1},
    {"LxaImmediate", {0xAB, 0xFF}, 0x01, 0x00, 0x00, 0xF0, -1, 0, 0xEF, 0xEF, -1},
};

INSTANTIATE_TEST_SUITE_P(Cpu, NmosQuirk, ::testing::ValuesIn(kQuirkCases),
                         [](const ::testing::TestParamInfo<QuirkCase>& info) { return info.param.name; });

// On the Master every opcode the 65C02 does not define is a no-operation of
// the chip's own length and cycle count, whatever OpCodes holds: nothing else
// changes, and the next opcode is fetched from the right place.
TEST_F(CpuTest, MasterUndefinedOpcodesAreItsOwnNoOperations) {
  struct NopCase {
    int opcode, bytes, cycles;
  };
  std::vector<NopCase> cases;
  for (int op = 0; op < 256; ++op) {
    const int low = op & 0x0F;
    if (low == 0x03 || low == 0x07 || low == 0x0B || low == 0x0F) cases.push_back({op, 1, 1});
  }
  for (int op : {0x02, 0x22, 0x42, 0x62, 0x82, 0xC2, 0xE2}) cases.push_back({op, 2, 2});
  cases.push_back({0x44, 2, 3});
  for (int op : {0x54, 0xD4, 0xF4}) cases.push_back({op, 2, 4});
  for (int op : {0x5C, 0xDC, 0xFC}) cases.push_back({op, 3, 4});
  for (int opCodes : {1, 2, 3}) {
    for (const NopCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << "OpCodes " << opCodes << ", opcode 0x" << std::hex << c.opcode);
      ResetMachine(Master128);
      OpCodes = opCodes;
      SkipUnsupportedOpcodes = 0;  // a box would mean the opcode was not known
      Load(kResetAddress, {c.opcode, 0x10, 0x30, 0xEA});
      MainRam[0x0010] = 0x81;
      MainRam[0x3010] = 0x81;
      A = 0x11;
      X = 0x22;
      Y = 0x33;
      S = 0xF0;
      PSR = FlagC | FlagV;
      EXPECT_EQ(Step(), c.cycles);
      EXPECT_EQ(PC, kResetAddress + c.bytes);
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

// The processor on the model's memory map, so that stores reach the VIAs.
class CpuOnTheBus : public CpuTest {
 protected:
  void UseTheBus(MachineModel model) {
    ResetMachine(model);
    ResetViaTestMachine(model);
    CpuRebaseViaTime(ClockCycles);  // the VIAs keep their counts as the clock starts at 0
    ClockCycles = 0;
    MemLeaveFlatRam();
  }
  void TearDown() override {
    RestoreViaTestMachine();
    CpuTest::TearDown();
  }
};

// The NMOS chip writes a read-modify-write's byte back as read, then the
// result; the 65C02 reads it twice and writes the result once. Port A of the
// system VIA hands every write to the sound generator while the latch's
// sound enable is low, so the strobes count the writes.
TEST_F(CpuOnTheBus, ReadModifyWriteWritesTwiceOnNmosOnceOnTheMaster) {
  for (MachineModel model : {ModelB, ModelBPlus, Master128}) {
    for (int opcode : {0xEE, 0x0E, 0x2E, 0xCE}) {  // INC, ASL, ROL, DEC absolute
      SCOPED_TRACE(::testing::Message() << "model " << int(model) << ", opcode 0x" << std::hex << opcode);
      UseTheBus(model);
      IC32State = 0xFE;  // sound write enable low
      SysVia.ora = 0x41;  // port A an output: it reads back 0x41
      SysVia.ddra = 0xFF;
      Load(kResetAddress, {opcode, 0x4F, 0xFE});
      const int cycles = Step();
      const int written = SoundStrobes.empty() ? -1 : SoundStrobes.back();
      if (model == Master128) {
        ASSERT_EQ(SoundStrobes.size(), 1u);
      } else {
        ASSERT_EQ(SoundStrobes.size(), 2u);
        EXPECT_EQ(SoundStrobes[0], 0x41) << "the byte as read, then the result";
      }
      EXPECT_NE(written, 0x41);
      EXPECT_EQ(SysViaPortALatch, written);
      // Either way it is three 1 MHz accesses: the count is the same.
      EXPECT_EQ(cycles, 10);
    }
  }
}

// The 65C02's own stores (STZ, STA (zp)) and TSB/TRB write on the same cycle
// as the documented store whose write is as far from its end: a T1C-H write
// loads the counter then, so the counters left afterwards must agree.
TEST_F(CpuOnTheBus, MasterStoresWriteOnTheirOwnCycle) {
  struct Pair {
    const char* name;
    std::vector<int> program;
    std::vector<int> reference;
    int referenceA;  // what the reference stores: the value the first writes
  };
  // TSB and TRB with A = 0 write back the T1C-H byte they read: 0x7F just
  // after the VIA's reset.
  const Pair pairs[] = {
      {"StzAbsolute", {0x9C, 0x45, 0xFE}, {0x8D, 0x45, 0xFE}, 0x00},
      {"StzAbsoluteX", {0x9E, 0x40, 0xFE}, {0x9D, 0x40, 0xFE}, 0x00},
      {"StaZeroPageIndirect", {0x92, 0x70}, {0x9D, 0x40, 0xFE}, 0x00},
      {"TsbAbsolute", {0x0C, 0x45, 0xFE}, {0x8D, 0x45, 0xFE}, 0x7F},
      {"TrbAbsolute", {0x1C, 0x45, 0xFE}, {0x8D, 0x45, 0xFE}, 0x7F},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    int counter[2], latch[2];
    for (int i = 0; i < 2; ++i) {
      UseTheBus(Master128);
      const std::vector<int>& program = i == 0 ? p.program : p.reference;
      int address = kResetAddress;
      for (int b : program) MainRam[address++] = static_cast<unsigned char>(b);
      SetWord(0x0070, 0xFE45);  // the (zp) pointer
      A = i == 0 ? 0 : p.referenceA;
      X = 5;
      Step();
      SysViaCatchUp();
      counter[i] = SysVia.timer1c;
      latch[i] = SysVia.timer1l;
    }
    EXPECT_EQ(latch[0], latch[1]) << "both wrote the same byte";
    EXPECT_EQ(counter[0], counter[1]);
  }
}

}  // namespace
