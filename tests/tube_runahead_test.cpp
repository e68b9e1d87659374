// The 65C02 parasite's fast paths (its run ahead of the host, the host's
// reads answered from the ULA alone, the wait loops gone round without
// running them) against the same machine with them off, where every host
// access and every scheduler point brings the parasite level by running
// it: the two runs must show, at every look, the same host memory, clock
// and registers, the same parasite memory and registers, the same ULA and
// interrupt lines, and so the same logs of when each side saw the other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"
#include "tube/tube.h"
#include "tube/tube65c02.h"

namespace {

// What each side has to show at one look.
struct Look {
  std::vector<unsigned char> host, parasite;
  int clock, pc, a, x, y, s, psr, irqLines;
  Tube65C02Registers para;
  TubeRegisterFile ula;
  int flags, paraIrq, paraNmi;
};

// A host read of R1's status (a catch-up point in both runs), then the
// parasite as the catch-up points have it.
Look TakeLook() {
  HostTubeReadRegister(0);
  Tube65C02Settle();
  Look look;
  look.host.assign(MainRam, MainRam + 0x8000);
  look.parasite.assign(Tube65C02Memory, Tube65C02Memory + Tube65C02MemorySize);
  look.clock = ClockCycles;
  look.pc = PC;
  look.a = A;
  look.x = X;
  look.y = Y;
  look.s = S;
  look.psr = PSR;
  look.irqLines = IrqLines;
  look.para = Tube65C02State;
  look.ula = TubeULA;
  look.flags = TubeControlFlags;
  look.paraIrq = TubeParaIrqLines;
  look.paraNmi = TubeParaNmiLine;
  return look;
}

// The first difference between two looks, or "".
std::string Differs(const Look& x, const Look& y) {
  auto memory = [](const char* what, const std::vector<unsigned char>& m, const std::vector<unsigned char>& n) {
    for (size_t i = 0; i < m.size(); ++i) {
      if (m[i] != n[i]) return std::string(what) + " memory at " + std::to_string(i);
    }
    return std::string();
  };
  if (x.clock != y.clock) return "clock";
  if (x.pc != y.pc || x.a != y.a || x.x != y.x || x.y != y.y || x.s != y.s || x.psr != y.psr) return "host registers";
  if (x.irqLines != y.irqLines) return "host IRQ lines";
  std::string m = memory("host", x.host, y.host);
  if (!m.empty()) return m;
  m = memory("parasite", x.parasite, y.parasite);
  if (!m.empty()) return m;
  const Tube65C02Registers &p = x.para, &q = y.para;
  if (p.pc != q.pc || p.a != q.a || p.x != q.x || p.y != q.y || p.s != q.s || p.p != q.p) return "parasite registers";
  if (p.cycles != q.cycles) return "parasite cycle count";
  if (p.nmiInService != q.nmiInService || p.pendingEntryCycles != q.pendingEntryCycles) return "parasite interrupts";
  if (std::memcmp(&x.ula, &y.ula, sizeof x.ula) != 0) return "ULA";
  if (x.flags != y.flags || x.paraIrq != y.paraIrq || x.paraNmi != y.paraNmi) return "Tube lines";
  return "";
}

// The runner's words in `dir` with the fast paths on or off, a look after
// every action. Each run starts from the same clock, with both memories
// clear, as a fresh process would.
std::vector<Look> RunBothWays(bool fast, const std::string& dir, const std::vector<std::string>& words,
                              int clock = 0, bool skipHostWaits = true) {
  std::vector<Look> looks;
  Tube65C02Park();
  std::memset(MainRam, 0, 0x8000);
  std::memset(Tube65C02Memory, 0, sizeof Tube65C02Memory);
  Tube65C02State = {};
  TubeParaIrqLines = TubeParaNmiLine = 0;
  IrqLines = NmiLines = 0;
  ClockCycles = clock;
  HeadlessOptions options;
  std::string error;
  std::vector<std::string> args = {"--dir", dir};
  args.insert(args.end(), words.begin(), words.end());
  EXPECT_TRUE(HeadlessParseArguments(args, options, error)) << error;
  Tube65C02FastPathsEnabled = fast;
  TubeHostWaitLoopsSkipped = skipHostWaits;
  if (!StartFreshProgram(options, error)) {
    ADD_FAILURE() << error;
    Tube65C02FastPathsEnabled = true;
    TubeHostWaitLoopsSkipped = true;
    return looks;
  }
  for (const HeadlessAction& action : options.actions) {
    std::string output;
    EXPECT_TRUE(HeadlessPerform(action, output, error)) << error;
    looks.push_back(TakeLook());
  }
  HeadlessStop();
  Tube65C02FastPathsEnabled = true;
  TubeHostWaitLoopsSkipped = true;
  return looks;
}

// Each way is run twice and the second run compared: a machine started in
// a process that has run none before begins from state that no start
// clears (the first run of a process is not the test's business).
void ExpectSameLooks(const std::string& dir, const std::vector<std::string>& words) {
  RunBothWays(true, dir, words);
  const Tube65C02FastPathCounts before = Tube65C02FastPaths;
  const std::vector<Look> fast = RunBothWays(true, dir, words);
  const Tube65C02FastPathCounts after = Tube65C02FastPaths;
  RunBothWays(false, dir, words);
  const std::vector<Look> level = RunBothWays(false, dir, words);
  ASSERT_EQ(fast.size(), level.size());
  for (size_t i = 0; i < fast.size(); ++i) {
    const std::string difference = Differs(fast[i], level[i]);
    ASSERT_EQ(difference, "") << "at look " << i << " of " << fast.size();
  }
  // The fast paths were taken, or the comparison shows nothing.
  EXPECT_GT(after.runsAhead, before.runsAhead);
  EXPECT_GT(after.hostReadsAnswered, before.hostReadsAnswered);
  EXPECT_EQ(Tube65C02FastPaths.runsAhead, after.runsAhead) << "the run with them off took them";
}

// The host's wait loops moved on by whole rounds, against the same machine
// running every round of them (the parasite's fast paths on both times).
// Each look comes after a run of whole slices of host instructions, so the
// two also end every slice on the same instruction. Returns the rounds
// moved on.
unsigned ExpectSameLooksWithEveryRoundRun(const std::string& dir, const std::vector<std::string>& words,
                                          int clock = 0) {
  RunBothWays(true, dir, words, clock);
  const unsigned before = Tube65C02FastPaths.hostWaitRoundsSkipped;
  const std::vector<Look> moved = RunBothWays(true, dir, words, clock);
  const unsigned after = Tube65C02FastPaths.hostWaitRoundsSkipped;
  RunBothWays(true, dir, words, clock, false);
  const std::vector<Look> run = RunBothWays(true, dir, words, clock, false);
  EXPECT_EQ(moved.size(), run.size());
  for (size_t i = 0; i < moved.size() && i < run.size(); ++i) {
    const std::string difference = Differs(moved[i], run[i]);
    EXPECT_EQ(difference, "") << "at look " << i << " of " << moved.size();
    if (!difference.empty()) break;
  }
  EXPECT_EQ(Tube65C02FastPaths.hostWaitRoundsSkipped, after) << "the run with every round run moved some on";
  return after - before;
}

// Looks every `seconds` for `count` of them.
std::vector<std::string> Steps(int count, const char* seconds) {
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    words.push_back("--run");
    words.push_back(seconds);
  }
  return words;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The test host and client: the parasite computes and talks through every
// register, the host polls, stops polling, and interrupts the parasite
// through R1, R4 and R3 while it runs ahead; the host's IRQ from R4 comes
// at the scheduler's catch-up points while it is away. Both log what they
// see with the time (the host) or the place in its loops (the parasite).
class TubeRunAheadOnTestRoms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    const std::string host = ReadFileText(VANTRY_BUILD_DIR "/tube6502/host.rom");
    const std::string client = ReadFileText(VANTRY_BUILD_DIR "/tube6502/parasite.rom");
    ASSERT_EQ(host.size(), 16384u) << "the test ROMs are not built";
    ASSERT_EQ(client.size(), 2048u);
    dir_.WriteFile("roms/host.rom", host);
    dir_.WriteFile("roms/other/6502tube.rom", client);
    std::string section = "host.rom\n";
    for (int bank = 0; bank < 16; ++bank) section += "EMPTY\n";
    dir_.WriteFile("config/roms.cfg", section + section + section + section);
    dir_.WriteFile("roms/tarnstate/.keep", "");
  }
  TempWorkingDir dir_;
};

TEST_F(TubeRunAheadOnTestRoms, EverySideSeesTheSameAsWithTheParasiteKeptLevel) {
  const std::vector<std::string> words = Joined({"-Model", "0", "-Tube", "1"}, Steps(40, "0.025"));
  ExpectSameLooks(dir_.path(), words);

  // What the comparison covered: the host logged the parasite's R1 bytes
  // and its R4 interrupts, the parasite the host's R1, R2, R3 and R4 bytes.
  const std::vector<Look> looks = RunBothWays(true, dir_.path(), words);
  ASSERT_FALSE(looks.empty());
  const Look& end = looks.back();
  int r1 = 0, r4 = 0;
  for (int at = 0x1000; at < 0x2000; at += 2) {
    if (end.host[at] == 0 && end.host[at + 1] == 0) continue;
    ++((end.host[at] & 15) == 7 ? r4 : r1);
  }
  EXPECT_GT(r1, 100);
  EXPECT_GT(r4, 20);
  int seen[256] = {};
  for (int at = 0x2000; at < 0x3000; at += 4) seen[end.parasite[at] & 63] += end.parasite[at + 1] != 0;
  EXPECT_GT(seen[5] + seen[13] + seen[21], 0) << "no R1 byte from the host";
  EXPECT_GT(seen[9] + seen[25], 0) << "no R2 byte from the host";
  EXPECT_GT(seen[17], 0) << "no R4 byte from the host";
  EXPECT_GT(seen[41], 0) << "no R3 byte from the host";
}

// The same with the host's clock near its wrap, which moves the parasite's
// count and every time the fast paths keep.
TEST_F(TubeRunAheadOnTestRoms, TheClockWrapChangesNothing) {
  const std::vector<std::string> words = Joined({"-Model", "0", "-Tube", "1"}, Steps(8, "0.05"));
  const Tube65C02FastPathCounts before = Tube65C02FastPaths;
  const std::vector<Look> fast = RunBothWays(true, dir_.path(), words, ClockWrapLimit - 300000);
  const std::vector<Look> level = RunBothWays(false, dir_.path(), words, ClockWrapLimit - 300000);
  ASSERT_EQ(fast.size(), level.size());
  ASSERT_LT(fast.back().clock, fast.front().clock) << "the clock did not wrap";
  for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(Differs(fast[i], level[i]), "") << "at look " << i;
  EXPECT_GT(Tube65C02FastPaths.runsAhead, before.runsAhead);
}

// The host's wait for a byte in R1 in a loop whose branch back crosses a
// page (a round of 8 cycles, not 7): moved on by whole rounds, it leaves
// what running every round leaves, once more across the clock's wrap.
TEST_F(TubeRunAheadOnTestRoms, AWaitLoopAcrossAPageMovesOnAsItRuns) {
  const std::vector<std::string> words = Joined({"-Model", "0", "-Tube", "1"}, Steps(20, "0.025"));
  EXPECT_GT(ExpectSameLooksWithEveryRoundRun(dir_.path(), words), 1000u);
  EXPECT_GT(ExpectSameLooksWithEveryRoundRun(dir_.path(), words, ClockWrapLimit - 300000), 1000u);
}

// BASIC in the parasite on the real ROM set: typing, a program that prints,
// reads the clock and computes, ESCAPE while it runs (the host's event
// through R1 while the parasite runs ahead), and the prompt's wait for a
// key (a wait loop on R2); and discs, whose transfers go through R3 and R4
// with the parasite's NMI.
class TubeRunAheadOnRealRoms : public SampleDiscRomSetTest {};

TEST_F(TubeRunAheadOnRealRoms, BasicInTheParasiteRunsTheSameBothWays) {
  std::vector<std::string> words = {"-Model", "0", "-Tube", "1", "--run", "2.5"};
  words = Joined(words, {"--type", "10 T%=TIME:FOR I%=1 TO 300:A$=STR$(I%*I%):NEXT\n20 PRINT TIME-T%;A$\n"
                                   "30 REPEAT:B%=B%+1:UNTIL FALSE\nRUN\n"});
  words = Joined(words, Steps(6, "0.1"));
  words = Joined(words, {"--type", "\\e", "--run", "0.3", "--type", "PRINT B%\n"});
  words = Joined(words, Steps(6, "0.2"));
  ExpectSameLooks(dir_.path(), words);
}

// BASIC computing in the parasite, printing now and then, while the host
// waits in the Tube host code's idle loop; ESCAPE and a PRINT at the
// prompt. Once more with the clock's wrap in the middle of the computing.
TEST_F(TubeRunAheadOnRealRoms, HostWaitLoopsMovedOnLeaveWhatRunningThemLeaves) {
  std::vector<std::string> words = {"-Model", "0", "-Tube", "1", "--run", "2.5"};
  words = Joined(words, {"--type", "10 REPEAT:A=A+SQR(RND(1))*SIN(A):N%=N%+1\n"
                                   "20 IF N% MOD 40=0 PRINT N%;\n30 UNTIL FALSE\nRUN\n"});
  words = Joined(words, Steps(6, "0.1"));
  words = Joined(words, {"--type", "\\e", "--run", "0.3", "--type", "PRINT N%\n"});
  words = Joined(words, Steps(3, "0.2"));
  // About 0.6 seconds of computing, most of it in the idle loop's rounds
  // (14 cycles each) moved on.
  EXPECT_GT(ExpectSameLooksWithEveryRoundRun(dir_.path(), words), 50000u);
  EXPECT_GT(ExpectSameLooksWithEveryRoundRun(dir_.path(), words, ClockWrapLimit - 7000000), 50000u);
}

// The Master's own Tube host code (MOS 3.20) on its 65C02, configured for
// the Tube, and a disc transfer through R3 and R4 on the Model B.
TEST_F(TubeRunAheadOnRealRoms, HostWaitLoopsMovedOnOnTheMasterAndWithDiscs) {
  CmosLocalTime = FixedCmosTime;
  std::vector<std::string> words = {"-Model", "3", "-Tube", "0", "--run", "3", "--type", "*CONFIGURE TUBE\n", "--run", "1",
                                    "--command", "40118", "--run", "3"};
  words = Joined(words, {"--type", "10 REPEAT:A=A+SQR(RND(1))*SIN(A):N%=N%+1\n"
                                   "20 IF N% MOD 40=0 PRINT N%;\n30 UNTIL FALSE\nRUN\n"});
  words = Joined(words, Steps(6, "0.1"));
  EXPECT_GT(ExpectSameLooksWithEveryRoundRun(dir_.path(), words), 50000u);
  CmosLocalTime = CmosHostLocalTime;

  words = {"-Model", "0", "-Tube", "1", disc_, "--run", "4"};
  words = Joined(words, {"--type", "CHAIN \"PROG\"\n"});
  words = Joined(words, Steps(8, "0.25"));
  EXPECT_GT(ExpectSameLooksWithEveryRoundRun(dir_.path(), words), 0u);
}

TEST_F(TubeRunAheadOnRealRoms, DiscTransfersRunTheSameBothWays) {
  std::vector<std::string> words = {"-Model", "0", "-Tube", "1", disc_, "--run", "4"};
  words = Joined(words, {"--type", "CHAIN \"PROG\"\n"});
  words = Joined(words, Steps(8, "0.25"));
  ExpectSameLooks(dir_.path(), words);
}

}  // namespace
