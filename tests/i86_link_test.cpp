// The Master 512 link: set-up with the BIOS ROM, the pacing against the host
// clock and the dump aids.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "core/scheduler.h"
#include "core/tarnmem.h"
#include "frontend/tarnwin.h"
#include "tests/i86_fixture.h"
#include "tests/test_support.h"
#include "tube/tube.h"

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
    TubeParasiteRestart = nullptr;  // the set-up points it at the 80186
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

TEST_F(I86SetUpTest, TheTubesResetFlagRestartsItWithItsMemoryKept) {
  const unsigned char saved = Tube186Enabled;
  Tube186Enabled = 1;
  I86InitCoprocessor();
  I86LoadSeg(SegCS, kCode >> 4);
  I86Reg.Pc = kCode;
  I86Memory[0x12345] = 0x77;
  HostTubeWriteRegister(0, 0x80 | TubeFlagP);
  EXPECT_EQ(I86Reg.Pc, 0xFFFF0u);
  EXPECT_EQ(I86Memory[0x12345], 0x77);
  HostTubeWriteRegister(0, TubeFlagP);
  Tube186Enabled = saved;
}

// --- Pacing ----------------------------------------------------------------

class I86PacingTest : public I86SetUpTest {
 protected:
  void SetUp() override {
    I86SetUpTest::SetUp();
    savedClock_ = ClockCycles;
    savedFitted_ = Tube186Enabled;
    Tube186Enabled = 1;
    I86InitCoprocessor();
    // ADD AX, 1; ADC DX, 0; JMP back: 22 cycles a pass, DX:AX counting them.
    I86LoadSeg(SegCS, kCode >> 4);
    I86Reg.Pc = kCode;
    Code({0x05, 0x01, 0x00, 0x83, 0xD2, 0x00, 0xEB, 0xF8});
  }
  void TearDown() override {
    ClockCycles = savedClock_;
    Tube186Enabled = savedFitted_;
    I86SetUpTest::TearDown();
  }
  static uint32_t Passes() { return static_cast<uint32_t>(I86Reg.Regs[RegDX]) << 16 | I86Reg.Regs[RegAX]; }
  int savedClock_ = 0;
  unsigned char savedFitted_ = 0;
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
  ClockCycles += 6;  // 30 cycles owed: too few for a run
  I86CatchUp();
  EXPECT_EQ(Passes(), 0u);
  ClockCycles += 2;  // 40
  I86CatchUp();
  const uint32_t ran = Passes();
  EXPECT_GT(ran, 0u);
  // Interrupt entries carried over count against the next run: 50 more
  // cycles owed do not cover 45 of them and a run.
  I86Reg.ExtraCycles = 45;
  ClockCycles += 10;
  I86CatchUp();
  EXPECT_EQ(Passes(), ran);
  ClockCycles += 10;
  I86CatchUp();
  EXPECT_GT(Passes(), ran);
}

TEST_F(I86PacingTest, DmaRequestsAreServedAtEveryCall) {
  // Port 0x90 (no device, reads 0xFF) into 0x00500: one byte per call while
  // the line is set, between runs too.
  I86PortOutput(0xFFC0, 0x90);
  I86PortOutput(0xFFC1, 0x00);
  I86PortOutput(0xFFC2, 0x00);
  I86PortOutput(0xFFC3, 0x00);
  I86PortOutput(0xFFC4, 0x00);
  I86PortOutput(0xFFC5, 0x05);
  I86PortOutput(0xFFC6, 0x00);
  I86PortOutput(0xFFC7, 0x00);
  TubeParaNmiLine = 1;
  for (int i = 0; i < 3; ++i) {
    ClockCycles += 1;  // 5 cycles: no run
    I86CatchUp();
  }
  TubeParaNmiLine = 0;
  EXPECT_EQ(Passes(), 0u);
  EXPECT_EQ(I86Memory[0x502], 0xFF);
  EXPECT_EQ(I86Memory[0x503], 0);
}

TEST_F(I86PacingTest, TheSchedulerServesItAtItsTrigger) {
  // Set-up asks for service at once; each service asks again once the next
  // run is owed, and straight after the next instruction while DMA waits.
  EXPECT_EQ(I86Trigger, ClockCycles);
  uint32_t served = 0;
  for (int i = 0; i < 10000; ++i) {
    ClockCycles += 4;  // a host instruction
    if (ClockCycles >= SchedulerNextTime) SchedulerServeLateEvents();
    served = Passes();
    ASSERT_GT(I86Trigger, ClockCycles);
    // A run may end an instruction past its budget: a few dozen cycles.
    ASSERT_LE(I86Trigger - ClockCycles, 16);
  }
  EXPECT_NEAR(served, 40000 * 5 / 22, 2);
  TubeParaNmiLine = 1;
  ClockCycles = I86Trigger;
  SchedulerServeLateEvents();
  EXPECT_EQ(I86Trigger, ClockCycles + 1);
  TubeParaNmiLine = 0;
  // Switched off, it asks for nothing more, so the host's loop does not
  // stop for it after every instruction.
  Tube186Enabled = 0;
  ClockCycles = I86Trigger;
  const uint32_t before = Passes();
  SchedulerServeLateEvents();
  EXPECT_EQ(I86Trigger, NeverTrigger);
  EXPECT_EQ(Passes(), before);
}

TEST_F(I86PacingTest, AHaltedProcessorIsLookedAtLessOftenUntilALineRises) {
  // HLT with interrupts on, and the Tube's interrupt entry at 0000:0030 a
  // routine that takes the byte from R1, counts in BX and returns.
  I86Reg.Pc = kCode;
  Code({0xFB, 0xF4, 0xEB, 0xFD});  // STI; HLT; JMP back to the HLT
  I86Memory[0x30] = 0x00;
  I86Memory[0x31] = 0x06;  // 0000:0600
  I86Memory[0x32] = I86Memory[0x33] = 0x00;
  const std::vector<int> handler = {0xE4, 0x82, 0x43, 0xCF};  // IN AL, 0x82; INC BX; IRET
  for (size_t i = 0; i < handler.size(); ++i) I86Memory[0x600 + i] = static_cast<uint8_t>(handler[i]);
  ClockCycles += 20;
  I86CatchUp();
  ASSERT_TRUE(I86Halted);
  ClockCycles = I86Trigger;
  I86CatchUp();
  EXPECT_EQ(I86Trigger - ClockCycles, I86HaltedPollCycles);
  // A byte from the host in R1 with I set raises the line: the next look
  // takes the interrupt and runs again at the usual pace.
  HostTubeWriteRegister(0, 0x80 | TubeFlagI);
  HostTubeWriteRegister(1, 0x41);
  ClockCycles = I86Trigger;
  I86CatchUp();
  EXPECT_EQ(I86Reg.Regs[RegBX], 1);
  EXPECT_EQ(I86Reg.Regs[RegAX] & 0xFF, 0x41);
  EXPECT_TRUE(I86Halted);  // back on its HLT
  EXPECT_LT(I86Trigger - ClockCycles, I86HaltedPollCycles);
  TubeControlFlags = 0;
  TubeClearRegisterFile();
}

TEST_F(I86PacingTest, FollowsTheHostClockAcrossItsWrap) {
  ClockCycles = ClockWrapLimit - 500;
  I86InitCoprocessor();
  I86LoadCsIp(kCode >> 4, 0);
  Code({0x05, 0x01, 0x00, 0x83, 0xD2, 0x00, 0xEB, 0xF8});
  ClockCycles = 500;  // the clock passed its limit and was reduced
  I86CatchUp();
  EXPECT_NEAR(Passes(), 1000 * 5 / 22, 1);
}

// BREAK drives the Tube's reset line: while it is held the processor runs
// nothing as the host's clock moves on; let go, it starts once from its
// reset vector, its memory kept and the Tube emptied.
TEST_F(I86PacingTest, BreakHoldsItInResetAndStartsItOnce) {
  ClockCycles += 1000;
  I86CatchUp();
  ASSERT_GT(Passes(), 0u);
  I86Memory[0x12345] = 0x77;
  HostTubeWriteRegister(0, 0x80 | TubeFlagI);
  HostTubeWriteRegister(1, 0x41);
  ASSERT_NE(TubeParaIrqLines, 0);
  BreakKey(true);
  EXPECT_EQ(I86Trigger, NeverTrigger);
  for (int i = 0; i < 5000; ++i) {
    ClockCycles += 4;
    if (ClockCycles >= SchedulerNextTime) SchedulerServeLateEvents();
  }
  EXPECT_EQ(I86Reg.Pc, 0xFFFF0u) << "the processor ran while held in reset";
  EXPECT_EQ(Passes(), 0u);
  BreakKey(false);
  EXPECT_EQ(I86Reg.Pc, 0xFFFF0u);
  EXPECT_EQ(I86Trigger, ClockCycles);
  EXPECT_EQ(I86Memory[0x12345], 0x77);
  EXPECT_EQ(TubeParaIrqLines, 0) << "the host's byte is still in R1";
  // It starts at once, and from the reset vector only once.
  I86Reg.Pc = kCode;
  I86LoadSeg(SegCS, kCode >> 4);
  ClockCycles += 1000;
  I86CatchUp();
  EXPECT_GT(Passes(), 0u);
  BreakKey(false);  // a release without a press
  EXPECT_NE(I86Reg.Pc, 0xFFFF0u);
}

// --- Ports and DMA through the Tube ------------------------------------------

class I86TubePortTest : public I86Test {
 protected:
  void SetUp() override {
    I86Test::SetUp();
    saved_ = Tube186Enabled;
    Tube186Enabled = 1;  // the host side answers
    TubeControlFlags = 0;
    TubeClearRegisterFile();
  }
  void TearDown() override {
    TubeControlFlags = 0;
    TubeClearRegisterFile();
    Tube186Enabled = saved_;
    I86Test::TearDown();
  }
  // Runs the code at kCode; DX and AX as given.
  static void Run(std::initializer_list<int> code, uint16_t dx = 0, uint16_t ax = 0) {
    I86Reg.Pc = kCode;
    Code(code);
    I86Reg.Regs[RegDX] = dx;
    I86Reg.Regs[RegAX] = ax;
    Step();
  }
  // Points DMA channel 0 from source to destination (linear addresses; a
  // port number as the source or destination of a transfer).
  static void SetChannel(uint32_t source, uint32_t destination) {
    I86PortOutput(0xFFC0, source & 0xFF);
    I86PortOutput(0xFFC1, (source >> 8) & 0xFF);
    I86PortOutput(0xFFC2, (source >> 16) & 0xF);
    I86PortOutput(0xFFC3, 0);
    I86PortOutput(0xFFC4, destination & 0xFF);
    I86PortOutput(0xFFC5, (destination >> 8) & 0xFF);
    I86PortOutput(0xFFC6, (destination >> 16) & 0xF);
    I86PortOutput(0xFFC7, 0);
  }
  unsigned char saved_ = 0;
};

TEST_F(I86TubePortTest, PortPairsReachTheParasiteRegisters) {
  // Each pair of ports 0x80-0x8F is one register: even the status, odd
  // the data, as the Tube numbers them.
  HostTubeWriteRegister(1, 0x5A);  // R1 to the parasite
  HostTubeWriteRegister(3, 0xA5);  // R2
  HostTubeWriteRegister(7, 0x3C);  // R4
  const struct { int port; int value; } reads[] = {
      {0x80, 0xC0}, {0x81, 0xC0},  // R1 status: a byte waits, room to write
      {0x84, 0xC0}, {0x8C, 0xC0},  // R2, R4 status
      {0x88, 0x40},                // R3 status: empty
      {0x83, 0x5A}, {0x86, 0xA5}, {0x8F, 0x3C},
      {0x82, 0x5A},                // R1 data again: the last byte held
      {0x90, 0xFF}, {0x7F, 0xFF}, {0xFFC0, 0xFF},
  };
  for (const auto& r : reads) {
    Run({0xEC}, static_cast<uint16_t>(r.port));  // IN AL, DX
    EXPECT_EQ(I86ByteRegs()[0], r.value) << std::hex << r.port;
  }
  // IN AX, 0x8F: register 7 into AL, port 0x90 (0xFF) into AH.
  HostTubeWriteRegister(7, 0x42);
  Run({0xE5, 0x8F});
  EXPECT_EQ(I86Reg.Regs[RegAX], 0xFF42);
  // OUT 0x83, AL writes R1 towards the host; OUT 0x90 reaches nothing.
  Run({0xE6, 0x83}, 0, 'H');
  Run({0xE6, 0x90}, 0, 'X');
  Run({0xE6, 0x82}, 0, 'i');
  EXPECT_EQ(HostTubeReadRegister(0) & 0x80, 0x80);
  EXPECT_EQ(HostTubeReadRegister(1), 'H');
  EXPECT_EQ(HostTubeReadRegister(1), 'i');
  EXPECT_EQ(HostTubeReadRegister(0) & 0x80, 0);
  // OUT 0x87, AL answers in R2.
  Run({0xE6, 0x87}, 0, 0x99);
  EXPECT_EQ(HostTubeReadRegister(2) & 0x80, 0x80);
  EXPECT_EQ(HostTubeReadRegister(3), 0x99);
}

TEST_F(I86TubePortTest, InsAndOutsMoveBytesThroughATubePort) {
  // OUTSB alone, then REP OUTSB and OUTSW into R1's FIFO towards the host
  // (port 0x83): the host reads them in the order of DS:SI.
  std::memcpy(I86Memory + kData + 0x10, "Hi80186", 7);
  I86Reg.Regs[RegSI] = 0x10;
  Run({0x6E}, 0x83);  // OUTSB
  EXPECT_EQ(I86Reg.Regs[RegSI], 0x11);
  I86Reg.Regs[RegCX] = 4;
  Run({0xF3, 0x6E}, 0x83);  // REP OUTSB
  EXPECT_EQ(I86Reg.Regs[RegCX], 0);
  EXPECT_EQ(I86Reg.Regs[RegSI], 0x15);
  Run({0x6F}, 0x82);  // OUTSW: the low byte at port 0x82, the high at 0x83
  EXPECT_EQ(I86Reg.Regs[RegSI], 0x17);
  std::string got;
  while (got.size() < 8 && (HostTubeReadRegister(0) & 0x80)) got += static_cast<char>(HostTubeReadRegister(1));
  EXPECT_EQ(got, "Hi80186");

  // INSB and REP INSB from R3 carrying two bytes (V): each lands at ES:DI,
  // one after another; INSW takes its low byte from port 0x8A and its high
  // byte from 0x8B.
  HostTubeWriteRegister(0, 0x80 | TubeFlagV);
  auto send = [](int a, int b) {
    HostTubeWriteRegister(5, a);
    HostTubeWriteRegister(5, b);
  };
  send(0x11, 0x22);
  I86Reg.Regs[RegDI] = 0x0100;
  Run({0x6C}, 0x8A);  // INSB
  EXPECT_EQ(I86Reg.Regs[RegDI], 0x0101);
  EXPECT_EQ(I86Memory[kExtra + 0x100], 0x11);
  Run({0x6C}, 0x8A);
  send(0x33, 0x44);
  I86Reg.Regs[RegCX] = 2;
  Run({0xF3, 0x6C}, 0x8A);  // REP INSB
  EXPECT_EQ(I86Reg.Regs[RegCX], 0);
  EXPECT_EQ(I86Reg.Regs[RegDI], 0x0104);
  send(0x55, 0x66);
  Run({0x6D}, 0x8A);  // INSW
  EXPECT_EQ(I86Reg.Regs[RegDI], 0x0106);
  const uint8_t want[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(std::vector<uint8_t>(I86Memory + kExtra + 0x100, I86Memory + kExtra + 0x106),
            std::vector<uint8_t>(want, want + 6));
  EXPECT_EQ(I86Memory[kExtra + 0x106], 0);
}

TEST_F(I86TubePortTest, ChannelAddressFollowsTheHighByteWrites) {
  // OUT DX, AX to 0xFFC0 with 0x1234, then to 0xFFC2 with 5: the source is
  // 0x51234. The channel sends that byte to R3 towards the host.
  I86Memory[0x51234] = 0x6B;
  I86Memory[0x01234] = 0x11;
  Run({0xEF}, 0xFFC0, 0x1234);
  Run({0xEF}, 0xFFC2, 0x0005);
  Run({0xEF}, 0xFFC4, 0x008A);  // destination: port 0x8A, R3 data
  Run({0xEF}, 0xFFC6, 0x0000);
  HostTubeReadRegister(5);  // R3 towards the host starts with a byte
  I86DmaStep();
  EXPECT_EQ(HostTubeReadRegister(5), 0x6B);
  // A byte write to 0xFFC0 alone changes the pointer but not the address.
  Run({0xE6, 0xC0}, 0, 0x00);  // OUT 0xC0 is not the channel: nothing
  Run({0xEE}, 0xFFC0, 0x00);   // OUT DX, AL: SrcLow 0x1200
  I86DmaStep();
  EXPECT_EQ(HostTubeReadRegister(5), 0x00);  // from 0x51235, not 0x51200
}

TEST_F(I86TubePortTest, DmaMovesHostBytesIntoMemoryThroughR3) {
  // M set: a byte the host writes to R3 raises the parasite's NMI, which
  // asks the channel for one transfer; reading it lowers the line again
  // (R3 towards the host still holds the byte it starts with).
  HostTubeWriteRegister(0, 0x88);
  SetChannel(0x8A, 0x01000);
  std::memset(I86Memory + kCode, 0x90, 64);
  I86Reg.Pc = kCode;
  const char text[] = "Master 512";
  for (const char* c = text; *c; ++c) {
    HostTubeWriteRegister(5, *c);
    ASSERT_EQ(TubeParaNmiLine, 1);
    I86RunCycles(1);
    ASSERT_EQ(TubeParaNmiLine, 0);
    I86RunCycles(1);  // no request, no transfer
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(I86Memory + 0x1000)), text);
  EXPECT_EQ(I86Memory[0x1000 + sizeof text - 1], 0);
}

TEST_F(I86TubePortTest, DmaSendsMemoryToTheHostThroughR3) {
  // With R3 towards the host empty the line asks for a byte; each one the
  // host takes asks for the next. (The host first takes the byte R3 holds
  // after a reset.)
  HostTubeReadRegister(5);
  HostTubeWriteRegister(0, 0x88);
  ASSERT_EQ(TubeParaNmiLine, 1);
  std::memcpy(I86Memory + 0x2000, "80186", 6);
  SetChannel(0x02000, 0x8A);
  std::memset(I86Memory + kCode, 0x90, 64);
  I86Reg.Pc = kCode;
  std::string got;
  for (int i = 0; i < 5; ++i) {
    I86RunCycles(1);
    EXPECT_EQ(TubeParaNmiLine, 0);
    I86RunCycles(1);
    got += static_cast<char>(HostTubeReadRegister(5));
  }
  EXPECT_EQ(got, "80186");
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
