#include "core/clock.h"

#include "core/6502core.h"
#include "core/devices.h"
#include "core/tarnmem.h"

int ClockCycles = 0;

int AdcConversionTrigger = NeverTrigger;
int Disc8271Trigger = NeverTrigger;
int MouseStepTrigger = NeverTrigger;
int PrinterAckTrigger = NeverTrigger;
int VideoLineTrigger = 9999;  // the first scan line is due soon after start
int SerialTapeTrigger = NeverTrigger;
int64_t SoundUpdateTrigger = NeverTrigger;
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

static inline void Rebase(int& trigger) {
  if (trigger != NeverTrigger) trigger -= ClockWrapLimit;
}

void AdvanceMachineClock(int n) {
  ClockCycles += n;
  if (ClockCycles > ClockWrapLimit) {
    Rebase(AdcConversionTrigger);
    ClockCycles -= ClockWrapLimit;
    if (DirectSoundEnabled == 0 && SoundUpdateTrigger != 0x7FFFFFFF) SoundUpdateTrigger -= ClockWrapLimit;
    Rebase(Disc8271Trigger);
    Rebase(MouseStepTrigger);
    Rebase(PrinterAckTrigger);
    Rebase(VideoLineTrigger);
    Rebase(SerialTapeTrigger);
    if (Tube65C02Active) Tube65C02RebaseCycles();
  }
  if (ClockCycles >= VideoLineTrigger) VideoStepScanLine();
  if (!BasicHardwareOnly) {
    if (ClockCycles >= AdcConversionTrigger) AdcCompleteConversion();
    SerialTick();
  }
  if (ClockCycles >= Disc8271Trigger) Disc8271OnTrigger();
  SoundPollClock(n);
  if (MachineType == Master128 || Has8271Controller == 0) Disc1770RunCycles(n);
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
