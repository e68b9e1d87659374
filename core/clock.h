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
// VIAs are kept exactly in step with the processor: the delay tables give the
// cycle of each instruction's operand read and write, CpuSyncVias brings both
// VIAs forward to it, and an access to a 1 MHz device is aligned to an even
// 2 MHz cycle and stretched to a whole 1 MHz cycle (CpuStartSlowAccess and
// friends, called by the memory map).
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
// every instruction.
extern int CpuCyclesSoFar;
extern int CpuCyclesSynced;
extern int CpuSlowCycles;
extern unsigned char CpuIrqLatched;
extern int CpuOpcode;

// The cycle of each opcode's operand read and of its write, counted from the
// start of the instruction: the NMOS 6502's, and the Master's 65C02's (whose
// own stores and TSB/TRB have them too).
extern const int CpuReadDelayTable[256];
extern const int CpuWriteDelayTable[256];
extern const int CpuReadDelayTableCmos[256];
extern const int CpuWriteDelayTableCmos[256];

// "Basic Hardware": leave the joystick converter and serial chips unserviced.
extern int BasicHardwareOnly;

void AdvanceMachineClock(int n);
void CpuEnterIrq();
void CpuEnterNmi();

// The VIAs' timers, brought forward by n host cycles (negative: back). The
// common path only notes the cycles; the counters take them once one would
// go below zero (or at the next register access).
inline void SysViaAdvanceTimers(int n) {
  if (ViaLagCycles(SysVia, n)) SysViaCatchUp();
}
inline void UsrViaAdvanceTimers(int n) {
  if (ViaLagCycles(UsrVia, n)) UsrViaCatchUp();
}

// VIA advance step: both VIAs forward by n cycles inside the instruction.
inline void CpuSyncVias(int n) {
  if (n == 0) return;
  if (IrqDueCountdown != IrqNotPending) {
    IrqDueCountdown -= n;
    if (IrqDueCountdown < IrqCountdownFloor) IrqDueCountdown = IrqCountdownFloor;
  }
  SysViaAdvanceTimers(n);
  UsrViaAdvanceTimers(n);
  CpuCyclesSynced += n;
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

// Read delay, right after the opcode fetch, with the opcode's read delay d
// and write delay w.
inline void CpuSyncBeforeRead(int d, int w) {
  CpuCyclesSoFar += d;
  if (d != 0) {
    CpuSyncVias(d);
    if (w == 0) CpuLatchIrq();
  }
}

// Write delay w, at the start of a store instruction.
inline void CpuSyncBeforeWrite(int w) {
  CpuCyclesSoFar += w;
  if (w != 0) CpuSyncVias(w);
  CpuLatchIrq();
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
