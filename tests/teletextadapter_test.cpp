// The teletext adapter: its registers, the capture files it plays and the
// frame tick that fills its rows, alone and in a running machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "peripherals/teletextadapter.h"
#include "peripherals/teletextadapter_state.h"
#include "tests/machine_test_support.h"

namespace {

// Capture byte at file offset i: differs between frames and along a line.
unsigned char CaptureByte(size_t i) { return static_cast<unsigned char>(i * 13 + (i / 860) * 101 + 1); }

std::string Capture(size_t bytes) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(CaptureByte(i));
  return data;
}

class TeletextAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    savedRomDirectory_ = RomDirectory;
    RomDirectory = dir_.path() + "/roms";
    TeletextAdapterPowerOn();
    TeleTextAdapterEnabled = 1;
    IrqLines = 0;
  }
  void TearDown() override {
    TeletextAdapterPowerOn();
    TeleTextAdapterEnabled = 0;
    IrqLines = 0;
    RomDirectory = savedRomDirectory_;
  }
  void WriteCapture(int channel, size_t bytes) {
    dir_.WriteFile("roms/discims/txt" + std::to_string(channel) + ".dat", Capture(bytes));
  }
  // Selects a row and reads n bytes of it.
  std::string ReadRow(int row, int n = TeletextLineBytes) {
    TeletextAdapterWriteRegister(1, row);
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(TeletextAdapterReadRegister(2));
    return bytes;
  }
  // The 42 bytes of file line `line` of frame `frame`.
  static std::string FileLine(int frame, int line) {
    std::string bytes;
    for (int i = 0; i < 42; ++i) bytes += static_cast<char>(CaptureByte(static_cast<size_t>(frame) * 860 + line * 43 + i));
    return bytes;
  }
  TempWorkingDir dir_;
  std::string savedRomDirectory_;
};

TEST_F(TeletextAdapter, DisabledReadsFFAndIgnoresEverything) {
  WriteCapture(0, 2 * 860);
  TeleTextAdapterEnabled = 0;
  for (int reg = 0; reg < 4; ++reg) EXPECT_EQ(0xFF, TeletextAdapterReadRegister(reg)) << reg;
  TeletextAdapterWriteRegister(0, 0x0C);
  TeletextAdapterWriteRegister(1, 5);
  TeletextAdapterWriteRegister(2, 0x55);
  TeletextAdapterFieldTick(0);
  TeletextAdapterOpenChannel();
  EXPECT_EQ(-1, TeletextAdapterChannel);
  EXPECT_EQ(0, TeletextAdapterIrqEnabled);
  EXPECT_EQ(0, TeletextAdapterRow);
  EXPECT_EQ(0, TeletextAdapterRows[0][0]);
  EXPECT_EQ(0xEF, TeletextAdapterStatus);
  EXPECT_EQ(nullptr, TeletextAdapterFile);
  EXPECT_EQ(0, IrqLines);
}

TEST_F(TeletextAdapter, ControlWritesSetTheInterruptEnableAndOpenAChangedChannelOnce) {
  WriteCapture(0, 2 * 860);
  TeletextAdapterWriteRegister(0, 0x0C);
  EXPECT_EQ(1, TeletextAdapterIrqEnabled);
  EXPECT_EQ(0, TeletextAdapterChannel);
  ASSERT_NE(nullptr, TeletextAdapterFile);
  EXPECT_EQ(2, TeletextAdapterFrameCount);

  TeletextAdapterFieldTick(0);
  EXPECT_EQ(1, TeletextAdapterFrame);
  TeletextAdapterWriteRegister(0, 0x1C);
  EXPECT_EQ(1, TeletextAdapterFrame) << "the same channel again reopens nothing";

  struct Case {
    int before, control, after;
  } cases[] = {{1, 0x04, 1}, {1, 0x08, 1}, {0, 0x04, 0}, {0, 0x08, 0}, {1, 0x00, 0}, {0, 0x0C, 1}};
  for (const Case& c : cases) {
    TeletextAdapterIrqEnabled = static_cast<unsigned char>(c.before);
    TeletextAdapterWriteRegister(0, c.control);
    EXPECT_EQ(c.after, TeletextAdapterIrqEnabled) << std::hex << c.control << " from " << c.before;
  }
}

// Opening a FIFO for reading waits for a writer: the channel is opened in a
// child process, so that a wait fails the test (the alarm ends the child)
// instead of hanging it.
TEST_F(TeletextAdapter, AFifoInPlaceOfACaptureIsRefusedWithoutWaiting) {
  std::filesystem::create_directories(dir_.path() + "/roms/discims");
  ASSERT_EQ(mkfifo((dir_.path() + "/roms/discims/txt0.dat").c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    TeletextAdapterWriteRegister(0, 0x00);  // channel 0
    _exit(TeletextAdapterFile ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child waited on the FIFO until the alarm (signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "the FIFO was opened";
}

TEST_F(TeletextAdapter, ATwoFrameCapturePlaysInALoop) {
  WriteCapture(0, 2 * 860);
  TeletextAdapterWriteRegister(0, 0x0C);
  for (int tick = 0; tick < 4; ++tick) {
    const int frame = tick % 2;
    TeletextAdapterWriteRegister(3, 0);
    TeletextAdapterWriteRegister(1, 7);
    TeletextAdapterReadRegister(2);
    IrqLines = 0;
    TeletextAdapterFieldTick(0);
    EXPECT_EQ(IrqTeletext, IrqLines) << "tick " << tick;
    EXPECT_EQ(0xFF, TeletextAdapterReadRegister(0) | 0xEF) << "bit 4 set";
    EXPECT_EQ(0, TeletextAdapterRow);
    EXPECT_EQ(0, TeletextAdapterByteIndex);

    // Row 1: the marker, then file line 3 of this frame (file bytes
    // frame x 860 + 129 onward); row 13 holds line 15.
    EXPECT_EQ("\x67" + FileLine(frame, 3), ReadRow(1)) << "tick " << tick;
    EXPECT_EQ(0x67, TeletextAdapterReadRegister(2)) << "the 44th read starts the row again";
    EXPECT_EQ("\x67" + FileLine(frame, 15), ReadRow(13));
    for (int row : {0, 14, 15}) EXPECT_EQ(0, ReadRow(row, 1)[0]) << row;
  }
}

TEST_F(TeletextAdapter, StatusReadClearsTheLineButNotTheReadyBit) {
  WriteCapture(0, 860);
  TeletextAdapterWriteRegister(0, 0x1C);
  TeletextAdapterFieldTick(0);
  ASSERT_EQ(IrqTeletext, IrqLines);
  EXPECT_EQ(0xFF, TeletextAdapterReadRegister(0));
  EXPECT_EQ(0, IrqLines);
  EXPECT_EQ(0xFF, TeletextAdapterReadRegister(0));
  TeletextAdapterWriteRegister(3, 0);
  EXPECT_EQ(0xEF, TeletextAdapterReadRegister(0));
  TeletextAdapterFieldTick(0);
  TeletextAdapterWriteRegister(0, 0x0C);  // bit 4 clear
  EXPECT_EQ(0xEF, TeletextAdapterReadRegister(0));
  EXPECT_EQ(0, TeletextAdapterReadRegister(1));
  EXPECT_EQ(0, TeletextAdapterReadRegister(3));
}

TEST_F(TeletextAdapter, NoUsableCaptureSetsTheReadyBitWithoutRowsOrInterrupt) {
  WriteCapture(1, 859);  // less than one frame
  for (int control : {0x0C, 0x0D, 0x0E}) {  // channel 0 missing, 1 short, 2 missing
    TeletextAdapterWriteRegister(0, control);
    TeletextAdapterWriteRegister(3, 0);
    TeletextAdapterFieldTick(0);
    EXPECT_EQ(0xFF, TeletextAdapterReadRegister(0)) << std::hex << control;
    EXPECT_EQ(0, IrqLines) << std::hex << control;
    EXPECT_EQ(0, TeletextAdapterRows[1][0]) << std::hex << control;
  }
}

TEST_F(TeletextAdapter, AFrameCutShortKeepsWhatTheFileNoLongerHolds) {
  WriteCapture(0, 6 * 860);
  TeletextAdapterWriteRegister(0, 0x0C);
  for (int frame = 0; frame < 5; ++frame) TeletextAdapterFieldTick(0);
  // The file loses most of its last frame while it is open: 300 bytes of it
  // are left, 171 of them from line 3 on, so rows 1-4 take lines 3-6 of
  // frame 5 and rows 5-13 keep what frame 4 left.
  std::filesystem::resize_file(dir_.path() + "/roms/discims/txt0.dat", 5 * 860 + 300);
  TeletextAdapterFieldTick(0);
  EXPECT_EQ("\x67" + FileLine(5, 3), ReadRow(1));
  EXPECT_EQ("\x67" + FileLine(5, 6), ReadRow(4));
  EXPECT_EQ("\x67" + FileLine(4, 7), ReadRow(5));
  EXPECT_EQ("\x67" + FileLine(4, 15), ReadRow(13));
  EXPECT_EQ(0, TeletextAdapterFrame) << "the frame count of the open file still applies";
}

TEST_F(TeletextAdapter, HostileRowSelectsAndLongWritesStayInTheRows) {
  for (int row : {16, 200, 255, -1}) {
    TeletextAdapterWriteRegister(1, row);
    TeletextAdapterWriteRegister(2, 0xA5);
    EXPECT_EQ(0xA5, TeletextAdapterRows[row & 15][0]) << row;
    EXPECT_EQ(0xA5, ReadRow(row, 1)[0] & 0xFF) << row;
  }
  TeletextAdapterWriteRegister(1, 2);
  for (int i = 0; i < 100; ++i) TeletextAdapterWriteRegister(2, i);
  // 100 writes wrap twice: bytes 0-13 hold the third pass (86-99), the
  // rest the second (57-85).
  EXPECT_EQ(86, TeletextAdapterRows[2][0]);
  EXPECT_EQ(99, TeletextAdapterRows[2][13]);
  EXPECT_EQ(57, TeletextAdapterRows[2][14]);
  EXPECT_EQ(85, TeletextAdapterRows[2][42]);
  EXPECT_EQ(0, TeletextAdapterRows[3][0]);
  EXPECT_EQ(0, TeletextAdapterRows[1][42]);
}

TEST_F(TeletextAdapter, ReopeningKeepsTheChannelAndStartsAtFrameZero) {
  WriteCapture(3, 3 * 860);
  TeletextAdapterWriteRegister(0, 0x0F);
  TeletextAdapterFieldTick(0);
  TeletextAdapterFieldTick(0);
  EXPECT_EQ(2, TeletextAdapterFrame);
  TeletextAdapterOpenChannel();  // a machine reset or BREAK
  EXPECT_EQ(3, TeletextAdapterChannel);
  EXPECT_EQ(0, TeletextAdapterFrame);
  EXPECT_EQ(0xEF, TeletextAdapterStatus);
  EXPECT_EQ(1, TeletextAdapterIrqEnabled);
  TeletextAdapterFieldTick(0);
  EXPECT_EQ("\x67" + FileLine(0, 3), ReadRow(1));
}

// In a running machine: the video frame start drives the adapter, and the
// memory map reaches its registers at &FC10-&FC13.
TEST_F(TeletextAdapter, FramesOfARunningMachineFillTheRows) {
  WriteIdleRomSet(dir_);
  WriteCapture(0, 2 * 860);
  HeadlessOptions options;
  options.dir = dir_.path();
  options.programArgs = {"-Model", "0"};
  std::string error;
  ASSERT_TRUE(StartFreshProgram(options, error)) << error;
  // Switched on as the runner's --command 40199 does.
  TeleTextAdapterEnabled = 0;
  ASSERT_TRUE(RunMenuCommand(40199, error)) << error;
  ASSERT_EQ(1, TeleTextAdapterEnabled);
  EXPECT_EQ(0xEF, ReadMemory(0xFC10));
  WriteMemory(0xFC10, 0x0C);
  HeadlessRunSeconds(0.1);  // five frames: 0, 1, 0, 1, 0
  EXPECT_EQ(IrqTeletext, IrqLines & IrqTeletext);
  EXPECT_EQ(0xFF, ReadMemory(0xFC10));
  EXPECT_EQ(0, IrqLines & IrqTeletext);
  WriteMemory(0xFC11, 1);
  std::string row;
  for (int i = 0; i < 43; ++i) row += static_cast<char>(ReadMemory(0xFC12));
  const int played = TeletextAdapterFrame == 0 ? 1 : 0;
  EXPECT_EQ("\x67" + FileLine(played, 3), row);
  ASSERT_TRUE(RunMenuCommand(40199, error)) << error;
  EXPECT_EQ(0, TeleTextAdapterEnabled);
  EXPECT_EQ(0xFF, ReadMemory(0xFC10)) << "switched off again";
  HeadlessStop();
}

}  // namespace
