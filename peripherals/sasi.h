// The SASI hard-disc interface at &FDF0-&FDF3 (register = address & 3): the
// older Xebec-style controller, one unit, on the bus of peripherals/discbus.
//
// Registers:
//   read  0     data      the data-in step of the bus
//   read  1, 2  status    reading first drops REQ; bit 7 select line down,
//                         5 C/D, 4 I/O, 3 IRQ flag, 2 MSG down, 1 BSY down,
//                         0 always (an idle bus reads 0x87)
//   read  3     0xFF
//   write 0     raises the select line, then the data-out step
//   write 1     raises the select line
//   write 2     lowers the select line, then the data-out step
//   write 3     raises the select line and the IRQ flag (no interrupt line
//               is wired)
//
// Commands, all 6 bytes, the unit in bits 5-7 of byte 1, the 21-bit block
// address below it and in bytes 2-3, the count in byte 4 (0 means 256):
//   0x00 Test Unit Ready  0x01 Rezero Unit  0x03 Request Sense (always four
//   zero bytes)  0x04 Format  0x08 Read  0x0A Write  0x0B Seek  0x0C (takes
//   8 parameter bytes and drops them)  0x09, 0xE0, 0xE4 (accepted)
// Status: good = 0, check condition = unit * 32 + 2; message 0. A block read
// beyond the end of the image arrives as 0x55 bytes. Request Sense, Seek and
// any unknown command write a diagnostic line on standard error; unknown
// commands end in check condition.
//
// File: "sasi0.dat" in the directory of HardDiscDirectory, the image of
// unit 0; units 1-7 have none and answer as units without an image.
//
// Not emulated: the bus's timing (every command completes inside the host's
// access); sense data (Request Sense always returns four zero bytes); Seek
// and Rezero moving anything; an interrupt line.
//
// Use: SasiOpenImage at machine reset and on BREAK (a unit only while
// HardDriveEnabled, in peripherals/scsi, is set; with it clear the registers
// read 0xFF and ignore writes); SasiCloseImage when the machine goes.
#pragma once

#include "core/devices.h"  // SasiReadRegister, SasiWriteRegister (the I/O decode)

void SasiOpenImage();
void SasiCloseImage();
