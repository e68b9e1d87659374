// The SCSI hard-disc interface at &FC40-&FC43 (register = address & 3), with
// up to four Winchester units behind an ACB-4000-style controller.
//
// Registers:
//   read  0 data     the data-in step of the bus (peripherals/discbus)
//   read  1 status   bit 7 C/D, 6 I/O, 5 REQ (always ready), 4 IRQ flag,
//                    1 BSY, 0 MSG
//   read  2, 3       0xFF
//   write 0 data     raises the select line, then the data-out step
//   write 1 select   raises the select line
//   write 2 data     lowers the select line, then the data-out step
//   write 3 IRQ      raises the select line and the IRQ flag; 0xFF asserts
//                    IrqLines bit 0x20, any other byte releases it
// The IRQ flag drops when the bus goes free; the IRQ line changes only by
// register 3.
//
// Commands (6 bytes; 0x20-0x3F take 10), the unit in bits 5-7 of byte 1,
// the block address in the 21 bits below it and bytes 2-3, the count in
// byte 4 (0 means 256):
//   0x00 Test Unit Ready  0x03 Request Sense  0x04 Format Unit  0x08 Read
//   0x0A Write  0x0F Translate  0x15 Mode Select  0x1A Mode Sense
//   0x1B Start/Stop Unit  0x2F Verify (its address from bytes 1-3 too)
// Status: good = unit * 32, check condition = unit * 32 + 2; message 0.
// Sense data, returned once by Request Sense with the block address: 0x21
// from a Verify beyond the unit's size, and for a Write, Format or Mode
// Select of a unit that has an image but does not take it, 0x40 when the
// image is write-protected and 0x03 when the file refused the data (the
// filing system reports them as "Disc protected" and "Disc error 03");
// other failures leave none. Read does not check its address: blocks
// beyond the end of the image read as zeros, and writes beyond it extend
// the file. Units 4-7 have no image and answer as units without one.
//
// Files (in the directory of HardDiscDirectory): "scsi<n>.dat" the image of
// unit n (0-3), "scsi<n>.dsc" its 22-byte geometry record, whose bytes 13-14
// hold the cylinders (big-endian) and byte 15 the heads; the unit has
// cylinders * heads * 33 blocks. Mode Sense reads the record, Mode Select
// writes the bytes it is given over its start. A missing geometry file
// gives 0 blocks and a short one counts as zero in the missing bytes.
//
// Not emulated: the bus's timing (every command completes inside the host's
// access: no seek, rotation or transfer time); the commands not listed above;
// Read's address check (above); parity, arbitration and reselection.
//
// Use: ScsiOpenImages at machine reset and on BREAK (it opens the units only
// while HardDriveEnabled is set; with it clear the registers read 0xFF and
// ignore writes); ScsiCloseImages when the machine goes.
#pragma once

#include "core/devices.h"  // ScsiReadRegister, ScsiWriteRegister (the I/O decode)

// The hard-disc setting, shared by SCSI and SASI (peripherals/sasi).
extern unsigned char HardDriveEnabled;

void ScsiOpenImages();
void ScsiCloseImages();
