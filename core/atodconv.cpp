/*
 * Emulates the joystick converter as register accesses from the memory map plus one scheduled
 * completion: a write to register 0 arms AdcConversionTrigger, and AdcCompleteConversion, run when
 * that trigger falls due, latches a channel value into the result registers and calls
 * SysViaSignalAdcDone.
 */
#include "core/atodconv.h"

#include "core/clock.h"
#include "core/sysvia.h"

AdcRegisterSet AdcRegisters = {0, 0x80, 0, 0};
int JoystickChannel0 = 0x7FFF;
int JoystickChannel1 = 0x7FFF;
int AdcJoystickEnabled = 0;

constexpr int AdcShortConversion = 8000;   // 4 ms
constexpr int AdcLongConversion = 20000;   // 10 ms

int AdcReadRegister(int reg) {
  switch (reg) {
    case 0: return AdcRegisters.status;
    case 1: return AdcRegisters.high;
    case 2: return AdcRegisters.low;
    default: return 0xFF;
  }
}

void AdcWriteRegister(int reg, int value) {
  if (reg != 0) return;
  AdcRegisters.command = static_cast<unsigned char>(value);
  AdcRegisters.status = static_cast<unsigned char>(0x80 | (value & 0x0F));
  // Bit 3 picks the 20000-cycle conversion over the 8000-cycle one, and a new write replaces any
  // pending trigger.
  AdcConversionTrigger = ClockCycles + ((value & 0x08) ? AdcLongConversion : AdcShortConversion);
}

void AdcCompleteConversion() {
  AdcConversionTrigger = NeverTrigger;
  // Keeps the command's low nibble, clears busy and sets done; channels 2 and 3 leave value at 0.
  AdcRegisters.status = static_cast<unsigned char>((AdcRegisters.status & 0x0F) | 0x40);
  SysViaSignalAdcDone(0);
  int value = 0;
  switch (AdcRegisters.status & 3) {
    case 0: value = JoystickChannel0; break;
    case 1: value = JoystickChannel1; break;
    default: break;
  }
  value &= 0xFFFF;
  AdcRegisters.high = static_cast<unsigned char>(value >> 8);
  AdcRegisters.low = static_cast<unsigned char>(value & 0xF0);
  // Result bits 14-15 land in status bits 4-5. The centre value 0x7FFF gives high 0x7F, low 0xF0
  // and status bit 4 (0x10).
  AdcRegisters.status |= static_cast<unsigned char>((value & 0xC000) >> 10);
}

void AdcReset() {
  AdcConversionTrigger = NeverTrigger;
  JoystickChannel0 = 0x7FFF;
  JoystickChannel1 = 0x7FFF;
  AdcRegisters = {0, 0x80, 0, 0};
  AdcJoystickEnabled = 0;
}

void AdcEnableJoystick() {
  AdcJoystickEnabled = 1;
  AdcConversionTrigger = NeverTrigger;
  AdcRegisters = {0, 0x40, 0, 0};
  SysViaSignalAdcDone(0);
}
