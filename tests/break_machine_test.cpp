// The BREAK key on the real ROM sets: BREAK is the machine's reset line.
// However long it is held, alone or with CTRL or SHIFT, the machine ends as
// a fresh start of the same machine with the same CMOS RAM does: the
// operating system starts once, when BREAK comes up, and reads CTRL and
// SHIFT as they stand then. A press that restarted the processor on the way
// down and again on the way up left the OS restarted in the middle of its
// own start-up ("This is not a language", a filing system or a second
// processor never set up).
//
// Each configuration (model, 65C02 fitted, a disc that boots in drive 0)
// boots once per process; its screen then is the fresh start's, and its
// state file the start of every case of that configuration the process
// runs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "frontend/headless.h"
#include "frontend/tarnwin.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"

namespace {

// What is held with BREAK, and when the hand lets go of it.
enum class With {
  Nothing,
  Ctrl,                // CTRL let go a moment after BREAK: the OS starts with CTRL down
  CtrlLetGoWithBreak,  // CTRL up at the same moment: the OS starts with it up
  Shift,               // SHIFT let go a moment after BREAK: the disc boots
  ShiftLetGoWithBreak,
};

struct BreakCase {
  int model;   // 0 Model B, 3 Master 128
  bool tube;   // the 65C02 fitted (the Master's CMOS has TUBE configured either way)
  With with;
  double hold; // seconds BREAK is down
};

// The Master's CMOS RAM (registers 14-63) as *CONFIGURE TUBE leaves the
// defaults: bit 0 of byte 15 set.
const unsigned char CmosWithTube[50] = {0, 0, 0, 0, 0, 0xC9, 0xFF, 0xFE, 0x32, 0, 0x07, 0xC1, 0x1E, 0x05, 0, 0x59, 0xA2};

// Machine time a fresh start is given to boot (BASIC's prompt after the
// disc's !BOOT comes after 2 s on the slowest configuration), and the most
// a case waits for its screen after BREAK comes up.
constexpr double BootSeconds = 2.5;
constexpr double MostSettleSeconds = 5.0;
// "A moment after": the OS reads CTRL and SHIFT within a few milliseconds
// of its start.
constexpr double ModifierAfterSeconds = 0.1;

// A configuration: model, 65C02 fitted, the disc that boots in drive 0.
using Configuration = std::tuple<int, bool, bool>;
// A booted configuration of this process: the fresh start's screen and its
// state file.
struct Booted {
  std::string screen, state;
};

// A disc whose !BOOT says so, then loads a file again and again, as a game
// or a demo streams from its disc: BREAK comes in the middle of a transfer.
DfsDisc StreamingDisc() {
  DfsDisc disc = DfsSampleDisc();
  disc.files[0].data = DfsExecText(
      {"PRINT \"BOOTED FROM DISC\"", "10 REPEAT", "20 *LOAD B.DATA 3000", "30 UNTIL FALSE", "RUN"});
  return disc;
}

// What a fresh start's screen becomes after a BREAK the OS takes without
// CTRL: OS 1.20 names the memory size in its banner only at a power-on or
// CTRL-BREAK.
std::string AfterSoftBreak(std::string screen) {
  const std::string banner = "BBC Computer 32K";
  const size_t at = screen.find(banner);
  if (at != std::string::npos) screen.replace(at, banner.size(), "BBC Computer    ");
  return screen;
}

class BreakKeyTable : public ::testing::TestWithParam<BreakCase> {
 protected:
  static void SetUpTestSuite() {
    Dir = MakeRomWorkDir();
    if (Dir.empty()) return;
    std::string cmos(reinterpret_cast<const char*>(CmosWithTube), sizeof CmosWithTube);
    WriteFile(Dir + "/roms/tarnstate/cmos.ram", cmos);
    WriteBytes(Dir + "/boot.ssd", DfsBuildSide(StreamingDisc()));
    Cache.clear();
  }

  void TearDown() override { Stop(); }

  // The program started afresh on the configuration (a disc given boots
  // with SHIFT held, as the program boots it).
  void StartProgram(const Configuration& c) {
    HeadlessOptions options;
    options.dir = Dir;
    options.programArgs = {"-Model", std::to_string(std::get<0>(c))};
    if (std::get<1>(c)) options.programArgs.insert(options.programArgs.end(), {"-Tube", "1"});
    if (std::get<2>(c)) {
      options.file = Dir + "/boot.ssd";
      options.programArgs.push_back(options.file);
    }
    std::string error;
    ASSERT_TRUE(program_.Start(options, error)) << error;
  }
  void Stop() { program_.Stop(); }

  // The configuration booted from a fresh start, once per process.
  const Booted& Boot(const Configuration& c) {
    auto found = Cache.find(c);
    if (found != Cache.end()) return found->second;
    StartProgram(c);
    HeadlessRunSeconds(BootSeconds);
    LetGoOfAutobootShift();
    Booted booted{HeadlessScreenText(), Dir + "/state" + std::to_string(Cache.size()) + ".uef"};
    std::string error;
    EXPECT_TRUE(HeadlessSaveState(booted.state, error)) << error;
    Stop();
    return Cache[c] = booted;
  }

  static void LetGoOfAutobootShift() {
    AppObject->autobootShift = 0;
    std::string error;
    HeadlessKey("SHIFT", false, error);
  }

  static std::string Dir;
  static std::map<Configuration, Booted> Cache;
  ScopedChdir back_{"."};
  StartedProgram program_;
};

std::string BreakKeyTable::Dir;
std::map<Configuration, Booted> BreakKeyTable::Cache;

TEST_P(BreakKeyTable, EndsAsAFreshStartDoes) {
  if (Dir.empty()) GTEST_SKIP() << "the ROM set is not at ../shared/roms";
  const BreakCase c = GetParam();
  const bool shift = c.with == With::Shift || c.with == With::ShiftLetGoWithBreak;
  const bool ctrl = c.with == With::Ctrl || c.with == With::CtrlLetGoWithBreak;
  const bool letGoWithBreak = c.with == With::CtrlLetGoWithBreak || c.with == With::ShiftLetGoWithBreak;
  // The fresh starts: BASIC's prompt, in the parasite when it is fitted.
  const Configuration plain{c.model, c.tube, false}, disc{c.model, c.tube, true};
  const std::string fresh = Boot(plain).screen;
  ASSERT_NE(fresh.find('>'), std::string::npos) << fresh;
  ASSERT_EQ(fresh.find("TUBE 6502") != std::string::npos, c.tube) << fresh;
  const std::string freshBooted = Boot(disc).screen;
  ASSERT_NE(freshBooted.find(">RUN"), std::string::npos) << freshBooted;
  // A modifier let go with BREAK is not seen: the OS takes a plain BREAK.
  const std::string expected = c.with == With::Ctrl    ? fresh
                               : c.with == With::Shift ? AfterSoftBreak(freshBooted)
                                                       : AfterSoftBreak(fresh);

  // Every press comes while the machine streams from the disc.
  const std::string start = Boot(disc).state;
  StartProgram(disc);
  ASSERT_FALSE(HasFatalFailure());
  std::string error;
  ASSERT_TRUE(HeadlessLoadState(start, error)) << error;
  LetGoOfAutobootShift();

  const char* modifier = ctrl ? "CTRL" : shift ? "SHIFT" : nullptr;
  if (modifier) {
    ASSERT_TRUE(HeadlessKey(modifier, true, error)) << error;
  }
  ASSERT_TRUE(HeadlessKey("BREAK", true, error)) << error;
  HeadlessRunSeconds(c.hold);
  ASSERT_TRUE(HeadlessKey("BREAK", false, error)) << error;
  if (!letGoWithBreak) HeadlessRunSeconds(ModifierAfterSeconds);
  if (modifier) {
    ASSERT_TRUE(HeadlessKey(modifier, false, error)) << error;
  }

  // The screen the fresh start shows, and still shows half a second on.
  std::string screen = HeadlessScreenText();
  for (double waited = 0; screen != expected && waited < MostSettleSeconds; waited += 0.25) {
    HeadlessRunSeconds(0.25);
    screen = HeadlessScreenText();
  }
  HeadlessRunSeconds(0.5);
  EXPECT_EQ(HeadlessScreenText(), expected);
}

std::string CaseText(const BreakCase& c) {
  static const char* const with[] = {"Alone", "Ctrl", "CtrlLetGoWithBreak", "Shift", "ShiftLetGoWithBreak"};
  return std::string(c.model == 3 ? "Master" : "ModelB") + (c.tube ? "With65C02" : "") +
         with[static_cast<int>(c.with)] + "Held" + std::to_string(static_cast<int>(c.hold * 1000 + 0.5)) + "ms";
}

std::vector<BreakCase> AllCases() {
  std::vector<BreakCase> cases;
  for (int model : {0, 3})
    for (bool tube : {false, true})
      for (With with : {With::Nothing, With::Ctrl, With::CtrlLetGoWithBreak, With::Shift, With::ShiftLetGoWithBreak})
        for (double hold : {0.015, 0.02, 0.1, 0.3, 1.0}) cases.push_back({model, tube, with, hold});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<BreakCase>& info) { return CaseText(info.param); }
void PrintTo(const BreakCase& c, std::ostream* out) { *out << CaseText(c); }

INSTANTIATE_TEST_SUITE_P(Holds, BreakKeyTable, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
