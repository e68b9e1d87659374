// 80186 data movement: the stack pointer's own pushes and pops, XLAT's
// offset, and the stack frames of ENTER and LEAVE.
#include <vector>

#include "tests/i86_fixture.h"

namespace {

TEST_F(I86Test, PushAndPopOfSpItself) {
  // PUSH SP stores the decremented SP; POP SP leaves the popped word.
  Code({0x54});
  Step();
  EXPECT_EQ(Sp(), 0x0FFE);
  EXPECT_EQ(PeekWord(kStack + 0x0FFE), 0x0FFE);
  I86Reg.Pc = kCode;
  I86Reg.Regs[RegSP] = 0x1000;
  PokeWord(kStack + 0x1000, 0x2000);
  Code({0x5C});
  EXPECT_EQ(Step(), 10);
  EXPECT_EQ(Sp(), 0x2000);
  // At the top of the segment the increment wraps, and still the popped
  // word is what stays.
  I86Reg.Pc = kCode;
  I86Reg.Regs[RegSP] = 0xFFFE;
  PokeWord(kStack + 0xFFFE, 0x0123);
  Step();
  EXPECT_EQ(Sp(), 0x0123);
}

TEST_F(I86Test, XlatOffsetWrapsWithinTheSegment) {
  struct {
    const char* what;
    std::vector<int> code;
    uint16_t bx;
    uint8_t al;
    uint32_t at;  // where the byte read lies
  } cases[] = {
      {"inside", {0xD7}, 0x0100, 0x20, kData + 0x0120},
      {"BX + AL past 0xFFFF", {0xD7}, 0xFFFF, 0x02, kData + 0x0001},
      {"ES prefix, past 0xFFFF", {0x26, 0xD7}, 0xFFF0, 0x10, kExtra + 0x0000},
  };
  I86Memory[kData + 0x10001] = 0xEE;  // where an unreduced sum would read
  I86Memory[kExtra + 0x10000] = 0xEE;
  int value = 0x41;
  for (const auto& c : cases) {
    I86Reg.Pc = kCode;
    for (size_t i = 0; i < c.code.size(); ++i) I86Memory[kCode + i] = static_cast<uint8_t>(c.code[i]);
    I86Memory[c.at] = static_cast<uint8_t>(value);
    I86Reg.Regs[RegBX] = c.bx;
    I86ByteRegs()[0] = c.al;
    Step();
    EXPECT_EQ(I86ByteRegs()[0], value) << c.what;
    ++value;
  }
}

struct EnterCase {
  const char* name;
  int size, level;
  std::vector<uint16_t> pushed;  // the words from SS:0FFE down
  uint16_t bp, sp;
  int cost;
};

// With SP 0x1000 and the caller's BP 0x0200, whose frame holds 0x1111 and
// 0x2222 at BP - 2 and BP - 4: level 0 saves BP alone; level 1 adds the new
// frame pointer; level 2 copies one word of the caller's display in
// between; the size comes off SP last.
const EnterCase kEnterCases[] = {
    {"Level0", 8, 0, {0x0200}, 0x0FFE, 0x0FF6, 15},
    {"Level1", 8, 1, {0x0200, 0x0FFE}, 0x0FFE, 0x0FF4, 25},
    {"Level2", 4, 2, {0x0200, 0x1111, 0x0FFE}, 0x0FFE, 0x0FF6, 4 + 16 * 2},
    {"Level3", 0, 3, {0x0200, 0x1111, 0x2222, 0x0FFE}, 0x0FFE, 0x0FF8, 4 + 16 * 3},
};

void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class I86EnterTest : public I86Test, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(I86EnterTest, BuildsTheFrameAndLeaveTakesItDown) {
  const EnterCase& c = GetParam();
  I86Reg.Regs[RegBP] = 0x0200;
  PokeWord(kStack + 0x01FE, 0x1111);
  PokeWord(kStack + 0x01FC, 0x2222);
  Code({0xC8, c.size & 0xFF, c.size >> 8, c.level, 0xC9});
  EXPECT_EQ(Step(), c.cost);
  for (size_t i = 0; i < c.pushed.size(); ++i)
    EXPECT_EQ(PeekWord(kStack + 0x0FFE - 2 * i), c.pushed[i]) << "word " << i;
  EXPECT_EQ(I86Reg.Regs[RegBP], c.bp);
  EXPECT_EQ(Sp(), c.sp);
  EXPECT_EQ(I86Reg.Pc, kCode + 4);
  // LEAVE: SP back to the frame pointer, the caller's BP popped.
  EXPECT_EQ(Step(), 8);
  EXPECT_EQ(I86Reg.Regs[RegBP], 0x0200);
  EXPECT_EQ(Sp(), 0x1000);
}

INSTANTIATE_TEST_SUITE_P(Levels, I86EnterTest, ::testing::ValuesIn(kEnterCases),
                         [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

}  // namespace
