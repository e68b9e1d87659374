// The VIAs under the real operating systems: the 100 Hz clock that system
// VIA timer 1 drives, typing through the key matrix, and the Master's CMOS.
#include <gtest/gtest.h>


#include <memory>
#include <string>

#include "core/tarnmem_state.h"
#include "core/6502core.h"
#include "tests/test_support.h"
#include "tests/via_test_support.h"

namespace {

// A working directory with its own roms/ (each shared ROM image linked in)
// and roms/tarnstate/, so the CMOS file the Master writes stays private.
// Chips not yet in the program answer here as the idle chips do: the serial
// ACIA with its transmit register empty and no interrupt, and no Tube
// (0xFE on models 0-2, 0xFF on the Master).
int IdleAciaStatus(int) { return 0x02; }
int NoTube(int) { return MachineType == Master128 ? 0xFF : 0xFE; }

class ViaRom : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_[0] = MemIoDevices[IoAciaStatus];
    saved_[1] = MemIoDevices[IoTube];
    MemIoDevices[IoAciaStatus].read = IdleAciaStatus;
    MemIoDevices[IoTube].read = NoTube;
  }
  void TearDown() override {
    MemIoDevices[IoAciaStatus] = saved_[0];
    MemIoDevices[IoTube] = saved_[1];
    RestoreViaTestMachine();
    MemUseFlatRam();
  }
  MemIoDevice saved_[2];
  // A machine reset of `model` with the shared ROM set; false when absent.
  bool Boot(int model) {
    work_ = MakeRomWorkDir();
    if (work_.empty()) return false;
    cd_ = std::make_unique<ScopedChdir>(work_);
    ResetViaTestMachine(model);
    SysViaSoundOutput = SoundWriteRegister;
    SysViaSpeechOutput = SpeechWriteData;
    InitMemory(1, 0);
    CpuReset();
    SysViaInit();
    UsrViaInit();
    AdcReset();
    return true;
  }
  std::string work_;
  std::unique_ptr<ScopedChdir> cd_;
};

// Runs the host for `seconds` of machine time.
void RunSeconds(double seconds) {
  long long cycles = static_cast<long long>(seconds * 2000000);
  while (cycles > 0) {
    int before = ClockCycles;
    CpuExecuteSlice();
    cycles -= ClockCycles - before;
  }
}

// The OS's 100 Hz clock: the current one of its two five-byte copies.
long long OsTime() {
  int base = MainRam[0x0283] == 5 ? 0x0292 : 0x0297;
  long long t = 0;
  for (int i = 0; i < 5; ++i) t = t << 8 | MainRam[base + i];
  return t;
}

// The mode 7 screen as text, each row of 40 characters ended by a newline.
std::string ScreenText() {
  std::string s;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 40; ++col) {
      int c = MainRam[0x7C00 + row * 40 + col] & 0x7F;
      s.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
    }
    s.push_back('\n');
  }
  return s;
}

void Type(int row, int column) {
  KeyMatrixPress(row, column);
  RunSeconds(0.06);
  KeyMatrixRelease(row, column);
  RunSeconds(0.06);
}

TEST_F(ViaRom, ModelBKeepsTimeAndTakesTyping) {
  if (!Boot(ModelB)) GTEST_SKIP() << "shared ROM images not found beside the repository (../shared/roms)";
  RunSeconds(2.0);
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("BBC Computer 32K"), std::string::npos) << screen;
  EXPECT_NE(screen.find(">"), std::string::npos) << screen;
  // Timer 1 interrupts 100 times a machine second.
  long long before = OsTime();
  RunSeconds(1.0);
  long long ticks = OsTime() - before;
  EXPECT_GE(ticks, 98);
  EXPECT_LE(ticks, 102);
  // "AB" typed on the matrix appears after the prompt (capitals: CAPS LOCK
  // is on after a reset).
  Type(4, 1);  // A
  Type(6, 4);  // B
  screen = ScreenText();
  EXPECT_NE(screen.find(">AB"), std::string::npos) << screen;
  // The CAPS LOCK lamp is lit through the addressable latch.
  EXPECT_EQ(IndicatorLamps.capsLock, 1);
}

TEST_F(ViaRom, MasterReadsItsCmosAndKeepsTime) {
  if (!Boot(Master128)) GTEST_SKIP() << "shared ROM images not found beside the repository (../shared/roms)";
  // The MOS reads its configuration from CMOS at reset: the file the memory
  // initialisation loaded (the built-in defaults here, as there is none).
  RunSeconds(2.0);
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("Acorn MOS"), std::string::npos) << screen;
  EXPECT_NE(screen.find(">"), std::string::npos) << screen;
  long long before = OsTime();
  RunSeconds(1.0);
  long long ticks = OsTime() - before;
  EXPECT_GE(ticks, 98);
  EXPECT_LE(ticks, 102);
}

// A CMOS file configuring screen mode 1 (register 24, bits 0-2): the MOS
// reads it through the clock chip on port A at reset and starts in mode 1.
TEST_F(ViaRom, MasterStartsInTheModeItsCmosConfigures) {
  std::string work = MakeRomWorkDir();
  if (work.empty()) GTEST_SKIP() << "shared ROM images not found beside the repository (../shared/roms)";
  std::string cmos(50, '\0');
  const int defaults[][2] = {{19, 0xC9}, {20, 0xFF}, {21, 0xFE}, {22, 0x32}, {24, 0x07},
                             {25, 0xC1}, {26, 0x1E}, {27, 0x05}, {29, 0x58}, {30, 0xA2}};
  for (const auto& d : defaults) cmos[d[0] - 14] = static_cast<char>(d[1]);
  for (int mode : {7, 1}) {
    cmos[24 - 14] = static_cast<char>(mode);
    ASSERT_TRUE(WriteFile(work + "/roms/tarnstate/cmos.ram", cmos));
    ScopedChdir cd(work);
    ResetViaTestMachine(Master128);
    InitMemory(1, 0);
    CpuReset();
    SysViaInit();
    UsrViaInit();
    AdcReset();
    EXPECT_EQ(CMOSRAM[24], mode);
    RunSeconds(2.0);
    EXPECT_EQ(MainRam[0x0355], mode) << "the MOS's screen mode after reset";
  }
}

}  // namespace
