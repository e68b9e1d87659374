// Button presses held for the keyboard scan: each change of a key stays in
// the matrix for KeyTapHoldCycles, the changes of one key wait their turn,
// and other keys are not held up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/sysvia.h"
#include "frontend/keytaps.h"

namespace {

class KeyTaps : public ::testing::Test {
 protected:
  void SetUp() override {
    savedClock_ = ClockCycles;
    ClockCycles = 1000;
    std::memset(KeyMatrix, 0, sizeof KeyMatrix);
    KeyTapsForget();
  }
  void TearDown() override {
    KeyTapsForget();
    std::memset(KeyMatrix, 0, sizeof KeyMatrix);
    ClockCycles = savedClock_;
  }
  // Machine time passes, the main loop serving after each step of it.
  static void Pass(int cycles) {
    for (int done = 0; done < cycles; done += 1000) {
      ClockCycles += 1000;
      KeyTapsService();
    }
  }
  // The key's state at each hold period from now: 'D' down, 'u' up.
  static std::string Timeline(int row, int column, int periods) {
    std::string states;
    for (int i = 0; i < periods; ++i) {
      states += KeyMatrix[column * KeyMatrixRows + row] ? 'D' : 'u';
      Pass(KeyTapHoldCycles);
    }
    return states;
  }
  int savedClock_ = 0;
};

TEST_F(KeyTaps, EachChangeOfAKeyIsHeldAndTheyArriveInOrder) {
  const struct {
    const char* what;
    std::vector<bool> events;  // all at the same moment
    const char* timeline;
  } cases[] = {
      {"a press alone", {true}, "DDD"},
      {"a tap", {true, false}, "Duu"},
      {"two taps", {true, false, true, false}, "DuDuu"},
      {"a press repeated changes nothing", {true, true, false}, "Duu"},
      {"a release of a key that is up", {false}, "uu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyTapsForget();
    std::memset(KeyMatrix, 0, sizeof KeyMatrix);
    Pass(KeyTapHoldCycles);
    for (bool down : c.events) down ? KeyTapPress(4, 4) : KeyTapRelease(4, 4);
    EXPECT_EQ(Timeline(4, 4, static_cast<int>(std::strlen(c.timeline))), c.timeline);
    EXPECT_FALSE(KeyTapsWaiting());
  }
}

TEST_F(KeyTaps, AReleaseWaitsTheHoldToTheCycleAndOtherKeysGoOn) {
  KeyTapPress(4, 4);
  KeyTapRelease(4, 4);
  KeyTapPress(6, 2);  // another key: pressed at once
  EXPECT_EQ(KeyMatrix[2 * 8 + 6], 1);
  ClockCycles += KeyTapHoldCycles - 1;
  KeyTapsService();
  EXPECT_EQ(KeyMatrix[4 * 8 + 4], 1) << "one cycle short of the hold";
  ClockCycles += 1;
  KeyTapsService();
  EXPECT_EQ(KeyMatrix[4 * 8 + 4], 0);
  EXPECT_EQ(KeyMatrix[2 * 8 + 6], 1);
  // Negative positions, as the BREAK key's, are ignored.
  KeyTapPress(-2, -2);
  KeyTapRelease(-2, -2);
  EXPECT_FALSE(KeyTapsWaiting());
}

// A machine reset clears the matrix meanwhile: the waiting release leaves
// the key up, and the clock set back by a state file does not hold it for
// ever.
TEST_F(KeyTaps, AClearedMatrixOrAClockSetBackLeavesNoKeyStuck) {
  KeyTapPress(4, 4);
  KeyTapRelease(4, 4);
  std::memset(KeyMatrix, 0, sizeof KeyMatrix);
  Pass(KeyTapHoldCycles);
  EXPECT_EQ(KeyMatrix[4 * 8 + 4], 0);
  EXPECT_FALSE(KeyTapsWaiting());

  Pass(KeyTapHoldCycles);
  KeyTapPress(4, 4);
  KeyTapRelease(4, 4);
  ASSERT_EQ(KeyMatrix[4 * 8 + 4], 1);
  ClockCycles -= 500000;
  KeyTapsService();
  EXPECT_EQ(KeyMatrix[4 * 8 + 4], 0);
}

}  // namespace
