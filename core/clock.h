// The machine clock, bus timing and interrupt lines of the host bus.
//
// One cycle counter of the 2 MHz host bus (ClockCycles) is the time base of
// every device. A device schedules itself by storing ClockCycles + delay in
// its DeviceTrigger (core/scheduler.h); AdvanceMachineClock, called after
// every host instruction and interrupt entry, adds the cycles spent and has
// the scheduler serve each device whose trigger has come, at most once per
// call. The counter wraps by 0x3FFFFFFF once it passes ClockWrapLimit and
// every trigger is rebased with it.
//
// Devices raise the host's interrupts through the shared request bytes
// IrqLines (one bit per source) and NmiLines. Inside an instruction the two
// VIAs are kept exactly in step with the processor: the delay tables
// (core/6502tables.h) give the cycle of each instruction's operand read and
// write, CpuSyncVias brings both VIAs forward to it, and an access to a
// 1 MHz device is aligned to an even 2 MHz cycle and stretched to a whole
// 1 MHz cycle (CpuStartSlowAccess and friends, called by the memory map).
//
// docs/how-time-moves.md says in order what happens in one host instruction
// and one video frame, and defines the words of the timing code.
#pragma once

#include <cstdint>

#include "core/scheduler.h"
#include "core/sysvia.h"
#include "core/uservia.h"

constexpr int IrqNotPending = -1000000;
// A pending IRQ's countdown stops here, above IrqNotPending, so an IRQ held
// off for a long time by the I flag can neither look like "none pending" nor
// overflow. Any value this low is long past every latency test.
constexpr int IrqCountdownFloor = -999000;

extern int ClockCycles;

// Device triggers in the ClockCycles time base (NeverTrigger: not scheduled).
extern DeviceTrigger AdcConversionTrigger;
extern DeviceTrigger Disc8271Trigger;
extern DeviceTrigger Disc1770Trigger;
extern DeviceTrigger VideoLineTrigger;
extern DeviceTrigger SerialTapeTrigger;
extern DeviceTrigger MouseStepTrigger;
extern DeviceTrigger PrinterAckTrigger;
extern DeviceTrigger Tube65C02Trigger;
extern DeviceTrigger I86Trigger;  // tube/i86link
extern DeviceTrigger Z80Trigger;
// The sound generator's trigger is rebased only while DirectSoundEnabled is
// 0 (with the audio device pacing it, it keeps its value).
extern DeviceTrigger SoundUpdateTrigger;
extern int DirectSoundEnabled;

enum IrqLine : unsigned char {
  IrqSysVia = 0x01,
  IrqUsrVia = 0x02,
  IrqSerial = 0x04,
  IrqTube = 0x08,
  IrqTeletext = 0x10,
  IrqScsi = 0x20,
};
enum NmiLine : unsigned char {
  NmiFdc = 0x01,
  NmiForced = 0x02,
};

extern unsigned char IrqLines;
extern unsigned char NmiLines;
extern int NmiActive;
extern int IrqDueCountdown;
extern unsigned char CpuInterruptCycles;

// Per-instruction bus state, cleared by the execution loop at the start of
// every instruction. CpuCyclesSynced counts from ClockCycles: the clock's
// advance takes the cycles it adds off it, so the VIAs' time stays put.
extern int CpuCyclesSoFar;
extern int CpuCyclesSynced;
extern int CpuSlowCycles;
extern unsigned char CpuIrqLatched;
extern int CpuOpcode;

// "Basic Hardware": leave the joystick converter and serial chips unserviced.
extern int BasicHardwareOnly;

void AdvanceMachineClock(int n);
void CpuEnterIrq();
void CpuEnterNmi();

// The VIAs' time: the clock plus the cycles of the running instruction they
// have been given. Their counters stand at a time of their own and catch up
// to this one when a register is accessed or their event comes.
inline int CpuViaTime() { return ClockCycles + CpuCyclesSynced; }

// The VIAs' time base moved back by `cycles` (the clock's wrap; cycles the
// VIAs are given twice): both keep their place.
inline void CpuRebaseViaTime(int cycles) {
  ViaRebaseTime(SysVia, cycles);
  ViaRebaseTime(UsrVia, cycles);
}

// The VIAs' timers, brought forward by n host cycles (negative: back) beyond
// the time.
inline void SysViaAdvanceTimers(int n) {
  ViaRebaseTime(SysVia, n);
  SysViaCatchUp();
}
inline void UsrViaAdvanceTimers(int n) {
  ViaRebaseTime(UsrVia, n);
  UsrViaCatchUp();
}

// VIA advance step: both VIAs forward by n cycles inside the instruction;
// their counters catch up when this reaches the moment one of them passes
// zero.
inline void CpuSyncVias(int n) {
  if (n == 0) return;
  if (IrqDueCountdown != IrqNotPending) {
    IrqDueCountdown -= n;
    if (IrqDueCountdown < IrqCountdownFloor) IrqDueCountdown = IrqCountdownFloor;
  }
  CpuCyclesSynced += n;
  const int now = CpuViaTime();
  if (now >= SysVia.event.when) SysViaCatchUp();
  if (now >= UsrVia.event.when) UsrViaCatchUp();
}

// IRQ latch: sample the IRQ input once per instruction until it is seen.
inline void CpuLatchIrq() {
  if (CpuIrqLatched) return;
  if (IrqLines != 0) {
    CpuIrqLatched = 1;
    if (IrqDueCountdown == IrqNotPending) IrqDueCountdown = 0;
  } else {
    IrqDueCountdown = IrqNotPending;
  }
}

// The 1 MHz stretch around an access to a 1 MHz device.
inline void CpuStartSlowAccess() {
  if ((ClockCycles + CpuCyclesSoFar) & 1) {
    CpuCyclesSoFar += 1;
    CpuSlowCycles = 1;
    CpuSyncVias(1);
  } else {
    CpuSlowCycles = 0;
  }
}
inline void CpuAddSlowCycle() {
  CpuCyclesSoFar += 1;
  CpuSlowCycles += 1;
  CpuSyncVias(1);
}
inline void CpuAddSlowCycleLatchIrq() {
  CpuAddSlowCycle();
  CpuLatchIrq();
}
