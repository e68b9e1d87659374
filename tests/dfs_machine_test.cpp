// Discs on a whole Model B: the real DFS in the shared ROM set drives the
// 8271 through the headless runner, as a user at the keyboard would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

struct MachineRun {
  int status;
  std::string screen, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

class DfsMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    if (!LinkSharedRomSet(dir_)) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
    disc_ = dir_.path() + "/disc.ssd";
    WriteImage(disc_, DfsBuildSide(DfsSampleDisc()));
  }

  // The runner on Model 0 with `file`, then `actions`; the screen is the
  // last --text. `writes` sets TarnDiscWrites for the run.
  MachineRun Machine(const std::string& file, const std::string& actions, bool writes = false) {
    const std::string out = dir_.path() + "/run.out", err = dir_.path() + "/run.err";
    std::string command = std::string(writes ? "TarnDiscWrites=1 " : "env -u TarnDiscWrites ") +
                          VANTRY_BUILD_DIR "/vantry-headless --dir " + dir_.path() + " -Model 0 " + file + " " +
                          actions + " --text >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    MachineRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
    return r;
  }

  TempWorkingDir dir_;
  std::string disc_;
};

TEST_F(DfsMachine, AutobootsWithShiftHeld) {
  const MachineRun r = Machine(disc_, "--run 5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("BBC Computer 32K"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("BOOTED FROM DISC"), std::string::npos) << r.screen;
}

TEST_F(DfsMachine, CatalogueLoadRunAndInfo) {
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

TEST_F(DfsMachine, SaveWritesTheImageWhenWritesAreOn) {
  const MachineRun save = Machine(disc_, "--run 5 --type '10 PRINT \"SAVED ONE\"\\n' --type 'SAVE \"NEW\"\\n' --run 3",
                           /*writes=*/true);
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.screen.find("read only"), std::string::npos) << save.screen;
  const std::string image = ReadAll(disc_);
  EXPECT_NE(image.substr(0, 512).find("NEW"), std::string::npos) << "the catalogue holds no NEW";

  const MachineRun load = Machine(disc_, "--run 5 --type 'CHAIN \"NEW\"\\n' --run 2");
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_NE(load.screen.find("SAVED ONE"), std::string::npos) << load.screen;
}

TEST_F(DfsMachine, AProtectedImageGivesReadOnlyAndStaysUnchanged) {
  const std::string before = ReadAll(disc_);
  const MachineRun r = Machine(disc_, "--run 5 --type '10 PRINT 1\\n' --type 'SAVE \"NEW\"\\n' --run 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("read only"), std::string::npos) << r.screen;
  EXPECT_EQ(ReadAll(disc_), before);
}

TEST_F(DfsMachine, TheSecondSideOfADsdIsDrive2) {
  DfsDisc side1;
  side1.title = "SIDE TWO";
  DfsFile file;
  file.name = "OTHER";
  file.data = {1, 2, 3};
  side1.files = {file};
  const std::string dsd = dir_.path() + "/two.dsd";
  WriteImage(dsd, DfsInterleave(DfsBuildSide(DfsSampleDisc(), 80), DfsBuildSide(side1, 80), 80));
  const MachineRun r = Machine(dsd, "--run 5 --type '*CAT 2\\n' --run 1.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.screen.find("SIDE TWO"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("OTHER"), std::string::npos) << r.screen;
}

}  // namespace
