// Discs on a whole Master 128: the real DFS and ADFS of the shared ROM set
// drive the 1770 through the headless runner, as a user at the keyboard
// would (the DFS reading tests are those of tests/dfs_machine_test.cpp). The
// images are built here; an ADFS image is checked afterwards by the tests'
// own reader of the old-map format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/adfs_image.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

class MasterDiscs : public SharedRomSetTest {
 protected:
  void SetUp() override {
    SharedRomSetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ssd_ = dir_.path() + "/disc.ssd";
    WriteBytes(ssd_, DfsBuildSide(DfsSampleDisc()));
  }

  // The runner on the Master with `file` (may be empty), then `actions`;
  // the screen is the last --text.
  MachineRun Machine(const std::string& file, const std::string& actions) {
    return RunHeadlessMachine(dir_, "", "-Model 3 " + file + " " + actions);
  }

  // The Master's configured filing system, set as a user sets it.
  void Configure(const std::string& setting) {
    const MachineRun r = Machine("", "--run 3 --type '*CONFIGURE " + setting + "\\n' --run 1");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string ssd_;
};

// The desktop's write-protect toggle of drive 0.
const char* const WritesOn = "--command 40064 ";

TEST_F(MasterDiscs, SaveWithWritesOnThenAFreshStartLoadsItBack) {
  const MachineRun save = Machine(ssd_, std::string(WritesOn) +
                                            "--run 5 --type '10 PRINT \"SAVED ONE\"\\n' --type 'SAVE \"NEW\"\\n' --run 3");
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.screen.find("read only"), std::string::npos) << save.screen;
  const std::string image = ReadFileText(ssd_);
  EXPECT_NE(image.substr(0, 512).find("NEW"), std::string::npos) << "the catalogue holds no NEW";

  const MachineRun load = Machine(ssd_, "--run 5 --type 'CHAIN \"NEW\"\\n' --run 2");
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_NE(load.screen.find("SAVED ONE"), std::string::npos) << load.screen;
}

// "TarnDiscWrites" switches writes on for the Master's drives as for the
// Model B's: the values that ask for writes let a SAVE through, and the
// catalogue is on the disc; the others leave the disc read only.
TEST_F(MasterDiscs, TarnDiscWritesLetsTheMasterSave) {
  const std::string original = ReadFileText(ssd_);
  const struct {
    const char* env;
    bool writes;
  } cases[] = {{"TarnDiscWrites=1", true}, {"TarnDiscWrites=yes", true}, {"TarnDiscWrites=0", false},
               {"env -u TarnDiscWrites", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    WriteBytes(ssd_, std::vector<uint8_t>(original.begin(), original.end()));
    const MachineRun r = RunHeadlessMachine(
        dir_, c.env, "-Model 3 " + ssd_ + " --run 5 --type '10 PRINT \"SAVED ENV\"\n' --type 'SAVE \"ENV\"\n' --run 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.screen.find("read only") == std::string::npos, c.writes) << r.screen;
    EXPECT_EQ(ReadFileText(ssd_).substr(0, 512).find("ENV") != std::string::npos, c.writes);
  }
}

// A state file holds the drive's image and its write enable: loaded into a
// machine started without a disc, the disc is there and takes a SAVE.
TEST_F(MasterDiscs, AStateFileBringsTheDiscAndItsWritesBack) {
  const std::string state = dir_.path() + "/saved.uef";
  const MachineRun first = Machine(ssd_, std::string(WritesOn) + "--run 5 --save-state " + state);
  ASSERT_EQ(first.status, 0) << first.err;
  const MachineRun second = Machine("", "--run 3 --load-state " + state +
                                            " --run 1 --type '*CAT\\n' --run 2 --type '10 PRINT 7\\n' "
                                            "--type 'SAVE \"AFTER\"\\n' --run 3");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.screen.find("VANTRY TEST"), std::string::npos) << second.screen;
  EXPECT_EQ(second.screen.find("read only"), std::string::npos) << second.screen;
  EXPECT_NE(ReadFileText(ssd_).substr(0, 512).find("AFTER"), std::string::npos) << second.screen;
  EXPECT_NE(second.err.find("makes drive 0 writable"), std::string::npos) << second.err;
}

class MasterAdfs : public MasterDiscs {
 protected:
  void SetUp() override {
    MasterDiscs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    adl_ = dir_.path() + "/disc.adl";
    WriteBytes(adl_, AdfsBuildImage(AdfsSampleDisc()));
  }
  std::string adl_;
};

// With the DFS configured, the disc's boot fails (a single-density filing
// system finds no catalogue on a double-density disc) and leaves the MOS's
// own prompt: *ADFS selects ADFS, BASIC enters the language.
const char* const SelectAdfs = "--run 4 --type '*ADFS\\n' --run 2 --type 'BASIC\\n' --run 0.5 ";

TEST_F(MasterAdfs, CatalogueDirectoryAndLoad) {
  const MachineRun r = Machine(adl_, std::string(SelectAdfs) +
                                         "--type '*CAT\\n' --run 2 "
                               "--type 'LOAD \"PROG\"\\n' --run 1 --type 'RUN\\n' --run 0.5 "
                               "--type '*DIR SUB\\n' --run 1 --type '*CAT\\n' --run 2 "
                               "--type 'CHAIN \"INNER\"\\n' --run 1.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("VANTRY ADFS"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("!BOOT"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("HELLO ADFS"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("INNER"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("INSIDE SUB"), std::string::npos) << r.screen;
}

TEST_F(MasterAdfs, AutobootsWhenAdfsIsTheConfiguredFilingSystem) {
  Configure("FILE 13");
  const MachineRun r = Machine(adl_, "--run 6");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("BOOTED FROM ADFS"), std::string::npos) << r.screen;
}

TEST_F(MasterAdfs, SaveWithWritesOnLeavesAConsistentMap) {
  const AdfsReading before = AdfsReadImage(ReadBytes(adl_));
  ASSERT_EQ(before.fault, "");
  const MachineRun r = Machine(adl_, std::string(WritesOn) + SelectAdfs +
                                         "--type '10 PRINT \"SAVED ADFS\"\\n' --type 'SAVE \"NEWPROG\"\\n' --run 3 "
                                         "--type '*DIR SUB\\n' --run 1 --type 'SAVE \"DEEPER\"\\n' --run 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.screen.find("protected"), std::string::npos) << r.screen;

  const std::vector<uint8_t> image = ReadBytes(adl_);
  const AdfsReading after = AdfsReadImage(image);
  ASSERT_EQ(after.fault, "") << r.screen;
  std::vector<std::string> paths;
  for (const AdfsEntry& e : after.entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"$.!BOOT", "$.NEWPROG", "$.PROG", "$.SUB", "$.SUB.DEEPER",
                                             "$.SUB.INNER"}));
  EXPECT_LT(after.freeSectors, before.freeSectors);
  for (const AdfsEntry& e : after.entries) {
    if (e.path != "$.NEWPROG") continue;
    const std::vector<uint8_t> data = AdfsFileData(image, e, after.sectors);
    const std::string text(data.begin(), data.end());
    EXPECT_NE(text.find("SAVED ADFS"), std::string::npos);
  }

  const MachineRun load = Machine(adl_, std::string(SelectAdfs) + "--type 'CHAIN \"NEWPROG\"\\n' --run 2");
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_NE(load.screen.find("SAVED ADFS"), std::string::npos) << load.screen;
}

TEST_F(MasterAdfs, AProtectedImageRefusesTheSaveAndStaysUnchanged) {
  const std::string before = ReadFileText(adl_);
  const MachineRun r = Machine(adl_, std::string(SelectAdfs) + "--type '10 PRINT 1\\n' "
                                     "--type 'SAVE \"NEW\"\\n' --run 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("protected"), std::string::npos) << r.screen;
  EXPECT_EQ(ReadFileText(adl_), before);
}

}  // namespace
