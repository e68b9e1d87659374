#include "core/scheduler.h"

#include <algorithm>
#include <climits>

#include "core/atodconv.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "core/sysvia.h"
#include "core/uservia.h"

int SchedulerNextTime = 0;
int SchedulerNextOther = 0;

// The latest the next times are given as: never, or a time long past.
static int NextCeiling = NeverTrigger;

namespace {

struct EventRow {
  DeviceTrigger* trigger;
  void (*serve)();     // null: the event only wakes the host processor's loop
  bool (*enabled)();  // null: always
  bool (*rebased)();  // null: always moves with the clock wrap
};

bool NotBasicHardware() { return !BasicHardwareOnly; }
// The sound generator's trigger stays put while the audio device paces it.
bool SoundClockPaced() { return DirectSoundEnabled == 0; }
void ServeSound() { SoundPollClock(0); }
// The VIAs keep their own time and move it with the clock themselves.
bool OwnTime() { return false; }

const EventRow Events[EventCount] = {
    /* EventVideoLine */ {&VideoLineTrigger, VideoStepScanLine, nullptr, nullptr},
    /* EventAdc       */ {&AdcConversionTrigger, AdcCompleteConversion, NotBasicHardware, nullptr},
    /* EventSerial    */ {&SerialTapeTrigger, SerialTick, NotBasicHardware, nullptr},
    /* EventDisc8271  */ {&Disc8271Trigger, Disc8271OnTrigger, nullptr, nullptr},
    /* EventSound     */ {&SoundUpdateTrigger, ServeSound, nullptr, SoundClockPaced},
    /* EventDisc1770  */ {&Disc1770Trigger, Disc1770OnTrigger, Disc1770InUse, nullptr},
    /* EventSysVia    */ {&SysVia.event, nullptr, nullptr, OwnTime},
    /* EventUsrVia    */ {&UsrVia.event, nullptr, nullptr, OwnTime},
    /* EventMouse     */ {&MouseStepTrigger, MouseStep, [] { return AMXMouseEnabled != 0; }, nullptr},
    /* EventPrinter   */ {&PrinterAckTrigger, PrinterAcknowledge, [] { return PrinterEnabled != 0; }, nullptr},
    /* EventTube65C02 */ {&Tube65C02Trigger, Tube65C02CatchUp, nullptr, nullptr},
    /* EventTube186   */ {&I86Trigger, I86CatchUp, nullptr, nullptr},
    /* EventZ80       */ {&Z80Trigger, Z80CatchUp, nullptr, nullptr},
};

void Serve(int first, int last) {
  const int now = ClockCycles;
  for (int e = first; e < last; ++e) {
    const EventRow& row = Events[e];
    if (row.serve && now >= row.trigger->when && (!row.enabled || row.enabled())) row.serve();
  }
  SchedulerRecompute();
}

}  // namespace

static_assert(EventVideoLine == 0, "the scan line leads the service order");

// Fast path: scan line served alone.
//   Skips:     the look at every other trigger at a service where none of
//              them is due.
//   Safe:      SchedulerNextOther is never later than the earliest of them
//              (an assignment lowers it at once), so while the clock is
//              before it none is due and Serve would serve none.
//   Reference: Serve over the whole table.
//   Switch:    HostFastPathsEnabled (SchedulerServeAlways: the next times
//              given as long past).
//   Test:      HostLoopOnRealRoms.* (the real machine both ways),
//              Scheduler.*, SchedulerOnTheProcessor.*.
void SchedulerServeClockEvents() {
  // The scan line first, as the service order has it. When every other
  // trigger still lies ahead (none was due, and the scan line asked for
  // nothing that is), the rest of the service would find nothing due and
  // only the two times need working out: the others' earliest stands.
  const int now = ClockCycles;
  if (now >= VideoLineTrigger.when) VideoStepScanLine();
  if (now < SchedulerNextOther) {
    SchedulerNextTime = std::min(VideoLineTrigger.when, SchedulerNextOther);
    return;
  }
  Serve(EventVideoLine + 1, FirstLateEvent);
}
void SchedulerServeLateEvents() { Serve(FirstLateEvent, EventCount); }

void SchedulerRecompute() {
  int other = NextCeiling;
  for (int e = EventVideoLine + 1; e < EventCount; ++e) other = std::min(other, Events[e].trigger->when);
  SchedulerNextOther = other;
  SchedulerNextTime = std::min(other, VideoLineTrigger.when);
}

void SchedulerServeAlways(bool always) {
  NextCeiling = always ? INT_MIN : NeverTrigger;
  SchedulerRecompute();
}

void SchedulerRebase(int cycles) {
  for (const EventRow& row : Events) {
    DeviceTrigger& t = *row.trigger;
    if (t.when == NeverTrigger || (row.rebased && !row.rebased())) continue;
    // A trigger left due while its condition is false (the converter under
    // "Basic Hardware", the mouse or printer switched off) goes back with
    // every wrap; once it is a whole wrap in the past it stays there, due,
    // instead of running off the bottom of the time base.
    t.when = std::max(t.when, -ClockWrapLimit) - cycles;
  }
  SchedulerRecompute();
}

DeviceTrigger& SchedulerTrigger(SchedulerEvent event) { return *Events[event].trigger; }
