// ADFS on a SCSI hard disc of a whole Master 128: the real MOS and ADFS in
// the shared ROM set drive SCSI unit 0 through the headless runner, as a user
// at the keyboard would. The Master's ADFS uses the hard disc as drive 0 when
// the interface answers at &FC40 and the configuration says HARD, so each
// fresh machine is configured first and restarted with CTRL-BREAK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/adfs_image.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

// 10 cylinders of 4 heads of 33 sectors: 1320 sectors of 256 bytes, under
// the size at which the image builder would interleave two floppy sides, so
// its image is the flat file a hard disc unit reads.
constexpr int Cylinders = 10, Heads = 4;
constexpr long DiscSectors = Cylinders * Heads * 33;

// The 22-byte geometry record: a Mode Select header and block descriptor
// for 256-byte blocks, then the cylinder and head counts at 13-15.
std::vector<uint8_t> GeometryRecord() {
  std::vector<uint8_t> record(22, 0);
  record[3] = 8;
  record[10] = 1;  // block length 0x000100
  record[13] = Cylinders >> 8;
  record[14] = Cylinders & 0xFF;
  record[15] = Heads;
  return record;
}

const AdfsEntry* Find(const AdfsReading& reading, const std::string& path) {
  auto at = std::find_if(reading.entries.begin(), reading.entries.end(),
                         [&](const AdfsEntry& e) { return e.path == path; });
  return at == reading.entries.end() ? nullptr : &*at;
}

// Typed at the BASIC prompt of a Master just switched on with hard discs:
// HARD configured, CTRL-BREAK, then *ADFS.
const std::string StartAdfsOnTheHardDisc =
    "-Model 3 --command 40200 --run 4 --type '*CONFIGURE HARD\\n' --run 1 "
    "--down CTRL --down BREAK --run 0.2 --up BREAK --run 0.1 --up CTRL --run 3 --type '*ADFS\\n' --run 2 ";

class HardDiscMachine : public SharedRomSetTest {
 protected:
  void SetUp() override {
    SharedRomSetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AdfsDisc disc;
    disc.title = "VANTRYHD";
    disc.sectors = DiscSectors;
    AdfsObject hello;
    hello.name = "HELLO";
    hello.load = 0xFFFF0E00;
    hello.exec = 0xFFFF802B;
    hello.data = BasicPrintProgram("HELLO FROM HD");
    disc.root = {hello};
    image_ = dir_.path() + "/harddiscs/scsi0.dat";
    original_ = AdfsBuildImage(disc);
    dir_.WriteFile("harddiscs/scsi0.dat", std::string(original_.begin(), original_.end()));
    const std::vector<uint8_t> geometry = GeometryRecord();
    dir_.WriteFile("harddiscs/scsi0.dsc", std::string(geometry.begin(), geometry.end()));
  }

  MachineRun Machine(const std::string& words) { return RunHeadlessMachine(dir_, "", words); }

  std::string image_;
  std::vector<uint8_t> original_;
};

TEST_F(HardDiscMachine, CatalogueLoadRunSaveAndTheNextStartReadsItBack) {
  const MachineRun first = Machine(StartAdfsOnTheHardDisc +
                                   "--type '*CAT\\n' --run 2 --type 'LOAD \"HELLO\"\\n' --run 1 --type 'RUN\\n' "
                                   "--run 1 --type 'NEW\\n10 PRINT \"SAVED ON HD\"\\nSAVE \"NEWPROG\"\\n' --run 3");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.screen.find("VANTRYHD"), std::string::npos) << first.screen;
  EXPECT_NE(first.screen.find("Drive:0"), std::string::npos) << first.screen;
  EXPECT_NE(first.screen.find("HELLO      WR"), std::string::npos) << first.screen;
  EXPECT_NE(first.screen.find("\nHELLO FROM HD"), std::string::npos) << first.screen;
  EXPECT_EQ(first.screen.find("error"), std::string::npos) << first.screen;

  // The image on disk, read on its own: maps, directory and free space agree.
  const std::vector<uint8_t> image = ReadBytes(image_);
  const AdfsReading reading = AdfsReadImage(image);
  ASSERT_EQ(reading.fault, "");
  EXPECT_EQ(reading.sectors, DiscSectors);
  const AdfsEntry* hello = Find(reading, "$.HELLO");
  const AdfsEntry* saved = Find(reading, "$.NEWPROG");
  ASSERT_NE(hello, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(AdfsFileData(image, *hello, reading.sectors), BasicPrintProgram("HELLO FROM HD"));
  EXPECT_EQ(AdfsFileData(image, *saved, reading.sectors), BasicPrintProgram("SAVED ON HD", true));
  EXPECT_EQ(saved->load & 0xFFFF, 0x0E00u);
  // 2 map sectors, the 5 of the root and one sector for each file.
  EXPECT_EQ(reading.freeSectors, DiscSectors - 2 - 5 - 1 - 1);

  const MachineRun next = Machine("-Model 3 --command 40200 --run 4 --type '*ADFS\\n' --run 2 --type '*CAT\\n' --run 2 "
                                  "--type 'CHAIN \"NEWPROG\"\\n' --run 2");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.screen.find("NEWPROG"), std::string::npos) << next.screen;
  EXPECT_NE(next.screen.find("\nSAVED ON HD"), std::string::npos) << next.screen;
  EXPECT_EQ(ReadBytes(image_), image) << "reading changes nothing";
}

TEST_F(HardDiscMachine, AWriteProtectedImageRefusesTheSaveAndStaysAsItWas) {
  ReadOnlyFile lock(image_);
  if (!lock.ok()) GTEST_SKIP() << "the host cannot make a file read-only";
  const MachineRun r = Machine(StartAdfsOnTheHardDisc +
                               "--type 'LOAD \"HELLO\"\\n' --run 1 --type 'RUN\\n' --run 1 "
                               "--type 'SAVE \"NEWPROG\"\\n' --run 3 --type '*CAT\\n' --run 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("\nHELLO FROM HD"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("Disc protected"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("NEWPROG    WR"), std::string::npos) << r.screen;
  EXPECT_NE(r.err.find("write-protected"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(image_), original_);
}

}  // namespace
