// WD1770 floppy disc controller: the Master 128's own, and the chip on the
// Acorn, Watford and Opus extension boards of a Model B or B+
// (peripherals/hardware).
//
// Registers (the Master's memory map routes &FE28-&FE2F here, register =
// address & 7, and &FE24 to the drive-control latch; a board routes its own
// four addresses and latch through the board's translations):
//   0 read: status; write: command      1 track
//   2 sector                            3 data
//   4-7 read 0, writes ignored
// Status: bit 7 motor on, 6 write protect, 5 spin-up done (type I) or record
// type, 4 seek error or record not found, 3 CRC error (only ever cleared),
// 2 track 0 (type I) or lost data, 1 index (type I) or data request, 0 busy.
// Drive control (Disc1770DriveControl): bit 0 selects drive 0, bit 1 drive 1
// (bit 1 wins), bit 4 side 1, bit 5 single density.
//
// Commands: Restore, Seek, Step, Step in, Step out (type I, with the step
// rates 6, 12, 20, 30 ms); Read and Write Sector, single or multi-sector
// (type II); Read Address, Write Track with its format parser and Force
// Interrupt. Read Track is not decoded. Every data request and every command
// end raises the NMI line (NmiLines bit 0); reading the status, the data
// register during a transfer, and every command write lower it. Transfers
// wait for the host, so there is no lost data; while the host is inside an
// NMI handler (NmiActive) head steps and transfers pause.
//
// The chip works on the image files in place: each sector is read from, or
// written to, its own offset in the open file, computed from the head's
// track, the side and the sector register, never from where the file stands.
// A write command's data (every sector of a multi-sector write, every
// sector of a formatted track), with that of the write commands that follow
// it on the next sectors, is gathered and written with one write when the
// run ends: at the next command of another kind, a revolution after the
// last write, a reset, an eject or Disc1770FlushWrites (at quit). A program
// killed meanwhile leaves the disc without the run or with all of it: a DFS
// catalogue (two commands, one a sector) or an ADFS directory is never left
// half written. The host sees the chip's timing unchanged. A run the file
// does not take (a full disc, a failed write) leaves the file as it was,
// says so in a message box, and faults the drive: the command that ended
// the run (or the next one) ends with write protect, and so does every write
// to the drive until its image is opened again or the chip is reset, so a
// filing system stops at the fault and nothing it writes after it (a
// catalogue, a map) reaches the disc. The status the filing system reads at
// the end of the transfer already carries the fault.
// Layouts (Disc1770ImageType): 0 SSD and 1 DSD (ten 256-byte sectors, single
// density), 2 ADFS (sixteen 256-byte sectors, double density, the two sides
// interleaved when the image holds 2560 sectors or more), 3 DOS 800K (five
// 1024-byte sectors) and 4 DOS 720K (nine 512-byte sectors); the DOS layouts
// number their sectors from 1 and arise from formatting a track.
//
// Bad requests end as the chip ends them: no image gives seek error or
// record not found; a sector above the track's last, or a sector written on
// a track beyond the disc's 80 (where the image would outgrow a floppy),
// gives record not found after one revolution without touching the file,
// and formatting such a track ends at once with record not found; a write
// to a drive that is not writable gives write protect and writes nothing. A
// drive becomes writable only through Disc1770DriveWritable ("TarnDiscWrites"
// through Disc1770WantWrites, a state file, or the desktop's write-protect
// toggle) and only while its image is open for update. A sector read past
// the end of a short file reads as zeros.
//
// Timing, in host cycles: spin-up 1,500,000; a revolution 500,000 (a sector
// is a revolution over the highest sector number, a byte that over 256);
// stepping 1,000 per millisecond of the step rate per track; a density
// mismatch ends after 500,000; the motor runs on for 750,000 after a type-I
// command and 4,000,000 after any other.
//
// Track 0 sense: Disc1770Track0Flag 1 (the Watford board) sets status bit 2
// after a type-I command on track 0; 0 (the Master, Acorn and Opus) sets it
// off track 0, as those machines' filing systems expect.
//
// Not emulated: Read Track (not decoded); CRC errors (status bit 3 is only
// ever cleared: an image has no bad sectors); lost data (transfers wait for
// the host); deleted-data marks (the record-type bit stays 0).
//
// Use: Disc1770OpenImage / Disc1770UnloadDrive for the drives; the register
// and drive-control functions (core/devices.h) from the memory map;
// Disc1770OnTrigger when Disc1770Trigger (core/scheduler.h) comes due, on
// the Master or with a board fitted: it runs Disc1770RunCycles over the
// cycles since it last ran and sets the trigger for the next change; Disc1770ResetController at machine reset and
// BREAK; Disc1770SaveState / Disc1770LoadState for state chunk 0x046F.
#pragma once

#include <cstdio>
#include <string>

#include "core/devices.h"

// Disc1770ImageType.
enum Disc1770ImageType : unsigned char {
  Disc1770Ssd = 0,
  Disc1770Dsd = 1,
  Disc1770Adfs = 2,
  Disc1770Dos800 = 3,
  Disc1770Dos720 = 4,
};

// The board's track-0 sense (peripherals/hardware sets it; 0 on the Master).
extern unsigned char Disc1770Track0Flag;

void Disc1770ResetController();

// Why an image file cannot go into a drive as the given type (missing, not a
// regular file, empty, too large for a floppy of that kind, an ADFS image of
// part sectors); empty when it can. Disc1770OpenImage refuses such a file.
std::string Disc1770ImageProblem(const std::string& fileName, int type);

// State chunk 0x046F: the saver writes the whole chunk, header included; the
// loader reads one chunk body of `length` bytes (the version-9 layout for
// files of version 9 or below) and changes nothing when the chunk is bad.
constexpr int Disc1770ChunkId = 0x046F;
constexpr int Disc1770ChunkLength = 857;
void Disc1770SaveState(FILE* file);
class UefChunkReader;
void Disc1770LoadState(UefChunkReader& body, int version);
// The machine's clock was set to a state file's time after the chunk was
// loaded: the countdowns, which stood at the saved time, go on from there.
void Disc1770ClockMoved();

// Desktop operations: a blank ADFS image of `tracks` tracks of both sides'
// sectors (an old-map root directory) made and opened in a drive; a drive's
// motor lamp switched.
void Disc1770MakeBlankAdfs(const std::string& fileName, int drive, int tracks, int menuHandle);
void Disc1770SwitchMotor(int drive, int on);
