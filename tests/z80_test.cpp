// The Z80 second processor around its interpreter: the boot-ROM overlay and
// its paging in both variants, restart, the IRQ latch and the NMI edge from
// the Tube's parasite lines, HALT in a step, and the pacing against the host
// clock.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/devices.h"
#include "core/scheduler.h"
#include "core/tarnmem.h"
#include "tests/test_support.h"
#include "tube/tube.h"
#include "tube/z80.h"
#include "tube/z80_state.h"

namespace {

class Z80Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRomDirectory_ = RomDirectory;
    RomDirectory = MakeTempDir();
    std::memset(Z80Ram, 0, sizeof Z80Ram);
    std::memset(Z80RomOverlay, 0, sizeof Z80RomOverlay);
    Z80State = Z80Registers{};
    Z80IrqLatch = Z80NmiLatch = 0;
    TubeControlFlags = 0;
    TubeClearRegisterFile();
    ClockCycles = 0;
    AcornZ80 = 1;
  }
  void TearDown() override {
    RomDirectory = savedRomDirectory_;
    AcornZ80 = 0;
    Z80Running = 0;
    Z80Trigger = NeverTrigger;
    TorchTube = 0;
    TubeControlFlags = 0;
    TubeClearRegisterFile();
    TubeULA.torchTubeEnabled = 0;
    Z80RomPagedIn = 1;
    ClockCycles = 0;
  }
  // A boot ROM file under the ROM directory, as the restart reads it.
  void WriteRom(const char* name, const std::string& bytes) {
    std::filesystem::create_directories(RomDirectory + "/other");
    ASSERT_TRUE(WriteFile(RomDirectory + "/other/" + name, bytes)) << name;
  }
  // A program in RAM with the boot ROM paged out.
  static void LoadRam(int address, const std::string& bytes) {
    std::memcpy(Z80Ram + address, bytes.data(), bytes.size());
    Z80RomPagedIn = 0;
  }

 private:
  std::string savedRomDirectory_;
};

// ---------------------------------------------------------------------------
// Memory and paging

TEST_F(Z80Machine, AcornBootRomIsPagedOutByTheFirstReadAtOrAbove8000) {
  std::string rom(4096, '\0');
  rom[0] = '\x3E';
  rom[4095] = '\x77';
  rom += "beyond the 4 KB";  // a longer file gives only its first 4 KB
  WriteRom("z80.rom", rom);
  Z80Ram[0x0000] = 0x11;
  Z80Ram[0x1000] = 0x22;
  Z80Ram[0x8000] = 0x33;
  Z80Restart();
  EXPECT_EQ(Z80ReadByte(0x0000), 0x3E);
  EXPECT_EQ(Z80ReadByte(0x0FFF), 0x77);
  EXPECT_EQ(Z80ReadByte(0x1000), 0x00);  // the overlay beyond the ROM
  EXPECT_EQ(Z80PeekByte(0x8000), 0x33);  // the debugger's look pages nothing
  EXPECT_EQ(Z80ReadByte(0x0000), 0x3E);
  EXPECT_EQ(Z80ReadByte(0x8000), 0x33);
  EXPECT_EQ(Z80ReadByte(0x0000), 0x11);
  EXPECT_EQ(Z80ReadByte(0x1000), 0x22);
}

TEST_F(Z80Machine, WritesReachRamWhileTheRomIsPagedIn) {
  WriteRom("z80.rom", std::string(4096, '\xAA'));
  Z80Restart();
  Z80WriteByte(0x0000, 0x5C);
  EXPECT_EQ(Z80ReadByte(0x0000), 0xAA);
  Z80ReadByte(0x9000);
  EXPECT_EQ(Z80ReadByte(0x0000), 0x5C);
}

TEST_F(Z80Machine, MissingBootRomLeavesTheOverlayAndStartsAtZero) {
  Z80RomOverlay[0] = 0x42;
  Z80State.pc = 0x1234;
  Z80Restart();
  EXPECT_EQ(Z80ReadByte(0), 0x42);
  EXPECT_EQ(Z80State.pc, 0);
  EXPECT_EQ(Z80RomPagedIn, 1);
}

TEST_F(Z80Machine, RestartClearsTheRegistersAndDisablesInterrupts) {
  Z80State.af[0] = Z80State.af[1] = 0x1234;
  Z80State.sets[0] = {1, 2, 3};
  Z80State.sets[1] = {4, 5, 6};
  Z80State.setIndex = 1;
  Z80State.afIndex = 1;
  Z80State.ix = Z80State.iy = Z80State.sp = Z80State.pc = Z80State.ir = 0x7777;
  Z80State.iff1 = Z80State.iff2 = 1;
  Z80IrqLatch = 1;
  Z80Restart();
  EXPECT_EQ(Z80State.af[0] | Z80State.af[1], 0);
  EXPECT_EQ(Z80State.sets[0].bc | Z80State.sets[1].hl, 0);
  EXPECT_EQ(Z80State.setIndex, 0);
  EXPECT_EQ(Z80State.afIndex, 1);  // the AF index stays
  EXPECT_EQ(Z80State.ix | Z80State.iy | Z80State.sp | Z80State.pc | Z80State.ir, 0);
  EXPECT_EQ(Z80State.iff1, 0);
  EXPECT_EQ(Z80State.iff2, 0);
  EXPECT_EQ(Z80IrqLatch, 1);  // a line already high is not taken again until it falls
}

TEST_F(Z80Machine, TorchBootRomStaysPagedInUntilPortSix) {
  AcornZ80 = 0;
  std::string rom(8192, '\0');
  rom[8191] = '\x99';
  WriteRom("ccpn102.rom", rom);
  Z80Ram[0x9000] = 0x44;
  Z80Ram[0x1FFF] = 0x55;
  Z80Restart();
  EXPECT_EQ(Z80ReadByte(0x9000), 0x00);  // the overlay beyond its 8 KB
  EXPECT_EQ(Z80ReadByte(0x1FFF), 0x99);
  Z80PortIn(6);
  EXPECT_EQ(Z80ReadByte(0x9000), 0x44);
  EXPECT_EQ(Z80ReadByte(0x1FFF), 0x55);
  Z80PortIn(2);
  EXPECT_EQ(Z80ReadByte(0x1FFF), 0x99);
}

// ---------------------------------------------------------------------------
// Interrupts

TEST_F(Z80Machine, IrqWaitsForEiAndIsTakenOncePerAssertion) {
  // 0x0100: NOP, EI, NOP, NOP; the IRQ vector at 0xFFFE points at 0x3000.
  LoadRam(0x0100, std::string("\x00\xFB\x00\x00", 4));
  Z80Ram[0xFFFE] = 0x00;
  Z80Ram[0xFFFF] = 0x30;
  Z80Ram[0x3000] = 0x00;
  Z80Ram[0x3001] = 0x00;
  Z80State.pc = 0x0100;
  Z80State.sp = 0x8000;
  Z80Running = 1;
  TubeParaIrqLines = 1;

  Z80Step();  // NOP with IFF1 = 0: no entry, the latch stays 0
  EXPECT_EQ(Z80State.pc, 0x0101);
  EXPECT_EQ(Z80IrqLatch, 0);
  Z80Step();  // EI: the chip takes no IRQ straight after it
  EXPECT_EQ(Z80State.pc, 0x0102);
  EXPECT_EQ(Z80State.iff1, 1);
  const int t = Z80Step();  // the NOP after EI, then the entry
  EXPECT_EQ(Z80State.pc, 0x3000);
  EXPECT_EQ(t, 4 + 19);
  EXPECT_EQ(Z80State.sp, 0x7FFE);
  EXPECT_EQ(Z80Ram[0x7FFF], 0x01);
  EXPECT_EQ(Z80Ram[0x7FFE], 0x03);
  EXPECT_EQ(Z80State.iff1, 0);  // the entry disables interrupts: both flip-flops
  EXPECT_EQ(Z80State.iff2, 0);

  Z80State.iff1 = 1;  // re-enabled while the line is still high
  Z80Step();
  EXPECT_EQ(Z80State.pc, 0x3001);  // no second entry
  TubeParaIrqLines = 0;
  Z80Step();
  EXPECT_EQ(Z80IrqLatch, 0);
  TubeParaIrqLines = 2;  // R4's source: a new assertion
  Z80Step();
  EXPECT_EQ(Z80State.pc, 0x3000);
}

TEST_F(Z80Machine, NmiRisingEdgePagesTheRomInAndEntersAt0066) {
  LoadRam(0x0200, std::string("\x00\x00\x00", 3));
  Z80State.pc = 0x0200;
  Z80State.sp = 0x9000;
  Z80State.iff1 = 1;
  Z80Running = 1;
  TubeParaNmiLine = 1;
  const int t = Z80Step();
  EXPECT_EQ(t, 4 + 11);
  EXPECT_EQ(Z80State.pc, 0x0066);
  EXPECT_EQ(Z80RomPagedIn, 1);
  EXPECT_EQ(Z80State.iff1, 0);  // IFF1 kept in IFF2 and cleared
  EXPECT_EQ(Z80State.iff2, 1);
  EXPECT_EQ(Z80Ram[0x8FFF], 0x02);
  EXPECT_EQ(Z80Ram[0x8FFE], 0x01);
  Z80Step();  // the line held high: no second entry
  EXPECT_EQ(Z80State.pc, 0x0067);
}

TEST_F(Z80Machine, NoIrqBreaksIntoTheNmiHandlerAndRetnGivesIff1Back) {
  // The NMI handler at 0x0066 (the boot ROM's overlay): LD A,I; NOP; RETN.
  std::string rom(4096, '\0');
  rom.replace(0x66, 5, std::string("\xED\x57\x00\xED\x45", 5));
  WriteRom("z80.rom", rom);
  Z80Restart();
  LoadRam(0x0400, std::string("\x00\x00\x00", 3));
  Z80Ram[0xFFFE] = 0x00;
  Z80Ram[0xFFFF] = 0x30;
  Z80State.pc = 0x0400;
  Z80State.sp = 0x9000;
  Z80State.iff1 = Z80State.iff2 = 1;
  Z80Running = 1;
  TubeParaNmiLine = 1;
  Z80Step();  // NOP, then the NMI entry
  ASSERT_EQ(Z80State.pc, 0x0066);
  TubeParaIrqLines = 1;  // the host raises an IRQ inside the handler
  Z80Step();             // LD A,I: P/V shows IFF2, the state before the NMI
  EXPECT_EQ(Z80State.pc, 0x0068);
  EXPECT_NE(Z80State.af[Z80State.afIndex] & Z80FlagPV, 0);
  Z80Step();  // NOP
  EXPECT_EQ(Z80State.pc, 0x0069);
  EXPECT_EQ(Z80IrqLatch, 0);  // still waiting
  Z80Step();  // RETN: IFF1 back from IFF2, and the waiting IRQ comes in
  EXPECT_EQ(Z80State.pc, 0x3000);
  EXPECT_EQ(Z80State.iff1, 0);
  EXPECT_EQ(Z80State.iff2, 0);
  EXPECT_EQ(Z80Ram[0x8FFF], 0x04);  // it returns to the interrupted program
  EXPECT_EQ(Z80Ram[0x8FFE], 0x01);
}

TEST_F(Z80Machine, HaltInAStepGoesOnWithTheNextInstruction) {
  LoadRam(0x0300, std::string("\x76\x3C", 2));  // HALT, INC A
  Z80State.pc = 0x0300;
  Z80Running = 1;
  Z80Step();
  EXPECT_EQ(Z80State.pc, 0x0301);
  Z80Step();
  EXPECT_EQ(Z80State.af[0] >> 8, 1);
}

TEST_F(Z80Machine, TorchVariantTakesNoInterrupts) {
  AcornZ80 = 0;
  LoadRam(0x0100, std::string("\xFB\x00", 2));
  Z80State.pc = 0x0100;
  Z80Running = 1;
  TubeParaIrqLines = 3;
  TubeParaNmiLine = 1;
  Z80Step();
  Z80Step();
  EXPECT_EQ(Z80State.pc, 0x0102);
}

// 0x0000: INC HL; JR 0x0000 -- 6 + 12 = 18 T-states a turn.
const std::string kCountingLoop("\x23\x18\xFD", 3);

TEST_F(Z80Machine, StoppedProcessorDoesNotStep) {
  LoadRam(0x0100, std::string("\x3C", 1));
  Z80State.pc = 0x0100;
  Z80Running = 0;
  EXPECT_EQ(Z80Step(), 0);
  EXPECT_EQ(Z80State.pc, 0x0100);
}

// The scheduler serves the Z80 every Z80CatchUpSlack host cycles while it
// runs; once it stops, its next service asks for no more time, so the host's
// clock poll goes back to running only when a device is due.
TEST_F(Z80Machine, TheSchedulerServesTheZ80UntilItStops) {
  LoadRam(0x0000, kCountingLoop);
  Z80Restart();
  Z80Running = 1;
  EXPECT_EQ(Z80Trigger, ClockCycles);
  ClockCycles += 10;
  SchedulerServeLateEvents();
  EXPECT_EQ(Z80SyncedHostCycles, ClockCycles);
  EXPECT_EQ(Z80Trigger, ClockCycles + Z80CatchUpSlack) << "due again after the slack";
  Z80Running = 0;
  ClockCycles += Z80CatchUpSlack;
  SchedulerServeLateEvents();
  EXPECT_EQ(Z80Trigger, NeverTrigger);
  EXPECT_NE(Z80SyncedHostCycles, ClockCycles);
}

// ---------------------------------------------------------------------------
// Pacing: three T-states per 2 MHz host cycle.


TEST_F(Z80Machine, ALoopOfKnownTStatesTakesItsTimeOnTheHostClock) {
  Z80Restart();
  LoadRam(0x0000, kCountingLoop);
  Z80Running = 1;
  for (int host : {600, 6000, 60000}) {
    SCOPED_TRACE(host);
    Z80Restart();
    Z80RomPagedIn = 0;
    ClockCycles += host;
    Z80CatchUp();
    // It ran until it had spent 3 * host T-states; the last instruction may
    // run past the mark, and the credit carries what it overran.
    const int turns = Z80State.sets[0].hl;
    const int spent = 3 * host - Z80TStateCredit;
    EXPECT_TRUE(spent == turns * 18 || spent == turns * 18 - 12) << spent << " in " << turns << " turns";
    EXPECT_LE(Z80TStateCredit, 0);
    EXPECT_GT(Z80TStateCredit, -12);
  }
}

TEST_F(Z80Machine, CatchUpAcrossTheHostClockWrap) {
  ClockCycles = ClockWrapLimit - 100;
  Z80Restart();
  LoadRam(0x0000, kCountingLoop);
  Z80Running = 1;
  ClockCycles = 500;  // 600 host cycles later, after the wrap
  Z80CatchUp();
  const int turns = Z80State.sets[0].hl;
  EXPECT_NEAR(turns * 18, 1800, 18);
}

TEST_F(Z80Machine, AProcessorThatGotAheadWaits) {
  // 0x0000: LDIR of 1000 bytes (999 * 21 + 16 T-states), then INC A.
  Z80Restart();
  LoadRam(0x0000, std::string("\xED\xB0\x3C", 3));
  Z80State.sets[0] = {1000, 0x6000, 0x4000};
  Z80Running = 1;
  ClockCycles += 1;
  Z80CatchUp();
  EXPECT_EQ(Z80State.pc, 0x0002);
  EXPECT_EQ(Z80TStateCredit, 3 - (999 * 21 + 16));
  ClockCycles += 6990;  // 20970 T-states: still behind
  Z80CatchUp();
  EXPECT_EQ(Z80State.pc, 0x0002);
  ClockCycles += 10;
  Z80CatchUp();
  EXPECT_EQ(Z80State.af[0] >> 8, 1);
}

// ---------------------------------------------------------------------------
// The Tube ports

TEST_F(Z80Machine, AcornPortsAboveSevenAreNoRegister) {
  // OUT (1),A sends R1 to the host; IN A,(0) reads R1's status; port 8 and
  // port 0x81 are nothing.
  LoadRam(0x0100, std::string("\x3E\x5A\xD3\x01\xDB\x00\x47\xDB\x08\x4F\xD3\x81\xDB\x81", 14));
  Z80State.pc = 0x0100;
  Z80Running = 1;
  for (int i = 0; i < 7; ++i) Z80Step();
  EXPECT_EQ(TubeULA.hostR1Count, 1);
  EXPECT_EQ(TubeULA.hostR1Fifo[0], 0x5A);
  EXPECT_EQ(Z80State.sets[0].bc >> 8, static_cast<unsigned>(TubeRoomToWrite));  // R1 status, nothing waiting
  EXPECT_EQ(Z80State.sets[0].bc & 0xFF, 0u);                                      // port 8 reads 0
  EXPECT_EQ(TubeULA.hostR1Count, 1);                                               // port 0x81 took nothing
  EXPECT_EQ(Z80State.af[0] >> 8, 0);
}

TEST_F(Z80Machine, TorchStatusPortsFoldTheInterfaceStatus) {
  AcornZ80 = 0;
  TorchTube = 1;
  const struct {
    unsigned char status;  // the interface's parasite status byte
    int port2;
  } cases[] = {{0xC0, 0x82}, {0x40, 0x80}, {0x80, 0x02}, {0x00, 0x00}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    TubeULA.paraR1Status = c.status;
    EXPECT_EQ(Z80PortIn(2), c.port2);
    EXPECT_EQ(Z80RomPagedIn, 1);
    EXPECT_EQ(Z80PortIn(6), c.port2);
    EXPECT_EQ(Z80RomPagedIn, 0);
  }
  EXPECT_EQ(Z80PortIn(3), 0xFF);
  TubeULA.paraR1Data = 0x4D;
  EXPECT_EQ(Z80PortIn(5), 0x4D);
  Z80PortOut(4, 0x21);
  EXPECT_EQ(TubeULA.hostR1Fifo[0], 0x21);
  Z80PortOut(1, 0x22);  // not a data port
  EXPECT_EQ(TubeULA.hostR1Fifo[0], 0x21);
}

// The host sends a block through R3 a byte every 20 host cycles without
// looking; the client's receive loop (status poll, bounds check, INI) takes
// 69 T-states a byte, more than the 60 of three per host cycle. Every byte
// must still arrive.
TEST_F(Z80Machine, ABlockFromTheHostArrivesWhole) {
  Z80Restart();
  LoadRam(0x0000, std::string("\x21\x00\x40"       // LD HL,0x4000
                              "\x01\x05\x00"       // LD BC,0x0005: 256 bytes from port 5
                              "\x7C\xFE\xF2\x30\x0D"  // loop: LD A,H; CP 0xF2; JR NC,
                              "\xDB\x04\xB7\xF2\x06\x00"  // IN A,(4); OR A; JP P,loop
                              "\xED\xA2\xC2\x06\x00"  // INI; JP NZ,loop
                              "\x18\xFE",                // JR $
                              24));
  Z80Running = 1;
  ClockCycles += 100;
  Z80CatchUp();
  for (int i = 0; i < 256; ++i) {
    HostTubeWriteRegister(5, i);
    ClockCycles += 20;
    Z80CatchUp();
  }
  ClockCycles += 100;
  Z80CatchUp();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Z80Ram[0x4000 + i], i) << "byte " << i;
  EXPECT_EQ(Z80State.sets[0].bc >> 8, 0u);
  // It ran ahead to keep up, and now waits for the host clock.
  EXPECT_LT(Z80TStateCredit, 0);
}

// Waits on R1's status whose rounds each move something on (a count in
// memory, B counting down towards a time-out): a Z80 whose wait rounds
// may be skipped ends as one caught up after every host instruction does,
// the host stepping its clock an instruction at a time, serving the Z80 at
// its trigger and sending a byte to R1 part way.
TEST_F(Z80Machine, WaitLoopsThatMoveOnEachRoundEndAsEveryRoundRun) {
  const struct {
    const char* name;
    std::vector<int> program;
  } cases[] = {
      {"a count in memory",
       {0x21, 0x00, 0x40,  // LD HL,0x4000
        0x34,              // loop: INC (HL)
        0xDB, 0x00,        // IN A,(0): R1's status
        0x17,              // RLA
        0x30, 0xFA,        // JR NC,loop
        0x18, 0xFE}},      // JR $
      {"B counting down towards a time-out",
       {0x06, 0x00,              // LD B,0
        0xDB, 0x00,              // loop: IN A,(0)
        0x17,                    // RLA
        0x38, 0x07,              // JR C,got
        0x10, 0xF9,              // DJNZ loop
        0x32, 0x01, 0x40,        // LD (0x4001),A: timed out
        0x18, 0xFE,              // JR $
        0x78,                    // got: LD A,B
        0x32, 0x02, 0x40,        // LD (0x4002),A
        0x18, 0xFE}},            // JR $
  };
  struct End {
    Z80Registers regs;
    unsigned char memory[4];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    End ends[2];
    for (int every = 0; every < 2; ++every) {
      Z80CatchUpEveryInstruction = every != 0;
      TubeControlFlags = 0;
      TubeClearRegisterFile();
      std::memset(Z80Ram, 0, sizeof Z80Ram);
      ClockCycles = 0;
      Z80Restart();
      LoadRam(0x0000, std::string(c.program.begin(), c.program.end()));
      Z80Running = 1;
      Z80Trigger = ClockCycles;
      for (int step = 0; step < 1200; ++step) {
        ClockCycles += 2 + step % 6;  // a host instruction
        if (step == 300) HostTubeWriteRegister(1, 0x41);
        if (ClockCycles >= Z80Trigger.when) Z80CatchUp();
      }
      ClockCycles = Z80Trigger.when;
      Z80CatchUp();
      ends[every] = End{Z80State, {Z80Ram[0x4000], Z80Ram[0x4001], Z80Ram[0x4002], Z80Ram[0x4003]}};
    }
    Z80CatchUpEveryInstruction = false;
    const End &skipped = ends[0], &every = ends[1];
    EXPECT_EQ(skipped.regs.pc, every.regs.pc);
    EXPECT_EQ(skipped.regs.af[0], every.regs.af[0]);
    EXPECT_EQ(skipped.regs.sets[0].bc, every.regs.sets[0].bc);
    EXPECT_EQ(skipped.regs.sets[0].hl, every.regs.sets[0].hl);
    EXPECT_EQ(skipped.regs.ir, every.regs.ir);
    EXPECT_EQ(std::memcmp(skipped.memory, every.memory, 4), 0)
        << int(skipped.memory[0]) << " " << int(skipped.memory[2]) << " against " << int(every.memory[0]) << " "
        << int(every.memory[2]);
    EXPECT_NE(every.memory[0] | every.memory[2], 0) << "the wait ran no round";
  }
}

// The Torch interface: the host switches it on and restarts the Z80 with
// 0xAA to its register 12; the test ROM pages itself out through port 6
// and sends its message through port 0, a byte each time the host has
// taken the last.
TEST_F(Z80Machine, TorchBootRomPagesItselfOutAndPrintsThroughTheInterface) {
  const std::string rom = ReadFileText(VANTRY_BUILD_DIR "/torch_boot.rom");
  ASSERT_FALSE(rom.empty()) << "the Torch test ROM is not built";
  WriteRom("ccpn102.rom", rom);
  AcornZ80 = 0;
  TorchTube = 1;
  TorchTubeHostWrite(2, 0xFF);  // the interface on
  TorchTubeHostWrite(12, 0xAA);
  ASSERT_EQ(Z80Running, 1);
  std::string text;
  for (int i = 0; i < 20000 && text.find('\n') == std::string::npos; ++i) {
    ClockCycles += 10;
    Z80CatchUp();
    if (TorchTubeHostRead(0) & TubeDataWaiting) text += static_cast<char>(TorchTubeHostRead(1));
  }
  EXPECT_EQ(text, "TORCH Z80 OK\r\n");
  EXPECT_EQ(Z80RomPagedIn, 0);
}

}  // namespace
