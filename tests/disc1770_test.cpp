// The 1770 controller on its own: register writes, elapsed cycles and what
// the host then reads, with the NMI line as a plain variable, on image files
// the tests build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "peripherals/disc1770.h"
#include "peripherals/disc1770_state.h"
#include "peripherals/disc8271store.h"
#include "tests/adfs_image.h"
#include "tests/dfs_image.h"
#include "tests/test_support.h"

namespace {

constexpr int DfsSectorCycles = 500000 / 9;  // a revolution over the highest sector number
constexpr int ControlDrive0Single = 0x21, ControlDrive0Double = 0x01;

class Fdc1770 : public ::testing::Test {
 protected:
  void SetUp() override {
    Disc1770PowerOn();
    MachineType = Master128;
    Disc1770Track0Flag = 0;
    NmiLines = 0;
    NmiActive = 0;
  }
  void TearDown() override {
    Disc1770PowerOn();
    NmiLines = 0;
    NmiActive = 0;
  }

  std::string Image(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.File(name);
    WriteBytes(path, bytes);
    return path;
  }
  // An 80-track SSD whose every byte tells where it is, in drive 0, single
  // density selected.
  std::string LoadSignatureSsd() {
    const std::string path = Image("sig.ssd", DfsSignatureImage(80, 1));
    EXPECT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
    Disc1770WriteDriveControl(ControlDrive0Single);
    return path;
  }

  static void Command(int v) { Disc1770WriteRegister(0, v); }
  static int Status() { return Disc1770ReadRegister(0); }

  // Runs in steps of `step` cycles until the NMI line is up; the cycles
  // that took, or -1 after `limit`.
  static long RunToNmi(long limit, int step = 16) {
    for (long elapsed = 0; elapsed <= limit; elapsed += step) {
      if (NmiLines & 1) return elapsed;
      Disc1770RunCycles(step);
    }
    return -1;
  }
  // Finishes the command in progress as a filing system's NMI handler
  // would: every read request is answered by taking the byte, every write
  // request with the next of `out` (zeros after it); the bytes read, and
  // the status at the end in *end (-1 when it never came).
  static std::vector<uint8_t> Serve(long limit, int* end, const std::vector<uint8_t>& out = {},
                                    int* requests = nullptr) {
    std::vector<uint8_t> in;
    size_t next = 0;
    int count = 0;
    *end = -1;
    for (long elapsed = 0; elapsed <= limit; elapsed += 8) {
      Disc1770RunCycles(8);
      if (!(NmiLines & 1)) continue;
      if (Disc1770Status & Fdc1770Request) {
        ++count;
        if (Disc1770State == Fdc1770ReadData || Disc1770State == Fdc1770ReadAddress) {
          in.push_back(static_cast<uint8_t>(Disc1770ReadRegister(3)));
        } else {
          Disc1770WriteRegister(3, next < out.size() ? out[next] : 0);
          ++next;
          NmiLines &= ~1;
        }
        continue;
      }
      const int status = Status();
      if (!(status & Fdc1770Busy)) {
        *end = status;
        break;
      }
    }
    if (requests) *requests = count;
    return in;
  }
  // A fresh controller with `path` in drive 0, writable, its motor running,
  // and sectors 0 and 1 of track 0 written (all 0xA0, all 0xA1) as a DFS
  // writes its catalogue: a run of writes held, none of it in the file yet.
  void HoldARunOfWrites(const std::string& path) {
    const std::vector<uint8_t> before = ReadBytes(path);
    ASSERT_NO_FATAL_FAILURE(MountWritable(path, Disc1770Ssd, ControlDrive0Single));
    Disc1770WriteRegister(1, 0);
    for (int sector : {0, 1}) {
      Disc1770WriteRegister(2, sector);
      Command(0xA0);
      int end;
      Serve(3000000, &end, std::vector<uint8_t>(256, static_cast<uint8_t>(0xA0 + sector)));
      ASSERT_EQ(end, 0x80);
      EXPECT_EQ(ReadBytes(path), before) << "after sector " << sector;
    }
  }
  // A fresh controller with `path` in drive 0 as an image of `type`,
  // writable, `control` selected and its motor running.
  static void MountWritable(const std::string& path, int type, int control) {
    Disc1770PowerOn();
    ASSERT_TRUE(Disc1770OpenImage(path, 0, type, 0));
    Disc1770DriveWritable[0] = 1;
    Disc1770WriteDriveControl(control);
    StartMotor();
  }
  // A seek to `track`, run to its end.
  static void SeekTo(int track) {
    Disc1770WriteRegister(3, track);
    Command(0x10);
    int end;
    Serve(3000000, &end);
  }
  // A restore run to its end, so the motor runs and the next command needs
  // no spin-up.
  static void StartMotor() {
    Command(0x00);
    int end;
    Serve(3000000, &end);
    ASSERT_NE(end, -1);
    Disc1770RunCycles(1);  // the motor-off timer starts
    ASSERT_TRUE(Disc1770Status & Fdc1770MotorOn);
  }

  TempDir dir_;
};

TEST_F(Fdc1770, CommandWritesChooseTheStateAndFlags) {
  LoadSignatureSsd();
  const struct {
    int command;
    unsigned char next;  // the state spin-up leads to
    unsigned char stepRate, verify, multi, update, stepIn;
  } cases[] = {
      {0x00, Fdc1770Restore, 6, 0, 0, 0, 1},        {0x0B, Fdc1770Restore, 30, 0, 0, 0, 1},
      {0x16, Fdc1770Seek, 20, 1, 0, 0, 1},          {0x31, Fdc1770Step, 12, 0, 0, 1, 1},
      {0x48, Fdc1770StepIn, 6, 0, 0, 0, 1},         {0x5C, Fdc1770StepIn, 6, 1, 0, 1, 1},
      {0x63, Fdc1770StepOut, 30, 0, 0, 0, 0},       {0x7D, Fdc1770StepOut, 12, 1, 0, 1, 0},
      {0x80, Fdc1770ReadSectorSetup, 6, 0, 0, 0, 1}, {0x94, Fdc1770ReadSectorSetup, 6, 1, 1, 0, 1},
      {0xA0, Fdc1770WriteSectorSetup, 6, 0, 0, 0, 1}, {0xB0, Fdc1770WriteSectorSetup, 6, 0, 1, 0, 1},
      {0xC0, Fdc1770ReadAddress, 6, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Disc1770Status = 0;
    Disc1770StepRate = 6;
    Disc1770StepIn = 1;
    Disc1770UpdateTrack = 0;
    NmiLines = 1;
    Command(c.command);
    EXPECT_EQ(NmiLines & 1, 0) << "every command lowers the NMI";
    EXPECT_EQ(Disc1770State, Fdc1770SpinUp);
    EXPECT_EQ(Disc1770NextState, c.next);
    EXPECT_EQ(Disc1770Status, Fdc1770MotorOn | Fdc1770Busy);
    if (c.command < 0x80) {
      EXPECT_EQ(Disc1770StepRate, c.stepRate);
      EXPECT_EQ(Disc1770UpdateTrack, c.update);
      EXPECT_EQ(Disc1770StepIn, c.stepIn);
    }
    if (c.command < 0xC0) {
      EXPECT_EQ(Disc1770VerifyFlag, c.verify);
    }
    if (c.command >= 0x80 && c.command < 0xC0) {
      EXPECT_EQ(Disc1770MultiSector, c.multi);
      EXPECT_EQ(Disc1770Countdown, 1500000 + DfsSectorCycles / 256);
    } else {
      EXPECT_EQ(Disc1770Countdown, 1500000);
    }
  }
  // Write Track starts at once; Read Track is not decoded; Force Interrupt
  // stops whatever runs.
  Disc1770Status = 0;
  Command(0xF0);
  EXPECT_EQ(Disc1770State, Fdc1770WriteTrackSetup);
  EXPECT_EQ(Disc1770Status, Fdc1770Busy);
  Disc1770State = Fdc1770Idle;
  Disc1770Status = 0;
  Command(0xE4);
  EXPECT_EQ(Disc1770State, Fdc1770Idle);
  EXPECT_EQ(Disc1770Status, 0);
  Command(0x80);
  Command(0xD0);
  EXPECT_EQ(Disc1770State, Fdc1770MotorOffTimer);
  EXPECT_EQ(Disc1770Status & Fdc1770Busy, 0);
  EXPECT_EQ(NmiLines & 1, 0);
  Command(0xD8);
  EXPECT_EQ(NmiLines & 1, 1) << "an interrupt condition raises the NMI";
}

// Force Interrupt by its condition bits, from an idle controller and in the
// middle of a sector read: any condition raises the NMI at the write itself,
// none (0xD0) stops without one; the command stops at once either way, and
// no request or interrupt follows it.
TEST_F(Fdc1770, ForceInterruptConditions) {
  LoadSignatureSsd();
  const struct {
    int command;
    bool nmi;
  } conditions[] = {
      {0xD0, false}, {0xD1, true}, {0xD2, true}, {0xD4, true}, {0xD8, true}, {0xDC, true}, {0xDF, true},
  };
  for (bool reading : {false, true}) {
    for (const auto& c : conditions) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.command << (reading ? " during a read" : " idle"));
      StartMotor();
      if (reading) {
        Disc1770WriteRegister(2, 3);
        Command(0x80);
        ASSERT_GE(RunToNmi(200000), 0);
        ASSERT_TRUE(Disc1770Status & Fdc1770Request);
        Disc1770ReadRegister(3);
      }
      const unsigned char before = Disc1770Status;
      Command(c.command);
      EXPECT_EQ((NmiLines & 1) != 0, c.nmi);
      EXPECT_EQ(Disc1770Status & Fdc1770Busy, 0);
      EXPECT_EQ(Disc1770State, Fdc1770MotorOffTimer);
      // From idle the type I bits that stay are the motor, write protect
      // and track 0; a stopped command keeps its status but busy.
      EXPECT_EQ(Disc1770Status, reading ? (before & ~Fdc1770Busy) : (before & 0xC4));
      Status();
      EXPECT_EQ(NmiLines & 1, 0) << "the status read lowers it";
      EXPECT_EQ(RunToNmi(5000000, 4096), -1) << "nothing follows";
      EXPECT_EQ(Disc1770Status & (Fdc1770Busy | Fdc1770Request), 0);
    }
  }
}

TEST_F(Fdc1770, StatusAtTheEndOfEachKindOfCommand) {
  const std::string ssd = Image("plain.ssd", DfsSignatureImage(80, 1));
  const struct {
    const char* name;
    bool image, writable;
    unsigned char track0Flag;
    int startTrack;
    int control;
    int command;
    int data;  // data register before the command (the seek target)
    int sector;
    int status;
  } cases[] = {
      {"restore, Master sense", true, false, 0, 5, ControlDrive0Single, 0x00, 0, 0, 0x80},
      {"restore, Watford sense", true, false, 1, 5, ControlDrive0Single, 0x00, 0, 0, 0x84},
      {"seek off track 0, Master sense", true, false, 0, 0, ControlDrive0Single, 0x10, 7, 0, 0x84},
      {"seek off track 0, Watford sense", true, false, 1, 0, ControlDrive0Single, 0x10, 7, 0, 0x80},
      {"step in", true, false, 0, 3, ControlDrive0Single, 0x58, 0, 0, 0x84},
      // An empty drive: the motor never runs; type I reports its spin-up.
      {"type I without an image", false, false, 0, 0, ControlDrive0Double, 0x00, 0, 0, 0x30},
      {"read sector", true, false, 0, 3, ControlDrive0Single, 0x80, 0, 4, 0x80},
      {"write sector", true, true, 0, 3, ControlDrive0Single, 0xA0, 0, 4, 0x80},
      {"write sector, protected, off track 0", true, false, 0, 3, ControlDrive0Single, 0xA0, 0, 4, 0xC4},
      {"write sector, protected, on track 0", true, false, 0, 0, ControlDrive0Single, 0xA0, 0, 4, 0xC0},
      {"read sector without an image", false, false, 0, 0, ControlDrive0Double, 0x80, 0, 0, 0x10},
      {"read sector above the last", true, false, 0, 3, ControlDrive0Single, 0x80, 0, 10, 0x90},
      // The wait runs the motor timer down with it.
      {"read sector, wrong density", true, false, 0, 0, ControlDrive0Double, 0x80, 0, 0, 0x10},
      {"read address", true, false, 0, 3, ControlDrive0Single, 0xC0, 0, 0, 0x80},
      {"write track, protected", true, false, 0, 0, ControlDrive0Single, 0xF0, 0, 0, 0xC0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Disc1770PowerOn();
    WriteBytes(ssd, DfsSignatureImage(80, 1));
    if (c.image) {
      ASSERT_TRUE(Disc1770OpenImage(ssd, 0, Disc1770Ssd, 0));
    }
    Disc1770DriveWritable[0] = c.writable;
    Disc1770Track0Flag = c.track0Flag;
    Disc1770WriteDriveControl(ControlDrive0Single);
    if (c.image) StartMotor();
    Disc1770WriteDriveControl(c.control);
    Disc1770WriteRegister(1, c.startTrack);
    Disc1770WriteRegister(2, c.sector);
    Disc1770WriteRegister(3, c.data);
    Command(c.command);
    int end;
    Serve(4000000, &end);
    EXPECT_EQ(end, c.status);
    if (!c.writable) {
      EXPECT_EQ(ReadBytes(ssd), DfsSignatureImage(80, 1));
    }
  }
}

TEST_F(Fdc1770, AMultiSectorReadFromSector7GivesSectors7To9AndEnds) {
  LoadSignatureSsd();
  StartMotor();
  Disc1770WriteRegister(1, 4);
  Disc1770WriteRegister(2, 7);
  Command(0x90);
  int end, requests;
  const std::vector<uint8_t> data = Serve(3000000, &end, {}, &requests);
  EXPECT_EQ(end, 0x80);
  ASSERT_EQ(data.size(), 3u * 256);
  EXPECT_EQ(requests, 3 * 256);
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; i += 51) EXPECT_EQ(data[r * 256 + i], DfsSignatureByte(4, 0, 7 + r, i)) << r << " " << i;
  EXPECT_EQ(Disc1770SectorReg, 9);
}

TEST_F(Fdc1770, MultiSectorFromTheLastSectorStopsAtTheTrackEnd) {
  LoadSignatureSsd();
  StartMotor();
  Disc1770WriteRegister(1, 2);
  Disc1770WriteRegister(2, 9);
  Command(0x90);
  int end;
  const std::vector<uint8_t> data = Serve(3000000, &end);
  EXPECT_EQ(end, 0x80);
  ASSERT_EQ(data.size(), 256u);
  EXPECT_EQ(data[10], DfsSignatureByte(2, 0, 9, 10));
}

TEST_F(Fdc1770, SeekTimeIsTheStepRateForEachTrackMoved) {
  LoadSignatureSsd();
  StartMotor();
  const struct {
    int command, from, to;
    long settle;
  } cases[] = {
      {0x10, 2, 5, 18000},                    // 6 ms x 3 tracks
      {0x14, 2, 5, 18000 + DfsSectorCycles},  // and a sector time to verify
      {0x13, 40, 0, 1200000},                 // 30 ms x 40 tracks
      {0x11, 9, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Status();
    Disc1770WriteRegister(1, c.from);
    Disc1770WriteRegister(3, c.to);
    Command(c.command);
    Disc1770RunCycles(1);  // the head steps in this poll
    EXPECT_EQ(Disc1770HeadTrack, c.to);
    EXPECT_EQ(Disc1770State, Fdc1770StepSettle);
    const long took = RunToNmi(2000000, 1);
    EXPECT_GE(took, c.settle - 1);
    EXPECT_LE(took, c.settle + 1);
    EXPECT_EQ(Disc1770TrackReg, c.to);
    Disc1770RunCycles(1);
  }
}

// In the machine the chip runs only when its trigger comes due: the same
// times as the steps above, nothing asked while it rests, and the host's
// pace setting the transfer's.
TEST_F(Fdc1770, TheSchedulerRunsTheChipAtItsOwnTimes) {
  const int savedVideo = VideoLineTrigger;
  VideoLineTrigger = NeverTrigger;
  ClockCycles = ClockWrapLimit - 2000000;  // the clock wraps during the test
  LoadSignatureSsd();
  EXPECT_EQ(Disc1770Trigger, NeverTrigger) << "nothing to do with the motors off";

  // Runs the clock in 4-cycle instructions, as an NMI handler answering
  // every read request; the cycles until the command ended, or -1.
  auto runCommand = [](long limit, std::vector<uint8_t>* in) -> long {
    for (long elapsed = 0; elapsed <= limit; elapsed += 4) {
      AdvanceMachineClock(4);
      if (!(NmiLines & 1)) continue;
      if (Disc1770Status & Fdc1770Request) {
        if (in) in->push_back(static_cast<uint8_t>(Disc1770ReadRegister(3)));
        continue;
      }
      if (!(Disc1770ReadRegister(0) & Fdc1770Busy)) return elapsed;
    }
    return -1;
  };

  // A seek from track 2 to 5 with the motor off: spin-up, then 6 ms a track.
  Disc1770WriteRegister(1, 2);
  Disc1770WriteRegister(3, 5);
  Command(0x10);
  const long seek = runCommand(3000000, nullptr);
  EXPECT_GE(seek, 1500000 + 18000);
  EXPECT_LE(seek, 1500000 + 18000 + 16);
  EXPECT_EQ(Disc1770HeadTrack, 5);

  // The motor runs on for the type-I time, and then nothing is asked.
  AdvanceMachineClock(4);
  EXPECT_TRUE(Disc1770Status & Fdc1770MotorOn);
  EXPECT_NEAR(Disc1770Trigger - ClockCycles, 750000, 16);

  // A multi-sector read from sector 7 within the run-on: three sectors at
  // a byte time each.
  Disc1770WriteRegister(1, 5);
  Disc1770WriteRegister(2, 7);
  Command(0x90);
  std::vector<uint8_t> data;
  const long read = runCommand(3000000, &data);
  ASSERT_EQ(data.size(), 3u * 256);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(data[r * 256 + 100], DfsSignatureByte(5, 0, 7 + r, 100)) << r;
  const long byteTime = DfsSectorCycles / 256;
  EXPECT_GE(read, 3 * 256 * byteTime);
  EXPECT_LE(read, 3 * 256 * (byteTime + 4) + 1000);

  // A host slower than the disc gets each byte as soon as it has taken the
  // one before.
  Disc1770WriteRegister(2, 3);
  Command(0x80);
  long waitedFor = 0;
  int bytes = 0;
  for (long elapsed = 0; elapsed < 3000000 && bytes < 256; elapsed += 4) {
    AdvanceMachineClock(4);
    if (!(NmiLines & 1) || !(Disc1770Status & Fdc1770Request)) continue;
    EXPECT_GT(Disc1770Trigger - ClockCycles, 4 * byteTime) << "a waiting transfer asks only for the motor's end";
    AdvanceMachineClock(4 * byteTime);  // the host is busy elsewhere
    const long before = elapsed += 4 * byteTime;
    EXPECT_EQ(Disc1770ReadRegister(3), DfsSignatureByte(5, 0, 3, bytes));
    ++bytes;
    for (; elapsed < before + 100 && !(NmiLines & 1); elapsed += 4) AdvanceMachineClock(4);
    if (bytes < 256) waitedFor = std::max(waitedFor, elapsed - before);
  }
  EXPECT_EQ(bytes, 256);
  EXPECT_LE(waitedFor, 8);

  // Once the motor has stopped (4,000,000 cycles after a read) the chip
  // rests.
  const long idle = runCommand(3000000, nullptr);
  EXPECT_GE(idle, 0);
  for (int i = 0; i < 4100000 && (Disc1770Status & Fdc1770MotorOn); i += 4) AdvanceMachineClock(4);
  EXPECT_FALSE(Disc1770Status & Fdc1770MotorOn);
  EXPECT_EQ(Disc1770Trigger, NeverTrigger);
  EXPECT_LT(ClockCycles, 8000000) << "the clock wrapped";
  VideoLineTrigger = savedVideo;
}

TEST_F(Fdc1770, StepsFollowTheDirectionAndStopAtTrack0) {
  LoadSignatureSsd();
  StartMotor();
  const struct {
    int command, from;
    int head, track;  // afterwards
  } cases[] = {
      {0x50, 3, 4, 4},    // step in, update
      {0x40, 3, 4, 3},    // step in, no update: the register stays
      {0x70, 3, 2, 2},    // step out, update
      {0x30, 3, 2, 2},    // step: the last direction (out)
      {0x70, 0, 0, 255},  // out from track 0: the head stays, the register steps on
      {0x60, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Status();
    Disc1770WriteRegister(1, c.from);
    Command(c.command);
    ASSERT_NE(RunToNmi(3000000), -1);
    EXPECT_EQ(Disc1770HeadTrack, c.head);
    EXPECT_EQ(Disc1770TrackReg, c.track);
    Disc1770RunCycles(1);
  }
}

TEST_F(Fdc1770, TheWrongDensityTimesOutWithRecordNotFound) {
  LoadSignatureSsd();
  Disc1770WriteDriveControl(ControlDrive0Double);
  Command(0x80);
  EXPECT_EQ(Disc1770State, Fdc1770DensityWait);
  const long took = RunToNmi(2000000, 100);
  EXPECT_GE(took, 500000);
  EXPECT_LE(took, 500300);
  EXPECT_EQ(Status() & (Fdc1770NotFound | Fdc1770Busy | Fdc1770Request), Fdc1770NotFound);
}

TEST_F(Fdc1770, ASectorAboveTheTrackIsNotFoundAfterARevolutionWithoutTouchingTheFile) {
  const std::vector<uint8_t> original = DfsSignatureImage(80, 1);
  const std::string ssd = Image("rnf.ssd", original);
  const std::string dos = Image("rnf.img", std::vector<uint8_t>(80 * 9216, 0x5A));
  const struct {
    const char* name;
    const std::string* path;
    int type, control, sector, command;
  } cases[] = {
      {"read sector 10 of a DFS track", &ssd, Disc1770Ssd, ControlDrive0Single, 10, 0x80},
      {"write sector 200 of a DFS track", &ssd, Disc1770Ssd, ControlDrive0Single, 200, 0xA0},
      {"write sector 0 of a DOS track", &dos, Disc1770Dos720, ControlDrive0Double, 0, 0xA0},
      {"read sector 10 of a DOS track", &dos, Disc1770Dos720, ControlDrive0Double, 10, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(MountWritable(*c.path, c.type, c.control));
    Disc1770WriteRegister(1, 3);
    Disc1770WriteRegister(2, c.sector);
    Command(c.command);
    int requests;
    const long took = RunToNmi(2000000, 100);
    EXPECT_GE(took, 500000);
    EXPECT_LE(took, 500300);
    int end;
    Serve(100000, &end, {1, 2, 3}, &requests);
    EXPECT_EQ(end & (Fdc1770NotFound | Fdc1770Busy | Fdc1770Request), Fdc1770NotFound);
    EXPECT_EQ(requests, 0);
  }
  EXPECT_EQ(ReadBytes(ssd), original);
  EXPECT_EQ(ReadBytes(dos), std::vector<uint8_t>(80 * 9216, 0x5A));
}

TEST_F(Fdc1770, AReadPastTheEndOfTheFileGivesZerosAndEndsNormally) {
  std::vector<uint8_t> shortImage = DfsSignatureImage(2, 1);
  shortImage.resize(2560 + 100);  // track 1 holds 100 bytes of sector 0
  const std::string path = Image("short.ssd", shortImage);
  ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
  Disc1770WriteDriveControl(ControlDrive0Single);
  StartMotor();
  for (int sector : {0, 5}) {
    SCOPED_TRACE(sector);
    Disc1770WriteRegister(1, 1);
    Disc1770WriteRegister(2, sector);
    Command(0x80);
    int end, requests;
    const std::vector<uint8_t> data = Serve(3000000, &end, {}, &requests);
    EXPECT_EQ(end, 0x80);
    EXPECT_EQ(requests, 256);
    ASSERT_EQ(data.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      const uint8_t expected = sector == 0 && i < 100 ? DfsSignatureByte(1, 0, 0, i) : 0;
      ASSERT_EQ(data[i], expected) << i;
    }
  }
  EXPECT_EQ(ReadBytes(path), shortImage);
}

TEST_F(Fdc1770, WritesLandAtTheirSectorAndReachTheFileARevolutionAfterTheLast) {
  const std::string path = LoadSignatureSsd();
  Disc1770DriveWritable[0] = 1;
  StartMotor();
  std::vector<uint8_t> data(512);
  for (int i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(255 - i);
  Disc1770WriteRegister(1, 6);
  Disc1770WriteRegister(2, 3);
  Command(0xB0);  // multi-sector: to the end of the track
  int end;
  std::vector<uint8_t> expected = DfsSignatureImage(80, 1);
  Serve(3000000, &end, data);
  EXPECT_EQ(end, 0x80);
  EXPECT_EQ(ReadBytes(path), expected) << "the next sectors may follow";
  Disc1770RunCycles(Fdc1770RevolutionCycles);
  for (int i = 0; i < 512; ++i) expected[6 * 2560 + 3 * 256 + i] = data[i];
  // Sectors 5 to 9 follow with zeros, as the host gave them.
  for (int i = 512; i < 7 * 256; ++i) expected[6 * 2560 + 3 * 256 + i] = 0;
  EXPECT_EQ(ReadBytes(path), expected);
}

// A DFS writes its catalogue's two sectors with two commands, one straight
// after the other: the run of writes on consecutive sectors reaches the
// file with one write when it ends, at the first other command (which so
// reads what was written), or a revolution after the last write, or when
// the program quits.
TEST_F(Fdc1770, ARunOfWritesOnTheNextSectorsReachesTheFileWhole) {
  const std::vector<uint8_t> original = DfsSignatureImage(80, 1);
  const struct {
    const char* name;
    int ending;  // 0 a revolution passes, 1 a read sector, 2 a seek, 3 the quit
  } endings[] = {{"a revolution", 0}, {"a read", 1}, {"a seek", 2}, {"the quit", 3}};
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    const std::string path = Image("run.ssd", original);
    HoldARunOfWrites(path);
    if (HasFatalFailure()) return;
    std::vector<uint8_t> expected = original;
    std::fill(expected.begin(), expected.begin() + 256, 0xA0);
    std::fill(expected.begin() + 256, expected.begin() + 512, 0xA1);
    int end;
    switch (e.ending) {
      case 0:
        Disc1770RunCycles(Fdc1770RevolutionCycles - 8);
        EXPECT_EQ(ReadBytes(path), original);
        Disc1770RunCycles(8);
        break;
      case 1: {
        Disc1770WriteRegister(2, 1);
        Command(0x80);
        EXPECT_EQ(ReadBytes(path), expected);
        const std::vector<uint8_t> back = Serve(3000000, &end);
        EXPECT_EQ(back, std::vector<uint8_t>(256, 0xA1));
        break;
      }
      case 2:
        Disc1770WriteRegister(3, 5);
        Command(0x10);
        break;
      default:
        Disc1770FlushWrites();
        break;
    }
    EXPECT_EQ(ReadBytes(path), expected);
  }
}

// A file system that cannot reserve room (no fallocate, as ext2): the room
// for the whole disc is taken by writing it before the first write, so an
// image of the catalogue alone grows to the whole disc with zeros, which
// reads the same, and the write goes through.
TEST_F(Fdc1770, WhereTheFileSystemCannotReserveTheImageGrowsToTheWholeDisc) {
  const std::vector<uint8_t> whole = DfsSignatureImage(80, 1);
  const std::vector<uint8_t> catalogue(whole.begin(), whole.begin() + 768);
  const std::string path = Image("short.ssd", catalogue);
  ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
  Disc1770DriveWritable[0] = 1;
  Disc1770WriteDriveControl(ControlDrive0Single);
  StartMotor();
  int end;
  {
    PlantedReserveAnswer cannotReserve(EOPNOTSUPP);
    Disc1770WriteRegister(1, 0);
    Disc1770WriteRegister(2, 5);
    Command(0xA0);
    Serve(3000000, &end, std::vector<uint8_t>(256, 0x99));
  }
  EXPECT_EQ(end & (Fdc1770Protected | Fdc1770Busy), 0) << std::hex << end;
  Disc1770FlushWrites();
  std::vector<uint8_t> expected = catalogue;
  expected.resize(80 * 2560, 0);
  std::fill(expected.begin() + 5 * 256, expected.begin() + 6 * 256, 0x99);
  const std::vector<uint8_t> after = ReadBytes(path);
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected);
}

// The room check passes but the held run's write to the file fails (an I/O
// error, a full disc the reservation did not cover): the command that ends
// the run ends with write protect (after a revolution's idle flush, the
// next command does), the image keeps what it had, and the drive takes no
// more writes, even once the file would take them, until the controller is
// reset: a DFS never gets to write a catalogue over data that is missing.
TEST_F(Fdc1770, AHeldRunTheFileRefusesEndsWithWriteProtectAndFaultsTheDrive) {
  const std::vector<uint8_t> original = DfsSignatureImage(80, 1);
  const struct {
    const char* name;
    int ending;  // 0 a read sector, 1 a seek, 2 a revolution then a seek, 3 a write elsewhere, 4 a force interrupt
  } endings[] = {{"a read", 0}, {"a seek", 1}, {"a revolution", 2}, {"a write elsewhere", 3},
                 {"a force interrupt", 4}};
  for (int error : {EIO, ENOSPC}) {
    for (const auto& e : endings) {
      SCOPED_TRACE(std::string(e.name) + ", " + std::strerror(error));
      const std::string path = Image("fault.ssd", original);
      HoldARunOfWrites(path);
      if (HasFatalFailure()) return;
      int end;
      LogCapture log;
      {
        PlantedWriteFault fault(error, [](long long, size_t) { return true; });
        switch (e.ending) {
          case 0:
            Disc1770WriteRegister(2, 1);
            Command(0x80);
            Serve(3000000, &end);
            break;
          case 2:
            Disc1770RunCycles(Fdc1770RevolutionCycles);
            ASSERT_EQ(fault.failed(), 1);
            [[fallthrough]];
          case 1:
            Disc1770WriteRegister(3, 0);
            Command(0x10);
            Serve(3000000, &end);
            break;
          case 3:
            Disc1770WriteRegister(2, 7);
            Command(0xA0);
            Serve(3000000, &end, std::vector<uint8_t>(256, 0xEE));
            break;
          default:
            Command(0xD0);
            end = Status();
            break;
        }
        EXPECT_EQ(fault.failed(), 1);
      }
      EXPECT_EQ(end & (Fdc1770Protected | Fdc1770Busy), Fdc1770Protected) << std::hex << end;
      EXPECT_NE(log.Text().find("Failed writing to disc file:\n  " + path), std::string::npos) << log.Text();
      // The file would take writes now; the faulted drive takes none.
      Disc1770WriteRegister(2, 5);
      Command(0xA0);
      Serve(3000000, &end, std::vector<uint8_t>(256, 0xDD));
      EXPECT_EQ(end & Fdc1770Protected, Fdc1770Protected) << std::hex << end;
      Disc1770FlushWrites();
      EXPECT_EQ(ReadBytes(path), original) << "the image changed";
      // A reset clears the fault: the host may try again.
      Disc1770ResetController();
      Disc1770WriteDriveControl(ControlDrive0Single);
      StartMotor();
      Disc1770WriteRegister(1, 0);
      Disc1770WriteRegister(2, 5);
      Command(0xA0);
      Serve(3000000, &end, std::vector<uint8_t>(256, 0xDD));
      EXPECT_EQ(end & Fdc1770Protected, 0) << std::hex << end;
      Disc1770FlushWrites();
      EXPECT_EQ(ReadBytes(path)[5 * 256], 0xDD) << "the write after the reset did not reach the image";
    }
  }
}

// A command's data goes to the file with one write at its end: a program
// killed in the middle of a multi-sector write (a DFS catalogue is two
// sectors, an ADFS directory five) leaves the disc as it was, never with
// the first sectors new and the rest old.
TEST_F(Fdc1770, AMultiSectorWriteReachesTheFileWholeWhenItEnds) {
  const std::vector<uint8_t> original = DfsSignatureImage(80, 1);
  const std::string path = LoadSignatureSsd();
  Disc1770DriveWritable[0] = 1;
  StartMotor();
  Disc1770WriteRegister(1, 0);
  Disc1770WriteRegister(2, 0);
  Command(0xB0);
  // Serve three sectors, up to the fourth's first request, then look at the
  // file.
  int served = 0;
  for (long elapsed = 0; elapsed < 4000000; elapsed += 8) {
    Disc1770RunCycles(8);
    if (!(NmiLines & 1) || !(Disc1770Status & Fdc1770Request)) continue;
    if (served == 3 * 256) break;
    Disc1770WriteRegister(3, 0xC0 + served / 256);
    NmiLines &= ~1;
    ++served;
  }
  ASSERT_EQ(served, 3 * 256);
  ASSERT_EQ(Disc1770SectorReg, 3);
  EXPECT_EQ(ReadBytes(path), original) << "no sector reaches the file before the command ends";
  // The filing system ends a multi-sector write where it wants with a Force
  // Interrupt: the sectors written so far go to the file together.
  Command(0xD0);
  std::vector<uint8_t> expected = original;
  for (int i = 0; i < served; ++i) expected[i] = static_cast<uint8_t>(0xC0 + i / 256);
  EXPECT_EQ(ReadBytes(path), expected);
}

// A write to a track the disc does not have fails as on the real disc, and
// the image keeps its size, so that it still loads as a floppy afterwards.
TEST_F(Fdc1770, WritingBeyondTheLastTrackIsNotFoundAndTheImageKeepsItsSize) {
  const struct {
    const char* name;
    int type, control;
    size_t size;
  } cases[] = {
      {"SSD", Disc1770Ssd, ControlDrive0Single, 80 * 2560},
      {"ADFS", Disc1770Adfs, ControlDrive0Double, 80 * 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.size, 0x33);
    if (c.type == Disc1770Adfs) {
      bytes[0xFC] = 0x00;  // 2560 sectors: both sides
      bytes[0xFD] = 0x0A;
      bytes[0xFE] = 0x00;
    }
    const std::string path = Image(std::string("full.") + c.name, bytes);
    for (int command : {0xA0, 0xF0}) {
      SCOPED_TRACE(command);
      ASSERT_NO_FATAL_FAILURE(MountWritable(path, c.type, c.control));
      SeekTo(80);  // one step beyond the last track
      ASSERT_EQ(Disc1770HeadTrack, 80);
      int end;
      Disc1770WriteRegister(2, 0);
      Command(command);
      int requests;
      Serve(3000000, &end, std::vector<uint8_t>(20000, 0x77), &requests);
      EXPECT_EQ(end & (Fdc1770NotFound | Fdc1770Busy), Fdc1770NotFound);
      EXPECT_EQ(requests, 0);
      EXPECT_EQ(ReadBytes(path), bytes);
      EXPECT_EQ(Disc1770ImageProblem(path, c.type), "");
      // The last track itself takes the write.
      SeekTo(79);
      Disc1770WriteRegister(2, 0);
      Command(0xA0);
      Serve(3000000, &end, std::vector<uint8_t>(256, 0x77));
      EXPECT_EQ(end & (Fdc1770NotFound | Fdc1770Busy | Fdc1770Protected), 0);
      Disc1770PowerOn();
      EXPECT_EQ(ReadBytes(path).size(), c.size);
      WriteBytes(path, bytes);
    }
  }
}

// Side 1 of a one-sided image (an SSD, a one-sided ADFS image) holds no
// sector, as side 1 of a one-sided disc holds none: a read and a write
// there are not found, and side 0, all the image holds, keeps its data (a
// DFS's drive 2 is side 1 of drive 0: a file saved there went into drive
// 0's catalogue). A format there makes a DOS layout, which has side 1.
TEST_F(Fdc1770, SideOneOfAOneSidedImageHoldsNoSector) {
  const struct {
    const char* name;
    int type, control;
    size_t size;
  } cases[] = {
      {"SSD", Disc1770Ssd, ControlDrive0Single | 0x10, 80 * 2560},
      {"ADFS", Disc1770Adfs, ControlDrive0Double | 0x10, 80 * 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.size, 0x33);
    if (c.type == Disc1770Adfs) {
      bytes[0xFC] = 0x00;  // 1280 sectors: one side
      bytes[0xFD] = 0x05;
      bytes[0xFE] = 0x00;
    }
    const std::string path = Image(std::string("one.") + c.name, bytes);
    for (int command : {0x80, 0xA0, 0xB0}) {
      SCOPED_TRACE(command);
      ASSERT_NO_FATAL_FAILURE(MountWritable(path, c.type, c.control));
      ASSERT_EQ(Disc1770Drives[0].side1Offset, 0);
      SeekTo(5);
      int end;
      Disc1770WriteRegister(2, 0);
      Command(command);
      int requests;
      Serve(3000000, &end, std::vector<uint8_t>(20000, 0x77), &requests);
      EXPECT_EQ(end & (Fdc1770NotFound | Fdc1770Busy), Fdc1770NotFound);
      EXPECT_EQ(requests, 0);
      Disc1770PowerOn();
      EXPECT_EQ(ReadBytes(path), bytes);
    }
  }
}

// The host moving the track or the sector register on while a multi-sector
// write or a format runs cannot take the write past the disc: the next
// sector is not found (the format stays on the track it began on), and the
// image never grows beyond 80 tracks of its layout.
TEST_F(Fdc1770, ARegisterMovedOnMidWriteTakesNoWritePastTheDisc) {
  const std::vector<uint8_t> bytes(80 * 2560, 0x33);
  const std::string path = Image("moved.ssd", bytes);
  const auto start = [&] {
    ASSERT_NO_FATAL_FAILURE(MountWritable(path, Disc1770Ssd, ControlDrive0Single));
    SeekTo(79);
    ASSERT_EQ(Disc1770HeadTrack, 79);
  };
  for (int reg : {1, 2}) {
    SCOPED_TRACE(reg == 1 ? "track register" : "sector register");
    start();
    Disc1770WriteRegister(2, 8);
    Command(0xB0);  // sectors 8 and 9
    ASSERT_GE(RunToNmi(3000000), 0);
    Disc1770WriteRegister(reg, 200);
    int end;
    Serve(3000000, &end, std::vector<uint8_t>(512, 0x77));
    EXPECT_EQ(end & (Fdc1770NotFound | Fdc1770Busy), Fdc1770NotFound);
    Disc1770PowerOn();
    const std::vector<uint8_t> after = ReadBytes(path);
    EXPECT_EQ(after.size(), bytes.size());
    // Sector 8 of track 79, which the command began on, took its data.
    std::vector<uint8_t> expected = bytes;
    std::fill(expected.begin() + 79 * 2560 + 8 * 256, expected.begin() + 79 * 2560 + 9 * 256, 0x77);
    EXPECT_TRUE(after == expected);
    WriteBytes(path, bytes);
  }
  {
    SCOPED_TRACE("format");
    start();
    Command(0xF0);
    ASSERT_GE(RunToNmi(3000000), 0);
    Disc1770WriteRegister(1, 200);
    // Nine 512-byte sectors: the drive becomes a 720K DOS image.
    std::vector<uint8_t> track;
    for (int r = 0; r < 9; ++r) {
      for (int b : {0x4E, 0xFE, 79, 0, r + 1, 2, 0xFB}) track.push_back(static_cast<uint8_t>(b));
      track.insert(track.end(), 512, 0xE5);
      track.push_back(0xF7);  // the CRC
      track.push_back(0x4E);
    }
    int end;
    Serve(30000000, &end, track);
    EXPECT_EQ(end & Fdc1770Busy, 0);
    Disc1770PowerOn();
    const std::vector<uint8_t> after = ReadBytes(path);
    EXPECT_EQ(after.size(), 79u * 9216 + 9 * 512);
  }
}

// "TarnDiscWrites" means for the 1770's drives what it means for the
// 8271's: every image that opens for update takes writes, read at start-up.
TEST_F(Fdc1770, TarnDiscWritesMakesTheDrivesWritable) {
  const std::string path = Image("env.ssd", DfsSignatureImage(80, 1));
  for (const char* value : {"1", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? value : "unset");
    Disc1770PowerOn();
    if (value) setenv("TarnDiscWrites", value, 1);
    else unsetenv("TarnDiscWrites");
    {
      LogCapture quiet;
      Disc8271InitialiseStore();
    }
    unsetenv("TarnDiscWrites");
    Disc8271WantWrites(0, 0);  // the 8271's drives are not under test here
    Disc8271WantWrites(1, 0);
    ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
    const bool wanted = value && std::string(value) == "1";
    EXPECT_EQ(Disc1770DriveWritable[0], wanted ? 1 : 0);
    Disc1770WriteDriveControl(ControlDrive0Single);
    StartMotor();
    Disc1770WriteRegister(1, 4);
    Disc1770WriteRegister(2, 2);
    Command(0xA0);
    int end;
    Serve(3000000, &end, std::vector<uint8_t>(256, 0x99));
    EXPECT_EQ(end & Fdc1770Protected, wanted ? 0 : Fdc1770Protected);
    // The write is in the file a revolution later, while the image is open.
    Disc1770RunCycles(Fdc1770RevolutionCycles);
    EXPECT_EQ(ReadBytes(path)[4 * 2560 + 2 * 256], wanted ? 0x99 : DfsSignatureByte(4, 0, 2, 0));
    Disc1770PowerOn();
    WriteBytes(path, DfsSignatureImage(80, 1));
  }
  // A file that opens only for reading stays write-protected, and says so.
  ReadOnlyFile readOnly(path);
  if (!readOnly.ok()) return;
  Disc1770PowerOn();
  Disc1770WantWrites(0, 1);
  LogCapture log;
  ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
  EXPECT_NE(log.Text().find("stays write-protected"), std::string::npos) << log.Text();
}

TEST_F(Fdc1770, AProtectedDriveWritesNothing) {
  const std::string path = Image("protect.ssd", DfsSignatureImage(80, 1));
  const struct {
    const char* name;
    unsigned char writable;
    bool readOnlyFile;
  } cases[] = {
      {"write enable off", 0, false},
      {"write enable on, but the file opens only for reading", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ReadOnlyFile> readOnly;
    if (c.readOnlyFile) {
      readOnly = std::make_unique<ReadOnlyFile>(path);
      if (!readOnly->ok()) continue;
    }
    Disc1770PowerOn();
    ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
    Disc1770DriveWritable[0] = c.writable;
    Disc1770WriteDriveControl(ControlDrive0Single);
    StartMotor();
    for (int command : {0xA0, 0xF0}) {
      SCOPED_TRACE(command);
      Status();
      Disc1770WriteRegister(1, 2);
      Disc1770WriteRegister(2, 1);
      Command(command);
      int nmis = 0, end = -1;
      for (long elapsed = 0; elapsed < 2000000 && end == -1; elapsed += 8) {
        Disc1770RunCycles(8);
        if (!(NmiLines & 1)) continue;
        if (Disc1770Status & Fdc1770Request) {
          Disc1770WriteRegister(3, 0xEE);
          NmiLines &= ~1;
          continue;
        }
        ++nmis;
        const int status = Status();
        if (!(status & Fdc1770Busy)) end = status;
      }
      EXPECT_EQ(end & Fdc1770Protected, Fdc1770Protected);
      EXPECT_EQ(nmis, 2) << "the stop, then the end as a type-I command";
    }
    Disc1770PowerOn();
  }
  EXPECT_EQ(ReadBytes(path), DfsSignatureImage(80, 1));
}

// The bytes a 1770 formatting program writes for one track: per sector a
// gap, the ID (track, side, sector, size code), a gap and the data.
std::vector<uint8_t> TrackBytes(int track, int side, int sectors, int sizeCode, int firstSector, uint8_t fill) {
  std::vector<uint8_t> out(60, 0x4E);
  const int length = 128 << sizeCode;
  for (int s = 0; s < sectors; ++s) {
    for (int i = 0; i < 12; ++i) out.push_back(0x00);
    for (int i = 0; i < 3; ++i) out.push_back(0xF5);
    for (uint8_t b : {uint8_t(0xFE), uint8_t(track), uint8_t(side), uint8_t(firstSector + s), uint8_t(sizeCode),
                      uint8_t(0xF7)})
      out.push_back(b);
    for (int i = 0; i < 22; ++i) out.push_back(0x4E);
    for (int i = 0; i < 12; ++i) out.push_back(0x00);
    for (int i = 0; i < 3; ++i) out.push_back(0xF5);
    out.push_back(0xFB);
    for (int i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(fill + s));
    out.push_back(0xF7);
    for (int i = 0; i < 24; ++i) out.push_back(0x4E);
  }
  for (int i = 0; i < 600; ++i) out.push_back(0x4E);
  return out;
}

TEST_F(Fdc1770, FormattingWithSizeCode2MakesTheImage720K) {
  const std::string path = Image("blank.adf", std::vector<uint8_t>(80 * 8192, 0));
  ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Adfs, 0));
  Disc1770DriveWritable[0] = 1;
  Disc1770WriteDriveControl(ControlDrive0Double | 0x10);  // side 1
  StartMotor();
  Disc1770WriteRegister(1, 3);
  Command(0xF0);
  int end;
  Serve(20000000, &end, TrackBytes(3, 1, 9, 2, 1, 0x40));
  EXPECT_EQ(end & (Fdc1770Busy | Fdc1770NotFound | Fdc1770Protected), 0);
  EXPECT_EQ(Disc1770Drives[0].imageType, Disc1770Dos720);
  EXPECT_EQ(Disc1770Drives[0].sectorSize, 512);
  EXPECT_EQ(Disc1770Drives[0].highestSector, 8);
  const std::vector<uint8_t> image = ReadBytes(path);
  for (int s = 0; s < 9; ++s) {
    EXPECT_EQ(image[3 * 9216 + 4608 + s * 512], 0x40 + s) << s;
    EXPECT_EQ(image[3 * 9216 + 4608 + s * 512 + 511], 0x40 + s) << s;
  }
  // DOS sectors count from 1: sector 1 is the first of the track.
  Status();
  Disc1770WriteRegister(2, 1);
  EXPECT_EQ(Disc1770ReadRegister(2), 1);
  Command(0x80);
  const std::vector<uint8_t> data = Serve(3000000, &end);
  ASSERT_EQ(data.size(), 512u);
  EXPECT_EQ(data[0], 0x40);
  EXPECT_EQ(data[511], 0x40);
}

TEST_F(Fdc1770, TheFormatBufferHoldsAtMost2048BytesAndADataMarkWithoutAnIdMeans256) {
  const std::string path = Image("fmt.ssd", std::vector<uint8_t>(80 * 2560, 0x11));
  ASSERT_TRUE(Disc1770OpenImage(path, 0, Disc1770Ssd, 0));
  Disc1770DriveWritable[0] = 1;
  Disc1770WriteDriveControl(ControlDrive0Single);
  StartMotor();
  Disc1770WriteRegister(1, 1);
  Command(0xF0);
  // 3000 gap bytes, then a data mark with no ID before it, 256 data bytes and
  // the CRC; then ten ordinary sectors.
  std::vector<uint8_t> bytes(3000, 0xFF);
  bytes.push_back(0xFB);
  for (int i = 0; i < 256; ++i) bytes.push_back(0x77);
  bytes.push_back(0xF7);
  const std::vector<uint8_t> rest = TrackBytes(1, 0, 10, 1, 0, 0x20);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  int end;
  Serve(40000000, &end, bytes);
  EXPECT_EQ(end & (Fdc1770Busy | Fdc1770NotFound), 0);
  EXPECT_EQ(Disc1770Drives[0].imageType, Disc1770Ssd);
  const std::vector<uint8_t> image = ReadBytes(path);
  EXPECT_EQ(image[2560], 0x77);
  EXPECT_EQ(image[2560 + 255], 0x77);
  EXPECT_EQ(image[2560 + 256], 0x20);
  EXPECT_EQ(image[2560 + 9 * 256], 0x28);  // the ninth ordinary sector ends the track
  EXPECT_EQ(image[2 * 2560], 0x11);
}

TEST_F(Fdc1770, ReadAddressGivesTheNextSectorsId) {
  LoadSignatureSsd();
  StartMotor();
  Disc1770WriteRegister(1, 12);
  Command(0xC0);
  int end;
  const std::vector<uint8_t> id = Serve(3000000, &end);
  EXPECT_EQ(end, 0x80);
  EXPECT_EQ(id, (std::vector<uint8_t>{12, 0, 1, 1, 0, 0}));
}

TEST_F(Fdc1770, TransfersWaitWhileTheHostIsInItsNmiHandler) {
  LoadSignatureSsd();
  StartMotor();
  Disc1770WriteRegister(1, 0);
  Disc1770WriteRegister(2, 0);
  NmiActive = 1;
  Command(0x80);
  EXPECT_EQ(RunToNmi(1000000), -1);
  EXPECT_EQ(Disc1770State, Fdc1770ReadSectorSetup);
  NmiActive = 0;  // RTI
  EXPECT_GE(RunToNmi(1000), 0);
  EXPECT_TRUE(Disc1770Status & Fdc1770Request);
  EXPECT_EQ(Disc1770ReadRegister(3), DfsSignatureByte(0, 0, 0, 0));
}

TEST_F(Fdc1770, EachDriveKeepsItsSide) {
  const std::string dsd = Image("two.dsd", DfsSignatureImage(80, 2));
  ASSERT_TRUE(Disc1770OpenImage(dsd, 0, Disc1770Dsd, 0));
  ASSERT_TRUE(Disc1770OpenImage(dsd, 1, Disc1770Dsd, 0));
  Disc1770WriteDriveControl(0x12);  // drive 1, side 1
  Disc1770WriteDriveControl(0x01);  // drive 0, side 0
  EXPECT_EQ(Disc1770CurrentDrive, 0);
  EXPECT_EQ(Disc1770Drives[0].side, 0);
  EXPECT_EQ(Disc1770Drives[1].side, 1);
  EXPECT_EQ(Disc1770Drives[1].sideOffset, 2560);
  Disc1770WriteDriveControl(0x22);  // drive 1 again, single density, side bit clear
  EXPECT_EQ(Disc1770Drives[1].side, 0);
  Disc1770WriteDriveControl(0x23);  // both: drive 1 wins
  EXPECT_EQ(Disc1770CurrentDrive, 1);
  Disc1770WriteDriveControl(0x30);  // neither: the selection stays
  EXPECT_EQ(Disc1770CurrentDrive, 1);
  StartMotor();
  Disc1770WriteRegister(1, 7);
  Disc1770WriteRegister(2, 2);
  Command(0x80);
  int end;
  const std::vector<uint8_t> data = Serve(3000000, &end);
  ASSERT_EQ(data.size(), 256u);
  EXPECT_EQ(data[9], DfsSignatureByte(7, 1, 2, 9));
  EXPECT_EQ(Disc1770ReadDriveControl(), 0x30);
}

TEST_F(Fdc1770, TheAdfsSectorCountChoosesOneOrTwoSides) {
  const struct {
    long sectors;
    long fileBytes;
    int stride, side1;
  } cases[] = {
      {1280, 327680, 4096, 0},
      {2560, 655360, 8192, 4096},
      {0, 256, 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectors);
    std::vector<uint8_t> image(static_cast<size_t>(c.fileBytes), 0);
    image[0xFC] = c.sectors & 0xFF;
    image[0xFD] = (c.sectors >> 8) & 0xFF;
    ASSERT_TRUE(Disc1770OpenImage(Image("count.adf", image), 0, Disc1770Adfs, 0));
    EXPECT_EQ(Disc1770Drives[0].trackStride, c.stride);
    EXPECT_EQ(Disc1770Drives[0].side1Offset, c.side1);
    EXPECT_EQ(Disc1770Drives[0].highestSector, 15);
    EXPECT_EQ(Disc1770Drives[0].singleDensity, 0);
  }
}

TEST_F(Fdc1770, ImagesThatAreNoFloppyAreRefusedAndTheDriveKeepsItsDisc) {
  const std::string good = LoadSignatureSsd();
  mkdir(dir_.File("folder.ssd").c_str(), 0755);
  Image("empty.ssd", {});
  Image("odd.adl", std::vector<uint8_t>(655359, 0));
  Image("huge.adl", std::vector<uint8_t>(2 * 1024 * 1024, 0));
  const struct {
    const char* file;
    int type;
    const char* message;
  } cases[] = {
      {"missing.ssd", Disc1770Ssd, "No such file"},
      {"folder.ssd", Disc1770Ssd, "not a regular file"},
      {"empty.ssd", Disc1770Ssd, "is empty"},
      {"odd.adl", Disc1770Adfs, "not a whole number of 256-byte ADFS sectors"},
      {"huge.adl", Disc1770Adfs, "more than 655360 of an ADFS floppy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LogCapture log;
    EXPECT_FALSE(Disc1770OpenImage(dir_.File(c.file), 0, c.type, 0));
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Cannot use disc image"), std::string::npos) << log.Text();
    EXPECT_TRUE(Disc1770Drives[0].imageOpen);
    EXPECT_EQ(Disc1770Drives[0].imageType, Disc1770Ssd);
  }
  EXPECT_EQ(ReadBytes(good), DfsSignatureImage(80, 1));
  EXPECT_FALSE(Disc1770OpenImage(good, 2, Disc1770Ssd, 0));
}

TEST_F(Fdc1770, ResetSelectsDrive0OnSide0AndKeepsTheRegisters) {
  const std::string dsd = Image("reset.dsd", DfsSignatureImage(80, 2));
  ASSERT_TRUE(Disc1770OpenImage(dsd, 1, Disc1770Dsd, 0));
  Disc1770WriteDriveControl(0x12);
  Disc1770WriteRegister(1, 33);
  Disc1770Status = 0x85;
  Disc1770Drives[1].highestSector = 3;
  Disc1770ResetController();
  EXPECT_EQ(Disc1770Status, 0);
  EXPECT_EQ(Disc1770CurrentDrive, 0);
  EXPECT_EQ(Disc1770ControlByte, 1);
  EXPECT_EQ(Disc1770Drives[1].side, 0);
  EXPECT_EQ(Disc1770Drives[1].sideOffset, 0);
  EXPECT_EQ(Disc1770Drives[1].highestSector, 9);
  EXPECT_EQ(Disc1770TrackReg, 33);
}

TEST_F(Fdc1770, ABlankAdfsImageHasTheOldMapAndAnEmptyRoot) {
  const std::string path = dir_.File("blank.adl");
  Disc1770MakeBlankAdfs(path, 1, 160, 0);
  const std::vector<uint8_t> image = ReadBytes(path);
  ASSERT_EQ(image.size(), 1792u);
  EXPECT_EQ(image[0], 7);
  EXPECT_EQ(image[0xFC] | image[0xFD] << 8, 2560);
  EXPECT_EQ(image[0x100] | image[0x101] << 8, 2553);
  EXPECT_EQ(image[0x1FE], 3);
  EXPECT_EQ(std::string(image.begin() + 0x201, image.begin() + 0x205), "Hugo");
  EXPECT_EQ(std::string(image.begin() + 0x6FB, image.begin() + 0x6FF), "Hugo");
  EXPECT_EQ(image[0xFF], AdfsMapChecksum(image.data()));
  EXPECT_EQ(image[0x1FF], AdfsMapChecksum(image.data() + 256));
  EXPECT_TRUE(Disc1770Drives[1].imageOpen);
  EXPECT_EQ(Disc1770Drives[1].imageType, Disc1770Adfs);
}

// Chunk 0x046F: the saver's bytes, and the loader on a body.
class Fdc1770Chunk : public Fdc1770 {
 protected:
  void SetUp() override {
    Fdc1770::SetUp();
    ssd_ = Image("a.ssd", DfsSignatureImage(80, 1));
    dsd_ = Image("b.dsd", DfsSignatureImage(80, 2));
    ASSERT_TRUE(Disc1770OpenImage(ssd_, 0, Disc1770Ssd, 0));
    ASSERT_TRUE(Disc1770OpenImage(dsd_, 1, Disc1770Dsd, 0));
    // A machine part-way through things.
    Disc1770WriteDriveControl(0x32);  // drive 1, side 1, single density
    Disc1770WriteRegister(1, 17);
    Disc1770WriteRegister(2, 4);
    Disc1770WriteRegister(3, 0x5A);
    Disc1770Status = 0x81;
    Disc1770State = Fdc1770StepSettle;
    Disc1770NextState = Fdc1770Idle;
    Disc1770Countdown = 12345;
    Disc1770Drives[0].motorOn = 1;
    Disc1770Drives[0].motorTimer = 700000;
    Disc1770Drives[1].savedPosition = 5120 * 3;
    Disc1770StepRate = 20;
    Disc1770StepIn = 0;
    Disc1770DriveWritable[1] = 1;
    Disc1770HeadSector = 6;
  }
  // The body the saver writes (the header checked and dropped).
  static std::vector<uint8_t> Save() {
    FILE* file = std::tmpfile();
    Disc1770SaveState(file);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    EXPECT_EQ(bytes.size(), 6u + Disc1770ChunkLength);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, Disc1770ChunkId);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, Disc1770ChunkLength);
    return std::vector<uint8_t>(bytes.begin() + 6, bytes.end());
  }
  // Read as a state file beside the images, which may then become writable.
  void Load(const std::vector<uint8_t>& body, int version = 10) {
    const uint32_t length = static_cast<uint32_t>(body.size());
    const uint8_t header[] = {'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0,
                              static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                              static_cast<uint8_t>(Disc1770ChunkId & 0xFF), static_cast<uint8_t>(Disc1770ChunkId >> 8),
                              static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    std::vector<uint8_t> file(header, header + sizeof header);
    file.resize(sizeof header + body.size());
    std::copy(body.begin(), body.end(), file.begin() + sizeof header);
    const std::string path = dir_.File("state.uef");
    WriteBytes(path, file);
    ReadChunksOfFile(path);
  }
  std::string ssd_, dsd_;
};

TEST_F(Fdc1770Chunk, WhatIsSavedLoadsBackTheSame) {
  const std::vector<uint8_t> saved = Save();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data()) + 2), ssd_);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data()) + 258), dsd_);
  EXPECT_EQ(saved[514], 0x81);
  EXPECT_EQ(saved[550], 1);  // the selected drive
  EXPECT_EQ(saved[577], 9);  // the highest sector of drive 0

  Disc1770PowerOn();
  LogCapture log;
  Load(saved);
  EXPECT_NE(log.Text().find("makes drive 1 writable: " + dsd_), std::string::npos) << log.Text();
  EXPECT_TRUE(Disc1770Drives[0].imageOpen);
  EXPECT_TRUE(Disc1770Drives[1].imageOpen);
  EXPECT_EQ(Disc1770Drives[1].sideOffset, 2560);
  EXPECT_EQ(Disc1770TrackReg, 17);
  EXPECT_EQ(Disc1770CurrentDrive, 1);
  EXPECT_EQ(Disc1770State, Fdc1770StepSettle);
  EXPECT_EQ(Save(), saved);

  // The restored machine goes on: the settle ends with its NMI.
  EXPECT_GE(RunToNmi(20000), 12300);
}

TEST_F(Fdc1770Chunk, ABadChunkChangesNothing) {
  const std::vector<uint8_t> good = Save();
  auto with = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> body = good;
    body[offset] = value;
    return body;
  };
  std::vector<uint8_t> unterminated = good;
  for (size_t i = 2; i < 258 && i < unterminated.size(); ++i) unterminated[i] = 'x';
  std::vector<uint8_t> missingImage = good;
  const std::string gone = dir_.File("gone.ssd");
  std::copy(gone.begin(), gone.end(), missingImage.begin() + 2);
  missingImage[2 + gone.size()] = 0;
  std::vector<uint8_t> folder = good;
  mkdir(dir_.File("folder.ssd").c_str(), 0755);
  const std::string folderName = dir_.File("folder.ssd");
  std::copy(folderName.begin(), folderName.end(), folder.begin() + 258);
  folder[258 + folderName.size()] = 0;
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    const char* message;
  } cases[] = {
      {"drive 7 selected", with(550, 7), "selected drive"},
      {"highest sector 0", with(578, 0), "highest sector"},
      {"image type 9", with(0, 9), "image type"},
      {"side 2", with(559, 2), "side"},
      {"an unknown state", with(520, 99), "state"},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 600), "cut short"},
      {"a name without an end", unterminated, "name"},
      {"a missing image", missingImage, "No such file"},
      {"a directory for an image", folder, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Load(c.body);
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("nothing restored"), std::string::npos) << log.Text();
    EXPECT_EQ(Save(), good);
  }
}

TEST_F(Fdc1770Chunk, CountdownsAndHeadPlacesAreClampedAndGeometryComesFromTheImage) {
  std::vector<uint8_t> body = Save();
  for (int i = 0; i < 4; ++i) body[522 + i] = 0x7F;  // the countdown
  for (int i = 0; i < 4; ++i) body[526 + i] = 0x7F;  // drive 0's motor timer
  for (int i = 0; i < 4; ++i) body[561 + i] = 0x44;  // drive 0's track stride
  body[577] = 200;                                   // drive 0's highest sector
  // Drive 0's place at the start of a transfer at the top of the count,
  // drive 1's below zero: the next step from either would overflow it.
  for (int i = 0; i < 4; ++i) body[551 + i] = i == 3 ? 0x7F : 0xFF;
  for (int i = 0; i < 4; ++i) body[555 + i] = i == 3 ? 0x80 : 0x00;
  Disc1770PowerOn();
  Load(body);
  EXPECT_LE(Disc1770Countdown, 8000000);
  EXPECT_LE(Disc1770Drives[0].motorTimer, 8000000);
  EXPECT_EQ(Disc1770Drives[0].trackStride, 2560);
  EXPECT_EQ(Disc1770Drives[0].highestSector, 9);
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE("drive " + std::to_string(d));
    EXPECT_GE(Disc1770Drives[d].savedPosition, 0);
    // No image comes near 16 MB: steps and side changes from there stay
    // far inside the count.
    EXPECT_LE(Disc1770Drives[d].savedPosition, 1 << 24);
  }
}

TEST_F(Fdc1770Chunk, VersionNineFilesHoldOneDensityByteLess) {
  std::vector<uint8_t> body = Save();
  body[597] = 1;                    // drive 0 single density
  body[599] = 0;                    // control density
  body[600] = 3;                    // head sector
  body.erase(body.begin() + 598);  // no density byte for drive 1
  Disc1770PowerOn();
  Load(body, 9);
  EXPECT_TRUE(Disc1770Drives[1].imageOpen);
  EXPECT_EQ(Disc1770ControlDensity, 0);
  EXPECT_EQ(Disc1770HeadSector, 3);
  EXPECT_EQ(Disc1770TrackReg, 17);
}

// A reset keeps the command's state, as the chip's does, and the machine
// reset empties the drives: a transfer under way on a drive without a disc
// is a state this program saves, and loads back, touching no file.
TEST_F(Fdc1770Chunk, ATransferUnderWayOnADriveWithoutADiscLoadsBack) {
  const std::string before = ReadFileText(ssd_);
  for (const unsigned char state : {Fdc1770ReadData, Fdc1770WriteData, Fdc1770WriteTrackData}) {
    SCOPED_TRACE(static_cast<int>(state));
    ASSERT_TRUE(Disc1770OpenImage(dsd_, 1, Disc1770Dsd, 0));
    Disc1770UnloadDrive(1);
    Disc1770CurrentDrive = 1;
    Disc1770State = state;
    Disc1770HeadTrack = 200;
    Disc1770ByteCount = 100;
    const std::vector<uint8_t> saved = Save();
    Disc1770PowerOn();
    LogCapture log;
    Load(saved);
    EXPECT_EQ(log.Text().find("nothing restored"), std::string::npos) << log.Text();
    EXPECT_TRUE(Disc1770Drives[0].imageOpen);
    EXPECT_EQ(Disc1770State, state);
    EXPECT_EQ(Disc1770HeadTrack, 200);
    RunToNmi(20000);
    Disc1770ResetController();
    EXPECT_EQ(ReadFileText(ssd_), before);
  }
}

// A transfer under way on side 1 of drive 0's SSD, which holds side 0
// alone, finds no sector: side 0 keeps its data.
TEST_F(Fdc1770Chunk, ATransferUnderWayOnSideOneOfAnSsdFindsNoSector) {
  const std::string before = ReadFileText(ssd_);
  const std::vector<uint8_t> saved = Save();
  for (const unsigned char state : {Fdc1770ReadData, Fdc1770WriteData}) {
    SCOPED_TRACE(static_cast<int>(state));
    std::vector<uint8_t> body = saved;
    body[514] = Fdc1770MotorOn | Fdc1770Busy;
    body[516] = 3;  // the head's track
    body[518] = 2;  // the sector
    body[520] = state;
    for (int i = 0; i < 4; ++i) body[541 + i] = i == 0 ? 100 : 0;  // the bytes to go
    body[550] = 0;  // drive 0, on side 1
    body[559] = 1;
    body[595] = 1;  // writable
    Disc1770PowerOn();
    LogCapture log;
    Load(body);
    ASSERT_TRUE(Disc1770Drives[0].imageOpen) << log.Text();
    ASSERT_EQ(Disc1770Drives[0].side, 1);
    int end;
    Serve(3000000, &end, std::vector<uint8_t>(1000, 0x77));
    EXPECT_EQ(end & (Fdc1770NotFound | Fdc1770Busy), Fdc1770NotFound);
    Disc1770PowerOn();
    EXPECT_EQ(ReadFileText(ssd_), before);
  }
}

TEST_F(Fdc1770Chunk, AChunkWithoutImagesClosesTheDrivesAndRestoresNothingElse) {
  std::vector<uint8_t> body = Save();
  for (size_t i = 2; i < 514 && i < body.size(); ++i) body[i] = 0;
  Disc1770TrackReg = 99;
  Load(body);
  EXPECT_FALSE(Disc1770Drives[0].imageOpen);
  EXPECT_FALSE(Disc1770Drives[1].imageOpen);
  EXPECT_EQ(Disc1770TrackReg, 99);
}

}  // namespace
