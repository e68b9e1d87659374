// The analogue-to-digital converter of the analogue port (a uPD7002): four
// channels, of which 0 and 1 carry the joystick values and 2 and 3 read 0.
//
// Registers (the memory map repeats them through 16 register numbers):
//   0 write: start a conversion; bits 0-1 the channel, bit 3 a long (10 ms,
//     20000 cycles) rather than short (4 ms, 8000 cycles) conversion. A write
//     during a conversion starts it again from that moment.
//   0 read: status: bit 7 busy, bit 6 done, bits 4-5 the result's top two
//     bits, bits 0-3 the command's bits 0-3.
//   1, 2 read: the result's high byte and its low byte (top four bits only).
//   Other registers read 0xFF; writes to them change nothing.
// The end of a conversion signals the system VIA's CB1.
//
// Not emulated: the analogue side beyond the two values the front end gives
// channels 0 and 1 (channels 2 and 3 read 0; channels 0 and 1 give the top 12
// bits of their values, with no noise); the conversion's progress (the whole
// result appears at its end; until then the status shows busy and the data
// registers the last result).
//
// Use: AdcReset at every machine reset; AdcReadRegister / AdcWriteRegister
// from the memory map; AdcCompleteConversion from the machine clock when
// AdcConversionTrigger is due. The converter keeps no state chunk.
#pragma once

struct AdcRegisterSet {
  unsigned char command;  // the last byte written to register 0
  unsigned char status;
  unsigned char high;     // result bits 8-15
  unsigned char low;      // result bits 4-7, in bits 4-7
};
extern AdcRegisterSet AdcRegisters;

// The values converted on channels 0 and 1: 0-0xFFFF, centre 0x7FFF.
extern int JoystickChannel0;
extern int JoystickChannel1;
extern int AdcJoystickEnabled;

int AdcReadRegister(int reg);
void AdcWriteRegister(int reg, int value);
void AdcCompleteConversion();
void AdcReset();
void AdcEnableJoystick();
