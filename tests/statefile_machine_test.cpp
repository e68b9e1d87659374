// Machine-state files of the whole program: which chunks each model and
// option writes, and how the reader hands chunks to their owners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "frontend/headless.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"
#include "tests/machine_test_support.h"
#include "tests/statefile_support.h"
#include "tests/test_support.h"

namespace {

class StateFileMachine : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    ASSERT_TRUE(dir_.ok());
    WriteIdleRomSet(dir_);
    // The Master with sideways RAM in banks 4-7, as its own ROM set has.
    std::string idle = "idle.rom\n", master = "idle.rom\n";
    for (int bank = 15; bank >= 0; --bank) {
      idle += "EMPTY\n";
      master += bank >= 4 && bank <= 7 ? "RAM\n" : "EMPTY\n";
    }
    dir_.WriteFile("config/roms.cfg", idle + idle + idle + master);
    HeadlessOptions options;
    options.dir = dir_.path();
    options.programArgs = std::move(args);
    std::string error;
    ASSERT_TRUE(StartFreshProgram(options, error)) << error;
    started_ = true;
  }
  void TearDown() override {
    if (started_) HeadlessStop();
  }
  std::string Save() {
    const std::string path = dir_.path() + "/saved.uef";
    EXPECT_TRUE(UefWriteStateFile(path));
    return ReadFileText(path);
  }
  TempWorkingDir dir_;
  bool started_ = false;
};

TEST_F(StateFileMachine, EachModelWritesItsOwnChunksInOrder) {
  struct Case {
    const char* model;
    const char* tube;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"0", "0", {0x046C, 0x046A, 0x0460, 0x0461, 0x0462, 0x0468, 0x0467, 0x0467, 0x046B, 0x046E, 0x0474}},
      {"1", "0",
       {0x046C, 0x046A, 0x0460, 0x0461, 0x0462, 0x0463, 0x0464, 0x046D, 0x0468, 0x0467, 0x0467, 0x046B, 0x046E, 0x0474}},
      {"2", "0", {0x046C, 0x046A, 0x0460, 0x0461, 0x0462, 0x0463, 0x0464, 0x0468, 0x0467, 0x0467, 0x046B, 0x046F, 0x0474}},
      {"3", "0",
       {0x046C, 0x046A, 0x0460, 0x0461, 0x0462, 0x0463, 0x0464, 0x0465, 0x0466, 0x0466, 0x0466, 0x0466, 0x0468,
        0x0467, 0x0467, 0x046B, 0x046F, 0x0474}},
      {"0", "1",
       {0x046C, 0x046A, 0x0460, 0x0461, 0x0462, 0x0468, 0x0467, 0x0467, 0x046B, 0x046E, 0x0470, 0x0471, 0x0472, 0x0474}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " tube " << c.tube);
    Start({"-Model", c.model, "-Tube", c.tube});
    EXPECT_EQ(StateChunkIds(Save()), c.ids);
    HeadlessStop();
    started_ = false;
  }
}

TEST_F(StateFileMachine, TheTableSaysWhichControllerAndTubeChunksAreWritten) {
  // Model, board replacing the 8271, Tube active: 1770, 8271, Tube chunks.
  struct Case {
    unsigned char model;
    int has8271;
    int tube;
    bool w1770, w8271, wTube;
  };
  const Case cases[] = {
      {ModelB, 1, 0, false, true, false},      {ModelB, 0, 0, true, false, false},
      {ModelBPlus, 0, 1, true, false, true},   {Master128, 1, 0, true, false, false},
      {ModelBWithRamBoard, 1, 1, false, true, true},
  };
  const unsigned char model = MachineType;
  const int has8271 = Has8271Controller;
  const int tube = Tube65C02Active;
  for (const Case& c : cases) {
    MachineType = c.model;
    Has8271Controller = c.has8271;
    Tube65C02Active = c.tube;
    EXPECT_EQ(UefFindChunkOwner(0x046F)->written(), c.w1770);
    EXPECT_EQ(UefFindChunkOwner(0x046E)->written(), c.w8271);
    for (int id : {0x0470, 0x0471, 0x0472}) EXPECT_EQ(UefFindChunkOwner(id)->written(), c.wTube);
  }
  MachineType = model;
  Has8271Controller = has8271;
  Tube65C02Active = tube;
  // The identification chunk is written and never read; an unknown id has
  // no owner at all.
  EXPECT_EQ(UefFindChunkOwner(0x046C)->read, nullptr);
  EXPECT_EQ(UefFindChunkOwner(0x04FF), nullptr);
}

TEST_F(StateFileMachine, AVIAChunkDeclaredLongerRefusesTheWholeFile) {
  Start({"-Model", "0"});
  std::string via = SplitStateChunks(Save())[6].body;  // the system VIA's chunk
  ASSERT_EQ(via.size(), 22u);
  via[1] = 0x5A;  // ORB
  // Declared 30: the eight bytes after the 22 belong to the chunk and are
  // never taken for the next one, which would set the processor's A; the
  // VIA's loader takes 22 bytes only, so nothing of the file applies.
  std::string cpu(16, '\0');
  cpu[0] = 0x00;
  cpu[1] = static_cast<char>(0xC0);
  cpu[2] = 0x77;
  const std::string data = Save() + StateChunkBytes(0x0467, via + std::string(8, '\x46'), 30) +
                           StateChunkBytes(0x0460, cpu);
  dir_.WriteFile("via30.uef", data);
  const unsigned char orb = SysVia.orb, a = static_cast<unsigned char>(A);
  EXPECT_FALSE(UefReadStateFile(dir_.path() + "/via30.uef"));
  EXPECT_EQ(SysVia.orb, orb);
  EXPECT_EQ(A, a);
}

}  // namespace

// The machine-timing chunk brings the clock back with every device's time;
// without it (a file of the older layout) the loaded machine runs on from
// the clock as it stands, its devices timed afresh.
TEST_F(StateFileMachine, TheTimingChunkRestoresTheClockAndAFileWithoutItKeepsTheRunningOne) {
  Start({"-Model", "0"});
  HeadlessRunSeconds(0.0123);
  const int savedClock = ClockCycles;
  const int savedLine = VideoLineTrigger - ClockCycles;
  const std::string saved = Save();
  std::string withoutTiming = StateFileHeader();
  for (const StateChunk& c : SplitStateChunks(saved))
    if (c.id != 0x0474) withoutTiming += StateChunkBytes(c.id, c.body);

  HeadlessRunSeconds(0.0077);
  ASSERT_NE(ClockCycles, savedClock);
  WriteFile(dir_.path() + "/timed.uef", saved);
  ASSERT_TRUE(UefReadStateFile(dir_.path() + "/timed.uef"));
  EXPECT_EQ(ClockCycles, savedClock);
  EXPECT_EQ(VideoLineTrigger - ClockCycles, savedLine);
  EXPECT_EQ(ChunksThatDiffer(Save(), saved), "");

  HeadlessRunSeconds(0.0077);
  const int running = ClockCycles;
  WriteFile(dir_.path() + "/untimed.uef", withoutTiming);
  ASSERT_TRUE(UefReadStateFile(dir_.path() + "/untimed.uef"));
  EXPECT_EQ(ClockCycles, running);
  const std::string again = Save();
  EXPECT_EQ(ChunksThatDiffer(again, saved).find(":0462"), std::string::npos) << "memory is the saved machine's";
}

namespace {

// Real time against a host clock that moves only when the pacing sleeps,
// while it lives.
struct SleptPacing {
  static inline uint32_t now = 100000, slept = 0;
  int savedSleepType = SleepType;
  SleptPacing() {
    PacedSleepSetClock([] { return now; }, [](uint32_t ms) {
      now += ms;
      slept += ms;
    });
    SleepType = 30005;
    AppObject->timingMenuId = 40024;
    AppObject->ApplySpeedMenu();
  }
  ~SleptPacing() {
    PacedSleepSetClock(nullptr, nullptr);
    SleepType = savedSleepType;
  }
};

}  // namespace

// A state file sets the clock where it was saved, often far ahead of the
// running machine's (a program just started loads one saved minutes into a
// game). The real-time pacing starts afresh from the loaded clock instead of
// sleeping until the host has caught up with the move.
TEST_F(StateFileMachine, TheRealTimePacingIsNotHeldUpByALoadedClock) {
  Start({"-Model", "0"});
  HeadlessRunSeconds(0.1);
  const int savedClock = ClockCycles;
  std::string moved = StateFileHeader();
  for (StateChunk c : SplitStateChunks(Save())) {
    if (c.id == 0x0460) {  // the processor's clock, 100 seconds on
      ASSERT_GE(c.body.size(), 11u);
      uint32_t clock = 0;
      for (int i = 0; i < 4; ++i) clock |= static_cast<uint32_t>(static_cast<unsigned char>(c.body[7 + i])) << (8 * i);
      clock += 200000000;
      for (int i = 0; i < 4; ++i) c.body[7 + i] = static_cast<char>(clock >> (8 * i));
    }
    moved += StateChunkBytes(c.id, c.body);
  }
  WriteFile(dir_.path() + "/moved.uef", moved);

  SleptPacing pacing;
  HeadlessRunSeconds(0.5);
  SleptPacing::slept = 0;
  ASSERT_TRUE(UefReadStateFile(dir_.path() + "/moved.uef"));
  EXPECT_EQ(ClockCycles, savedClock + 200000000);
  HeadlessRunSeconds(0.5);
  // Half a second of machine time, slept for a host that costs nothing.
  EXPECT_NEAR(SleptPacing::slept, 500.0, 40.0);
}
