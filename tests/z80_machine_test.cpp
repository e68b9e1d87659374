// The Z80 second processor on a whole Model B with the real ROM set and the
// Acorn client ROM: the client's banner through the Tube, its request for a
// CP/M disc, its verdict on a disc that is not one, and BREAK.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/6502core.h"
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

// The Z80 client ROM in the work folder: the shared layout links the client
// ROMs already; it is linked where it is not. Empty when it is there, else
// why the test cannot run.
std::string LinkTheZ80Client(TempWorkingDir& dir) {
  const std::string client = SharedRomDir() + "/other/z80.rom";
  if (access(client.c_str(), R_OK) != 0) return "the Z80 client ROM is not at " + client;
  const std::string link = dir.path() + "/roms/other/z80.rom";
  if (access(link.c_str(), R_OK) != 0) {
    dir.WriteFile("roms/other/.keep", "");
    if (symlink(client.c_str(), link.c_str()) != 0) {
      ADD_FAILURE() << "cannot link " << link;
      return "cannot link " + link;
    }
  }
  return "";
}

class Z80OnModelB : public SharedRomSetTest {
 protected:
  void SetUp() override {
    SharedRomSetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const std::string why = LinkTheZ80Client(dir_); !why.empty()) GTEST_SKIP() << why;
    HeadlessOptions options;
    options.dir = dir_.path();
    options.programArgs = {"-Model", "0"};
    std::string error;
    ASSERT_TRUE(StartFreshProgram(options, error)) << error;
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

// The Z80 caught up at the host's accesses to the ULA and at the
// scheduler's looks, its wait loops on a status port skipped by whole
// rounds, against the Z80 caught up after every host instruction with every
// round run: the client's banner, its read of a disc's system tracks (bytes
// through R3 with the NMI, R1 and R2 both ways) and BREAK must leave, at
// every look, the same host memory, clock, registers and IRQ lines, the same
// Z80 memory and registers, and the same ULA.
class Z80PacingOnModelB : public SharedRomSetTest {
 protected:
  struct Look {
    std::vector<unsigned char> host, z80;
    int clock, pc, a, x, y, s, psr, irqLines;
    Z80Registers z80State;
    int romPagedIn;
    TubeRegisterFile ula;
    int flags, paraIrq, paraNmi;
    std::string screen;
  };

  static Look TakeLook() {
    if (Z80Running) Z80CatchUp();
    Look look;
    look.host.assign(MainRam, MainRam + 0x8000);
    look.z80.assign(Z80Ram, Z80Ram + sizeof Z80Ram);
    look.clock = ClockCycles;
    look.pc = PC;
    look.a = A;
    look.x = X;
    look.y = Y;
    look.s = S;
    look.psr = PSR;
    look.irqLines = IrqLines;
    look.z80State = Z80State;
    look.romPagedIn = Z80RomPagedIn;
    look.ula = TubeULA;
    look.flags = TubeControlFlags;
    look.paraIrq = TubeParaIrqLines;
    look.paraNmi = TubeParaNmiLine;
    look.screen = ScreenText();
    return look;
  }

  static std::string Differs(const Look& x, const Look& y) {
    if (x.clock != y.clock) return "clock";
    if (x.pc != y.pc || x.a != y.a || x.x != y.x || x.y != y.y || x.s != y.s || x.psr != y.psr) {
      return "host registers";
    }
    if (x.irqLines != y.irqLines) return "host IRQ lines";
    if (x.host != y.host) return "host memory";
    if (x.z80 != y.z80) return "Z80 memory";
    const Z80Registers &p = x.z80State, &q = y.z80State;
    if (p.pc != q.pc || p.sp != q.sp || p.af[0] != q.af[0] || p.af[1] != q.af[1] || p.afIndex != q.afIndex ||
        p.setIndex != q.setIndex || p.ix != q.ix || p.iy != q.iy || p.ir != q.ir || p.iff1 != q.iff1 ||
        p.iff2 != q.iff2 || p.sets[0].bc != q.sets[0].bc || p.sets[0].de != q.sets[0].de ||
        p.sets[0].hl != q.sets[0].hl || p.sets[1].bc != q.sets[1].bc || p.sets[1].de != q.sets[1].de ||
        p.sets[1].hl != q.sets[1].hl || x.romPagedIn != y.romPagedIn) {
      return "Z80 registers";
    }
    if (std::memcmp(&x.ula, &y.ula, sizeof x.ula) != 0) return "ULA";
    if (x.flags != y.flags || x.paraIrq != y.paraIrq || x.paraNmi != y.paraNmi) return "Tube lines";
    return "";
  }

  // A fresh Model B, the Z80 switched on, then `steps` (seconds to run, a
  // negative one: BREAK pressed after that many), a look after each.
  std::vector<Look> Run(bool everyInstruction, const std::vector<double>& steps) {
    std::vector<Look> looks;
    // Each run from the same clock, with the Z80's memory clear, as a fresh
    // process would.
    std::memset(Z80Ram, 0, sizeof Z80Ram);
    Z80State = {};
    ClockCycles = 0;
    IrqLines = NmiLines = 0;
    Z80CatchUpEveryInstruction = everyInstruction;
    HeadlessOptions options;
    options.dir = dir_.path();
    options.programArgs = {"-Model", "0"};
    std::string error;
    EXPECT_TRUE(StartFreshProgram(options, error)) << error;
    Disc8271LoadSsd(dir_.path() + "/notcpm.ssd", 0, 0, 80);
    EXPECT_TRUE(RunMenuCommand(40198, error)) << error;
    for (double step : steps) {
      if (step < 0) {
        Press("BREAK");
        step = -step;
      }
      HeadlessRunSeconds(step);
      looks.push_back(TakeLook());
    }
    HeadlessStop();
    AcornZ80 = 0;
    Z80Running = 0;
    Z80Trigger = NeverTrigger;
    Z80CatchUpEveryInstruction = false;
    return looks;
  }
};

TEST_F(Z80PacingOnModelB, TheClientRunsTheSameAsWithACatchUpAfterEveryHostInstruction) {
  if (IsSkipped()) return;
  if (const std::string why = LinkTheZ80Client(dir_); !why.empty()) GTEST_SKIP() << why;
  DfsDisc disc;
  disc.title = "NOTCPM";
  DfsFile file;
  file.name = "DATA";
  file.data.assign(600, 0x55);
  disc.files.push_back(file);
  const std::vector<uint8_t> image = DfsBuildSide(disc, 80);
  dir_.WriteFile("notcpm.ssd", std::string(image.begin(), image.end()));

  std::vector<double> steps;
  for (int i = 0; i < 16; ++i) steps.push_back(0.25);
  steps.push_back(-1.5);
  for (int i = 0; i < 6; ++i) steps.push_back(0.25);
  // A machine started afresh begins from some state that no start clears
  // (the drive's place on the disc, left by the run before): the runs
  // compared each follow a run like the other's.
  Run(false, steps);
  const unsigned skipped = Z80WaitRoundsSkipped;
  const std::vector<Look> fast = Run(false, steps);
  EXPECT_GT(Z80WaitRoundsSkipped, skipped + 1000) << "the wait loops were not skipped";
  Run(false, steps);
  const std::vector<Look> level = Run(true, steps);
  ASSERT_EQ(fast.size(), level.size());
  for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(Differs(fast[i], level[i]), "") << "at look " << i << " clocks " << fast[i].clock << " " << level[i].clock;
  // What the comparison covered: the verdict on the disc read, and the
  // banner again after BREAK.
  EXPECT_NE(fast[15].screen.find("Not a CP/M System disc"), std::string::npos) << fast[15].screen;
  EXPECT_NE(fast.back().screen.find(kBanner), std::string::npos) << fast.back().screen;
}
