// Teletext receiver adapter on the 1 MHz bus at &FC10-&FC13.
//
// Registers (register = address & 3):
//   read  0 status: bit 4 a field of data is ready, the other bits read as
//           in 0xEF; reading clears the adapter's IRQ (IrqLines 0x10) but
//           not bit 4
//   read  2 the next byte of the selected row (after byte 42 the row starts
//           again at byte 0)
//   read  1, 3: 0
//   write 0 control: bits 0-1 channel, bits 2-3 both set enable / both clear
//           disable the field interrupt (one set: unchanged), bit 4 clear
//           clears status bit 4
//   write 1 row select (0-15), byte index back to 0
//   write 2 the next byte of the selected row, wrapping as reads do
//   write 3 clears status bit 4
// The broadcast is played back from capture files, one per channel,
// RomDirectory + "/discims/txt<channel>.dat": plain runs of 860-byte frames,
// each 20 lines of 43 bytes. At every video frame start the adapter sets
// status bit 4 and, with a capture open and its interrupt enabled, raises
// its IRQ and puts lines 3-15 of the next frame (their first 42 bytes) into
// rows 1-13 behind a 0x67 byte; rows 0, 14 and 15 start with 0. The frames
// play in a loop. A file shorter than one frame holds no capture data.
//
// Everything answers only while TeleTextAdapterEnabled is set: otherwise
// reads give 0xFF and writes and frame starts change nothing.
//
// Not emulated: live reception (the broadcast is the capture files); lines
// 0-2 and 16-19 of a captured frame; the field's timing within a frame (all
// its rows arrive at the frame's start).
//
// Use: TeletextAdapterOpenChannel at machine reset, on BREAK, when the
// adapter is switched on or off and when the channel changes;
// TeletextAdapterReadRegister/TeletextAdapterWriteRegister from the memory
// map and TeletextAdapterFieldTick from the video frame start (declared in
// core/devices.h). The adapter has no state chunk.
#pragma once

extern unsigned char TeleTextAdapterEnabled;  // setting "TeleTextAdapterEnabled"

void TeletextAdapterOpenChannel();
