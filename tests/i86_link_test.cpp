// The Master 512 link: set-up with the BIOS ROM, the pacing against the host
// clock and the dump aids.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/tarnmem.h"
#include "tests/i86_fixture.h"
#include "tests/test_support.h"

namespace {

void MakeDirectory(const std::string& path) { ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0); }

class I86SetUpTest : public I86Test {
 protected:
  void SetUp() override {
    I86Test::SetUp();
    savedRomDirectory_ = RomDirectory;
    RomDirectory = dir_.path() + "/";
  }
  void TearDown() override {
    RomDirectory = savedRomDirectory_;
    I86Test::TearDown();
  }
  void WriteBios(size_t length) {
    std::vector<uint8_t> rom(length);
    for (size_t i = 0; i < length; ++i) rom[i] = static_cast<uint8_t>(i * 13 + (i >> 8) + 1);
    WriteBytes(dir_.File("other/bios.rom"), rom);
  }
  TempDir dir_;
  std::string savedRomDirectory_;
};

TEST_F(I86SetUpTest, BiosIsMirroredFourTimesOverTheTop64K) {
  MakeDirectory(dir_.File("other"));
  WriteBios(16384);
  I86Memory[0x12345] = 0x77;  // memory is cleared at every set-up
  LogCapture log;
  I86InitCoprocessor();
  EXPECT_NE(log.Text().find("Loading M512 BIOS ROM: '" + dir_.path() + "/other/bios.rom'."), std::string::npos)
      << log.Text();
  EXPECT_EQ(I86BiosPath, dir_.path() + "/other/bios.rom");
  EXPECT_EQ(I86Memory[0x12345], 0);
  for (uint32_t base : {0xF0000u, 0xF4000u, 0xF8000u, 0xFC000u})
    for (uint32_t i : {0u, 1u, 0x1FFFu, 0x2000u, 0x3FF0u, 0x3FFFu})
      ASSERT_EQ(I86Memory[base + i], static_cast<uint8_t>(i * 13 + (i >> 8) + 1)) << std::hex << base + i;
  // The processor stands at the reset vector, byte 0x3FF0 of the file.
  EXPECT_EQ(I86Reg.Pc, 0xFFFF0u);
  EXPECT_EQ(I86ReadByte(I86Reg.Pc), static_cast<uint8_t>(0x3FF0 * 13 + 0x3F + 1));
}

TEST_F(I86SetUpTest, ShortOrMissingBiosLeavesTheRestZero) {
  MakeDirectory(dir_.File("other"));
  WriteBios(8192);
  I86InitCoprocessor();
  for (uint32_t base : {0xF0000u, 0xF4000u, 0xF8000u, 0xFC000u}) {
    EXPECT_EQ(I86Memory[base + 0x1FFF], static_cast<uint8_t>(0x1FFF * 13 + 0x1F + 1));
    EXPECT_EQ(I86Memory[base + 0x2000], 0);
    EXPECT_EQ(I86Memory[base + 0x3FFF], 0);
  }
  std::remove(dir_.File("other/bios.rom").c_str());
  I86InitCoprocessor();
  EXPECT_EQ(I86Memory[0xF0000], 0);
  EXPECT_EQ(I86Reg.Pc, 0xFFFF0u);
}

// --- Pacing ----------------------------------------------------------------

class I86PacingTest : public I86SetUpTest {
 protected:
  void SetUp() override {
    I86SetUpTest::SetUp();
    savedClock_ = ClockCycles;
    I86InitCoprocessor();
    // ADD AX, 1; ADC DX, 0; JMP back: 22 cycles a pass, DX:AX counting them.
    I86LoadSeg(SegCS, kCode >> 4);
    I86Reg.Pc = kCode;
    Code({0x05, 0x01, 0x00, 0x83, 0xD2, 0x00, 0xEB, 0xF8});
  }
  void TearDown() override {
    ClockCycles = savedClock_;
    I86SetUpTest::TearDown();
  }
  static uint32_t Passes() { return static_cast<uint32_t>(I86Reg.Regs[RegDX]) << 16 | I86Reg.Regs[RegAX]; }
  int savedClock_ = 0;
};

TEST_F(I86PacingTest, RunsFiveCyclesPerHostCycle) {
  // One second of host time in slices of about 3000 cycles.
  const int slices = 2000000 / 3000;
  for (int i = 0; i < slices; ++i) {
    ClockCycles += 3000;
    I86CatchUp();
  }
  const double cycles = slices * 3000.0 * 5;
  EXPECT_NEAR(Passes(), cycles / 22, 2);
}

TEST_F(I86PacingTest, WaitsUntilAWorthwhileRunIsOwed) {
  ClockCycles += 40;  // 200 cycles owed: too few for a run
  I86CatchUp();
  EXPECT_EQ(Passes(), 0u);
  ClockCycles += 20;  // 300
  I86CatchUp();
  EXPECT_NEAR(Passes(), 300 / 22, 1);
}

TEST_F(I86PacingTest, FollowsTheHostClockAcrossItsWrap) {
  ClockCycles = ClockWrapLimit - 500;
  I86InitCoprocessor();
  I86Reg.Pc = kCode;
  Code({0x05, 0x01, 0x00, 0x83, 0xD2, 0x00, 0xEB, 0xF8});
  ClockCycles = 500;  // the clock passed its limit and was reduced
  I86CatchUp();
  EXPECT_NEAR(Passes(), 1000 * 5 / 22, 1);
}

// --- Inspection ------------------------------------------------------------

TEST_F(I86Test, DumpAidsAreBoundedAndWrapAt1M) {
  I86Memory[0x00005] = 0xAB;
  char small[3];
  EXPECT_EQ(I86FormatMemoryByte(small, sizeof small, 0x100005), 1);
  EXPECT_STREQ(small, "$A");  // cut to the buffer
  char text[8];
  I86FormatMemoryByte(text, sizeof text, 5);
  EXPECT_STREQ(text, "$AB");

  std::memcpy(I86Memory + 0xFFFF0, "Hello, 80186!\x01\x7F\x80", 16);
  testing::internal::CaptureStdout();
  I86DumpMemory(0xFFFF4, 0x100);  // clamped to the top of memory
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "FFFF0  48 65 6C 6C 6F 2C 20 38 30 31 38 36 21 01 7F 80 Hello, 80186!.\x7F.");
}

}  // namespace
