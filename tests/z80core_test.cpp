// The Z80 interpreter on flat RAM and a recording port bus: the instructions
// where this processor's own definition decides (prefixes consumed alone,
// DD CB with a register operand, memory BIT, the block instructions in one
// call, LD A,R, RETI), and the T-states of the pacing table.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tube/z80.h"
#include "tube/z80_state.h"

namespace {

// One port access as the recording bus saw it: the port number and the byte written or returned.
// The equality lets whole vectors of events be compared with EXPECT_EQ.
struct PortEvent {
  int port, value;
  bool operator==(const PortEvent& o) const { return port == o.port && value == o.value; }
};
// Every port write and read the interpreter makes, in order, while the recorders are installed;
// SetUp clears both.
std::vector<PortEvent> PortWrites;
std::vector<PortEvent> PortReads;
// The byte the next port read returns. It counts up by one per read, so the order of reads can be
// seen in the values they leave.
int NextPortValue = 0;

// Reads give the low byte of a rising count: from SetUp's 0x40, the first read returns 0x40 and
// the next 0x41, as the INDR case expects.
int RecordIn(int port) {
  const int value = NextPortValue++ & 0xFF;
  PortReads.push_back({port, value});
  return value;
}
void RecordOut(int port, int value) { PortWrites.push_back({port, value}); }

// The register set EXX has made current. Masking with 1 keeps the index at 0 or 1, whatever value
// a case stores.
Z80Registers::RegisterSet& Set() { return Z80State.sets[Z80State.setIndex & 1]; }
// A is the high byte of the current AF word; the accumulator helpers follow afIndex, so they read
// the second word after EX AF,AF'.
unsigned A() { return Z80State.af[Z80State.afIndex & 1] >> 8; }
unsigned F() { return Z80State.af[Z80State.afIndex & 1] & 0xFF; }
// Stores A and F together into the current AF word, A in the high byte.
void SetAF(unsigned a, unsigned f) { Z80State.af[Z80State.afIndex & 1] = static_cast<uint16_t>(a << 8 | f); }

class Z80Core : public ::testing::Test {
 protected:
  // The ROM is paged out, so every read and write reaches the flat 64 KB Z80Ram. Port traffic goes
  // to the recorders instead of the Tube, starting from 0x40.
  void SetUp() override {
    std::memset(Z80Ram, 0, sizeof Z80Ram);
    Z80State = Z80Registers{};
    AcornZ80 = 1;
    Z80RomPagedIn = 0;
    PortWrites.clear();
    PortReads.clear();
    NextPortValue = 0x40;
    Z80UseTestPorts(RecordIn, RecordOut);
  }
  // Takes the recorders off the port bus and puts the paging flag back, so fixtures that use the
  // Tube ports see their own state.
  void TearDown() override {
    Z80UseTestPorts(nullptr, nullptr);
    AcornZ80 = 0;
    Z80RomPagedIn = 1;
  }
};

// Writes bytes from address upward, wrapping past 0xFFFF to 0x0000.
void Load(int address, const std::vector<int>& bytes) {
  for (int b : bytes) Z80Ram[address++ & 0xFFFF] = static_cast<unsigned char>(b);
}

// ---------------------------------------------------------------------------
// One table of the cases where the processor's own definition decides.

struct EdgeCase {
  const char* name;
  int address;
  std::vector<int> code;
  // Optional: it runs after the code is loaded and before the first call. A null pointer skips it,
  // as does a null check.
  void (*setUp)();
  int calls;   // calls of Z80RunInstruction, each from the address the last returned
  int result;  // what the last call returns
  void (*check)();
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// The result column packs the next pc into the low 16 bits with bit 16 above it. Every case here
// sets bit 16 except HALT, which returns 0x1235 bare.
const EdgeCase kEdgeCases[] = {
    {"ExAfTwiceRestoresTheFirstView", 0x100, {0x08, 0x08}, [] { Z80State.af[0] = 0x1234; Z80State.af[1] = 0x5678; },
     2, 0x10102, [] {
       EXPECT_EQ(Z80State.afIndex, 0);
       EXPECT_EQ(Z80State.af[0], 0x1234);
       EXPECT_EQ(Z80State.af[1], 0x5678);
     }},
    {"ExAfMakesWordOneCurrent", 0x100, {0x08}, [] { Z80State.af[1] = 0x5678; }, 1, 0x10101,
     [] {
       EXPECT_EQ(Z80State.afIndex, 1);
       EXPECT_EQ(A(), 0x56u);
     }},
    {"ExxSwitchesTheRegisterSet", 0x100, {0xD9, 0x01, 0x34, 0x12}, [] { Z80State.sets[0].bc = 0x1111; }, 2, 0x10104,
     [] {
       EXPECT_EQ(Z80State.setIndex, 1);
       EXPECT_EQ(Z80State.sets[1].bc, 0x1234);
       EXPECT_EQ(Z80State.sets[0].bc, 0x1111);
     }},
    {"HaltReturnsWithoutTheFlag", 0x1234, {0x76}, nullptr, 1, 0x1235,
     [] { EXPECT_EQ(Z80State.pc, 0x1235); }},
    {"NopReturnsWithTheFlag", 0x1234, {0x00}, nullptr, 1, 0x11235, nullptr},
    {"Ed4cConsumesTheEdByteOnly", 0x2000, {0xED, 0x4C}, [] { Set().hl = 0xAB00; }, 1, 0x12001,
     [] { EXPECT_EQ(Set().bc & 0xFF, 0u); }},
    {"Ed4cThenRunsLdCH", 0x2000, {0xED, 0x4C}, [] { Set().hl = 0xAB00; }, 2, 0x12002,
     [] { EXPECT_EQ(Set().bc & 0xFF, 0xABu); }},
    {"Ed00IsATwoByteNop", 0x2000, {0xED, 0x00}, nullptr, 1, 0x12002, nullptr},
    {"Dd00ConsumesThePrefixOnly", 0x3000, {0xDD, 0x00}, nullptr, 1, 0x13001, nullptr},
    {"DdDd21FirstCallTakesOnePrefix", 0x3000, {0xDD, 0xDD, 0x21, 0x34, 0x12}, nullptr, 1, 0x13001,
     [] { EXPECT_EQ(Z80State.ix, 0); }},
    {"DdDd21SecondCallLoadsIx", 0x3000, {0xDD, 0xDD, 0x21, 0x34, 0x12}, nullptr, 2, 0x13005,
     [] {
       EXPECT_EQ(Z80State.ix, 0x1234);
       EXPECT_EQ(Set().hl, 0);
     }},
    {"DdEbExchangesDeAndHlThemselves", 0x3000, {0xDD, 0xEB},
     [] {
       Set().de = 0x1111;
       Set().hl = 0x2222;
       Z80State.ix = 0x3333;
     },
     2, 0x13002,
     [] {
       EXPECT_EQ(Set().de, 0x2222);
       EXPECT_EQ(Z80State.ix, 0x3333);
     }},
    {"DdCb0506RotatesTheIndexedByte", 0x100, {0xDD, 0xCB, 0x05, 0x06},
     [] {
       Z80State.ix = 0x4000;
       Z80Ram[0x4005] = 0x81;
       Set().bc = 0x7700;
     },
     1, 0x10104,
     [] {
       // 0x81 rotated left circularly gives 0x03, and bit 7 goes to carry; B stays as it was.
       EXPECT_EQ(Z80Ram[0x4005], 0x03);
       EXPECT_EQ(Set().bc, 0x7700);
       EXPECT_TRUE(F() & Z80FlagC);
     }},
    {"DdCb0500RotatesBAndLeavesMemory", 0x100, {0xDD, 0xCB, 0x05, 0x00},
     [] {
       Z80State.ix = 0x4000;
       Z80Ram[0x4005] = 0x81;
       Set().bc = 0x4000;
     },
     1, 0x10104,
     [] {
       EXPECT_EQ(Z80Ram[0x4005], 0x81);
       // With register operand 0 the result goes to B: 0x40 rotated gives 0x80, and the byte at
       // IX+5 is left as 0x81.
       EXPECT_EQ(Set().bc, 0x8000);
     }},
    {"FdCbBitOnMemoryLeavesBits3And5Clear", 0x100, {0xFD, 0xCB, 0xFF, 0x46},
     [] {
       // The displacement 0xFF is -1, so IY 0x2829 addresses 0x2828. Bit 0 of 0xFF is set, so Z is
       // clear, and bits 3 and 5 preset in F are cleared.
       Z80State.iy = 0x2829;
       Z80Ram[0x2828] = 0xFF;
       SetAF(0, 0x28);
     },
     1, 0x10104, [] { EXPECT_EQ(F(), Z80FlagH); }},
    {"BitOnHlLeavesBits3And5Clear", 0x100, {0xCB, 0x46},
     [] {
       // Bit 0 of 0x28 is clear, so Z and PV are set and C is kept from the preset 0xFF. S, N and
       // bits 3 and 5 are cleared even though the byte has 0x28.
       Set().hl = 0x2828;
       Z80Ram[0x2828] = 0x28;
       SetAF(0, 0xFF);
     },
     1, 0x10102, [] { EXPECT_EQ(F(), Z80FlagZ | Z80FlagH | Z80FlagPV | Z80FlagC); }},
    {"BitOnBTakesBits3And5FromB", 0x100, {0xCB, 0x40}, [] { Set().bc = 0x2800; }, 1, 0x10102,
     [] { EXPECT_EQ(F(), Z80FlagZ | Z80FlagH | Z80FlagPV | Z80FlagY | Z80FlagX); }},
    {"LdirCopiesEveryByteInOneCall", 0x100, {0xED, 0xB0},
     [] {
       Set().hl = 0x5000;
       Set().de = 0x6000;
       Set().bc = 3;
       Load(0x5000, {0x11, 0x22, 0x33, 0x44});
     },
     1, 0x10102,
     [] {
       EXPECT_EQ(Z80Ram[0x6000], 0x11);
       EXPECT_EQ(Z80Ram[0x6002], 0x33);
       EXPECT_EQ(Z80Ram[0x6003], 0x00);
       EXPECT_EQ(Set().bc, 0);
       EXPECT_EQ(Set().hl, 0x5003);
       EXPECT_EQ(Set().de, 0x6003);
       EXPECT_FALSE(F() & Z80FlagPV);
       // Three bytes take two repeating rounds at 21 T-states and a final one at 16. PV is clear
       // once BC reaches 0.
       EXPECT_EQ(Z80InstructionTStates, 21 + 21 + 16);
     }},
    {"LdirWithBcZeroMovesAWholeBank", 0x100, {0xED, 0xB0},
     [] {
       Set().hl = 0x8000;
       Set().de = 0x8000;
       Set().bc = 0;
     },
     1, 0x10102,
     [] {
       EXPECT_EQ(Set().hl, 0x8000);
       // BC = 0 counts down through 65536 bytes, so HL wraps round to 0x8000, costing 65535 rounds
       // of 21 and a last of 16.
       EXPECT_EQ(Z80InstructionTStates, 65535 * 21 + 16);
     }},
    {"CpirStopsAtTheFirstMatch", 0x100, {0xED, 0xB1},
     [] {
       Set().hl = 0x5000;
       Set().bc = 10;
       SetAF(0x33, 0);
       Load(0x5000, {0x11, 0x22, 0x33, 0x33, 0x33});
     },
     1, 0x10102,
     [] {
       // The third byte matches, so it stops after 3 compares with HL = 0x5003 and BC = 10 - 3 =
       // 7. PV stays set because BC is not 0.
       EXPECT_EQ(Set().hl, 0x5003);
       EXPECT_EQ(Set().bc, 7);
       EXPECT_TRUE(F() & Z80FlagZ);
       EXPECT_TRUE(F() & Z80FlagPV);
       EXPECT_EQ(Z80InstructionTStates, 21 + 21 + 16);
     }},
    {"CpirWithoutAMatchRunsBcDown", 0x100, {0xED, 0xB1},
     [] {
       Set().hl = 0x5000;
       Set().bc = 4;
       SetAF(0x99, 0);
     },
     1, 0x10102,
     [] {
       // No match in 4 bytes: HL moves on 4, BC reaches 0, and both Z and PV end clear.
       EXPECT_EQ(Set().hl, 0x5004);
       EXPECT_EQ(Set().bc, 0);
       EXPECT_FALSE(F() & (Z80FlagZ | Z80FlagPV));
     }},
    {"IndrReadsThePortIntoHlDownward", 0x100, {0xED, 0xBA},
     [] {
       Set().bc = 0x0210;
       Set().hl = 0x7001;
     },
     1, 0x10102,
     [] {
       // B = 2 and C = 0x10: 0x40 lands at 0x7001 and 0x41 at 0x7000. B ends at 0 with HL =
       // 0x6FFF, costing one round of 21 and a last of 16.
       EXPECT_EQ(PortReads, (std::vector<PortEvent>{{0x10, 0x40}, {0x10, 0x41}}));
       EXPECT_EQ(Z80Ram[0x7001], 0x40);
       EXPECT_EQ(Z80Ram[0x7000], 0x41);
       EXPECT_EQ(Set().bc, 0x0010);
       EXPECT_EQ(Set().hl, 0x6FFF);
       EXPECT_EQ(F() & (Z80FlagZ | Z80FlagN), Z80FlagZ | Z80FlagN);
       EXPECT_EQ(Z80InstructionTStates, 21 + 16);
     }},
    {"OtirSendsBBytesFromHl", 0x100, {0xED, 0xB3},
     [] {
       Set().bc = 0x0333;
       Set().hl = 0x7000;
       Load(0x7000, {0xA1, 0xA2, 0xA3});
     },
     1, 0x10102,
     [] {
       // B = 3 sends three bytes to port C = 0x33 from 0x7000 upward, and B ends at 0.
       EXPECT_EQ(PortWrites, (std::vector<PortEvent>{{0x33, 0xA1}, {0x33, 0xA2}, {0x33, 0xA3}}));
       EXPECT_EQ(Set().bc >> 8, 0u);
     }},
    {"OutCBWritesBToPortC", 0x100, {0xED, 0x41}, [] { Set().bc = 0xB2C3; }, 1, 0x10102,
     [] { EXPECT_EQ(PortWrites, (std::vector<PortEvent>{{0xC3, 0xB2}})); }},
    {"OutCAWritesA", 0x100, {0xED, 0x79},
     [] {
       Set().bc = 0xB2C3;
       SetAF(0x5A, 0);
     },
     1, 0x10102, [] { EXPECT_EQ(PortWrites, (std::vector<PortEvent>{{0xC3, 0x5A}})); }},
    {"IndLeavesZClearAboveZero", 0x100, {0xED, 0xAA}, [] { Set().bc = 0x0520; }, 1, 0x10102,
     [] {
       // One IND takes B from 5 to 4; Z reflects B after that decrement.
       EXPECT_EQ(Set().bc, 0x0420);
       EXPECT_FALSE(F() & Z80FlagZ);
     }},
    {"IndSetsZAtZero", 0x100, {0xED, 0xAA}, [] { Set().bc = 0x0120; }, 1, 0x10102,
     [] {
       EXPECT_EQ(Set().bc, 0x0020);
       EXPECT_TRUE(F() & Z80FlagZ);
     }},
    {"LdARTwiceCountsROnlyThroughItself", 0x100, {0xED, 0x5F, 0xED, 0x5F}, [] { Z80State.ir = 0x557F; }, 1,
     0x10102,
     [] {
       // R steps by one per call here, from 0x7F to 0x80, and A gets R's value from before the
       // step.
       EXPECT_EQ(A(), 0x7Fu);
       EXPECT_EQ(Z80State.ir, 0x5580);
     }},
    {"LdARSecondReadGives80WithS", 0x100, {0xED, 0x5F, 0xED, 0x5F}, [] { Z80State.ir = 0x557F; }, 2, 0x10104,
     [] {
       // The second read sees 0x80, which sets S, and R moves on to 0x81.
       EXPECT_EQ(A(), 0x80u);
       EXPECT_TRUE(F() & Z80FlagS);
       EXPECT_EQ(Z80State.ir, 0x5581);
     }},
    {"LdAIWithIZero", 0x100, {0xED, 0x57},
     [] {
       Z80State.ir = 0x0012;
       Z80State.iff2 = 1;
       SetAF(0x77, Z80FlagS | Z80FlagH | Z80FlagN | Z80FlagC | Z80FlagX | Z80FlagY);
     },
     1, 0x10102,
     [] {
       // I = 0 gives A = 0 with Z set and PV copied from IFF2. S, H and N are cleared, while C, X
       // and Y are kept from the preset.
       EXPECT_EQ(A(), 0u);
       EXPECT_EQ(F(), Z80FlagZ | Z80FlagPV | Z80FlagC | Z80FlagX | Z80FlagY);
     }},
    {"RetiLeavesIff1", 0x100, {0xED, 0x4D},
     [] {
       Z80State.sp = 0x8000;
       Load(0x8000, {0x34, 0x12});
       Z80State.iff1 = 0;
       Z80State.iff2 = 1;
     },
     1, 0x11234,
     [] {
       // RETI pops 0x1234 from 0x8000 and leaves IFF1 at 0 even though IFF2 is 1; RETN in the next
       // case copies it.
       EXPECT_EQ(Z80State.iff1, 0);
       EXPECT_EQ(Z80State.sp, 0x8002);
     }},
    {"RetnCopiesIff2IntoIff1", 0x100, {0xED, 0x45},
     [] {
       Z80State.sp = 0x8000;
       Load(0x8000, {0x34, 0x12});
       Z80State.iff1 = 0;
       Z80State.iff2 = 1;
     },
     1, 0x11234, [] { EXPECT_EQ(Z80State.iff1, 1); }},
    {"EiEnablesAtOnce", 0x100, {0xFB}, nullptr, 1, 0x10101,
     [] {
       EXPECT_EQ(Z80State.iff1, 1);
       EXPECT_EQ(Z80State.iff2, 1);
     }},
    {"DaaAfterAdd", 0x100, {0xC6, 0x19, 0x27}, [] { SetAF(0x28, 0); }, 2, 0x10103,
     [] {
       // 0x28 + 0x19 = 0x41 with a half carry, so DAA adds 6 and gives 0x47.
       EXPECT_EQ(A(), 0x47u);
       EXPECT_FALSE(F() & Z80FlagC);
     }},
    {"DaaAfterSub", 0x100, {0xD6, 0x19, 0x27}, [] { SetAF(0x47, 0); }, 2, 0x10103,
     [] {
       // 0x47 - 0x19 = 0x2E with a half borrow, so DAA takes 6 away and gives 0x28, keeping N.
       EXPECT_EQ(A(), 0x28u);
       EXPECT_TRUE(F() & Z80FlagN);
     }},
    {"DaaCarriesPast99", 0x100, {0xC6, 0x01, 0x27}, [] { SetAF(0x99, 0); }, 2, 0x10103,
     [] {
       // 0x99 + 1 = 0x9A; DAA corrects it past 99 to 0x00 with both carry and zero set.
       EXPECT_EQ(A(), 0x00u);
       EXPECT_TRUE(F() & Z80FlagC);
       EXPECT_TRUE(F() & Z80FlagZ);
     }},
    {"PushWritesHighByteBelowSp", 0x100, {0xC5},
     [] {
       Set().bc = 0xBEEF;
       Z80State.sp = 0x0001;
     },
     1, 0x10101,
     [] {
       // SP = 1: the high byte 0xBE goes to 0x0000, then SP wraps and the low byte 0xEF goes to
       // 0xFFFF.
       EXPECT_EQ(Z80Ram[0x0000], 0xBE);
       EXPECT_EQ(Z80Ram[0xFFFF], 0xEF);
       EXPECT_EQ(Z80State.sp, 0xFFFF);
     }},
    {"RelativeJumpWrapsAtTheTop", 0xFFFE, {0x18, 0x01}, nullptr, 1, 0x10001, nullptr},
    {"InputFormsPassOnlyC", 0x100, {0xED, 0x78}, [] { Set().bc = 0xFF07; }, 1, 0x10102,
     [] {
       // B = 0xFF stays out of the recorded port: only C = 0x07 is passed on.
       EXPECT_EQ(PortReads, (std::vector<PortEvent>{{0x07, 0x40}}));
       EXPECT_EQ(A(), 0x40u);
     }},
    {"Ed71OutputsZero", 0x100, {0xED, 0x71}, [] { Set().bc = 0x1234; }, 1, 0x10102,
     [] { EXPECT_EQ(PortWrites, (std::vector<PortEvent>{{0x34, 0x00}})); }},
};

// Each edge case runs on a fresh Z80Core fixture, with its RAM cleared and the recorders
// installed.
class Z80Edge : public Z80Core, public ::testing::WithParamInterface<EdgeCase> {};

// Calls chain: each starts at the low 16 bits of the last result, and Z80State.pc must agree with
// it after every call.
TEST_P(Z80Edge, ActsAsDefined) {
  const EdgeCase& c = GetParam();
  Load(c.address, c.code);
  if (c.setUp) c.setUp();
  int pc = c.address, result = 0;
  for (int i = 0; i < c.calls; ++i) {
    result = Z80RunInstruction(pc);
    EXPECT_EQ(Z80State.pc, result & 0xFFFF);
    pc = result & 0xFFFF;
  }
  EXPECT_EQ(result, c.result);
  if (c.check) c.check();
}

// Cases are named after their name field, so a failure names the instruction.
INSTANTIATE_TEST_SUITE_P(Z80, Z80Edge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// T-states of the pacing table, by the instruction's own form.

struct TimingCase {
  const char* name;
  std::vector<int> code;
  void (*setUp)();
  int tstates;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

// All registers start at 0, so Z is clear. The NZ forms are taken and the Z forms are not, and
// DJNZ is taken only while B stays above 0 after its decrement.
const TimingCase kTimingCases[] = {
    {"Nop", {0x00}, nullptr, 4},
    {"LdBcNn", {0x01, 0, 0}, nullptr, 10},
    {"JrNzTaken", {0x20, 0x00}, nullptr, 12},
    {"JrZNotTaken", {0x28, 0x00}, nullptr, 7},
    {"DjnzTaken", {0x10, 0x00}, [] { Set().bc = 0x0200; }, 13},
    {"DjnzLast", {0x10, 0x00}, [] { Set().bc = 0x0100; }, 8},
    {"CallNzTaken", {0xC4, 0, 0}, [] { Z80State.sp = 0x9000; }, 17},
    {"CallZNotTaken", {0xCC, 0, 0}, nullptr, 10},
    {"RetNzTaken", {0xC0}, nullptr, 11},
    {"RetZNotTaken", {0xC8}, nullptr, 5},
    {"ExSpHl", {0xE3}, nullptr, 19},
    {"IncHlMemory", {0x34}, nullptr, 11},
    {"BitHlMemory", {0xCB, 0x46}, nullptr, 12},
    {"RlcHlMemory", {0xCB, 0x06}, nullptr, 15},
    {"RlcB", {0xCB, 0x00}, nullptr, 8},
    {"LdIxNn", {0xDD, 0x21, 0, 0}, nullptr, 14},
    {"LdAIxD", {0xDD, 0x7E, 0}, nullptr, 19},
    {"IncIxD", {0xDD, 0x34, 0}, nullptr, 23},
    {"DdCbBit", {0xDD, 0xCB, 0, 0x46}, nullptr, 20},
    {"DdCbRlc", {0xDD, 0xCB, 0, 0x06}, nullptr, 23},
    {"DdPrefixAlone", {0xDD, 0x00}, nullptr, 4},
    {"SbcHlBc", {0xED, 0x42}, nullptr, 15},
    {"LdNnBc", {0xED, 0x43, 0, 0}, nullptr, 20},
    {"Rld", {0xED, 0x6F}, nullptr, 18},
    {"Ldi", {0xED, 0xA0}, nullptr, 16},
    {"Ed4cAlone", {0xED, 0x4C}, nullptr, 4},
    {"EdUndefinedNop", {0xED, 0x00}, nullptr, 8},
};

class Z80Timing : public Z80Core, public ::testing::WithParamInterface<TimingCase> {};

// Each case is one call from 0x100; the count comes from Z80InstructionTStates, not from the
// return value.
TEST_P(Z80Timing, CountsTheManualsTStates) {
  const TimingCase& c = GetParam();
  Load(0x100, c.code);
  if (c.setUp) c.setUp();
  Z80RunInstruction(0x100);
  EXPECT_EQ(Z80InstructionTStates, c.tstates);
}

INSTANTIATE_TEST_SUITE_P(Z80, Z80Timing, ::testing::ValuesIn(kTimingCases),
                         [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

}  // namespace
