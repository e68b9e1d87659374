// The 6522 Versatile Interface Adapter: the register-and-timer record that
// both of the machine's VIAs use, and the chip behaviour they share.
//
// Registers, at base + 0..15 as the host sees them:
//    0 ORB/IRB   1 ORA/IRA (handshake)   2 DDRB   3 DDRA
//    4 T1C-L     5 T1C-H                 6 T1L-L  7 T1L-H
//    8 T2C-L     9 T2C-H                10 SR    11 ACR
//   12 PCR      13 IFR                  14 IER   15 ORA/IRA (no handshake)
// What the ports are wired to differs per VIA and lives with the VIA
// (core/sysvia: keyboard, addressable latch, CMOS clock; core/uservia:
// printer, mouse). This module holds what the chip itself does for both:
//
// - Timers count host cycles (2 MHz), twice the chip's own 1 MHz count, so a
//   counter follows the host bus exactly, half 1 MHz cycles included. A
//   T1C-H or T2C-H write loads latch * 2 + 1. Timer 1 runs latch + 2 chip
//   cycles per period (latch * 2 + 4 host cycles): its flag rises when the
//   count passes -2 (three host cycles after zero) and it reloads at -4.
//   ACR bit 6 makes it free-running (a flag every period; otherwise one flag
//   per T1C-H write), ACR bit 7 makes it toggle PB7 with each flag. Timer 2
//   is one-shot: one flag after a T2C-H write, then it wraps through 0xFFFF
//   and keeps counting; with ACR bit 5 (pulse counting, nothing drives PB6)
//   it stands still.
// - A period shorter than one advance (a tiny latch) reloads as often as the
//   advance needs, so the counter stays within its period; its flag is raised
//   at most once per advance, with PB7 toggled once per underflow.
// - Interrupt summary, after every change of IFR or IER: IFR bit 7 is set
//   exactly when IFR & IER & 0x7F is non-zero, and the VIA's IrqLines bit
//   copies it. An IER write with bit 7 set sets the given enables, with bit 7
//   clear clears them; IER reads show bit 7 as 1.
// - A timer flag raised while no IRQ is pending sets IrqDueCountdown to the
//   cycles that have passed since the flag rose, within the advance.
//
// Fast path: VIA counters caught up when needed.
//   Skips:     counting every cycle.
//   Safe:      see below: every timer event happens below zero, at the
//              record's event, where the bus timing catches the VIA up.
//   Reference: the counters' rules applied at every cycle.
//   Switch:    none.
//   Test:      Via6522.Timer1FlagMomentsDoNotDependOnTheAdvanceSize,
//              Via6522.TinyTimer1PeriodsNeverDriftWithinLongAdvances,
//              ViaTimerIrq.TakenOnTheSameCycleStepByStepAndInSlices.
//
// The counters are brought forward lazily, by the time they stand at: a VIA
// catches up (ViaCatchUp) when a register is accessed, and when the host
// processor's bus timing passes the record's `event`, the moment one of its
// counters goes below zero. Every timer event happens below zero, so it is
// handled at the very bus cycle that reaches it, as if the counters had
// counted every cycle. The time is CpuViaTime() (core/clock.h): the host
// clock plus the cycles of the running instruction the VIAs have been given.
//
// Not emulated: the shift register (the system VIA keeps the byte last
// written to it and the user VIA has none: neither shifts, and ACR bits 2-4
// and the shift flag do nothing); the input latching of ACR bits 0-1 (a port
// read gives the port as it is at the read); the handshake and pulse outputs
// of CA2 and CB2 (PCR drives no line); PCR's choice of active edge for the
// control inputs but the system VIA's CA1 and CA2 (the others flag on their
// event whatever it says); timer 2's pulse counting (with ACR bit 5 the
// counter stands still, as nothing drives PB6).
//
// Use: each VIA module owns one record, catches it up before each register
// access, calls ViaReadCommon and ViaWriteCommon for the registers the two
// VIAs share and ViaSetCatchUpPoint after.
#pragma once

#include <cstdio>

#include "core/scheduler.h"

struct Via6522Record {
  unsigned char ora, orb;    // output registers
  unsigned char ira, irb;    // input latches (irb also carries PB7 and the mouse bits)
  unsigned char ddra, ddrb;  // data direction, 1 = output
  unsigned char acr, pcr;
  unsigned char ifr, ier;
  int timer1c, timer2c;      // counters in host cycles; may run below zero
  int timer1l, timer2l;      // latches as plain 16-bit chip counts
  int timer1hasshot, timer2hasshot;
  // Not the chip's: the time the counters stand at, and the time at which
  // one of them goes below zero (see above), a scheduler event.
  int syncedTo;
  DeviceTrigger event;
};

// The power-on and reset state of a record's registers.
constexpr Via6522Record ViaPowerOnState = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x80,
                                           0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, DeviceTrigger{0}};

// IFR and IER bits.
enum ViaInterrupt : unsigned char {
  ViaCA2 = 0x01, ViaCA1 = 0x02, ViaShift = 0x04, ViaCB2 = 0x08,
  ViaCB1 = 0x10, ViaTimer2 = 0x20, ViaTimer1 = 0x40, ViaAnyIrq = 0x80,
};

// The reset state, with the counters standing at the present time.
void ViaResetRecord(Via6522Record& via);

// The interrupt summary rule for a VIA wired to IrqLines bit irqBit.
void ViaUpdateIrq(Via6522Record& via, unsigned char irqBit);

// The counters take the cycles from the time they stand at to the present
// (timer 2 not while it counts pulses; negative: back), the timer rules run,
// and the next catch-up point is set. timer1Underflowed is the VIA's "timer
// 1 has underflowed and not reloaded".
void ViaCatchUp(Via6522Record& via, unsigned char& timer1Underflowed, unsigned char irqBit);
// The catch-up point for the counters as they stand (after a register write).
void ViaSetCatchUpPoint(Via6522Record& via);
// The VIAs' time base moved back by `cycles` (the clock's wrap, or cycles
// the VIAs are given twice): the record keeps its place.
void ViaRebaseTime(Via6522Record& via, int cycles);
// The timer rules after the count: underflow flags, PB7, reload, wrap.
void ViaTimerService(Via6522Record& via, unsigned char& timer1Underflowed, unsigned char irqBit);

// Registers 2-9 and 11-14, the same on both VIAs. A T1C-H write also clears
// timer1Underflowed: the count starts afresh.
int ViaReadCommon(Via6522Record& via, int reg, unsigned char irqBit);
void ViaWriteCommon(Via6522Record& via, int reg, int value, unsigned char irqBit,
                    unsigned char& timer1Underflowed);

// The 21 bytes of a record in a state chunk after its index byte (the
// record's own 20, then the extra byte the caller gives: IC32 for the system
// VIA). ViaParseRecord takes the 21 bytes from a checked body.
void ViaWriteRecordBody(const Via6522Record& via, unsigned char extra, FILE* file);
class UefChunkReader;
Via6522Record ViaParseRecord(UefChunkReader& body, unsigned char& extra);

// Register dumps: to the debugger's info sink, and to standard error.
void ViaDebugDump(const char* name, const Via6522Record& via);
// One register access to the device trace, while it is on: "SysVia: Read
// address 4 value 5A" and the like.
void ViaTraceAccess(int category, const char* name, const char* access, int reg, int value);
void ViaStreamDump(const Via6522Record& via);
