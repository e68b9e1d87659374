// The pacing's real-time mode against an injected clock: the machine's
// 2 MHz held against the host's milliseconds whether the host is fast, slow,
// uneven or sleeps longer than asked; the screen shown once per drawn frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/clock.h"
#include "core/hostcalls.h"
#include "frontend/sdlaudio.h"
#include "tests/video_support.h"

using namespace videotest;

namespace {

// The host's clock: it moves only when the test says the host worked or
// when the pacing sleeps (a sleep may last longer than asked).
uint32_t FakeNow = 0;
uint32_t Oversleep = 0;
uint32_t SleptTotal = 0;
int Sleeps = 0;
uint32_t FakeTicks() { return FakeNow; }
void FakeDelay(uint32_t ms) {
  FakeNow += ms + Oversleep;
  SleptTotal += ms + Oversleep;
  ++Sleeps;
}

constexpr int FrameCycles = 39936;  // 312 lines of 128 cycles

class Pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureVideoHost();
    FakeNow = 100000;
    Oversleep = 0;
    SleptTotal = 0;
    Sleeps = 0;
    PacedSleepSetClock(FakeTicks, FakeDelay);
    SleepType = 30005;
    ClockCycles = 1000;
    AppObject->prevCallTick = 0;
    // The pacing decides which frames are drawn, whatever a runner before
    // chose (--frames).
    FrameDrawingRule = FrameDrawing::Paced;
  }
  void TearDown() override {
    PacedSleepSetClock(nullptr, nullptr);
    FixedRateHoldsRealTime = false;
    if (AppObject) {
      AppObject->speedFactor = 0;
      AppObject->targetFps = 1000000;
    }
  }

  static void Timing(int id) {
    AppObject->timingMenuId = id;
    AppObject->ApplySpeedMenu();
  }

  // Emulates `frames` frames; the host takes work(frame) milliseconds for
  // each. Returns how many were due. ClockCycles stays far from its wrap.
  template <typename Work>
  static int RunFrames(int frames, Work work) {
    int due = 0;
    for (int f = 0; f < frames; ++f) {
      ClockCycles += FrameCycles;
      FakeNow += work(f);
      due += AppObject->FrameIsSkipped() ? 0 : 1;
    }
    return due;
  }
};

// Milliseconds of machine time the cycles since `start` stand for.
double MachineMs(int startCycles) { return (ClockCycles - startCycles) / 2000.0; }

TEST_F(Pacing, BuiltInTimingIsRealTimeOnTheDesktop) {
  AppObject->SetDefaultSettings();
#ifdef VANTRY_CONSOLE
  EXPECT_EQ(AppObject->timingMenuId, 40026);
  EXPECT_EQ(AppObject->speedFactor, 0);
  EXPECT_EQ(AppObject->targetFps, 25);
  EXPECT_TRUE(FixedRateHoldsRealTime);
#else
  EXPECT_EQ(AppObject->timingMenuId, 40024);
  EXPECT_EQ(AppObject->speedFactor, 1.0);
  EXPECT_EQ(AppObject->targetFps, 0);
  EXPECT_FALSE(FixedRateHoldsRealTime);
#endif
}

// However the host's time per frame goes, ten seconds of machine time take
// ten seconds of the host's within 2% (BASIC's TIME advances 100 a second),
// as long as the host can keep up.
TEST_F(Pacing, RealTimeHoldsTwoMegahertz) {
  struct Host {
    const char* what;
    uint32_t oversleep;
    int minWork, maxWork;  // host milliseconds per frame, uniformly
  };
  const Host hosts[] = {
      {"a host with no cost", 0, 0, 0},
      {"a steady host", 0, 5, 5},
      {"an uneven host", 0, 0, 19},
      {"sleeps 2 ms longer than asked", 2, 1, 10},
      {"an uneven host that oversleeps", 1, 0, 17},
  };
  for (const Host& h : hosts) {
    SCOPED_TRACE(h.what);
    Oversleep = h.oversleep;
    Timing(40024);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> work(h.minWork, h.maxWork);
    RunFrames(1, [](int) { return 0; });  // the first call starts the references
    const int startCycles = ClockCycles;
    const uint32_t startTick = FakeNow;
    const int due = RunFrames(500, [&](int) { return work(random); });
    const double machine = MachineMs(startCycles);
    const double host = FakeNow - startTick;
    EXPECT_NEAR(host / machine, 1.0, 0.02) << host << " ms for " << machine;
    // About 50 frames a second are drawn (a frame is due 20 ms after the last).
    EXPECT_GT(due, 400);
    // The measured speed after the first full second.
    EXPECT_NEAR(AppObject->measuredSpeed, 1.0, 0.03);
  }
}

TEST_F(Pacing, RealTimeSleepsTheLeadOfAFastHost) {
  Timing(40024);
  RunFrames(1, [](int) { return 0; });
  const int due = RunFrames(100, [](int) { return 4; });
  // Each frame: 20 ms of machine time, 4 ms of work, about 16 slept.
  EXPECT_NEAR(SleptTotal, 100 * 16, 20);
  EXPECT_GE(Sleeps, 95);
  EXPECT_GE(due, 95);
}

TEST_F(Pacing, SlowHostNeverSleepsAndDrawsOneFrameInAHundred) {
  Timing(40024);
  RunFrames(1, [](int) { return 0; });
  Sleeps = 0;
  const int due = RunFrames(300, [](int) { return 30; });
  EXPECT_EQ(Sleeps, 0);
  EXPECT_EQ(due, 3);
  EXPECT_NEAR(AppObject->measuredSpeed, 20.0 / 30.0, 0.03);
}

TEST_F(Pacing, OtherSpeedsScaleTheMachineTime) {
  const struct {
    int id;
    double factor;
  } speeds[] = {{40155, 2.0}, {40164, 0.5}, {40158, 1.1}};
  for (const auto& s : speeds) {
    SCOPED_TRACE(s.id);
    Timing(s.id);
    RunFrames(1, [](int) { return 0; });
    const int startCycles = ClockCycles;
    const uint32_t startTick = FakeNow;
    RunFrames(300, [](int) { return 1; });
    EXPECT_NEAR(MachineMs(startCycles) / (FakeNow - startTick), s.factor, 0.02 * s.factor);
  }
}

TEST_F(Pacing, FixedFrameRateNeverSleeps) {
  Timing(40026);
  RunFrames(1, [](int) { return 0; });
  const int due = RunFrames(1000, [](int) { return 1; });
  EXPECT_EQ(Sleeps, 0);
  EXPECT_NEAR(due, 25, 1);  // one second of host time
}

// The console's timing: 25 frames drawn a second of the host's, and the
// machine at its real speed. A fast host (a frame's 20 ms of machine time
// in 4 ms of work) sleeps the lead, ten seconds of machine time take ten of
// the host's; a host too slow for real time never sleeps.
TEST_F(Pacing, TheConsoleFixedFrameRateHoldsRealTime) {
  FixedRateHoldsRealTime = true;
  Timing(40026);
  RunFrames(1, [](int) { return 0; });
  const int startCycles = ClockCycles;
  const uint32_t startTick = FakeNow;
  const int due = RunFrames(500, [](int) { return 4; });
  const double machine = MachineMs(startCycles);
  const double host = FakeNow - startTick;
  EXPECT_NEAR(machine, 10000, 50);
  EXPECT_NEAR(host / machine, 1.0, 0.02) << host << " ms for " << machine;
  EXPECT_NEAR(SleptTotal, 500 * 16, 100);
  EXPECT_NEAR(due, 250, 3);  // ten seconds at 25 a second
  EXPECT_NEAR(AppObject->measuredSpeed, 1.0, 0.03);

  Sleeps = 0;
  const int slowDue = RunFrames(200, [](int) { return 30; });
  EXPECT_EQ(Sleeps, 0);
  EXPECT_NEAR(slowDue, 200 * 30 / 40, 3);  // still 25 a second of host time
}

TEST_F(Pacing, TheFrameRuleOverridesWhatIsDue) {
  Timing(40026);
  RunFrames(1, [](int) { return 0; });
  EXPECT_EQ(RunFrames(20, [](int) { return 0; }), 0);  // none due in no host time
  FrameDrawingRule = FrameDrawing::EveryFrame;
  EXPECT_EQ(RunFrames(20, [](int) { return 0; }), 20);
  FrameDrawingRule = FrameDrawing::NoFrame;
  EXPECT_EQ(RunFrames(20, [](int) { return 100; }), 0);
  FrameDrawingRule = FrameDrawing::Paced;
}

// A drawn frame reaches the screen in one update, whatever its line count.
TEST(FrameUpdate, OneScreenUpdatePerDrawnFrame) {
  EnsureVideoHost();
  FullscreenResolution = 2;
  for (int teletext : {0, 1}) {
    SCOPED_TRACE(teletext);
    TeletextFlag = teletext;
    AppObject->RefreshScreenLines(0, 0, 500);  // settles the screen's change tests
    const int before = ScreenUpdatesMade();
    AppObject->RefreshScreenLines(0, teletext ? 0 : 32, teletext ? 500 : 256);
    EXPECT_EQ(ScreenUpdatesMade(), before + 1);
    // A skipped frame makes none.
    AppObject->frameSkipMax = 1;
    AppObject->frameSkipCounter = 1;
    AppObject->RefreshScreenLines(0, 0, 500);
    EXPECT_EQ(ScreenUpdatesMade(), before + 1);
    AppObject->frameSkipMax = 0;
    AppObject->frameSkipCounter = 0;
  }
  TeletextFlag = 0;
}

}  // namespace
