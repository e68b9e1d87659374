#include "core/clock.h"

#include "core/6502core.h"
#include "core/devices.h"
#include "core/tarnmem.h"

int ClockCycles = 0;

DeviceTrigger AdcConversionTrigger{NeverTrigger};
DeviceTrigger Disc8271Trigger{NeverTrigger};
DeviceTrigger Disc1770Trigger{NeverTrigger};
DeviceTrigger VideoLineTrigger{9999};  // the first scan line is due soon after start
DeviceTrigger SerialTapeTrigger{NeverTrigger};
DeviceTrigger SoundUpdateTrigger{NeverTrigger};
DeviceTrigger MouseStepTrigger{NeverTrigger};
DeviceTrigger PrinterAckTrigger{NeverTrigger};
DeviceTrigger Tube65C02Trigger{NeverTrigger};
DeviceTrigger Z80Trigger{NeverTrigger};
int DirectSoundEnabled = 0;

unsigned char IrqLines = 0;
unsigned char NmiLines = 0;
int NmiActive = 0;
int IrqDueCountdown = IrqNotPending;
unsigned char CpuInterruptCycles = 0;

int CpuCyclesSoFar = 0;
int CpuCyclesSynced = 0;
int CpuSlowCycles = 0;
unsigned char CpuIrqLatched = 0;
int CpuOpcode = 0;


int BasicHardwareOnly = 0;

void AdvanceMachineClock(int n) {
  ClockCycles += n;
  CpuCyclesSynced -= n;  // the VIAs are not advanced by the clock
  if (ClockCycles > ClockWrapLimit) {
    // The VIAs first stand at the present, so their own times stay in range
    // as the time base moves back.
    SysViaCatchUp();
    UsrViaCatchUp();
    ClockCycles -= ClockWrapLimit;
    CpuRebaseViaTime(ClockWrapLimit);
    SchedulerRebase(ClockWrapLimit);
    if (Tube65C02Active) Tube65C02RebaseCycles();
  }
  if (ClockCycles >= SchedulerNextTime) SchedulerServeClockEvents();
}

// The three pushes of an interrupt entry go straight into page 1 of main RAM.
static inline void PushEntryFrame(unsigned char status) {
  MainRam[0x100 + S] = static_cast<unsigned char>(PC >> 8);
  MainRam[0x100 + ((S - 1) & 0xFF)] = static_cast<unsigned char>(PC & 0xFF);
  MainRam[0x100 + ((S - 2) & 0xFF)] = status;
  S = static_cast<unsigned char>(S - 3);
}

void CpuEnterIrq() {
  // The stacked status has bit 5 set and B clear: that is how the handler
  // tells an IRQ from a BRK.
  PushEntryFrame(static_cast<unsigned char>((PSR & ~FlagB) | Flag5));
  PC = ReadMemory(0xFFFE) | ReadMemory(0xFFFF) << 8;
  PSR |= FlagI;
  if (MachineType == Master128) PSR &= ~FlagD;  // the 65C02 clears D on entry
  CpuInterruptCycles = 7;
}

void CpuEnterNmi() {
  NmiActive = 1;
  PushEntryFrame(static_cast<unsigned char>((PSR & ~FlagB) | Flag5));
  PC = ReadMemory(0xFFFA) | ReadMemory(0xFFFB) << 8;
  PSR |= FlagI;
  if (MachineType == Master128) PSR &= ~FlagD;
  CpuInterruptCycles = 7;
}
