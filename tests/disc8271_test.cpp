// The 8271 controller driven through its registers as the DFS drives it:
// commands and parameters, status sequences and their timing, result codes,
// special registers, bad tracks, and state chunk 0x046E.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/uefstate.h"
#include "tests/disc8271_fixture.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

// Puts a single-sided, 80-track signature image into drive 0, where Sig gives the expected byte at
// any track, record and offset. Drive 1 stays empty, and both drives stay write-protected unless a
// test calls Disc8271WantWrites.
class Controller : public Disc8271Fixture {
 protected:
  void SetUp() override {
    Disc8271Fixture::SetUp();
    signature = DfsSignatureImage(80, 1);
    path = Image("sig.ssd", signature);
    // Keeps the loader's messages out of the test output while the image loads.
    LogCapture quiet;
    Disc8271LoadSsd(path, 0, 0, 80);
  }
  uint8_t Sig(int track, int record, int index) const { return DfsSignatureByte(track, 0, record, index); }
  // Command 0x3D with no drive bit reads one special register, and its value comes back as the
  // command's result byte.
  int ReadSpecial(int reg) { return fdc.Run(0x3D, {reg}).result; }

  std::vector<uint8_t> signature;
  std::string path;
};

// Sets bit 5 of the size/count parameter, which selects 256-byte sectors. For example,
// Sectors256(3) is 0x20|3 = 0x23. Without the bit, a plain count of 1 asks for 128-byte sectors,
// which the signature disc rejects with 0x18.
constexpr int Sectors256(int count) { return (1 << 5) | count; }

TEST_F(Controller, ReadDataDeliversOneBytePer160CyclesThenTheResult) {
  for (int command : {0x53, 0x57}) {  // Read Data, Read Data & deleted data
    SCOPED_TRACE(command);
    // Three sectors starting at record 2 of track 4 give 3 × 256 = 768 bytes, so the transfer
    // crosses into records 3 and 4.
    FdcRun run = fdc.Run(command, {4, 2, Sectors256(3)});
    ASSERT_EQ(run.data.size(), 768u);
    int wrong = 0;
    for (int i = 0; i < 768; ++i) {
      if (run.data[i] != Sig(4, 2 + i / 256, i % 256)) ++wrong;
      // The byte at index i is requested 160 × (i + 1) cycles after the command, so the last
      // request is at 160 × 768 and the result follows at 160 × 769 = 123040.
      if (run.requestCycles[i] != 160 * (i + 1)) ++wrong;
      if (run.requestStatus[i] != (i == 767 ? 0x9C : 0x8C)) ++wrong;
    }
    // Counting mismatches instead of asserting on each byte keeps a failure to one message rather
    // than hundreds.
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(run.endCycle, 160 * 769);
    EXPECT_EQ(run.endStatus, 0x18);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Disc8271ReadRegister(0) & 0x18, 0);
    EXPECT_EQ(NmiLines & NmiFdc, 0);
  }
}

TEST_F(Controller, ALateHostMissesBytes) {
  // The host answers 200 cycles after each request, which is longer than the 160 cycles between
  // bytes. Each new byte therefore overwrites the unread one, and fewer than 256 bytes arrive.
  fdc.latency = 200;
  FdcRun run = fdc.Run(0x53, {0, 0, Sectors256(1)});
  EXPECT_EQ(run.result, 0);
  ASSERT_GT(run.data.size(), 2u);
  EXPECT_LT(run.data.size(), 256u);
  EXPECT_EQ(run.data[0], Sig(0, 0, 1));  // the byte placed while the first waited
}

struct ResultCase {
  const char* name;
  std::function<void()> setup;
  int command;
  std::vector<int> params;
  bool writes;
  int result;
  int endCycle;
};

TEST_F(Controller, CommandsEndWithTheChipsResultCodes) {
  // Each setup lambda runs after drive 0 has been made write-protected again, so a case sees only
  // the state it asks for.
  auto writable = [] { Disc8271WantWrites(0, 1); };
  // Loads and then ejects drive 1 with writes wanted, which leaves an empty drive that is not
  // refused as write-protected.
  auto emptyWritableDrive1 = [this] {
    LogCapture quiet;
    Disc8271LoadSsd(path, 1, 0, 80);
    Disc8271WantWrites(1, 1);
    Disc8271EjectDrive(1);
  };
  auto none = [] {};
  // Each case gives the command, its parameters, whether the host supplies data, the expected
  // result code and the cycle at which the result arrives. Refusals arrive at cycle 50, and a
  // successful Verify or Seek arrives at cycle 100.
  const ResultCase cases[] = {
      {"Read Data", none, 0x53, {4, 0, Sectors256(1)}, false, 0x00, 160 * 257},
      {"Read Data with no drive selected", none, 0x13, {4, 0, Sectors256(1)}, false, 0x10, 50},
      {"Read Data of record 10", none, 0x53, {4, 10, Sectors256(1)}, false, 0x18, 50},
      {"Read Data of 128-byte sectors", none, 0x53, {4, 0, 1}, false, 0x18, 50},
      {"Read Data of a cylinder the sector does not claim (80 lands on 79)", none, 0x53, {80, 0, Sectors256(1)},
       false, 0x18, 50},
      {"Read Data on an empty drive", none, 0x93, {0, 0, Sectors256(1)}, false, 0x10, 50},
      {"Read Data running off the track", none, 0x53, {4, 9, Sectors256(2)}, false, 0x18, 160 * 256 + 50},
      {"Verify of track 80 (track 79, no cylinder check)", none, 0x5F, {80, 0, Sectors256(1)}, false, 0x00, 100},
      {"Verify of record 10", none, 0x5F, {0, 10, Sectors256(1)}, false, 0x18, 50},
      {"ReadID on an empty drive", none, 0x9B, {0, 0, 1}, false, 0x10, 50},
      {"Verify on an empty drive", none, 0x9F, {0, 0, Sectors256(1)}, false, 0x10, 50},
      {"Seek on an empty drive", none, 0xA9, {30}, false, 0x10, 50},
      {"Seek", none, 0x69, {30}, false, 0x00, 100},
      {"Seek with no drive selected", none, 0x29, {30}, false, 0x10, 50},
      {"Write Data on a write-protected drive", none, 0x4B, {0, 0, Sectors256(1)}, true, 0x12, 50},
      {"Write Data with no drive selected", writable, 0x0B, {0, 0, Sectors256(1)}, true, 0x10, 50},
      {"Write Data of record 12", writable, 0x4B, {0, 12, Sectors256(1)}, true, 0x18, 50},
      {"Format of 16 sectors", writable, 0x63, {0, 21, Sectors256(16), 0, 16}, true, 0x18, 50},
      {"Format of ten 128-byte sectors", writable, 0x63, {0, 21, 10, 0, 16}, true, 0x18, 50},
      {"Format of track 80, beyond the disc", writable, 0x63, {80, 21, Sectors256(10), 0, 16}, true, 0x18, 50},
      {"Format of track 200", writable, 0x63, {200, 21, Sectors256(10), 0, 16}, true, 0x18, 50},
      {"Format on an empty drive", emptyWritableDrive1, 0xA3, {0, 21, Sectors256(10), 0, 16}, true, 0x10, 50},
      {"Write Data on an empty drive", emptyWritableDrive1, 0x8B, {0, 0, Sectors256(1)}, true, 0x10, 50},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Disc8271WantWrites(0, 0);
    c.setup();
    // The 2560 bytes of write data cover a whole 10-sector track of 256-byte sectors, so no write
    // runs short of data.
    FdcRun run = c.writes ? fdc.Write(c.command, c.params, std::vector<uint8_t>(2560, 0)) : fdc.Run(c.command, c.params);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.endCycle, c.endCycle);
    EXPECT_EQ(run.endStatus, 0x18);
  }
  // None of the cases may change the image file, whether it was refused or read-only.
  EXPECT_TRUE(ReadBytes(path) == signature);
}

TEST_F(Controller, TheResultRegisterGivesItsValueOnceThenZero) {
  // Drives the registers by hand so that the status and result can be read one at a time around
  // the interrupt.
  Disc8271WriteRegister(0, 0x53);
  for (int p : {0, 10, Sectors256(1)}) Disc8271WriteRegister(1, p);
  EXPECT_EQ(Disc8271ReadRegister(0), 0x80);
  // Record 10 does not exist, so the command fails with 0x18 after 50 cycles, as in the
  // result-code table.
  FdcDriver::Idle(50);
  EXPECT_EQ(Disc8271ReadRegister(0), 0x18);
  EXPECT_EQ(NmiLines & NmiFdc, NmiFdc);
  EXPECT_EQ(Disc8271ReadRegister(1), 0x18);
  // Reading the result register clears the status and drops the NMI line, so a second read gives
  // zero.
  EXPECT_EQ(Disc8271ReadRegister(0), 0x00);
  EXPECT_EQ(NmiLines & NmiFdc, 0);
  EXPECT_EQ(Disc8271ReadRegister(1), 0x00);
}

struct DriveStatusCase {
  const char* name;
  int command;
  bool writable;
  int track;
  int result;
};

TEST_F(Controller, ReadDriveStatusReportsSelectsTrackZeroAndWriteProtect) {
  const DriveStatusCase cases[] = {
      {"drive 0, writable, track 0", 0x6C, true, 0, 0x86},
      {"drive 0, protected, track 0", 0x6C, false, 0, 0x8E},
      {"drive 0, writable, track 5", 0x6C, true, 5, 0x84},
      {"drive 1 (empty, protected)", 0xAC, true, 0, 0xCA},
      {"no drive", 0x2C, true, 0, 0x80},
      {"both: drive 1 answers", 0xEC, true, 0, 0xCE},
  };
  for (const DriveStatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    Disc8271WantWrites(0, c.writable);
    // Sets drive 0's track register (special register 0x12) so that the status can report track 0
    // or not.
    ASSERT_EQ(fdc.Run(0x7A, {0x12, c.track}).result, 0);  // drive 0's track register
    // Every command here takes no parameters, so the status comes from the select bits of the
    // command byte and the state of the drives.
    FdcRun run = fdc.Run(c.command, {});
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.endStatus & 0x90, 0x10);  // result full, not busy, no interrupt
    EXPECT_EQ(NmiLines & NmiFdc, 0);
  }
}

TEST_F(Controller, CommandsThatNeedNoDriveLeaveTheTrackRegistersAlone) {
  // Parameter 0 of the last command (0x12) stays behind in the parameter
  // registers; commands without a drive must not take it as a track.
  ASSERT_EQ(fdc.Run(0x7A, {0x12, 0}).result, 0);
  // Drive 0 is protected and on track 0, which gives the same 0x8E as in the drive-status table.
  EXPECT_EQ(fdc.Run(0x6C, {}).result, 0x8E);
  EXPECT_EQ(fdc.Run(0x3A, {0x1A, 0}).result, 0);
  EXPECT_EQ(fdc.Run(0x75, {}).result, 0);  // unknown
  // Specify takes four parameters and no drive. It ends with 0xCA left in the parameter registers,
  // which must not reach either track register.
  fdc.Run(0x35, {0x0D, 0x14, 0x05, 0xCA});  // Specify
  EXPECT_EQ(ReadSpecial(0x12), 0);
  EXPECT_EQ(ReadSpecial(0x1A), 0);
  // A command on a drive sets that drive's track register.
  EXPECT_EQ(fdc.Run(0x5F, {7, 0, Sectors256(1)}).result, 0);
  EXPECT_EQ(ReadSpecial(0x12), 7);
  EXPECT_EQ(ReadSpecial(0x1A), 0);
}

TEST_F(Controller, SpecialRegistersHoldWhatIsWritten) {
  struct Case {
    int reg, value, read;
  } cases[] = {
      {0x06, 0x21, 0x21}, {0x10, 0x11, 0x11}, {0x11, 0x22, 0x22}, {0x12, 0x33, 0x33}, {0x17, 0xC1, 0xC1},
      {0x18, 0x44, 0x44}, {0x19, 0x55, 0x55}, {0x1A, 0x66, 0x66}, {0x22, 0x77, 0x77}, {0x23, 0x25, 0x25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    // Command 0x3A writes a special register without selecting a drive. Its two parameters are the
    // register number and the value.
    EXPECT_EQ(fdc.Run(0x3A, {c.reg, c.value}).result, 0);
    EXPECT_EQ(ReadSpecial(c.reg), c.read);
  }
  // The scan count: 0x13 is its low byte, 0x14 its high byte.
  fdc.Run(0x3A, {0x13, 0x34});
  fdc.Run(0x3A, {0x14, 0x12});
  EXPECT_EQ(ReadSpecial(0x13), 0x34);
  EXPECT_EQ(ReadSpecial(0x14), 0x12);
  // Rewriting only the low byte of the scan count leaves the high byte 0x12 in place.
  fdc.Run(0x3A, {0x13, 0x56});
  EXPECT_EQ(ReadSpecial(0x14), 0x12);
  EXPECT_EQ(ReadSpecial(0x13), 0x56);
  // The select bits of a command reach the drive-control output port.
  fdc.Run(0xBD, {0x23});
  EXPECT_EQ(ReadSpecial(0x23), 0x25);
  // The same register read under 0x7D, which is drive 0's select bit 0x40, gives 0x65, that is,
  // 0x25 with 0x40 added.
  EXPECT_EQ(fdc.Run(0x7D, {0x23}).result, 0x65);
  // An unknown register gives no result and changes no status.
  fdc.Run(0x3A, {0x05, 0x99});
  // Written by hand because FdcDriver waits for a result that an unknown register never produces.
  Disc8271WriteRegister(0, 0x3D);
  Disc8271WriteRegister(1, 0x05);
  EXPECT_EQ(Disc8271ReadRegister(0), 0x10);
  EXPECT_EQ(Disc8271ReadRegister(1), 0);
  EXPECT_EQ(Disc8271Trigger, NeverTrigger);
}

struct BadTrackCase {
  const char* name;
  int drive;
  int bad0, bad1;
  int torch;
  int track;
  int cylinder;
};

TEST_F(Controller, BadTracksShiftTheTracksBeyondThem) {
  {
    LogCapture quiet;
    // Gives drive 1 a disc so that its own bad-track registers can be checked.
    Disc8271LoadSsd(path, 1, 0, 80);
  }
  // Each case sets two bad tracks, where 0xFF means none, and expects the cylinder that ReadID
  // reports. For example, with bad track 10, track 12 lands on cylinder 13. With bad tracks 10 and
  // 12, track 12 steps past both and lands on 14. A track beyond the disc lands on the last one,
  // 79.
  const BadTrackCase cases[] = {
      {"none", 0, 0xFF, 0xFF, 0, 12, 12},
      {"one below", 0, 10, 0xFF, 0, 12, 13},
      {"one above", 0, 10, 0xFF, 0, 9, 9},
      {"on the bad track itself", 0, 10, 0xFF, 0, 10, 11},
      {"two at or below", 0, 10, 12, 0, 12, 14},
      {"Torch Tube remaps them itself", 0, 10, 0xFF, 1, 12, 12},
      {"beyond the last track", 0, 0xFF, 0xFF, 0, 200, 79},
      {"drive 1's own", 1, 5, 0xFF, 0, 6, 7},
  };
  for (const BadTrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Drive 0's bad tracks are held in 0x10 and 0x11 with its track register in 0x12. Drive 1 uses
    // 0x18, 0x19 and 0x1A.
    const int base = c.drive ? 0x18 : 0x10;
    fdc.Run(0x3A, {base, c.bad0});
    fdc.Run(0x3A, {base + 1, c.bad1});
    // TorchTube is cleared straight after the command, so the setting never leaks into later
    // cases.
    TorchTube = c.torch;
    // ReadID with a count of 0 gives one ID: cylinder, head, record, size.
    FdcRun run = fdc.Run(0x1B | Drive(c.drive), {c.track, 0, 0});
    TorchTube = 0;
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(run.data.size(), 4u);
    EXPECT_EQ(run.data[0], c.cylinder);
    EXPECT_EQ(run.data[1], 0);
    EXPECT_EQ(run.data[2], 0);
    EXPECT_EQ(run.data[3], 1);
    // The track register keeps the logical track that was asked for, not the cylinder it was
    // shifted to.
    EXPECT_EQ(ReadSpecial(c.drive ? 0x1A : 0x12), c.track);
    // Clears both bad tracks again so that each case starts with none.
    fdc.Run(0x3A, {base, 0xFF});
    fdc.Run(0x3A, {base + 1, 0xFF});
  }
}

TEST_F(Controller, ReadIdGivesEachSectorsIdInTurn) {
  // Three IDs of track 3 give 12 bytes, requested at 160-cycle steps, and the result comes at 160
  // × 13.
  FdcRun run = fdc.Run(0x5B, {3, 0, 3});
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.data, (std::vector<uint8_t>{3, 0, 0, 1, 3, 0, 1, 1, 3, 0, 2, 1}));
  EXPECT_EQ(run.requestStatus.back(), 0x9C);
  EXPECT_EQ(run.endCycle, 160 * 13);
  // Eleven IDs of a ten-sector track run out of records.
  EXPECT_EQ(fdc.Run(0x5B, {3, 0, 11}).result, 0x18);
}

struct ParamCountCase {
  int command;
  int params;
};

TEST_F(Controller, EachCommandTakesItsParameterCount) {
  const ParamCountCase cases[] = {
      {0x00, 3}, {0x04, 3}, {0x0A, 2}, {0x0B, 3}, {0x0E, 2}, {0x0F, 3}, {0x12, 2}, {0x13, 3}, {0x16, 2},
      {0x17, 3}, {0x1B, 3}, {0x1E, 2}, {0x1F, 3}, {0x23, 5}, {0x29, 1}, {0x2C, 0}, {0x35, 4}, {0x3A, 2},
      {0x3D, 1}, {0x75, 0}, {0x3F, 0}, {0x01, 0},
  };
  for (const ParamCountCase& c : cases) {
    SCOPED_TRACE(c.command);
    LogCapture quiet;
    // A reset before each command clears whatever the previous case left half-collected.
    Disc8271ResetController();
    Disc8271WriteRegister(0, c.command);
    for (int i = 0; i < c.params; ++i) {
      ASSERT_EQ(Disc8271ReadRegister(0), 0x90) << "before parameter " << i;  // busy, collecting
      Disc8271WriteRegister(1, 0x3C);  // an unknown special register, a harmless track
    }
    // Once the last parameter arrives, the status must leave the collecting state, which shows
    // that the count was exactly right.
    EXPECT_NE(Disc8271ReadRegister(0), 0x90);
    // Lets any command that started run out before the next reset.
    FdcDriver::Idle(60);
  }
}

TEST_F(Controller, UnsupportedCommandsSayWhatTheyAreAndNeverFinish) {
  const struct {
    int command;
    const char* name;
  } cases[] = {
      {0x40, "Scan Data (Variable Length/Multi-Record)"},
      {0x44, "Scan Data & deleted data (Variable Length/Multi-Record)"},
      {0x4A, "Write Data (128 byte/single record)"},
      {0x4E, "Write Deleted Data (128 byte/single record)"},
      {0x4F, "Write Deleted Data (Variable Length/Multi-Record)"},
      {0x52, "Read Data (128 byte/single record)"},
      {0x56, "Read Data & deleted data (128 byte/single record)"},
      {0x5E, "Verify Data and Deleted Data (128 byte/single record)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Each command takes three parameters here. Once they arrive, the command is named in the log
    // and then dropped.
    Disc8271WriteRegister(0, c.command);
    for (int i = 0; i < 3; ++i) Disc8271WriteRegister(1, 0);
    EXPECT_NE(log.Text().find(std::string("Disc operation '") + c.name + "' not supported"), std::string::npos)
        << log.Text();
    EXPECT_EQ(Disc8271ReadRegister(0), 0x10);
    EXPECT_EQ(Disc8271Trigger, NeverTrigger);
    // Idling long after the command shows that no late step ever raises the interrupt.
    FdcDriver::Idle(1000);
    EXPECT_EQ(NmiLines & NmiFdc, 0);
  }
}

TEST_F(Controller, ANewCommandReplacesTheRunningOne) {
  // A read replaced by a command without a timed step: the pending step
  // raises the interrupt and nothing more.
  Disc8271WriteRegister(0, 0x53);
  for (int p : {1, 0, Sectors256(2)}) Disc8271WriteRegister(1, p);
  FdcRun begun = [&] {
    FdcDriver d;
    // Stops serving just after the tenth byte, so the read is left with a timed step still
    // pending.
    d.limit = 160 * 10 + 1;
    return d.Serve();
  }();
  ASSERT_EQ(begun.data.size(), 10u);
  Disc8271WriteRegister(0, 0x6C);  // Read drive status
  ASSERT_NE(Disc8271Trigger, NeverTrigger);
  FdcDriver::Idle(200);
  EXPECT_EQ(Disc8271Trigger, NeverTrigger);
  EXPECT_EQ(Disc8271ReadRegister(0) & 0x1C, 0x18);
  EXPECT_EQ(NmiLines & NmiFdc, NmiFdc);
  // The read had moved drive 0 to track 1. The status reports that track along with the write
  // protection.
  EXPECT_EQ(Disc8271ReadRegister(1), 0x8C);  // drive 0, protected, on track 1
  FdcDriver::Idle(2000);
  EXPECT_EQ(Disc8271Trigger, NeverTrigger);
  EXPECT_EQ(NmiLines & NmiFdc, 0);

  // A read replaced by a Write Data byte on a writable drive: the write's
  // step finds a transfer no write began, and nothing reaches the disc.
  Disc8271WantWrites(0, 1);
  Disc8271WriteRegister(0, 0x53);
  for (int p : {1, 0, Sectors256(2)}) Disc8271WriteRegister(1, p);
  // Leaves the new read running for three byte times before the write command replaces it.
  FdcDriver::Idle(160 * 3);
  FdcRun after = fdc.Write(0x4B, {}, std::vector<uint8_t>(600, 0xEE));
  EXPECT_EQ(after.result, 0x12);
  EXPECT_TRUE(ReadBytes(path) == signature);
  // The sector in the in-memory store keeps its signature bytes as well as the file.
  EXPECT_EQ(Disc8271Store[0][0][1].sectors[0].data[5], Sig(1, 0, 5));
}

TEST_F(Controller, FormatFillsTheTrackWithE5AndWritesItBack) {
  Disc8271WantWrites(0, 1);
  std::vector<uint8_t> ids;
  // One ID of four bytes (cylinder, head, record, size) for each of the ten sectors gives 40 bytes
  // of host data.
  for (int r = 0; r < 10; ++r) ids.insert(ids.end(), {3, 0, static_cast<uint8_t>(r), 1});
  FdcRun run = fdc.Write(0x63, {3, 21, Sectors256(10), 0, 16}, ids);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.requestCycles.size(), 40u);
  EXPECT_EQ(run.requestCycles.back(), 160 * 40);
  EXPECT_EQ(run.endCycle, 160 * 41 + 1);  // the last fill ends at the next poll
  std::vector<uint8_t> expected = signature;
  // Track 3 covers bytes 3 × 2560 = 7680 up to 10240 of the single-sided image.
  std::fill(expected.begin() + 3 * 2560, expected.begin() + 4 * 2560, 0xE5);
  EXPECT_TRUE(ReadBytes(path) == expected);
  for (int r = 0; r < 10; ++r) {
    const Disc8271SectorRecord& s = Disc8271Store[0][0][3].sectors[r];
    EXPECT_EQ(Disc8271IdCylinder(s), 3);
    EXPECT_EQ(Disc8271IdRecord(s), r);
  }
}

TEST_F(Controller, AWriteOfCountZeroWritesOneSectorAndReachesTheFile) {
  Disc8271WantWrites(0, 1);
  // 257 bytes are offered, but a count of 0 takes only one 256-byte sector, so the extra byte is
  // never requested.
  std::vector<uint8_t> data(257, 0x42);
  FdcRun run = fdc.Write(0x4B, {6, 4, Sectors256(0)}, data);
  EXPECT_EQ(run.result, 0);
  std::vector<uint8_t> expected = signature;
  // Track 6, record 4 begins at 6 × 2560 + 4 × 256 = 16384 in the file.
  std::fill(expected.begin() + 6 * 2560 + 4 * 256, expected.begin() + 6 * 2560 + 5 * 256, 0x42);
  EXPECT_TRUE(ReadBytes(path) == expected);
}

TEST_F(Controller, WriteDataTimingEndsThroughTheImmediateTrigger) {
  Disc8271WantWrites(0, 1);
  FdcRun run = fdc.Write(0x4B, {2, 0, Sectors256(1)}, std::vector<uint8_t>(256, 0x99));
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(run.requestCycles.size(), 256u);
  EXPECT_EQ(run.requestCycles[0], 160);
  EXPECT_EQ(run.requestCycles[255], 160 * 256);
  // The last byte is stored 160 cycles after its request; the command ends
  // at the next poll.
  EXPECT_EQ(run.endCycle, 160 * 257 + 1);
  EXPECT_EQ(run.endStatus, 0x18);
}

TEST_F(Controller, ResetReturnsToIdleWithoutTouchingTheDisc) {
  // Sets a bad track on drive 0 so that the reset can be seen to restore it to 0xFF.
  fdc.Run(0x3A, {0x10, 4});
  Disc8271WriteRegister(0, 0x53);
  for (int p : {1, 0, Sectors256(2)}) Disc8271WriteRegister(1, p);
  FdcDriver::Idle(500);
  // A write of 1 to register 2 resets the controller in the middle of a running read.
  Disc8271WriteRegister(2, 1);
  EXPECT_EQ(Disc8271ReadRegister(0), 0);
  EXPECT_EQ(Disc8271Trigger, NeverTrigger);
  EXPECT_EQ(NmiLines & NmiFdc, 0);
  EXPECT_EQ(ReadSpecial(0x10), 0xFF);
  EXPECT_TRUE(Disc8271DriveHoldsDisc(0));
}

TEST_F(Controller, TheRegisterDumpListsEveryRegister) {
  // The value 7 in register 0x18 shows up as the first of drive 1's bad tracks, "(7,255)". The
  // 0x3A that wrote it is the last command, printed as 58.
  fdc.Run(0x3A, {0x18, 7});
  testing::internal::CaptureStderr();
  Disc8271PrintRegisters();
  const std::string dump = testing::internal::GetCapturedStderr();
  for (const char* line : {"8271:\n", "  ResultReg=0\n", "  StatusReg=0\n", "  Internal_Scan_Count=0\n",
                           "  Internal_CurrentTrack=0,0\n", "  Internal_BadTracks=(255,255) (7,255)\n",
                           "  Disc8271Trigger=2147483647\n", "  ThisCommand=58\n", "  NParamsInThisCommand=2\n",
                           "  PresentParam=2\n", "  Selects=0,0\n", "  NextInterruptIsErr=0\n"})
    EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
}

// ---- State chunk 0x046E ----

std::vector<uint8_t> SaveChunk() {
  // Writes the chunk to an anonymous temporary file and reads every byte back, header included.
  FILE* file = std::tmpfile();
  Disc8271SaveState(file);
  std::rewind(file);
  std::vector<uint8_t> bytes;
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

// Loads a chunk from its bytes, header included.
void LoadChunk(const std::vector<uint8_t>& chunk) {
  FILE* file = std::tmpfile();
  std::fwrite(chunk.data(), 1, chunk.size(), file);
  // Skips the six-byte header so that the loader starts at the body.
  std::fseek(file, 6, SEEK_SET);
  LoadChunkBody(Disc8271LoadState, file, static_cast<long>(chunk.size()) - 6);
  std::fclose(file);
}

void Put32(std::vector<uint8_t>& chunk, size_t bodyOffset, uint32_t value) {
  // Stores value little-endian at bodyOffset, counted from the start of the body, past the
  // six-byte header.
  for (int i = 0; i < 4; ++i) chunk[6 + bodyOffset + i] = static_cast<uint8_t>(value >> (8 * i));
}

class StateChunk : public Controller {
 protected:
  // A Read Data of three sectors of track 4, stopped after 300 bytes.
  std::vector<uint8_t> SaveMidRead() {
    Disc8271WriteRegister(0, 0x53);
    for (int p : {4, 0, Sectors256(3)}) Disc8271WriteRegister(1, p);
    FdcDriver partial;
    // The limit falls just after the 300th byte request, so the save catches the read partway
    // through its second sector.
    partial.limit = 160 * 300 + 1;
    first = partial.Serve();
    EXPECT_EQ(first.data.size(), 300u);
    return SaveChunk();
  }
  FdcRun first;
};

TEST_F(StateChunk, ATransferSavedHalfwayContinuesTheSameAfterLoading) {
  const std::vector<uint8_t> chunk = SaveMidRead();
  // The body is 613 bytes, and its first bytes hold drive 0's image name as a null-terminated
  // string.
  ASSERT_EQ(chunk.size(), 6u + 613u);
  EXPECT_EQ(chunk[0], 0x6E);
  EXPECT_EQ(chunk[1], 0x04);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.data() + 6)), path);
  FdcRun rest = fdc.Serve();
  ASSERT_EQ(rest.result, 0);
  // 768 − 300 = 468 bytes remain after the save point.
  ASSERT_EQ(rest.data.size(), 468u);

  // Another machine state, then the chunk.
  EmptyDrives();
  Disc8271ResetController();
  LoadChunk(chunk);
  // Saving straight after a load must reproduce the chunk byte for byte.
  EXPECT_EQ(SaveChunk(), chunk);
  EXPECT_EQ(DriveImageName[0], path);
  EXPECT_EQ(DriveImageLoaded[0], 1);
  FdcRun again = fdc.Serve();
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.data, rest.data);
  EXPECT_EQ(again.requestCycles, rest.requestCycles);
  EXPECT_EQ(again.endCycle, rest.endCycle);
}

struct HostileCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
};

TEST_F(StateChunk, ADamagedChunkChangesNothing) {
  const std::vector<uint8_t> good = SaveMidRead();
  // Each case breaks one field of a good mid-read chunk. Offsets are counted from the start of the
  // body, and the first 512 bytes hold the two image names.
  const HostileCase cases[] = {
      {"cut inside the names", [](std::vector<uint8_t>& c) { c.resize(6 + 300); }},
      {"cut inside the registers", [](std::vector<uint8_t>& c) { c.resize(6 + 600); }},
      {"a name without its end", [](std::vector<uint8_t>& c) { std::fill(c.begin() + 6, c.begin() + 6 + 256, 'A'); }},
      {"a trigger beyond the clock", [](std::vector<uint8_t>& c) { Put32(c, 512, 0x7FFFFFFE); }},
      {"a command beyond a byte", [](std::vector<uint8_t>& c) { Put32(c, 533, 0x1000); }},
      {"17 parameters", [](std::vector<uint8_t>& c) { Put32(c, 537, 17); }},
      {"a negative parameter index", [](std::vector<uint8_t>& c) { Put32(c, 541, 0xFFFFFFFF); }},
      {"a select of 2", [](std::vector<uint8_t>& c) { Put32(c, 569, 2); }},
      {"a write flag of 5", [](std::vector<uint8_t>& c) { Put32(c, 581, 5); }},
      {"a pending result beyond a byte", [](std::vector<uint8_t>& c) { Put32(c, 589, 0x100); }},
      {"a negative track", [](std::vector<uint8_t>& c) { Put32(c, 593, 0xFFFFFFFB); }},
      {"track 256", [](std::vector<uint8_t>& c) { Put32(c, 593, 256); }},
      {"a negative record", [](std::vector<uint8_t>& c) { Put32(c, 597, 0xFFFFFFFF); }},
      {"a sector length of 300", [](std::vector<uint8_t>& c) { Put32(c, 601, 300); }},
      {"512-byte sectors in a running read", [](std::vector<uint8_t>& c) { Put32(c, 601, 512); }},
      {"a sector count of -2", [](std::vector<uint8_t>& c) { Put32(c, 605, 0xFFFFFFFE); }},
      {"byte 256 of a sector", [](std::vector<uint8_t>& c) { Put32(c, 609, 256); }},
      {"a negative byte index", [](std::vector<uint8_t>& c) { Put32(c, 609, 0x80000000); }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> chunk = good;
    c.change(chunk);
    LogCapture log;
    LoadChunk(chunk);
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos) << log.Text();
    // A refused chunk leaves the state exactly as it was before the load.
    EXPECT_EQ(SaveChunk(), good);
    EXPECT_EQ(DriveImageLoaded[0], 1);
  }
  // The transfer still runs to its end.
  FdcRun rest = fdc.Serve();
  EXPECT_EQ(rest.result, 0);
  EXPECT_EQ(rest.data.size(), 468u);
}

TEST_F(StateChunk, TheLoadersHeadCountWinsOverTheFiles) {
  std::vector<uint8_t> chunk = SaveMidRead();
  // Sets the head-count field to 2, but the image is a single-sided .ssd, so the loader keeps one
  // head.
  Put32(chunk, 561, 2);
  LoadChunk(chunk);
  EXPECT_EQ(Disc8271HeadCount[0], 1);
  EXPECT_EQ(fdc.Serve().data.size(), 468u);
}

// A machine saved with no disc keeps the registers its filing system set.
TEST_F(StateChunk, AChunkNamingNoImageEmptiesTheDrivesAndRestoresTheRegisters) {
  fdc.Run(0x3A, {0x10, 9});
  std::vector<uint8_t> chunk = SaveChunk();
  // Zeroing both 256-byte names makes the chunk name no image for either drive.
  std::fill(chunk.begin() + 6, chunk.begin() + 6 + 512, 0);
  fdc.Run(0x3A, {0x10, 3});
  LoadChunk(chunk);
  EXPECT_EQ(ReadSpecial(0x10), 9);
  EXPECT_FALSE(Disc8271DriveHoldsDisc(0));
  EXPECT_EQ(DriveImageLoaded[0], 0);
}

TEST_F(StateChunk, ANamedImageThatIsNotARegularFileIsNotOpened) {
  fdc.Run(0x3A, {0x10, 9});
  std::vector<uint8_t> chunk = SaveChunk();
  std::memset(chunk.data() + 6, 0, 256);
  // Points drive 0's name at the temporary directory itself.
  std::memcpy(chunk.data() + 6, dir.path().data(), dir.path().size());  // a directory
  fdc.Run(0x3A, {0x10, 3});
  LogCapture log;
  LoadChunk(chunk);
  EXPECT_NE(log.Text().find("not a regular file"), std::string::npos) << log.Text();
  // The chunk is refused whole: the drive keeps its disc, the registers
  // their values.
  EXPECT_TRUE(Disc8271DriveHoldsDisc(0));
  EXPECT_EQ(ReadSpecial(0x10), 3);
}

TEST_F(StateChunk, WritesFromTheChunkNeedAnImageThatOpensForUpdateAndAreLogged) {
  // The image lies beneath the working directory's discs/ folder, where a
  // state file may make a drive writable.
  TempWorkingDir cwd;
  ASSERT_TRUE(cwd.ok());
  // The symlink places the image's directory under discs/ of the working directory, the only place
  // where a chunk may make a drive writable.
  std::filesystem::create_symlink(dir.path(), cwd.path() + "/discs");
  Disc8271WantWrites(0, 1);
  // The chunk is saved with drive 0 writable, and the drive is made protected again before the
  // load, so any writability after the load comes from the chunk.
  std::vector<uint8_t> chunk = SaveChunk();
  Disc8271WantWrites(0, 0);
  {
    LogCapture log;
    LoadChunk(chunk);
    EXPECT_EQ(Disc8271GetWritable(0), 1);
    EXPECT_NE(log.Text().find("The state file makes drive 0 writable: " + path), std::string::npos) << log.Text();
  }
  Disc8271WantWrites(0, 0);
  ReadOnlyFile readOnly(path);
  // The second half needs an image that cannot be opened for update. If the file cannot be made
  // read-only on this host, the test is skipped.
  if (!readOnly.ok()) GTEST_SKIP() << "this host lets every file be opened for writing";
  LogCapture log;
  LoadChunk(chunk);
  EXPECT_EQ(Disc8271GetWritable(0), 0);
  EXPECT_NE(log.Text().find("cannot be opened for writing"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("makes drive 0 writable"), std::string::npos);
}

TEST_F(StateChunk, ADsdNameLoadsBothSides) {
  const std::string dsd = Image("two.DSD", DfsSignatureImage(80, 2));
  {
    LogCapture quiet;
    // Drive 1 gets a double-sided image. The chunk has to bring back its name, both heads and the
    // DSD kind by itself.
    Disc8271LoadDsd(dsd, 1, 80);
  }
  std::vector<uint8_t> chunk = SaveChunk();
  EmptyDrives();
  LogCapture quiet;
  LoadChunk(chunk);
  EXPECT_EQ(Disc8271HeadCount[1], 2);
  EXPECT_EQ(Disc8271ImageName[1], dsd);
  EXPECT_EQ(Disc8271ImageName[0], path);
  EXPECT_EQ(DriveImageKind[1], 1);
}

}  // namespace
