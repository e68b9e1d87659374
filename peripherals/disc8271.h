// Intel 8271 floppy disc controller, the Model B's own.
//
// Registers (the memory map routes &FE80-&FE9F here, register = address & 7,
// on every model but the Master while Has8271Controller is set):
//   read  0 status   bit 7 busy, 4 result full, 3 interrupt, 2 data request
//   read  1 result   (reading clears result full, interrupt and the NMI)
//   read  4 data     (clears interrupt, data request and the NMI)
//   write 0 command  bits 6 and 7 select drive 0 and drive 1
//   write 1 parameter
//   write 2 reset
//   write 4 data
// The filing system writes a command and its parameters; the controller then
// moves one byte per step (every 160 host cycles), each step raising the NMI
// line (NmiLines bit 0) with the data request, and ends with an interrupt and
// a result byte. The host must answer each request within the step: the
// controller does not wait (a late host misses bytes, as on the chip in
// non-DMA mode).
//
// Commands: Read Data and Read Data & deleted data, Write Data, ReadID,
// Verify, Format (ten 256-byte sectors only), Seek, Read drive status,
// Specify and the special registers (scan sector, scan count, mode, the two
// bad tracks and current track of each drive, the drive-control ports). The
// scan commands and the 128-byte single-record forms are not supported: they
// say so in a message box and never finish. The bad-track registers remap
// the tracks the host asks for, as the chip does, except with the Torch
// Tube interface, whose software remaps them itself.
//
// Result codes: 0x00 success, 0x10 no drive selected (drive not ready),
// 0x12 write-protected, 0x16 write fault (the image file did not take the
// track), 0x18 sector not found (no such record, a cylinder or length
// mismatch, a track that is not ten 256-byte sectors). An error result
// arrives with its interrupt 50 cycles after the command.
//
// The sectors live in the in-memory store of peripherals/disc8271store; a
// write or format that fills sectors writes their track back to the image
// file when it finishes, however it finishes, and ends with "write fault"
// when the file does not take it (a full disc, a failed write), the track
// then reading back as the file holds it: the filing system reports a disc
// fault and reads nothing that is not on the disc.
//
// Not emulated: the scan commands, Write Deleted Data and the 128-byte
// single-record forms (a message box says so, and they never finish); formats
// but ten 256-byte sectors a track; deleted-data marks (the store keeps
// none); DMA (the controller never waits for the host); the drive's step,
// settle and head-load times (a seek takes 100 host cycles whatever its
// distance).
//
// Use: Disc8271ResetController at machine reset, on BREAK and on a write to
// register 2 (the first call also sets up the store and reads the disc
// environment); Disc8271ReadRegister/Disc8271WriteRegister from the memory
// map; Disc8271OnTrigger from the device poll when Disc8271Trigger is due;
// Disc8271SaveState/Disc8271LoadState for state chunk 0x046E.
#pragma once

#include <cstdio>

#include "core/devices.h"  // Disc8271ReadRegister, Disc8271WriteRegister, Disc8271OnTrigger

void Disc8271ResetController();

// State chunk 0x046E: the saver writes the whole chunk, header included; the
// loader reads one chunk body of `length` bytes and changes nothing when the
// chunk is damaged.
constexpr int Disc8271ChunkId = 0x046E;
constexpr int Disc8271ChunkLength = 613;
void Disc8271SaveState(FILE* file);
class UefChunkReader;
void Disc8271LoadState(UefChunkReader& body);

// The controller state, line by line, on standard error.
void Disc8271PrintRegisters();

// Called by the store before it frees a drive: a track the running command
// has changed is written back, and the command lets go of the drive.
void Disc8271ForgetDrive(int drive);
