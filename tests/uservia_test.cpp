// The user VIA's wiring: the printer port writing to a file with its
// acknowledge on CA1, and the AMX and Master 512 mice on port B.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"
#include "tests/via_test_support.h"

namespace {

class UsrViaTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetViaTestMachine(); }
  void TearDown() override { RestoreViaTestMachine(); }
};

void W(int reg, int value) { UsrViaWriteRegister(reg, value); }
int R(int reg) { return UsrViaReadRegister(reg); }

// Moves the machine clock to `cycles` and lets the VIAs see it.
// The clock reaches `cycles` at the end of an instruction: the scheduler
// serves the mouse and printer steps that are due.
void ClockTo(int cycles) {
  ClockCycles = cycles;
  SchedulerServeLateEvents();
}

TEST_F(UsrViaTest, PortAReadsFFAndClearsItsHandshakeFlags) {
  UsrVia.ifr = ViaCA1 | ViaCA2 | ViaCB1;
  EXPECT_EQ(R(15), 0xFF);
  EXPECT_EQ(UsrVia.ifr, ViaCA1 | ViaCA2 | ViaCB1);
  EXPECT_EQ(R(1), 0xFF);
  EXPECT_EQ(UsrVia.ifr, ViaCB1);
  // A port B write leaves a pending CB1 flag and clears CB2 unless CB2 is
  // independent.
  UsrVia.ifr |= ViaCB2;
  W(12, 0x20);
  W(0, 0x12);
  EXPECT_EQ(UsrVia.ifr, ViaCB1 | ViaCB2);
  W(12, 0x00);
  W(0, 0x34);
  EXPECT_EQ(UsrVia.ifr, ViaCB1);
  EXPECT_EQ(UsrVia.orb, 0x34);
  // Port B reads the output bits where DDRB says output, the inputs elsewhere.
  W(2, 0xF0);
  UsrVia.irb = 0x5A;
  EXPECT_EQ(R(0), 0x3A);
}

TEST_F(UsrViaTest, PrinterBytesGoToTheFileAndAreAcknowledged) {
  const std::string path = MakeTempDir() + "/printer.out";
  PrinterOpenFile(path);
  ASSERT_EQ(PrinterEnabled, 1);
  EXPECT_EQ(PrinterFileName, path);
  W(14, 0x82);  // CA1 enabled
  ClockTo(1025);  // the acknowledge that opening the printer schedules
  EXPECT_NE(UsrVia.ifr & ViaCA1, 0);
  R(1);

  ClockCycles = 5000;
  W(1, 0x41);
  W(15, 0x42);  // register 15 has no strobe: nothing is printed
  W(1, 0x0D);
  EXPECT_EQ(ReadFileText(path), "A\r");
  struct Step {
    int clock;
    bool ca1;
  };
  const Step steps[] = {{5024, false}, {5025, true}, {105024, false}, {105025, true}, {205025, true}};
  for (const Step& s : steps) {
    ClockTo(s.clock);
    EXPECT_EQ((UsrVia.ifr & ViaCA1) != 0, s.ca1) << "at " << s.clock;
    EXPECT_EQ((IrqLines & IrqUsrVia) != 0, s.ca1) << "at " << s.clock;
    if (s.ca1) R(1);  // the printer driver's port A read clears it
  }
  PrinterClose();
  EXPECT_EQ(PrinterEnabled, 0);
  EXPECT_EQ(PrinterAckTrigger, NeverTrigger);
  W(1, 0x43);
  EXPECT_EQ(ReadFileText(path), "A\r");
}

TEST_F(UsrViaTest, APrinterFileThatDidNotOpenFailsEveryByte) {
  const std::string path = MakeTempDir() + "/no/such/dir/printer.out";
  PrinterEnabled = 1;  // start-up opens the printer file when the printer is on
  testing::internal::CaptureStderr();
  PrinterOpenFile(path);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to open printer:\n  " + path), std::string::npos) << err;
  EXPECT_EQ(PrinterEnabled, 1);
  EXPECT_EQ(PrinterStream, nullptr);
  W(14, 0x82);
  for (int byte : {0x41, 0x42}) {
    testing::internal::CaptureStderr();
    W(1, byte);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("RUR Evudizer: Failed to write to printer file:\n  " + path), std::string::npos) << err;
  }
  for (int clock = 1000; clock < 300000; clock += 5000) ClockTo(clock);
  EXPECT_EQ(UsrVia.ifr & ViaCA1, 0);  // no acknowledge ever comes
  // A file that opens later works.
  const std::string good = MakeTempDir() + "/printer.out";
  PrinterOpenFile(good);
  W(1, 0x58);
  EXPECT_EQ(ReadFileText(good), "X");
}

TEST_F(UsrViaTest, AmxMouseStepsTowardItsGoal) {
  AMXMouseEnabled = 1;
  W(2, 0x00);
  MouseGoalX = 3;
  MouseGoalY = -1;
  int value = R(0);  // the program reads port B: the first step follows
  EXPECT_EQ(value & 0xE0, 0xE0);  // no button pressed
  struct Step {
    int posX, posY;
    int flags;  // CB1 (X moved), CB2 (Y moved)
    int bits;   // port B bits 0 (X direction) and 2 (Y direction)
  };
  const Step steps[] = {
      {1, -1, ViaCB1 | ViaCB2, 0x05},  // right: bit 0 set; down in Y: bit 2 set
      {2, -1, ViaCB1, 0x05},
      {3, -1, ViaCB1, 0x05},
  };
  int clock = ClockCycles;
  for (const Step& s : steps) {
    ClockTo(clock + 999);
    EXPECT_EQ(MousePosX, s.posX - 1) << "no step before 1000 cycles";
    ClockTo(clock + 1000);
    EXPECT_EQ(MousePosX, s.posX);
    EXPECT_EQ(MousePosY, s.posY);
    EXPECT_EQ(UsrVia.ifr & (ViaCB1 | ViaCB2), s.flags);
    clock = ClockCycles;
    value = R(0);  // seen: the flags clear and the next step is scheduled
    EXPECT_EQ(value & 0x05, s.bits);
    EXPECT_EQ(UsrVia.ifr & (ViaCB1 | ViaCB2), 0);
  }
  EXPECT_EQ(MouseStepTrigger, NeverTrigger);  // at the goal
  // Back to the left: bit 0 clears.
  MouseGoalX = 2;
  R(0);
  ClockTo(ClockCycles + 1000);
  EXPECT_EQ(MousePosX, 2);
  EXPECT_EQ(R(0) & 0x01, 0);
  // A step not yet seen holds the next one back.
  MouseGoalX = 0;
  MouseStep();
  EXPECT_EQ(MousePosX, 1);
  MouseStep();
  EXPECT_EQ(MousePosX, 1);
}

TEST_F(UsrViaTest, MouseButtonsReadActiveLow) {
  struct Case {
    int tube186;
    int lrForMiddle;
    int buttons;
    int expected;  // port B with the inputs all 0
  };
  const Case cases[] = {
      {0, 0, 0, 0xE0},  // AMX: bits 5-7
      {0, 0, 1, 0xC0},  // left
      {0, 0, 5, 0x40},  // left and right
      {0, 1, 5, 0xA0},  // left and right read as middle
      {0, 1, 3, 0xC0},  // the middle bit is dropped unless both are pressed
      {1, 0, 0, 0x07},  // Master 512: bits 0-2
      {1, 0, 4, 0x03},
  };
  for (const Case& c : cases) {
    ResetViaTestMachine();
    AMXMouseEnabled = 1;
    Tube186Enabled = static_cast<unsigned char>(c.tube186);
    AMXMouseLRForMiddle = c.lrForMiddle;
    MouseButtonBits = c.buttons;
    UsrVia.irb = 0x00;
    EXPECT_EQ(R(0), c.expected) << c.tube186 << " " << c.lrForMiddle << " " << c.buttons;
  }
}

TEST_F(UsrViaTest, Master512MouseStepsItsQuadraturePhases) {
  AMXMouseEnabled = 1;
  Tube186Enabled = 1;
  MouseGoalX = 3;
  MouseGoalY = -2;
  struct Step {
    int phaseX;  // port B bit 3
    int phaseY;  // port B bit 4
  };
  // A step in the same direction as the one before inverts the phase; the
  // very first Y step starts its phase low.
  const Step steps[] = {{1, 0}, {0, 1}, {1, 1}};
  for (const Step& s : steps) {
    MouseStep();
    EXPECT_EQ((UsrVia.irb >> 3) & 1, s.phaseX);
    EXPECT_EQ((UsrVia.irb >> 4) & 1, s.phaseY);
    EXPECT_NE(UsrVia.ifr & ViaCB1, 0);
    // The Master 512's port B read leaves the flags; its handler clears them.
    R(0);
    EXPECT_NE(UsrVia.ifr & ViaCB1, 0);
    W(13, ViaCB1 | ViaCB2);
  }
  EXPECT_EQ(MousePosX, 3);
  EXPECT_EQ(MousePosY, -2);
  EXPECT_EQ(MouseFirstStepY, 0);
}

}  // namespace
