// The next-event scheduler: a device's assignment to its trigger is the
// whole of asking for time, a trigger already past (or due on its last cycle)
// is served at the end of the running instruction, once, whichever way the
// processor runs, and a device whose condition is false waits with its
// trigger due.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/clocktiming.h"
#include "core/uefstate.h"
#include "tests/cpu_fixture.h"
#include "tests/test_support.h"
#include "tests/via_test_support.h"

namespace {

// Every trigger of the event table asks for nothing, as at program start
// with no device running; what each was is given back by the destructor.
struct NothingScheduled {
  int saved[EventCount];
  NothingScheduled() {
    for (int e = 0; e < EventCount; ++e) {
      DeviceTrigger& trigger = SchedulerTrigger(static_cast<SchedulerEvent>(e));
      saved[e] = trigger;
      trigger = NeverTrigger;
    }
    SchedulerRecompute();
  }
  ~NothingScheduled() {
    for (int e = 0; e < EventCount; ++e) SchedulerTrigger(static_cast<SchedulerEvent>(e)) = saved[e];
    SchedulerRecompute();
  }
};

TEST(Scheduler, AnAssignmentIsTheWholeOfAskingForTime) {
  ResetViaTestMachine();
  NothingScheduled nothing;
  EXPECT_EQ(SchedulerNextTime, NeverTrigger);

  Disc8271Trigger = 5000;
  EXPECT_EQ(SchedulerNextTime, 5000);
  VideoLineTrigger = 6000;
  EXPECT_EQ(SchedulerNextTime, 5000) << "a later time leaves the earliest as it is";
  VideoLineTrigger += -2000;
  EXPECT_EQ(SchedulerNextTime, 4000) << "moving a trigger is asking too";
  Disc8271Trigger = NeverTrigger;
  VideoLineTrigger = NeverTrigger;
  SchedulerRecompute();
  EXPECT_EQ(SchedulerNextTime, NeverTrigger);
  RestoreViaTestMachine();
}

// The converter's trigger, left due under "Basic Hardware" (which stops
// its service), goes back with every clock wrap but never past the bottom
// of the time base: it stays due, and is served once the option is off.
TEST(Scheduler, ADueTriggerThatWaitsOutManyWrapsStaysDue) {
  ResetViaTestMachine();
  NothingScheduled nothing;
  BasicHardwareOnly = 1;
  AdcReset();
  AdcWriteRegister(0, 0x00);  // a conversion starts
  ASSERT_NE(AdcConversionTrigger, NeverTrigger);
  AdcConversionTrigger = ClockCycles - 10;  // and is due
  for (int wrap = 0; wrap < 4; ++wrap) {
    SchedulerRebase(ClockWrapLimit);
    EXPECT_LT(AdcConversionTrigger, ClockCycles) << "wrap " << wrap;
    EXPECT_GE(AdcConversionTrigger, -2 * ClockWrapLimit) << "wrap " << wrap;
    EXPECT_EQ(SchedulerNextTime, AdcConversionTrigger) << "wrap " << wrap;
  }
  // A state file's machine timing holds it as due too, though it stands
  // further from the clock than an int reaches.
  ClockCycles = 31001;
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ClockWriteTiming(file);
  std::rewind(file);
  AdcConversionTrigger = NeverTrigger;
  LoadChunkBody([](UefChunkReader& body) { ClockReadTiming(body, 31001); }, file, ClockTimingLength);
  std::fclose(file);
  EXPECT_LT(AdcConversionTrigger, ClockCycles) << "loaded from a state file";
  AdvanceMachineClock(1);
  EXPECT_EQ(AdcReadRegister(0) & 0x80, 0x80) << "not served meanwhile";
  BasicHardwareOnly = 0;
  AdvanceMachineClock(1);
  EXPECT_EQ(AdcConversionTrigger, NeverTrigger);
  EXPECT_EQ(AdcReadRegister(0) & 0x80, 0x00);
  AdcReset();
  RestoreViaTestMachine();
}

// The converter's conversion, scheduled in the past or on the last cycle of
// the next instruction, completes at that instruction's end, run alone with
// its whole bus step or inside a slice.
class SchedulerOnTheProcessor : public CpuTest {
 protected:
  void TearDown() override {
    DeviceTraceEnabled = 0;
    AdcReset();
    CpuTest::TearDown();
  }
};

TEST_F(SchedulerOnTheProcessor, ADueTriggerIsServedAtTheEndOfTheInstruction) {
  struct Due {
    const char* name;
    int after;  // the trigger's time from the instruction's start
  };
  // The NOP takes 2 cycles.
  for (Due due : {Due{"in the past", -10}, Due{"on the instruction's last cycle", 2}}) {
    for (bool slice : {false, true}) {
      SCOPED_TRACE(std::string(slice ? "slice, " : "single instruction, ") + due.name);
      ResetMachine(ModelB);
      AdcReset();
      AdcWriteRegister(0, 0x00);  // a conversion starts: "busy" until it ends
      ASSERT_EQ(AdcReadRegister(0) & 0x80, 0x80);
      Load(kResetAddress, {0xEA, 0xEA});
      ClockCycles = 50000;
      AdcConversionTrigger = ClockCycles + due.after;
      DeviceTraceEnabled = slice ? 1 : 0;  // a slice of one instruction
      if (slice) CpuExecuteSlice();
      else CpuExecuteInstruction();
      EXPECT_EQ(PC, kResetAddress + 1);
      EXPECT_EQ(ClockCycles, 50002);
      EXPECT_EQ(AdcConversionTrigger, NeverTrigger) << "served once, and done";
      EXPECT_EQ(AdcReadRegister(0) & 0x80, 0x00);
      EXPECT_NE(SysVia.ifr & ViaCB1, 0) << "the end of conversion reached the system VIA";
    }
  }
}

// Under "Basic Hardware" the conversion waits, due, and completes at the
// first instruction after the option is cleared.
TEST_F(SchedulerOnTheProcessor, ADisabledDeviceWaitsDue) {
  AdcReset();
  AdcWriteRegister(0, 0x00);
  for (int i = 0; i < 8; ++i) MainRam[kResetAddress + i] = 0xEA;
  AdcConversionTrigger = ClockCycles + 4;
  BasicHardwareOnly = 1;
  for (int i = 0; i < 4; ++i) CpuExecuteInstruction();
  EXPECT_NE(AdcConversionTrigger, NeverTrigger);
  EXPECT_EQ(AdcReadRegister(0) & 0x80, 0x80);
  BasicHardwareOnly = 0;
  CpuExecuteInstruction();
  EXPECT_EQ(AdcConversionTrigger, NeverTrigger);
  EXPECT_EQ(AdcReadRegister(0) & 0x80, 0x00);
}

}  // namespace
