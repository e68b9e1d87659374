// The floppy extension boards: their latch translations and descriptions,
// the calls with no board installed, and the Acorn board's 1770 on a Model
// B reached through the memory map and served by the device poll.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/tarnmem.h"
#include "frontend/tarnwin.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc1770_state.h"
#include "peripherals/hardware.h"
#include "tests/dfs_image.h"
#include "tests/test_support.h"

namespace {

class Boards : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FdcBoardOps; }
  void TearDown() override { FdcBoardOps = saved_; }
  FdcBoardOperations saved_;
};

TEST_F(Boards, LatchTranslationsBothWays) {
  const struct {
    void (*install)();
    const char* board;
    int latch, control;  // the latch the 6502 writes and what the 1770 gets
    int readBack;        // the latch the 6502 reads back for that control
  } cases[] = {
      {AcornBoardInstall, "Acorn", 0x0D, 0x31, 0x0D},   // drive 0, side 1, single density
      {AcornBoardInstall, "Acorn", 0x02, 0x02, 0x02},   // drive 1
      {AcornBoardInstall, "Acorn", 0xFF, 0x33, 0x0F},   // bits above 3 are not wired
      {WatfordBoardInstall, "Watford", 0x06, 0x12, 0x06},  // drive 1, side 1, double density
      {WatfordBoardInstall, "Watford", 0x01, 0x21, 0x01},  // drive 0, single density
      {WatfordBoardInstall, "Watford", 0x00, 0x01, 0x00},  // always one drive
      {OpusBoardInstall, "Opus", 0x41, 0x02, 0x41},      // drive 1, double density
      {OpusBoardInstall, "Opus", 0x00, 0x21, 0x00},      // drive 0, single density
      {OpusBoardInstall, "Opus", 0x43, 0x12, 0x43},      // drive 1, side 1, double density
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + std::to_string(c.latch));
    c.install();
    EXPECT_EQ(PSetDriveControl(static_cast<unsigned char>(c.latch)), c.control);
    EXPECT_EQ(PGetDriveControl(static_cast<unsigned char>(c.control)), c.readBack);
  }
}

TEST_F(Boards, EachBoardDescribesItsAddressesAndTrack0Sense) {
  const struct {
    void (*install)();
    int base, control;
    const char* name;
    int track0;
  } cases[] = {
      {AcornBoardInstall, 0xFE84, 0xFE80, "Acorn 1770 DFS Extension board for BBC Model B", 0},
      {WatfordBoardInstall, 0xFE84, 0xFE80, "Watford DDFS Extension board for BBC Model B", 1},
      {OpusBoardInstall, 0xFE80, 0xFE84, "Opus DDOS Extension board for BBC Model B", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.install();
    DriveControlBlock block = {};
    PGetBoardProperties(&block);
    EXPECT_EQ(block.fdcBase, c.base);
    EXPECT_EQ(block.controlAddress, c.control);
    EXPECT_STREQ(block.boardName, c.name);
    EXPECT_EQ(block.track0Flag, c.track0);
  }
}

TEST_F(Boards, WithNoBoardEachCallLogsItsErrorLine) {
  FdcBoardOps = {nullptr, nullptr, nullptr};
  LogCapture log;
  EXPECT_EQ(PSetDriveControl(0x0D), 0);
  EXPECT_EQ(PGetDriveControl(0x31), 0);
  DriveControlBlock block = {1, 2, "kept", 1};
  PGetBoardProperties(&block);
  EXPECT_EQ(block.fdcBase, 1);
  EXPECT_STREQ(block.boardName, "kept");
  EXPECT_EQ(log.Text(),
            "[ERROR] hardware.cpp: 30: unsigned char PSetDriveControl(unsigned char): No FDC Controller board set!\n"
            "[ERROR] hardware.cpp: 40: unsigned char PGetDriveControl(unsigned char): No FDC Controller board set!\n"
            "[ERROR] hardware.cpp: 50: void PGetBoardProperties(DriveControlBlock*): No FDC Controller board set!\n");
}

// The B+ that normally carries the Acorn board cannot boot here (its OS ROM
// is not in the shared set), so the board is checked on a Model B, register
// by register, as its filing system would drive it.
TEST(AcornBoardOnAModelB, TheRegistersAnswerAtTheBoardsAddressesAndTheClockServesThe1770) {
  TempDir dir;
  const std::string ssd = dir.File("board.ssd");
  WriteBytes(ssd, DfsSignatureImage(80, 1));
  const bool ownApp = !AppObject;
  if (ownApp) CreateAppObject();
  const int savedVideo = VideoLineTrigger;
  MachineType = ModelB;
  MemLeaveFlatRam();
  MemRebuildPages();
  Disc1770PowerOn();
  NmiLines = 0;
  NmiActive = 0;
  testing::internal::CaptureStdout();
  AppObject->InstallFdcBoard("Acorn", 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BOARD TO LOAD IS: [Acorn]\n**** LOADING ACORN FDC\n");
  ASSERT_EQ(Has8271Controller, 0);
  ASSERT_TRUE(Disc1770OpenImage(ssd, 0, Disc1770Ssd, 0));

  WriteMemory(0xFE80, 0x0D);
  EXPECT_EQ(Disc1770ReadDriveControl(), 0x31);
  EXPECT_EQ(ReadMemory(0xFE80), 0x0D);
  WriteMemory(0xFE80, 0x09);  // drive 0, side 0, single density
  WriteMemory(0xFE85, 3);
  WriteMemory(0xFE86, 2);
  EXPECT_EQ(ReadMemory(0xFE85), 3);
  EXPECT_EQ(ReadMemory(0xFE86), 2);
  WriteMemory(0xFE84, 0x80);  // read sector
  EXPECT_EQ(ReadMemory(0xFE84) & Fdc1770Busy, Fdc1770Busy);

  // The device poll gives the 1770 its time on a model with a board.
  VideoLineTrigger = NeverTrigger;
  long elapsed = 0;
  while (!(NmiLines & 1) && elapsed < 3000000) {
    AdvanceMachineClock(4);
    elapsed += 4;
  }
  ASSERT_TRUE(NmiLines & 1) << "no data request";
  EXPECT_EQ(ReadMemory(0xFE87), DfsSignatureByte(3, 0, 2, 0));
  EXPECT_EQ(NmiLines & 1, 0);

  VideoLineTrigger = savedVideo;
  Disc1770PowerOn();
  NmiLines = 0;
  Has8271Controller = 1;
  if (ownApp) DestroyAppObject();
}

}  // namespace
