// ADFS on a SCSI hard disc of a whole Master 128: the real MOS and ADFS in
// the shared ROM set drive SCSI unit 0 through the headless runner, as a user
// at the keyboard would. The Master's ADFS uses the hard disc as drive 0 when
// the interface answers at &FC40 and the configuration says HARD, so each
// fresh machine is configured first and restarted with CTRL-BREAK.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// A host disc that cannot hold the whole hard disc: an image of its first 8
// sectors that may not grow (the run's file size limit is its own size), a
// sparse image of the whole disc (its free sectors never written, as
// `truncate` leaves them) on a small tmpfs filled to the last block, and the
// same on a full ext2, which cannot reserve room, each file system mounted
// for the run in a mount namespace of its own. ADFS opens a file for output
// by writing its directory entry, with the file's room, and the data goes
// to that room later: the first write the image cannot take in full is
// refused with a write fault before any of it is written, so ADFS gives an
// error and the directory holds no entry over data that never reached the
// image.
TEST_F(HardDiscMachine, AHostDiscWithoutRoomForTheDiscRefusesTheFirstWrite) {
  const std::string full = dir_.path() + "/full", after = dir_.path() + "/after.dat";
  const std::string prepared = dir_.path() + "/prepared";
  ASSERT_EQ(mkdir(prepared.c_str(), 0755), 0);
  const struct {
    const char* name;
    const char* fileSystem;  // mounted on harddiscs/ for the run; null: none
  } cases[] = {{"an image that may not grow", nullptr},
               {"a sparse image on a full tmpfs", "tmpfs"},
               {"a sparse image on a full ext2", "ext2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> before(original_.begin(), original_.begin() + 8 * 256);
    if (c.fileSystem) {
      // The map, the root and HELLO in the first 4 KB; the rest a hole.
      before.assign(original_.begin(), original_.begin() + 4096);
      before.resize(original_.size(), 0);
    }
    std::string run;
    if (!c.fileSystem) {
      WriteBytes(image_, before);
      run = "sh -c 'trap \"\" XFSZ; ulimit -f " + std::to_string(before.size() / 512) + "; exec \"$0\" \"$@\"'";
    } else {
      // The images and the geometry are copied in once the file system is
      // mounted over harddiscs/, the zeros of scsi0.dat as holes, the rest
      // filled; the image copied out after the run, before the mount goes
      // with the namespace.
      WriteBytes(prepared + "/scsi0.dat", before);
      const std::vector<uint8_t> geometry = GeometryRecord();
      WriteBytes(prepared + "/scsi0.dsc", geometry);
      const std::string discs = dir_.path() + "/harddiscs";
      std::string mount = "mount --make-rprivate / && ";
      if (std::string(c.fileSystem) == "tmpfs") {
        mount += "mount -t tmpfs -o size=1m tmpfs " + discs;
      } else {
        const std::string volume = dir_.path() + "/ext2.img";
        mount += "rm -f " + volume + " && truncate -s 2M " + volume + " && mkfs.ext2 -q -F -b 1024 " + volume +
                 " >/dev/null 2>&1 && mount -t ext2 -o loop " + volume + " " + discs;
      }
      if (std::system(("unshare -m sh -c '" + mount + "' 2>/dev/null").c_str()) != 0) {
        std::printf("[  SKIPPED ] %s: the file system cannot be mounted in a mount namespace of its own here\n",
                    c.name);
        continue;
      }
      run = "unshare -m sh -c '" + mount + " || exit 77; cp " + prepared + "/scsi0.dsc " + discs +
            " && cp --sparse=always " + prepared + "/scsi0.dat " + discs + " && dd if=/dev/zero of=" + discs +
            "/filler bs=1024 2>/dev/null; \"$0\" \"$@\"; s=$?; cp " + image_ + " " + after + "; exit $s'";
    }
    const MachineRun r = RunHeadlessMachine(
        dir_, run,
        StartAdfsOnTheHardDisc +
            "--type 'X=OPENOUT\"DATA\":FORI=1TO9000:BPUT#X,65:NEXT:CLOSE#X\\n' --run 20 --type 'CLOSE#0\\n' "
            "--run 1 --type '*CAT\\n' --run 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.screen.find("HELLO      WR"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Disc error"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("DATA       WR"), std::string::npos) << "an entry over data never written\n" << r.screen;
    // (The file size limit holds the run's log short too.)
    if (c.fileSystem) {
      EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err.substr(0, 4000);
    }
    EXPECT_EQ(ReadBytes(c.fileSystem ? after : image_), before) << "the image changed";
  }
}

}  // namespace
