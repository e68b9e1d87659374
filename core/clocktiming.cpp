#include "core/clocktiming.h"

#include <algorithm>
#include <cstdint>

#include "core/6502core.h"
#include "core/atodconv.h"
#include "core/clock.h"
#include "core/sysvia.h"
#include "core/uefstate.h"
#include "core/uservia.h"

namespace {

// The sound generator's trigger is the audio device's to pace and the VIAs'
// events follow from their counters: neither is stored.
bool TriggerStored(int event) { return event != EventSound && event != EventSysVia && event != EventUsrVia; }

void WriteViaTiming(const Via6522Record& via, unsigned char underflowed, FILE* file) {
  UefWrite32(static_cast<uint32_t>(via.syncedTo - ClockCycles), file);
  UefWrite32(static_cast<uint32_t>(via.timer1c), file);
  UefWrite32(static_cast<uint32_t>(via.timer2c), file);
  std::fputc(underflowed, file);
}

int Bounded(uint32_t raw, int low, int high) { return std::clamp(static_cast<int>(raw), low, high); }

// A trigger stays within a quarter of the clock's range of it, so the
// scheduler's compares never overflow.
constexpr int TriggerReach = ClockWrapLimit / 4;

// A trigger's distance from the clock as a file holds it. One left due
// while its device is off (the converter under "Basic Hardware") may stand
// two wraps back, further from the clock than an int reaches: it is written
// as far back as a file holds, and is due either way.
uint32_t TriggerDistance(int when) {
  if (when == NeverTrigger) return static_cast<uint32_t>(NeverTrigger);
  const int64_t distance = static_cast<int64_t>(when) - ClockCycles;
  return static_cast<uint32_t>(static_cast<int>(std::clamp<int64_t>(distance, -TriggerReach, TriggerReach)));
}

// A counter runs from twice a 16-bit latch down to a little below zero.
constexpr int ViaCounterLimit = 0x20010;

void ReadViaTiming(UefChunkReader& body, Via6522Record& via, unsigned char& underflowed) {
  via.syncedTo = ClockCycles + Bounded(body.Word32(), -ViaCounterLimit, ViaCounterLimit);
  via.timer1c = Bounded(body.Word32(), -ViaCounterLimit, ViaCounterLimit);
  via.timer2c = Bounded(body.Word32(), -ViaCounterLimit, ViaCounterLimit);
  underflowed = body.Byte() ? 1 : 0;
  ViaSetCatchUpPoint(via);
}

}  // namespace

void ClockWriteTiming(FILE* file) {
  UefWrite32(static_cast<uint32_t>(CpuCyclesSynced), file);
  UefWrite32(static_cast<uint32_t>(IrqDueCountdown), file);
  UefWrite32(static_cast<uint32_t>(CpuPrevNmiLines), file);
  for (int e = 0; e < EventCount; ++e) UefWrite32(TriggerDistance(SchedulerTrigger(static_cast<SchedulerEvent>(e)).when), file);
  WriteViaTiming(SysVia, SysViaTimer1Underflowed, file);
  WriteViaTiming(UsrVia, UsrViaTimer1Underflowed, file);
  const unsigned char keyboard[5] = {static_cast<unsigned char>(KeyboardColumn), static_cast<unsigned char>(KeyboardRow),
                                     SysViaPortALatch, SysViaShiftRegister, SysViaShiftMode};
  std::fwrite(keyboard, 1, sizeof keyboard, file);
  const unsigned char adc[4] = {AdcRegisters.command, AdcRegisters.status, AdcRegisters.high, AdcRegisters.low};
  std::fwrite(adc, 1, sizeof adc, file);
}

void ClockReadTiming(UefChunkReader& body, int clock) {
  ClockCycles = std::clamp(clock, 0, ClockWrapLimit);
  // What the VIAs are owed is at most an instruction and an interrupt entry.
  CpuCyclesSynced = Bounded(body.Word32(), -64, 64);
  const int countdown = static_cast<int>(body.Word32());
  IrqDueCountdown = countdown == IrqNotPending ? IrqNotPending : std::clamp(countdown, IrqCountdownFloor, 64);
  CpuPrevNmiLines = static_cast<int>(body.Word32() & 0x03);
  for (int e = 0; e < EventCount; ++e) {
    const uint32_t raw = body.Word32();
    if (!TriggerStored(e)) continue;
    DeviceTrigger& trigger = SchedulerTrigger(static_cast<SchedulerEvent>(e));
    trigger = raw == static_cast<uint32_t>(NeverTrigger) ? NeverTrigger : ClockCycles + Bounded(raw, -TriggerReach, TriggerReach);
  }
  ReadViaTiming(body, SysVia, SysViaTimer1Underflowed);
  ReadViaTiming(body, UsrVia, UsrViaTimer1Underflowed);
  KeyboardColumn = body.Byte() & 0x0F;
  KeyboardRow = body.Byte() & 0x07;
  SysViaPortALatch = static_cast<unsigned char>(body.Byte());
  SysViaShiftRegister = static_cast<unsigned char>(body.Byte());
  SysViaShiftMode = static_cast<unsigned char>(body.Byte() & 0x07);
  AdcRegisters.command = static_cast<unsigned char>(body.Byte());
  AdcRegisters.status = static_cast<unsigned char>(body.Byte());
  AdcRegisters.high = static_cast<unsigned char>(body.Byte());
  AdcRegisters.low = static_cast<unsigned char>(body.Byte());
  SchedulerRecompute();
}
