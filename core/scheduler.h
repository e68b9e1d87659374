// The machine's next-event scheduler: every timed device asks it for time,
// and the host processor's loop looks at one number, the earliest time any
// device asked for, with one compare per instruction.
//
// How a device asks for time
// --------------------------
// A device owns a DeviceTrigger: an absolute time in the ClockCycles time
// base (2 MHz host cycles), or NeverTrigger when it wants nothing. It asks
// for time by assigning it, as the machine's devices always have:
//
//     Disc8271Trigger = ClockCycles + ByteTime;   // serve me ByteTime from now
//     Disc8271Trigger = NeverTrigger;             // nothing more to do
//
// The assignment tells the scheduler by itself; nothing else is called.
// Inside a host instruction ClockCycles is the time the instruction began.
// When the clock reaches a trigger (at the end of the host instruction in
// which it came due, so a time already past is served at the end of the
// current one) the scheduler calls the device's service function once. The
// service moves the trigger on, to a later time or to NeverTrigger; a
// trigger left due is served again after the next instruction.
//
// The event table
// ---------------
// SchedulerEvent lists every event in service order: devices due together
// are served in this order. The clock events, in the order of the machine's
// device poll, are served as the clock advances, after each host instruction
// and each interrupt entry (AdvanceMachineClock), each at most once per
// advance. The later events are served once per host instruction after its
// interrupt entries: the user VIA's mouse and printer steps and the second
// processors, whose service runs the processor up to the host's clock and
// asks for its next catch-up point by its trigger. An
// event may have a condition (the converter and the serial chips not under
// "Basic Hardware", the 1770 only where one is fitted); while it is false
// the event is not served and its trigger waits, still due, so it is served
// at the first advance after the condition comes true.
//
// Adding a device: a DeviceTrigger in its module (NeverTrigger at start), an
// id in SchedulerEvent at its place in the service order, and one row in the
// table of scheduler.cpp giving its trigger, service and condition. The
// clock wrap rebases every trigger of the table with the clock.
//
// Where the events are served within a host instruction, and the words used
// for them (due, clock and late events, the lead event, catch-up point):
// docs/how-time-moves.md.
#pragma once

#include <climits>

// The clock's time base: ClockCycles wraps by ClockWrapLimit once it passes
// it, and every trigger moves with it. NeverTrigger is never due and never
// rebased.
constexpr int ClockWrapLimit = 0x3FFFFFFF;
constexpr int NeverTrigger = 0x7FFFFFFF;

// The earliest trigger of all (it may lie a little before it: a trigger that
// moves later is noticed at the next service).
extern int SchedulerNextTime;
// The earliest trigger but the scan line's, the same way. The scan line is
// the lead event, due every line time while the rest come seldom; while the
// others all lie ahead, serving the clock events serves the scan line alone
// and looks at no other trigger.
extern int SchedulerNextOther;

struct DeviceTrigger;
extern DeviceTrigger VideoLineTrigger;

struct DeviceTrigger {
  int when;

  // A copy is a new trigger with the same time; only assignment tells the
  // scheduler.
  DeviceTrigger() = default;
  DeviceTrigger(const DeviceTrigger&) = default;
  operator int() const { return when; }
  DeviceTrigger& operator=(int time) {
    when = time;
    if (time < SchedulerNextTime) SchedulerNextTime = time;
    if (this != &VideoLineTrigger && time < SchedulerNextOther) SchedulerNextOther = time;
    return *this;
  }
  DeviceTrigger& operator=(const DeviceTrigger& other) { return *this = other.when; }
  DeviceTrigger& operator+=(int cycles) { return *this = when + cycles; }
};

enum SchedulerEvent {
  // Served as the clock advances.
  EventVideoLine,  // VideoLineTrigger: VideoStepScanLine
  EventAdc,        // AdcConversionTrigger: AdcCompleteConversion, unless "Basic Hardware"
  EventSerial,     // SerialTapeTrigger: SerialTick, unless "Basic Hardware"
  EventDisc8271,   // Disc8271Trigger: Disc8271OnTrigger
  EventSound,      // SoundUpdateTrigger: SoundPollClock
  EventDisc1770,   // Disc1770Trigger: Disc1770OnTrigger, on the Master or with a board
  EventSysVia,     // SysVia.event: its counters pass zero (the bus timing catches them up)
  EventUsrVia,     // UsrVia.event: the same for the user VIA
  // Served after the host instruction's interrupt entries.
  EventMouse,      // MouseStepTrigger: MouseStep, while the AMX mouse is on
  EventPrinter,    // PrinterAckTrigger: PrinterAcknowledge, while the printer is on
  EventTube65C02,  // Tube65C02Trigger: Tube65C02CatchUp (which parks when the Tube is off)
  EventTube186,    // I86Trigger: I86CatchUp (which stands down when the 80186 is off)
  EventZ80,        // Z80Trigger: Z80CatchUp (a stopped Z80 asks for no more)
  EventCount,
  FirstLateEvent = EventMouse,
};

// Serves the clock events that are due, in order, once each, then works out
// SchedulerNextTime (and SchedulerNextOther) afresh. Called by
// AdvanceMachineClock.
void SchedulerServeClockEvents();
// The same for the later events, after the instruction's interrupt entries.
void SchedulerServeLateEvents();
// Works out SchedulerNextTime and SchedulerNextOther from every trigger
// (after each service, and whenever triggers may have moved later).
void SchedulerRecompute();
// The clock wrap: every scheduled trigger moves back by `cycles`.
void SchedulerRebase(int cycles);
// Without the host loop's fast paths the next times are given as long past
// (both may lie before the triggers they stand for): every instruction's
// bus step serves the events, and none is quiet. Set by CpuSetFastPaths.
void SchedulerServeAlways(bool always);
// The event's trigger (tests and the debugger).
DeviceTrigger& SchedulerTrigger(SchedulerEvent event);
