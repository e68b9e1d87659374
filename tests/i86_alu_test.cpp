// 80186 arithmetic against the architecture's own definitions: ADC and SBB
// with a carry in, shifts and rotates at the count boundaries, the decimal
// and ASCII adjustments over every AL, AF and CF, and the flags of MUL, AAM
// and AAD.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/i86_fixture.h"
#include "tools/vector_files.h"

namespace {

struct Flags {
  bool cf, pf, af, zf, sf, of;
};

Flags ReadFlags() { return {I86CF(), I86PF(), I86AF(), I86ZF(), I86SF(), I86OF()}; }

bool EvenParity(uint32_t v) {
  int n = 0;
  for (int i = 0; i < 8; ++i) n += (v >> i) & 1;
  return (n & 1) == 0;
}

// --- ADC and SBB with CF set ---------------------------------------------

struct ByteForm {
  const char* name;
  std::vector<int> adc, sbb;  // the instruction; the source is BL or the immediate
  bool immediate;
};

const ByteForm kByteForms[] = {
    {"AlImm8", {0x14}, {0x1C}, true},
    {"Rm8Reg8", {0x10, 0xD8}, {0x18, 0xD8}, false},  // ADC AL, BL as r/m8, r8
    {"Reg8Rm8", {0x12, 0xC3}, {0x1A, 0xC3}, false},  // ADC AL, BL as r8, r/m8
    {"Group80", {0x80, 0xD0}, {0x80, 0xD8}, true},   // ADC AL, imm8 through 0x80
};

void PrintTo(const ByteForm& c, std::ostream* os) { *os << c.name; }

class I86CarryTest : public I86Test, public ::testing::WithParamInterface<ByteForm> {
 protected:
  // a op b with CF = 1; the flags by their definitions.
  void Check(bool subtract, int a, int b) {
    const ByteForm& f = GetParam();
    I86Reg.Pc = kCode;
    const std::vector<int>& code = subtract ? f.sbb : f.adc;
    for (size_t i = 0; i < code.size(); ++i) I86Memory[kCode + i] = static_cast<uint8_t>(code[i]);
    if (f.immediate) I86Memory[kCode + code.size()] = static_cast<uint8_t>(b);
    I86ByteRegs()[0] = static_cast<uint8_t>(a);
    I86ByteRegs()[6] = static_cast<uint8_t>(b);  // BL
    I86ExpandFlags(0x0001);
    Step();
    const int sa = static_cast<int8_t>(a), sb = static_cast<int8_t>(b);
    const int r = subtract ? a - b - 1 : a + b + 1;
    const int sr = subtract ? sa - sb - 1 : sa + sb + 1;
    const uint8_t result = static_cast<uint8_t>(r);
    const Flags got = ReadFlags();
    ASSERT_EQ(I86ByteRegs()[0], result) << a << (subtract ? " - " : " + ") << b;
    ASSERT_EQ(got.cf, r < 0 || r > 0xFF) << a << " " << b;
    ASSERT_EQ(got.of, sr < -128 || sr > 127) << a << " " << b;
    const int low = subtract ? (a & 0xF) - (b & 0xF) - 1 : (a & 0xF) + (b & 0xF) + 1;
    ASSERT_EQ(got.af, low < 0 || low > 0xF) << a << " " << b;
    ASSERT_EQ(got.zf, result == 0);
    ASSERT_EQ(got.sf, (result & 0x80) != 0);
    ASSERT_EQ(got.pf, EvenParity(result));
  }
};

TEST_P(I86CarryTest, AdcAndSbbTakeTheCarryIntoEveryFlag) {
  for (int a : {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xFE, 0xFF}) {
    for (int b = 0; b < 256; ++b) {
      Check(false, a, b);
      Check(true, a, b);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteSources, I86CarryTest, ::testing::ValuesIn(kByteForms),
                         [](const ::testing::TestParamInfo<ByteForm>& info) { return std::string(info.param.name); });

TEST_F(I86Test, AdcWordWithCarryAcrossTheTop) {
  // ADC AX, 0xFFFF with CF and AX = 5: the sum is 5 with a carry out, no
  // overflow; 0x7FFF + 0 + 1 overflows.
  struct { uint16_t ax, imm, result; bool cf, of; } cases[] = {
      {0x0005, 0xFFFF, 0x0005, true, false},
      {0x7FFF, 0x0000, 0x8000, false, true},
      {0x8000, 0xFFFF, 0x8000, true, false},
      {0xFFFF, 0xFFFF, 0xFFFF, true, false},
  };
  for (const auto& c : cases) {
    I86Reg.Pc = kCode;
    Code({0x15, c.imm & 0xFF, c.imm >> 8});
    I86Reg.Regs[RegAX] = c.ax;
    I86ExpandFlags(0x0001);
    Step();
    EXPECT_EQ(I86Reg.Regs[RegAX], c.result) << std::hex << c.ax;
    EXPECT_EQ(I86CF(), c.cf) << std::hex << c.ax;
    EXPECT_EQ(I86OF(), c.of) << std::hex << c.ax;
  }
}

// --- Shifts and rotates --------------------------------------------------

// One step of each operation, the way the data sheet describes it, applied
// count times.
struct ShiftResult {
  uint32_t value;
  bool cf;
};

ShiftResult ReferenceShift(int op, int width, uint32_t v, int count, bool cf) {
  const uint32_t top = 1u << (width - 1), mask = (1u << width) - 1;
  for (int i = 0; i < count; ++i) {
    const bool out = (op == 0 || op == 2 || op == 4 || op == 6) ? (v & top) != 0 : (v & 1) != 0;
    switch (op) {
      case 0: v = ((v << 1) | (out ? 1 : 0)) & mask; break;
      case 1: v = (v >> 1) | (out ? top : 0); break;
      case 2: v = ((v << 1) | (cf ? 1 : 0)) & mask; break;
      case 3: v = (v >> 1) | (cf ? top : 0); break;
      case 5: v >>= 1; break;
      case 7: v = (v >> 1) | (v & top); break;
      default: v = (v << 1) & mask; break;
    }
    cf = out;
  }
  return {v, cf};
}

TEST_F(I86Test, ShiftsAndRotatesAtTheCountBoundaries) {
  const char* names[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
  for (int width : {8, 16}) {
    const bool word = width == 16;
    for (int op = 0; op < 8; ++op) {
      for (int count : {0, 1, width - 1, width, width + 1, 31, 32, 33, 255}) {
        for (uint32_t v : {0x81u, 0x5Au, 0x8001u, 0x5AA5u, 0xFFFFu}) {
          v &= word ? 0xFFFF : 0xFF;
          for (bool cf : {false, true}) {
            for (bool byCl : {false, true}) {
              I86Reg.Pc = kCode;
              const int modrm = 0xC0 | op << 3;  // AL or AX
              if (byCl) Code({word ? 0xD3 : 0xD2, modrm});
              else Code({word ? 0xC1 : 0xC0, modrm, count});
              I86Reg.Regs[RegAX] = 0;
              if (word) I86Reg.Regs[RegAX] = static_cast<uint16_t>(v);
              else I86ByteRegs()[0] = static_cast<uint8_t>(v);
              I86ByteRegs()[2] = static_cast<uint8_t>(count);  // CL
              // OF set and AF clear beforehand, to see which ones change.
              I86ExpandFlags(static_cast<uint16_t>(0x0800 | (cf ? 1 : 0)));
              const Flags before = ReadFlags();
              Step();
              const ShiftResult want = ReferenceShift(op, width, v, count, cf);
              const uint32_t got = word ? I86Reg.Regs[RegAX] : I86ByteRegs()[0];
              const std::string what = std::string(names[op]) + (word ? " word " : " byte ") +
                                       std::to_string(v) + " by " + std::to_string(count) +
                                       (cf ? " CF" : "") + (byCl ? " (CL)" : " (imm)");
              ASSERT_EQ(got, want.value) << what;
              ASSERT_EQ(I86CF(), want.cf) << what;
              const Flags after = ReadFlags();
              const bool shift = op >= 4;
              if (count == 0) {
                ASSERT_EQ(after.af, before.af) << what;
                ASSERT_EQ(after.of, before.of) << what;
                ASSERT_EQ(after.zf, before.zf) << what;
                continue;
              }
              if (count == 1) {
                const uint32_t top = 1u << (width - 1);
                const bool msb = (want.value & top) != 0, next = (want.value & (top >> 1)) != 0;
                bool of = false;
                if (op == 0 || op == 2 || op == 4 || op == 6) of = msb != want.cf;
                if (op == 1 || op == 3) of = msb != next;
                if (op == 5) of = (v & top) != 0;
                ASSERT_EQ(I86OF(), of) << what;
              } else {
                ASSERT_EQ(after.of, before.of) << what;  // OF unchanged past one place
              }
              if (shift) {
                ASSERT_TRUE(after.af) << what;
                ASSERT_EQ(after.zf, want.value == 0) << what;
                ASSERT_EQ(after.sf, (want.value >> (width - 1)) != 0) << what;
                ASSERT_EQ(after.pf, EvenParity(want.value)) << what;
              } else {
                ASSERT_EQ(after.zf, before.zf) << what;  // rotates touch CF and OF only
                ASSERT_EQ(after.af, before.af) << what;
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(I86Test, ShiftOfMemoryReadsTheCountAfterTheDisplacement) {
  // C0 /4 with ModRM 0x67 (BX + d8), d8 0x10, count 3: four bytes long.
  I86Reg.Regs[RegBX] = 0x20;
  I86Memory[kData + 0x30] = 0x11;
  Code({0xC0, 0x67, 0x10, 0x03, 0x90});
  Step();
  EXPECT_EQ(I86Memory[kData + 0x30], 0x88);
  EXPECT_EQ(I86Reg.Pc, kCode + 4);
}

// --- Decimal and ASCII adjustments -------------------------------------------

struct Adjusted {
  uint16_t ax;
  bool cf, af;
};

// Each adjustment as the 8086 and 80186 make it, one entry for every AX, CF
// and AF. DAA and DAS: the low step when AF is set or the low nibble is
// above 9; the high step when CF was set or the AL the instruction started
// with is above 0x99, or above 0x9F when AF was set (the chip's threshold,
// the same for both); CF says whether the high step was taken, so the
// borrow or carry of the low step does not reach it. AAA and AAS: AL takes
// 6 without a carry into AH, and AH 1; AL keeps its low nibble.
Adjusted ChipAdjust(int opcode, uint16_t ax, bool cf, bool af) {
  const uint8_t al = ax & 0xFF, ah = ax >> 8;
  const bool low = (al & 0x0F) > 9 || af;
  switch (opcode) {
    case 0x27:
    case 0x2F: {
      const bool high = cf || al > (af ? 0x9F : 0x99);
      const int delta = (low ? 0x06 : 0) + (high ? 0x60 : 0);
      const int result = opcode == 0x27 ? al + delta : al - delta;
      return {static_cast<uint16_t>((ax & 0xFF00) | (result & 0xFF)), high, low};
    }
    default: {
      const int step = opcode == 0x37 ? 1 : -1;
      if (!low) return {static_cast<uint16_t>(ax & 0xFF0F), false, false};
      const uint8_t newAl = static_cast<uint8_t>(al + 6 * step) & 0x0F;
      const uint8_t newAh = static_cast<uint8_t>(ah + step);
      return {static_cast<uint16_t>(newAh << 8 | newAl), true, true};
    }
  }
}

constexpr int kAdjustments[] = {0x27, 0x2F, 0x37, 0x3F};  // DAA DAS AAA AAS

// The table holds what the real chip did in every vector of the four
// instructions in the 8086 set (AX, and the flags the set defines for them:
// CF and AF, and SF, ZF and PF after DAA and DAS).
TEST(I86DecimalTable, AgreesWithTheChipsVectors) {
  const std::string dir = VANTRY_SOURCE_DIR "/../shared/testdata/8086/vectors/";
  int checked = 0;
  for (int opcode : kAdjustments) {
    char name[8];
    std::snprintf(name, sizeof name, "%02X", opcode);
    std::string text;
    if (!ReadVectorFile(dir + name + ".json.gz", text)) GTEST_SKIP() << "8086 vectors not found in " << dir;
    const nlohmann::json tests = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(tests.is_array()) << name;
    for (const nlohmann::json& test : tests) {
      const nlohmann::json& in = test["initial"]["regs"];
      const nlohmann::json& out = test["final"]["regs"];
      const uint16_t ax = in["ax"].get<uint16_t>(), flags = in["flags"].get<uint16_t>();
      const uint16_t axAfter = out.value("ax", ax), flagsAfter = out.value("flags", flags);
      const Adjusted want = ChipAdjust(opcode, ax, flags & 0x01, flags & 0x10);
      SCOPED_TRACE(::testing::Message() << name << " " << test["name"].get<std::string>() << std::hex << " AX "
                                        << ax << " flags " << flags);
      EXPECT_EQ(axAfter, want.ax);
      EXPECT_EQ((flagsAfter & 0x01) != 0, want.cf);
      EXPECT_EQ((flagsAfter & 0x10) != 0, want.af);
      if (opcode == 0x27 || opcode == 0x2F) {
        const uint8_t r = want.ax & 0xFF;
        EXPECT_EQ((flagsAfter & 0x40) != 0, r == 0);
        EXPECT_EQ((flagsAfter & 0x80) != 0, (r & 0x80) != 0);
        EXPECT_EQ((flagsAfter & 0x04) != 0, EvenParity(r));
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 240);
}

// The processor gives the table's entry for every AL (under three AHs) with
// every CF and AF.
TEST_F(I86Test, DecimalAdjustmentsGiveTheTableForEveryInput) {
  for (int opcode : kAdjustments) {
    for (int ax : {0x0000, 0x12FF, 0xFF00}) {
      for (int al = 0; al < 256; ++al) {
        for (int flags = 0; flags < 4; ++flags) {
          const bool cf = flags & 1, af = flags & 2;
          const uint16_t in = static_cast<uint16_t>((ax & 0xFF00) | al);
          I86Reg.Pc = kCode;
          Code({opcode});
          I86Reg.Regs[RegAX] = in;
          I86ExpandFlags(static_cast<uint16_t>((cf ? 0x01 : 0) | (af ? 0x10 : 0)));
          Step();
          const Adjusted want = ChipAdjust(opcode, in, cf, af);
          const bool same = I86Reg.Regs[RegAX] == want.ax && I86CF() == want.cf && I86AF() == want.af;
          ASSERT_TRUE(same) << std::hex << "opcode " << opcode << " AX " << in << " CF " << cf << " AF " << af
                            << ": AX " << I86Reg.Regs[RegAX] << " CF " << I86CF() << " AF " << I86AF()
                            << " want " << want.ax << " CF " << want.cf << " AF " << want.af;
          if (opcode == 0x27 || opcode == 0x2F) {
            const uint8_t r = I86ByteRegs()[0];
            ASSERT_EQ(I86ZF(), r == 0);
            ASSERT_EQ(I86SF(), (r & 0x80) != 0);
            ASSERT_EQ(I86PF(), EvenParity(r));
          }
        }
      }
    }
  }
  // The cases where the 8086 family parts from the documented rule.
  struct { int opcode; uint16_t ax; uint16_t flags; uint16_t wantAx; bool wantCf; } cases[] = {
      {0x27, 0x009A, 0x10, 0x00A0, false},  // DAA: AF set, AL 9A: no 0x60 step
      {0x27, 0x009A, 0x00, 0x0000, true},   // AF clear: above 0x99, as documented
      {0x2F, 0x0000, 0x10, 0x00FA, false},  // DAS: the borrow of the 6 does not set CF
      {0x2F, 0x009A, 0x00, 0x0034, true},   // DAS: AL 9A with CF clear takes 0x66
      {0x2F, 0x009C, 0x10, 0x0096, false},  // DAS: AF set, AL 9C: no 0x60 step, as DAA
      {0x2F, 0x009F, 0x10, 0x0099, false},
      {0x2F, 0x00A0, 0x10, 0x003A, true},   // above 0x9F: the 0x60 step
      {0x37, 0x6EFB, 0x10, 0x6F01, true},   // AAA: AH takes 1, not 2
  };
  for (const auto& c : cases) {
    I86Reg.Pc = kCode;
    Code({c.opcode});
    I86Reg.Regs[RegAX] = c.ax;
    I86ExpandFlags(c.flags);
    Step();
    EXPECT_EQ(I86Reg.Regs[RegAX], c.wantAx) << std::hex << c.opcode << " " << c.ax;
    EXPECT_EQ(I86CF(), c.wantCf) << std::hex << c.opcode << " " << c.ax;
  }
}

TEST_F(I86Test, AamAndAadSetSignZeroParityFromAl) {
  struct { int opcode, n; uint16_t ax, result; bool zf, sf, pf; } cases[] = {
      {0xD4, 10, 0x0014, 0x0200, true, false, true},    // AAM 10 of 20: AL 0
      {0xD4, 1, 0x0080, 0x8000, true, false, true},     // AH 0x80 does not make SF
      {0xD4, 0x100 - 1, 0x00FE, 0x00FE, false, true, false},  // AAM 255 of 254
      {0xD5, 10, 0x0909, 0x0063, false, false, true},   // AAD 10 of 9 9: 99
      {0xD5, 10, 0x0C08, 0x0080, false, true, false},   // 128: SF from AL
      {0xD5, 0, 0x0500, 0x0000, true, false, true},
  };
  for (const auto& c : cases) {
    I86Reg.Pc = kCode;
    Code({c.opcode, c.n});
    I86Reg.Regs[RegAX] = c.ax;
    I86ExpandFlags(0);
    Step();
    EXPECT_EQ(I86Reg.Regs[RegAX], c.result) << std::hex << c.opcode << " " << c.ax;
    EXPECT_EQ(I86ZF(), c.zf) << std::hex << c.opcode << " " << c.ax;
    EXPECT_EQ(I86SF(), c.sf) << std::hex << c.opcode << " " << c.ax;
    EXPECT_EQ(I86PF(), c.pf) << std::hex << c.opcode << " " << c.ax;
  }
  // AAM 0 enters the divide error with AX as it was.
  SetVector(0, 0x6000, 0);
  I86Reg.Pc = kCode;
  Code({0xD4, 0x00});
  I86Reg.Regs[RegAX] = 0x1234;
  EXPECT_EQ(Step(), 19);
  EXPECT_EQ(I86Reg.Pc, 0x60000u);
  EXPECT_EQ(I86Reg.Regs[RegAX], 0x1234);
}

TEST_F(I86Test, MultiplyFlagsTellWhetherTheUpperHalfIsNeeded) {
  struct { std::vector<int> code; uint16_t ax, bx; uint16_t ax2, dx2; bool cf; } cases[] = {
      {{0xF6, 0xE3}, 0x0010, 0x0010, 0x0100, 0, true},    // MUL BL
      {{0xF6, 0xEB}, 0x00FF, 0x00FF, 0x0001, 0, false},   // IMUL BL: -1 * -1
      {{0xF6, 0xEB}, 0x0080, 0x00FF, 0x0080, 0, true},    // -128 * -1 = 128
      {{0xF7, 0xE3}, 0xFFFF, 0xFFFF, 0x0001, 0xFFFE, true},
      {{0xF7, 0xEB}, 0x8000, 0xFFFF, 0x8000, 0x0000, true},   // IMUL BX: 32768 does not fit
      {{0x6B, 0xC3, 0xFF}, 0, 0x8000, 0x8000, 0, true},      // IMUL AX, BX, -1
      {{0x69, 0xC3, 0x34, 0x12}, 0, 0x0002, 0x2468, 0, false},
  };
  for (const auto& c : cases) {
    I86Reg.Pc = kCode;
    for (size_t i = 0; i < c.code.size(); ++i) I86Memory[kCode + i] = static_cast<uint8_t>(c.code[i]);
    I86Reg.Regs[RegAX] = c.ax;
    I86Reg.Regs[RegBX] = c.bx;
    I86Reg.Regs[RegDX] = 0;
    Step();
    EXPECT_EQ(I86Reg.Regs[RegAX], c.ax2) << std::hex << c.code[0] << " " << c.ax;
    EXPECT_EQ(I86Reg.Regs[RegDX], c.dx2) << std::hex << c.code[0] << " " << c.ax;
    EXPECT_EQ(I86CF(), c.cf) << std::hex << c.code[0] << " " << c.ax;
    EXPECT_EQ(I86OF(), c.cf) << std::hex << c.code[0] << " " << c.ax;
  }
}

// IMUL r16, r/m16, imm8 (0x6B): the byte is sign-extended before the signed
// multiply; CF and OF say whether the product needs more than 16 bits.
TEST_F(I86Test, ImulBySignExtendedByteImmediate) {
  struct {
    const char* what;
    std::vector<int> code;
    uint16_t bx, si, memory;
    int reg;  // the destination
    uint16_t want;
    bool cf;
    int cost;
  } cases[] = {
      {"3 x -1", {0x6B, 0xC3, 0xFF}, 3, 0, 0, RegAX, 0xFFFD, false, 22},
      {"0 x -1", {0x6B, 0xC3, 0xFF}, 0, 0, 0, RegAX, 0x0000, false, 22},
      {"-2 x -128", {0x6B, 0xC3, 0x80}, 0xFFFE, 0, 0, RegAX, 0x0100, false, 22},
      {"256 x -128 just fits", {0x6B, 0xC3, 0x80}, 0x0100, 0, 0, RegAX, 0x8000, false, 22},
      {"257 x -128 does not", {0x6B, 0xC3, 0x80}, 0x0101, 0, 0, RegAX, 0x7F80, true, 22},
      {"32767 x 127", {0x6B, 0xC3, 0x7F}, 0x7FFF, 0, 0, RegAX, 0x7F81, true, 22},
      {"DX = SI x -1", {0x6B, 0xD6, 0xFF}, 0, 0x1234, 0, RegDX, 0xEDCC, false, 22},
      {"CX = [BX] x -3", {0x6B, 0x0F, 0xFD}, 0x0040, 0, 5, RegCX, 0xFFF1, false, 29 + 5},
      {"CX = [BX+d8] x -3", {0x6B, 0x4F, 0x02, 0xFD}, 0x003E, 0, 5, RegCX, 0xFFF1, false, 29 + 9},
  };
  for (const auto& c : cases) {
    I86Reg.Pc = kCode;
    for (size_t i = 0; i < c.code.size(); ++i) I86Memory[kCode + i] = static_cast<uint8_t>(c.code[i]);
    I86Reg.Regs[RegAX] = I86Reg.Regs[RegCX] = I86Reg.Regs[RegDX] = 0x5555;
    I86Reg.Regs[RegBX] = c.bx;
    I86Reg.Regs[RegSI] = c.si;
    PokeWord(kData + 0x40, c.memory);
    EXPECT_EQ(Step(), c.cost) << c.what;
    EXPECT_EQ(I86Reg.Regs[c.reg], c.want) << c.what;
    EXPECT_EQ(I86CF(), c.cf) << c.what;
    EXPECT_EQ(I86OF(), c.cf) << c.what;
    EXPECT_EQ(I86Reg.Pc, kCode + c.code.size()) << c.what;
  }
}

}  // namespace
