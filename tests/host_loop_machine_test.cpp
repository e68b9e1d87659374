// The host loop's fast paths on the real machine: the Model B and the
// Master 128 boot their real ROMs from a disc whose boot file types in a
// BASIC program, which takes the user VIA's timer interrupts through a
// handler of its own, plays notes and noise under an envelope, computes,
// and catalogues and loads from the disc (the controller's NMIs, the OS
// paging the filing system's ROM in and out, and the Master its HAZEL and
// ANDY), over and over. Each machine runs once in slices with the fast
// paths on, and once with them off, every instruction run carefully with
// its whole bus step: at every look the two must hold the same machine
// (the whole machine-state file: memory, clock, registers, both VIAs, the
// video, the sound generator, the disc controller, the interrupt lines and
// countdown), and in the end have made the same sound. Counters show that
// the quiet steps and the runs through a held IRQ were taken, so the
// comparison covers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/uservia.h"
#include "frontend/headless.h"
#include "tests/dfs_image.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"
#include "video_sound/sound_state.h"

namespace {

// The boot file: the program typed in through *EXEC, then RUN. The user
// VIA's timer 1 runs free at 1 kHz; its handler, on the OS's second IRQ
// vector, counts its interrupts at &70-&71 and hands every other IRQ on.
const std::vector<std::string> kProgram = {
    "10 DIM C% 40",
    "20 FOR I%=0 TO 2 STEP 2:P%=C%",
    "30 [OPT I%",
    "40 BIT &FE6D:BPL N",
    "50 LDA &FE64:INC &70:BNE D:INC &71",
    "60 .D LDA &FC:RTI",
    "70 .N JMP (&72)",
    "80 ]:NEXT",
    "90 ?&70=0:?&71=0:?&72=?&206:?&73=?&207",
    "100 ?&FE6B=&40:?&FE64=&E8:?&FE65=3",
    "110 ?&206=C% MOD 256:?&207=C% DIV 256:?&FE6E=&C0",
    "120 ENVELOPE 1,1,2,-2,2,10,20,10,1,0,0,-1,100,100",
    "130 SOUND 1,1,100,10:SOUND 2,-15,150,5:SOUND 3,-10,200,5:SOUND 0,-12,4,5",
    "140 T%=TIME:FOR I%=1 TO 60:A$=STR$(I%*I%):NEXT",
    "150 PRINT TIME-T%;\" \";A$;\" \";?&70+256*?&71",
    "160 *CAT",
    "170 *LOAD B.DATA 5000",
    "180 GOTO 130",
    "RUN",
};

// What each way has to show at one look.
struct Look {
  std::vector<unsigned char> state;  // the machine-state file
  int clock;
};

std::vector<unsigned char> ReadBytes(const std::string& path) {
  const std::string text = ReadFileText(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

Look TakeLook(const std::string& dir) {
  SysViaCatchUp();
  UsrViaCatchUp();
  const std::string path = dir + "/look.uef";
  Look look;
  EXPECT_TRUE(UefWriteStateFile(path));
  look.state = ReadBytes(path);
  look.clock = ClockCycles;
  return look;
}

struct MachineRecord {
  std::vector<Look> looks;
  std::vector<unsigned char> sound;   // the capture's bytes
  std::vector<unsigned char> memory;  // main RAM at the end
};

// The runner's words in `dir` with the fast paths on or off, a look after
// every action, from clock 0 and clear memory, as a fresh process has them.
MachineRecord RunOneWay(bool fast, const std::string& dir, const std::vector<std::string>& words) {
  MachineRecord run;
  std::memset(MainRam, 0, 0x8000);
  IrqLines = NmiLines = 0;
  ClockCycles = 0;
  // The sound generator's channels from the start of a half period, as in
  // a fresh process: no reset of the chip sets them.
  for (int slot = 0; slot < 4; ++slot) {
    ChannelCounter[slot] = 0;
    ChannelOutput[slot] = 0;
    TonePhase[slot] = 0.0;
  }
  NoiseShiftPhase = 0.0;
  const std::string wav = dir + (fast ? "/fast.wav" : "/careful.wav");
  HeadlessOptions options;
  std::string error;
  std::vector<std::string> args = {"--dir", dir, "--audio", wav};
  args.insert(args.end(), words.begin(), words.end());
  EXPECT_TRUE(HeadlessParseArguments(args, options, error)) << error;
  CpuSetFastPaths(fast);
  if (StartFreshProgram(options, error)) {
    // With the fast paths off no page is a code span: every instruction is
    // the careful copy's.
    if (!fast) {
      int spans = 0;
      for (const MemCodeSpan& span : MemMap->spans) spans += span.limit != 0;
      EXPECT_EQ(spans, 0);
    }
    for (const HeadlessAction& action : options.actions) {
      std::string output;
      EXPECT_TRUE(HeadlessPerform(action, output, error)) << error;
      run.looks.push_back(TakeLook(dir));
    }
    run.memory.assign(MainRam, MainRam + 0x8000);
    EXPECT_TRUE(HeadlessStop());
    run.sound = ReadBytes(wav);
  } else {
    ADD_FAILURE() << error;
  }
  CpuSetFastPaths(true);
  return run;
}

// The first byte where two state files differ, or -1.
long FirstDifference(const std::vector<unsigned char>& x, const std::vector<unsigned char>& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] != y[i]) return static_cast<long>(i);
  }
  return x.size() == y.size() ? -1 : static_cast<long>(std::min(x.size(), y.size()));
}

// The chunk of a state file that holds byte `at`: its id, or 0.
int ChunkAt(const std::vector<unsigned char>& file, long at) {
  size_t pos = 12;
  while (pos + 6 <= file.size()) {
    const int id = file[pos] | file[pos + 1] << 8;
    const size_t length = file[pos + 2] | file[pos + 3] << 8 | file[pos + 4] << 16 | size_t{file[pos + 5]} << 24;
    if (static_cast<size_t>(at) < pos + 6 + length) return id;
    pos += 6 + length;
  }
  return 0;
}

class HostLoopOnRealRoms : public SharedRomSetTest {
 protected:
  void SetUp() override {
    SharedRomSetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DfsDisc disc = DfsSampleDisc();
    disc.files[0].data = DfsExecText(kProgram);
    disc_ = dir_.path() + "/busy.ssd";
    WriteBytes(disc_, DfsBuildSide(disc));
    CmosLocalTime = FixedCmosTime;
  }
  void TearDown() override { CmosLocalTime = CmosHostLocalTime; }

  // The model booted from the disc, a look every quarter of a second for
  // `seconds`: the two ways compared. A start keeps some of what a run
  // before it in the process left (the video's blink and flash counters, an
  // IRQ countdown, the 1770's time), as no reset of the machine clears it,
  // so both ways start from one state file saved at the start of the
  // machine: they boot and run from the same machine.
  void ExpectSameBothWays(int model, int seconds) {
    const std::string start = dir_.path() + "/start.uef";
    std::vector<std::string> words = {"-Model", std::to_string(model), disc_};
    RunOneWay(true, dir_.path(), Joined(words, {"--save-state", start}));
    words = Joined(words, {"--load-state", start, "--frames", "none", "--run", "2.5", "--type", "*EXEC !BOOT\n"});
    for (int i = 0; i < 4 * seconds; ++i) words = Joined(words, {"--run", "0.25"});
    const HostFastPathCounts before = HostFastPaths;
    const MachineRecord fast = RunOneWay(true, dir_.path(), words);
    const HostFastPathCounts after = HostFastPaths;
    const MachineRecord careful = RunOneWay(false, dir_.path(), words);
    ASSERT_EQ(fast.looks.size(), careful.looks.size());
    ASSERT_EQ(fast.looks.size(), static_cast<size_t>(4 * seconds + 4));
    for (size_t i = 0; i < fast.looks.size(); ++i) {
      const long at = FirstDifference(fast.looks[i].state, careful.looks[i].state);
      ASSERT_EQ(at, -1) << "at look " << i << " (clock " << fast.looks[i].clock << " and "
                        << careful.looks[i].clock << "), chunk 0x" << std::hex
                        << ChunkAt(fast.looks[i].state, at);
    }
    EXPECT_TRUE(fast.sound == careful.sound) << "the sound differs";
    // The fast paths were taken, or the comparison shows nothing; the run
    // with them off took none.
    EXPECT_GT(after.quietSteps - before.quietSteps, 1000u);
    EXPECT_GT(after.heldIrqs - before.heldIrqs, 1000u);
    EXPECT_EQ(HostFastPaths.quietSteps, after.quietSteps);
    EXPECT_EQ(HostFastPaths.heldIrqs, after.heldIrqs);
    // What the comparison covered: the program ran and took its timer
    // interrupts, read the disc's catalogue (on the screen) and its file,
    // and the machine made sound.
    const int interrupts = fast.memory[0x70] | fast.memory[0x71] << 8;
    EXPECT_GT(interrupts, 1000) << "the user VIA's timer interrupts";
    const std::string screen(fast.memory.begin() + 0x7C00, fast.memory.end());
    EXPECT_NE(screen.find("VANTRY TEST"), std::string::npos) << "no catalogue on the screen";
    const std::vector<uint8_t> data = DfsSampleDisc().files[2].data;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), fast.memory.begin() + 0x5000)) << "the file was not loaded";
    size_t loud = 0;
    for (unsigned char s : fast.sound) loud += s < 112 || s > 144;
    EXPECT_GT(loud, 1000u) << "no sound";
  }

  static std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::string disc_;
};

// After the Master has read a disc, a switch to the Model B (where the 1770
// gives way to the 8271 and is never run) leaves the 1770 nothing that
// would make the loop look after every instruction, which takes no quiet
// step: a second at the BASIC prompt takes as many as on a Model B started
// so (about 1,500; none while the 1770's time was kept due there).
TEST_F(HostLoopOnRealRoms, TheModelBAfterTheMasterReadItsDiscRunsItsLoopAsFast) {
  HeadlessOptions options;
  std::string error;
  ASSERT_TRUE(HeadlessParseArguments({"--dir", dir_.path(), "-Model", "3", disc_, "--frames", "none", "--run", "3",
                                      "--type", "*CAT\n", "--run", "0.2", "--command", "40105", "--run", "3"},
                                     options, error))
      << error;
  ASSERT_TRUE(StartFreshProgram(options, error)) << error;
  for (const HeadlessAction& action : options.actions) {
    std::string output;
    EXPECT_TRUE(HeadlessPerform(action, output, error)) << error;
  }
  EXPECT_EQ(MachineType, ModelB);
  const unsigned before = HostFastPaths.quietSteps;
  HeadlessRunSeconds(1);
  EXPECT_GT(HostFastPaths.quietSteps - before, 1000u);
  EXPECT_EQ(Disc1770Trigger, NeverTrigger);
  EXPECT_TRUE(HeadlessStop());
}

TEST_F(HostLoopOnRealRoms, TheModelBRunsTheSameBothWays) { ExpectSameBothWays(0, 8); }

TEST_F(HostLoopOnRealRoms, TheMasterRunsTheSameBothWays) { ExpectSameBothWays(3, 8); }

}  // namespace
