// Console hardware routines against the platform's register block: the
// clock formulas, the clock raise and restore, the start-up register copy,
// the memory-management patch and the mixer volume.
#include <gtest/gtest.h>

#include "frontend/consolehw.h"
#include "frontend/platform.h"

namespace {

uint16_t Reg(uint32_t offset) { return PlatformConsoleRegisters()[offset / 2]; }
void SetReg(uint32_t offset, uint16_t value) { PlatformConsoleRegisters()[offset / 2] = value; }

class ConsoleHw : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformMemoryDevicePresent = true;
    PlatformResetConsoleRegisters();
  }
  void TearDown() override {
    PlatformMemoryDevicePresent = true;
    PlatformResetConsoleRegisters();
  }
};

TEST(ConsoleClock, PllSettingForMhz) {
  struct Case {
    int mhz;
    uint16_t setting;
  };
  const Case cases[] = {
      {250, 0x5D04},  // 250 x 3,000,000 / 7,372,800 = 101, less 8 = 93
      {200, 0x4904}, {199, 0x4804}, {66, 0x1204}, {320, 0x7A04},
  };
  for (const Case& c : cases) EXPECT_EQ(Gp2xPllSetting(c.mhz), c.setting) << c.mhz << " MHz";
}

TEST(ConsoleClock, FrequencyFromPllAndDivider) {
  struct Case {
    unsigned pll, divider, hz;
  };
  const Case cases[] = {
      {0x4904, 0, 199065600},  // M 73, P 1, S 0: 81 x 7,372,800 / 3
      {0x4904, 1, 99532800},   // divider D 1 halves it
      {0x5D04, 0, 248217600},  // 101 x 7,372,800 / 3
      {0x4905, 0, 99532800},   // S 1: (P + 2) << 1
      {0x4908, 0, 149299200},  // P 2: / 4
      {0x4904, 8, 199065600},  // only bits 0-2 of the divider count
  };
  for (const Case& c : cases) EXPECT_EQ(Gp2xClockHz(c.pll, c.divider), c.hz) << std::hex << c.pll;
}

TEST_F(ConsoleHw, PowerOnBlockIsA200MhzConsole) {
  Gp2xStartUp();
  EXPECT_EQ(Gp2xReadClockHz(), 199065600u);
  EXPECT_EQ(Gp2xReadClockDivider(), 0);
  Gp2xShutDown();
}

TEST_F(ConsoleHw, StartUpCopiesRegister290CInto28E4) {
  SetReg(0x290C, 0xABCD);
  SetReg(0x28E4, 0x1111);
  Gp2xStartUp();
  EXPECT_EQ(Reg(0x28E4), 0xABCD);
  EXPECT_EQ(Reg(0x290C), 0xABCD);
  Gp2xShutDown();
}

// Gp2xSetCpuClock then Gp2xShutDown on consoles of several clocks: what
// reaches the PLL setting register 0x910 each time (0xBEEF: nothing written).
TEST_F(ConsoleHw, ClockRaisedAtStartAndSetBackAtQuit) {
  struct Case {
    const char* what;
    uint16_t pll, divider;
    int request;
    int remembered;
    uint16_t afterSet, afterShutDown;
  };
  const Case cases[] = {
      {"200 MHz console raised to 250", 0x4904, 0, 250, 199, 0x5D04, 0x4804},
      {"divider 1 counts back in", 0x4904, 1, 250, 199, 0x5D04, 0x4804},
      {"already 265 MHz: left alone", 0x6404, 0, 250, 265, 0xBEEF, 0xBEEF},
      {"request below 66 clamps to 66", 0x4904, 0, 10, 199, 0x1204, 0x4804},
      {"request above 320 clamps to 320", 0x4904, 0, 400, 199, 0x7A04, 0x4804},
      {"request 0 only remembers", 0x4904, 0, 0, 199, 0xBEEF, 0x4804},
      // A clock too slow for the PLL's M field is not written back: its
      // setting would be a corrupt PLL value.
      {"unexpressible old clock kept", 0x00FF, 0, 250, 0, 0x5D04, 0x5D04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformResetConsoleRegisters();
    SetReg(0x912, c.pll);
    SetReg(0x91C, c.divider);
    SetReg(0x910, 0xBEEF);
    Gp2xStartUp();
    Gp2xSetCpuClock(c.request);
    EXPECT_EQ(Gp2xRememberedClock(), c.remembered);
    EXPECT_EQ(Reg(0x910), c.afterSet);
    Gp2xShutDown();
    EXPECT_EQ(Reg(0x910), c.afterShutDown);
  }
}

TEST_F(ConsoleHw, NoRegisterTouchedWhenTheDeviceDoesNotOpen) {
  PlatformMemoryDevicePresent = false;
  SetReg(0x290C, 0xABCD);
  SetReg(0x28E4, 0x1111);
  Gp2xStartUp();
  Gp2xSetCpuClock(250);
  Gp2xWriteClockPll(100);
  EXPECT_EQ(Gp2xReadClockHz(), 0u);
  Gp2xShutDown();
  EXPECT_EQ(Reg(0x28E4), 0x1111);
  EXPECT_EQ(Reg(0x910), 0x4904);
}

TEST_F(ConsoleHw, DirectPllAccess) {
  Gp2xStartUp();
  Gp2xWriteClockPll(300);  // no clamping, no test of the clock
  EXPECT_EQ(Gp2xReadClockPll(), Gp2xPllSetting(300));
  Gp2xShutDown();
}

TEST_F(ConsoleHw, MemoryPatchIsAbsentHere) { EXPECT_EQ(Gp2xInstallMmuHack(), 1); }

TEST(ConsoleMixer, NoMixerHereAndVolumeFormula) {
  testing::internal::CaptureStdout();
  Gp2xOpenMixer();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open mixer\n");
  Gp2xSetPcmVolume(100, 50);
  EXPECT_EQ(Gp2xPcmVolume(), 80 * 256 + 40);
  Gp2xSetPcmVolume(0, 100);
  EXPECT_EQ(Gp2xPcmVolume(), 80);
}

}  // namespace
