// Floppy extension boards: the Acorn 1770 DFS, Watford DDFS and Opus DDOS
// boards, which put a WD1770 (peripherals/disc1770) on a Model B or B+.
//
// Each board places the chip's four registers and its drive-control latch
// at its own addresses and wires the latch its own way:
//
//   board    registers  latch   latch bits                        track 0
//   Acorn    &FE84      &FE80   0-1 drive selects, 2 side,         off track 0
//                               3 single density
//   Watford  &FE84      &FE80   2 drive 1 (else 0), 1 side,        on track 0
//                               0 single density
//   Opus     &FE80      &FE84   0 drive 1 (else 0), 1 side,        off track 0
//                               6 double density
//
// The latch translations turn what the 6502 writes into the 1770's own
// drive-control layout (bit 0 drive 0, bit 1 drive 1, bit 4 side 1, bit 5
// single density) and back for a read. The Watford and Opus latches always
// select exactly one drive, and their read-back loses the other bits.
//
// Not emulated: anything on a board but its 1770 and its drive latch; the
// latch bits the Watford and Opus read-backs lose.
//
// Use: AcornBoardInstall, WatfordBoardInstall or OpusBoardInstall (the front
// end's board selection) stores the board's three operations; the front end
// then reads the board's DriveControlBlock and passes latch accesses through
// PSetDriveControl and PGetDriveControl. With no board installed each of the
// three calls logs an ERROR line; the translations then give 0 and the block
// stays as it was.
#pragma once

#include <cstdint>

struct DriveControlBlock {
  int32_t fdcBase;          // first of the board's four 1770 registers
  int32_t controlAddress;   // the drive-control latch
  const char* boardName;    // descriptive name
  unsigned char track0Flag; // 1: status bit 2 set on track 0; 0: set off it
};

struct FdcBoardOperations {
  unsigned char (*setDriveControl)(unsigned char latch);
  unsigned char (*getDriveControl)(unsigned char control);
  void (*properties)(DriveControlBlock* block);
};
extern FdcBoardOperations FdcBoardOps;

void AcornBoardInstall();
void WatfordBoardInstall();
void OpusBoardInstall();

// The latch value the 6502 wrote, as the 1770's drive control.
unsigned char PSetDriveControl(unsigned char value);
// The 1770's drive control, as the 6502 reads the latch.
unsigned char PGetDriveControl(unsigned char value);
void PGetBoardProperties(DriveControlBlock* block);
