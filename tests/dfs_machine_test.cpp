// DFS discs on whole machines: the real DFS of the shared ROM set drives the
// Model B's 8271 and the Master's 1770 through the headless runner, as a
// user at the keyboard would. What a user sees is the same on both.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/hostcalls.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

struct DiscSystem {
  const char* name;
  int model;
  const char* banner;     // the start-up line of its disc filing system or machine
  const char* faultText;  // its DFS's error for a drive that does not take data
};
const DiscSystem ModelB8271 = {"ModelB8271", 0, "BBC Computer 32K", "Drive fault 16"};
const DiscSystem Master1770 = {"Master1770", 3, "Acorn 1770 DFS", "read only"};

class DfsMachine : public SampleDiscRomSetTest {
 protected:
  // The runner on the system's model with `file`, then `actions`; the
  // screen is the last --text. `writes` sets TarnDiscWrites for the run.
  MachineRun Machine(const std::string& file, const std::string& actions, bool writes = false) {
    return RunHeadlessMachine(dir_, writes ? "TarnDiscWrites=1" : "env -u TarnDiscWrites",
                              "-Model " + std::to_string(system_.model) + " " + file + " " + actions);
  }

  DiscSystem system_ = ModelB8271;
};

void PrintTo(const DiscSystem& c, std::ostream* os) { *os << c.name; }

class DfsOnEachSystem : public DfsMachine, public ::testing::WithParamInterface<DiscSystem> {
 protected:
  void SetUp() override {
    DfsMachine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    system_ = GetParam();
    // The Master boots the filing system its CMOS names: the DFS, set as a
    // user sets it.
    if (system_.model == 3) {
      const MachineRun r = Machine("", "--run 3 --type '*CONFIGURE FILE 9\\n' --run 1");
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
};

TEST_P(DfsOnEachSystem, AutobootsWithShiftHeld) {
  const MachineRun r = Machine(disc_, "--run 5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find(system_.banner), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("BOOTED FROM DISC"), std::string::npos) << r.screen;
}

TEST_P(DfsOnEachSystem, CatalogueLoadRunAndInfo) {
  const MachineRun r = Machine(disc_,
                        "--run 5 --type '*CAT\\n' --run 1.5 --type 'LOAD \"PROG\"\\n' --run 1.5 "
                        "--type 'RUN\\n' --run 0.5 --type '*INFO PROG\\n' --run 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("VANTRY TEST"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("!BOOT"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("B.DATA"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("HELLO"), std::string::npos) << r.screen;
  // *INFO: name, load and execution addresses, length.
  EXPECT_NE(r.screen.find("FF1900 FF8023"), std::string::npos) << r.screen;
}

TEST_P(DfsOnEachSystem, AProtectedImageGivesReadOnlyAndStaysUnchanged) {
  const std::string before = ReadFileText(disc_);
  const MachineRun r = Machine(disc_, "--run 5 --type '10 PRINT 1\\n' --type 'SAVE \"NEW\"\\n' --run 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("read only"), std::string::npos) << r.screen;
  EXPECT_EQ(ReadFileText(disc_), before);
}

TEST_P(DfsOnEachSystem, TheSecondSideOfADsdIsDrive2) {
  DfsDisc side1;
  side1.title = "SIDE TWO";
  DfsFile file;
  file.name = "OTHER";
  file.data = {1, 2, 3};
  side1.files = {file};
  const std::string dsd = dir_.path() + "/two.dsd";
  WriteBytes(dsd, DfsInterleave(DfsBuildSide(DfsSampleDisc(), 80), DfsBuildSide(side1, 80), 80));
  const MachineRun r = Machine(dsd, "--run 5 --type '*CAT 2\\n' --run 1.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("SIDE TWO"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("OTHER"), std::string::npos) << r.screen;
}

// A disc whose file system is full: an image that may not grow (the run's
// file size limit is the image's own size, so every write past its end
// fails as on a full disc), and a sparse image of the whole disc (its free
// sectors never written, as `truncate` or a sparse copy leaves them) on a
// small tmpfs filled to the last block, mounted for the run in a mount
// namespace of its own. A *SAVE whose data lands where the disc has no room
// gives an error on the BBC's screen, the host's message box, and no
// catalogue entry over data that never reached the disc; the image keeps
// what it had.
TEST_P(DfsOnEachSystem, AFullDiscGivesADiscErrorAndNoCatalogueEntry) {
  DfsDisc disc = DfsSampleDisc();
  DfsFile filler;  // the free space starts near the short image's end
  filler.name = "FILLER";
  filler.data.assign(30 * DfsSectorBytes, 0x5A);
  disc.files.push_back(filler);
  const std::string full = dir_.path() + "/full", after = dir_.path() + "/after.ssd";
  const struct {
    const char* name;
    bool sparse;
    const char* save;  // data that lands where there is no room: past the short image's end, over holes
  } cases[] = {{"an image that may not grow", false, "*SAVE BIG 3000+2000"},
               {"a sparse image on a full file system", true, "*SAVE BIG 3000+5000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = DfsBuildSide(disc, c.sparse ? 80 : 4);
    ASSERT_EQ(before.size() % 512, 0u);
    WriteBytes(disc_, before);
    std::string run, image = disc_;
    if (c.sparse) {
      ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
      const std::string mount = "mount --make-rprivate / && mount -t tmpfs -o size=1m tmpfs " + full;
      if (std::system(("unshare -m sh -c '" + mount + "' 2>/dev/null").c_str()) != 0) {
        std::printf("[  SKIPPED ] %s: a tmpfs cannot be mounted in a mount namespace of its own here\n", c.name);
        continue;
      }
      // The image copied in with its zeros as holes, the rest of the file
      // system filled; the image copied out after the run, before the
      // mount goes with the namespace.
      image = full + "/disc.ssd";
      run = "TarnDiscWrites=1 unshare -m sh -c '" + mount + " || exit 77; cp --sparse=always " + disc_ + " " + image +
            " && dd if=/dev/zero of=" + full + "/filler bs=4096 2>/dev/null; \"$0\" \"$@\"; s=$?; cp " + image +
            " " + after + "; exit $s'";
    } else {
      const std::string limit = std::to_string(before.size() / 512);  // ulimit -f counts 512-byte blocks
      run = "TarnDiscWrites=1 sh -c 'trap \"\" XFSZ; ulimit -f " + limit + "; exec \"$0\" \"$@\"'";
    }
    const MachineRun r = RunHeadlessMachine(dir_, run,
                                            "-Model " + std::to_string(system_.model) + " " + image +
                                                " --run 5 --type '" + c.save + "\\n' --run 4 --type '*CAT\\n' --run 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOccurrences(r.screen, "BIG"), 1u) << "the catalogue lists the file\n" << r.screen;
    EXPECT_NE(r.screen.find(system_.faultText), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("FILLER"), std::string::npos) << r.screen;
    const std::vector<uint8_t> now = ReadBytes(c.sparse ? after : disc_);
    ASSERT_EQ(now.size(), before.size()) << "the image grew or shrank";
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2 * DfsSectorBytes, now.begin()))
        << "the catalogue changed\n" << r.screen;
    EXPECT_NE(r.err.find("Failed writing to disc file:"), std::string::npos) << r.err.substr(0, 4000);
  }
}

// Writes the image file does not take after the room check has passed (an
// I/O error planted in them): the real DFS, on the Model B's 8271 and on
// the Master's 1770, gives an error on the BBC's screen for a *SAVE, and
// what failed never reaches the image. Both DFSs write the catalogue first:
// when that write fails, the image keeps all it had and *CAT lists no new
// file; when only the data's writes fail, the catalogue entry is on the
// disc (as on a BBC whose drive faults part-way) and the data tracks are as
// they were. In-process, where the fault can be planted.
class DfsWriteFault : public SharedRomMachine, public ::testing::WithParamInterface<DiscSystem> {
 protected:
  // The model started (the first time) or started again with `image` in
  // drive 0, the drive taking writes, booted and on the DFS.
  void StartOnTheDisc(int model, const std::string& image) {
    if (!started_) StartModel(model, {image});
    else StartAgain(model, {image});
    if (IsSkipped() || HasFatalFailure()) return;
    started_ = true;
    std::string error;
    ASSERT_TRUE(RunMenuCommand(40064, error)) << error;  // drive 0 takes writes
    HeadlessRunSeconds(3);
    Type("*DISC\n", 0.5);
  }
  bool started_ = false;
};

TEST_P(DfsWriteFault, ASaveTheImageRefusesGivesAnErrorAndLeavesTheImage) {
  const DiscSystem& system = GetParam();
  const struct {
    const char* name;
    bool catalogueFails;
  } cases[] = {{"every write fails", true}, {"the data's writes fail", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir_.path() + "/disc.ssd";
    const std::vector<uint8_t> before = DfsBuildSide(DfsSampleDisc(), 80);
    WriteBytes(image, before);
    StartOnTheDisc(system.model, image);
    if (IsSkipped() || HasFatalFailure()) return;
    const unsigned boxes = MessageBoxCount();
    {
      // The 8271 writes back whole tracks, the catalogue's is track 0.
      const long long firstData = c.catalogueFails ? 0 : DfsTrackBytes;
      PlantedWriteFault fault(EIO, [firstData](long long offset, size_t) { return offset >= firstData; });
      Type("*SAVE BIG 3000+2000\n", 4);
      EXPECT_GE(fault.failed(), 1) << HeadlessScreenText();
    }
    EXPECT_GT(MessageBoxCount(), boxes) << "no message box";
    Type("*CAT\n", 2);
    const std::string screen = HeadlessScreenText();
    EXPECT_NE(screen.find(system.faultText), std::string::npos) << screen;
    EXPECT_NE(screen.find("PROG"), std::string::npos) << "no catalogue\n" << screen;
    EXPECT_EQ(CountOccurrences(screen, "BIG"), c.catalogueFails ? 1u : 2u) << screen;
    const std::vector<uint8_t> after = ReadBytes(image);
    ASSERT_EQ(after.size(), before.size()) << "the image grew or shrank";
    const size_t unchanged = c.catalogueFails ? 0 : DfsTrackBytes;
    EXPECT_TRUE(std::equal(before.begin() + unchanged, before.end(), after.begin() + unchanged))
        << "the image changed where the writes failed";
  }
}

// A file system that cannot reserve room (no fallocate, as ext2) and is
// full: every write that reaches where the image holds nothing yet (past
// the end of a short image, or into the holes of a sparse one) fails. The
// room is secured by writing zeros there before the first write is taken;
// when that fails, the *SAVE ends in the drive's fault and nothing of it is
// written: no catalogue entry over data that never reached the disc.
TEST_P(DfsWriteFault, AFullDiscThatCannotReserveGivesAnErrorAndLeavesTheImage) {
  const DiscSystem& system = GetParam();
  const std::vector<uint8_t> whole = DfsBuildSide(DfsSampleDisc(), 80);
  long long used = 0;  // where the sample disc's last byte ends, at a block's end
  for (size_t i = 0; i < whole.size(); ++i)
    if (whole[i]) used = static_cast<long long>(i) + 1;
  used = (used + 4095) / 4096 * 4096;
  const struct {
    const char* name;
    long long size, holds;  // the image's size, and the bytes it holds from its start
  } cases[] = {{"an image of its first 768 bytes", 768, 768},
               {"a sparse image of the whole disc", static_cast<long long>(whole.size()), used}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir_.path() + "/disc.ssd";
    std::remove(image.c_str());
    WriteBytes(image, std::vector<uint8_t>(whole.begin(), whole.begin() + c.holds));
    ASSERT_EQ(truncate(image.c_str(), c.size), 0);
    const std::vector<uint8_t> before = ReadBytes(image);
    StartOnTheDisc(system.model, image);
    if (IsSkipped() || HasFatalFailure()) return;
    const unsigned boxes = MessageBoxCount();
    {
      PlantedReserveAnswer cannotReserve(EOPNOTSUPP);
      const long long holds = c.holds;
      PlantedWriteFault full(ENOSPC, [holds](long long offset, size_t length) {
        return offset + static_cast<long long>(length) > holds;
      });
      Type("*SAVE BIG 3000+2000\n", 4);
      EXPECT_GE(full.failed(), 1) << HeadlessScreenText();
    }
    EXPECT_GT(MessageBoxCount(), boxes) << "no message box";
    Type("*CAT\n", 2);
    const std::string screen = HeadlessScreenText();
    EXPECT_NE(screen.find(system.faultText), std::string::npos) << screen;
    EXPECT_NE(screen.find("PROG"), std::string::npos) << "no catalogue\n" << screen;
    EXPECT_EQ(CountOccurrences(screen, "BIG"), 1u) << "the catalogue lists the file\n" << screen;
    EXPECT_TRUE(ReadBytes(image) == before) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, DfsWriteFault, ::testing::Values(ModelB8271, Master1770),
                         [](const ::testing::TestParamInfo<DiscSystem>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Systems, DfsOnEachSystem, ::testing::Values(ModelB8271, Master1770),
                         [](const ::testing::TestParamInfo<DiscSystem>& info) { return info.param.name; });

// The 8271's drives take writes through the disc environment; the Master's
// writes are tested in tests/disc1770_machine_test.cpp.
TEST_F(DfsMachine, SaveWritesTheImageWhenWritesAreOn) {
  const MachineRun save = Machine(disc_, "--run 5 --type '10 PRINT \"SAVED ONE\"\\n' --type 'SAVE \"NEW\"\\n' --run 3",
                           /*writes=*/true);
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.screen.find("read only"), std::string::npos) << save.screen;
  const std::string image = ReadFileText(disc_);
  EXPECT_NE(image.substr(0, 512).find("NEW"), std::string::npos) << "the catalogue holds no NEW";

  const MachineRun load = Machine(disc_, "--run 5 --type 'CHAIN \"NEW\"\\n' --run 2");
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_NE(load.screen.find("SAVED ONE"), std::string::npos) << load.screen;
}

}  // namespace
