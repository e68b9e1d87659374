// The Z80 second processor on a whole Model B with the real ROM set and the
// Acorn client ROM: the client's banner through the Tube, its request for a
// CP/M disc, its verdict on a disc that is not one, and BREAK.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "peripherals/disc8271store.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tube/tube.h"
#include "tube/z80.h"
#include "tube/z80_state.h"
#include "video_sound/video_state.h"
#include "video_sound/video.h"

namespace {

const char kBanner[] = "Acorn TUBE Z80 64K 1.20";
const char kInsertDisc[] = "Insert CP/M System disc in drive A";

// The client selects the 80-column mode 0 (VDU 22,8), so the screen is read
// back as a user sees it: each 8-byte character cell from the screen start
// the CRTC gives, matched against the operating system's own character
// shapes at &C000 (characters 32-126); anything else reads as '?'.
std::string ScreenText() {
  std::map<std::string, char> shapes;
  for (int c = 32; c < 127; ++c) {
    std::string shape;
    for (int i = 0; i < 8; ++i) shape += static_cast<char>(ReadMemory(0xC000 + (c - 32) * 8 + i));
    shapes.emplace(shape, static_cast<char>(c));
  }
  const int columns = CRTC_HorizontalDisplayed, rows = CRTC_VerticalDisplayed;
  const int start = (CRTC_ScreenStartHigh << 8 | CRTC_ScreenStartLow) * 8;
  std::string text;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const unsigned char* cell = BitmapScreenPointer(start + (row * columns + column) * 8, 8);
      const auto found = cell ? shapes.find(std::string(reinterpret_cast<const char*>(cell), 8)) : shapes.end();
      text += found != shapes.end() ? found->second : '?';
    }
    text += '\n';
  }
  return text;
}

std::string Dump() { return "\nscreen:\n" + ScreenText(); }

void Press(const std::string& key) {
  std::string error;
  ASSERT_TRUE(HeadlessKey(key, true, error)) << error;
  HeadlessRunSeconds(0.1);
  ASSERT_TRUE(HeadlessKey(key, false, error)) << error;
}

class Z80OnModelB : public SharedRomSetTest {
 protected:
  void SetUp() override {
    SharedRomSetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string client = SharedRomDir() + "/other/z80.rom";
    if (access(client.c_str(), R_OK) != 0) GTEST_SKIP() << "the Z80 client ROM is not at " << client;
    // The shared layout links the client ROMs already; link it where it does not.
    const std::string link = dir_.path() + "/roms/other/z80.rom";
    if (access(link.c_str(), R_OK) != 0) {
      dir_.WriteFile("roms/other/.keep", "");
      ASSERT_EQ(symlink(client.c_str(), link.c_str()), 0);
    }
    HeadlessOptions options;
    options.dir = dir_.path();
    options.programArgs = {"-Model", "0"};
    std::string error;
    ASSERT_TRUE(HeadlessStart(options, error)) << error;
    started_ = true;
  }
  // The Acorn Z80 switched on through the desktop's command, which restarts
  // the machine as at power-on.
  void SwitchOnTheZ80() {
    ASSERT_EQ(AcornZ80, 0);
    std::string error;
    ASSERT_TRUE(RunMenuCommand(40198, error)) << error;
    ASSERT_EQ(AcornZ80, 1);
  }
  void TearDown() override {
    if (started_) HeadlessStop();
    AcornZ80 = 0;
    Z80Running = 0;
    Z80Trigger = NeverTrigger;
  }

  bool started_ = false;
};

TEST_F(Z80OnModelB, ClientPrintsItsBannerAndAsksForACpmDisc) {
  SwitchOnTheZ80();
  HeadlessRunSeconds(4);
  const std::string screen = ScreenText();
  const size_t banner = screen.find(kBanner);
  EXPECT_NE(banner, std::string::npos) << Dump();
  const size_t insert = screen.find(kInsertDisc);
  EXPECT_NE(insert, std::string::npos) << Dump();
  EXPECT_LT(banner, insert) << Dump();
  EXPECT_EQ(Z80Running, 1);
}

// At power-on the client tries the disc in drive 0 (after a soft BREAK it
// goes straight to its "*" prompt): it reads the system tracks and looks
// for the jump that begins the CP/M system.
TEST_F(Z80OnModelB, ADiscThatIsNotCpmIsRefused) {
  // A DFS disc: its system tracks hold the catalogue and a file, no jump.
  DfsDisc disc;
  disc.title = "NOTCPM";
  DfsFile file;
  file.name = "DATA";
  file.data.assign(600, 0x55);
  disc.files.push_back(file);
  const std::vector<uint8_t> image = DfsBuildSide(disc, 80);
  ASSERT_NE(image[0], 0xC3);
  ASSERT_NE(image[8 * 256], 0xC3);
  dir_.WriteFile("notcpm.ssd", std::string(image.begin(), image.end()));
  Disc8271LoadSsd(dir_.path() + "/notcpm.ssd", 0, 0, 80);
  SwitchOnTheZ80();
  HeadlessRunSeconds(4);
  const std::string screen = ScreenText();
  const size_t insert = screen.find(kInsertDisc);
  const size_t refused = screen.find("Not a CP/M System disc");
  EXPECT_NE(insert, std::string::npos) << Dump();
  EXPECT_NE(refused, std::string::npos) << Dump();
  EXPECT_LT(insert, refused) << Dump();
}

TEST_F(Z80OnModelB, BreakBringsTheBannerBack) {
  SwitchOnTheZ80();
  HeadlessRunSeconds(4);
  ASSERT_NE(ScreenText().find(kBanner), std::string::npos) << Dump();
  // Blank the screen so only a new banner can be found after BREAK.
  for (int address = 0x3000; address < 0x8000; ++address) WriteMemory(address, 0);
  ASSERT_EQ(ScreenText().find(kBanner), std::string::npos);
  Press("BREAK");
  HeadlessRunSeconds(4);
  EXPECT_NE(ScreenText().find(kBanner), std::string::npos) << Dump();
  EXPECT_EQ(Z80Running, 1);
}

// The host's Tube code sets P in the control register to restart the
// parasite: the Z80 starts again from its boot ROM.
TEST_F(Z80OnModelB, AControlWriteWithPRestartsTheZ80) {
  SwitchOnTheZ80();
  HeadlessRunSeconds(4);
  ASSERT_NE(Z80State.pc, 0);
  ASSERT_EQ(Z80RomPagedIn, 0);
  HostTubeWriteRegister(0, 0x80 | TubeFlagP);
  EXPECT_EQ(Z80State.pc, 0);
  EXPECT_EQ(Z80RomPagedIn, 1);
  EXPECT_EQ(Z80State.iff1, 0);
  EXPECT_EQ(Z80Running, 1);
  HostTubeWriteRegister(0, TubeFlagP);  // P off again
}

}  // namespace
