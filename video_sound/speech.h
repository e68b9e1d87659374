// Speech unit of the machines other than the Master 128: a TMS5220-type
// speech processor with its 16-byte FIFO, the PHROM word ROMs behind it and
// the LPC synthesiser that makes its 8 kHz samples.
//
// The system VIA talks to the chip (core/sysvia): its latch bit 2 strobes
// the port A byte into the chip (SpeechWriteData), latch bit 1 puts the
// chip's status or data byte on port A (SpeechReadStatus), and port B shows
// the interrupt line on bit 6 and the ready line inverted on bit 7. Those
// four entry points are declared in core/devices.h.
//
// Bytes written go into the FIFO. Outside speak-external mode each is a
// command, by bits 4-6: 1 read byte (8 PHROM bits into the data register),
// 3 read and branch (no branch), 4 load address (bits 0-3 are the next
// nibble of the 20-bit PHROM address, low nibble first, five in all),
// 5 speak (frames from the PHROM), 6 speak external (frames from the
// FIFO, starting once it holds 9 bytes), 7 reset. The status byte is talk
// status 0x80, buffer low 0x40 (fewer than 9 FIFO bytes), buffer empty 0x20;
// reading it clears the interrupt flag, which rises when the FIFO drops
// below 9 bytes and when speech ends or the FIFO runs dry. After a read
// byte command the next status read returns the data byte instead.
//
// PHROM data is read bit-serially from bit 0 of each byte up, and the first
// bit read is the most significant bit of a field. A frame is 4 bits of
// energy (0 silence, 15 stop), a repeat bit and 6 bits of pitch (0
// unvoiced), then, unless repeated, K1-K4 (5, 5, 4, 4 bits) and for voiced
// frames K5-K10 (4, 4, 4, 3, 3, 3 bits). Each frame lasts 200 samples
// (25 ms); its parameters are interpolated in eight steps of 25 samples and
// drive a ten-stage lattice filter from a chirp (voiced) or random
// (unvoiced) excitation.
//
// PHROMs: "config/phroms.cfg" under the working directory names the 16
// slots of 16 KB, slot 15 first; "EMPTY" leaves a slot as it is, a relative
// name is taken from "phroms/". Slot = address bits 14-17.
//
// The unit exists only between SpeechEnable and SpeechDisable; while it is
// absent every entry answers as if no chip were fitted. The sound generator
// asks for samples at its output rate through SpeechMixIntoBuffer on every
// model but the Master 128.
//
// Not emulated: the read-and-branch command's branch; the chip's analogue
// output stage (its 8 kHz samples reach the output rate by linear
// interpolation, unfiltered).
#pragma once

extern int SpeechActive;  // the unit exists and answers

// Creates the unit: reads the PHROM configuration, resets the chip and sets
// the rate conversion for the sound output rate (which must be above 8000
// Hz; otherwise the unit stays absent).
void SpeechEnable();
// Frees the unit; SpeechEnabled is left as it is.
void SpeechDisable();
// Makes count speech samples at the output rate (0-255 around 128) into
// bytes, synthesising the 8 kHz samples they need.
void SpeechMixIntoBuffer(unsigned char* bytes, int count);

// Sets the rate conversion from a chip clock (8 kHz at 640 kHz); a clock
// that would need more than one 8 kHz sample per output sample is refused.
void SpeechSetClock(int clock);
