// Floppy extension boards: each board's latch translations and description,
// and the board-neutral calls that reach the installed one.
#include "peripherals/hardware.h"

#include "core/log.h"

FdcBoardOperations FdcBoardOps = {nullptr, nullptr, nullptr};

// With no board installed, each call reports itself at these positions of
// this file, as the machine's log has always shown them.
static void NoBoard(int line, const char* signature) {
  LogError("%s%s%s%s", LogSourcePosition(__FILE__, line).c_str(), signature, ": ", "No FDC Controller board set!");
}

unsigned char PSetDriveControl(unsigned char value) {
  if (!FdcBoardOps.setDriveControl) {
    NoBoard(30, "unsigned char PSetDriveControl(unsigned char)");
    return 0;
  }
  return FdcBoardOps.setDriveControl(value);
}

unsigned char PGetDriveControl(unsigned char value) {
  if (!FdcBoardOps.getDriveControl) {
    NoBoard(40, "unsigned char PGetDriveControl(unsigned char)");
    return 0;
  }
  return FdcBoardOps.getDriveControl(value);
}

void PGetBoardProperties(DriveControlBlock* block) {
  if (!FdcBoardOps.properties) {
    NoBoard(50, "void PGetBoardProperties(DriveControlBlock*)");
    return;
  }
  if (block) FdcBoardOps.properties(block);
}

// Acorn: latch bits 0-1 select the drives, bit 2 the side, bit 3 single
// density.
static unsigned char AcornBoardSetDriveControl(unsigned char v) {
  return static_cast<unsigned char>((v & 0x03) | ((v & 0x0C) << 2));
}
static unsigned char AcornBoardGetDriveControl(unsigned char v) {
  return static_cast<unsigned char>((v & 0x03) | ((v & 0x30) >> 2));
}
static void AcornBoardProperties(DriveControlBlock* block) {
  *block = {0xFE84, 0xFE80, "Acorn 1770 DFS Extension board for BBC Model B", 0};
}

// Watford: latch bit 2 chooses drive 1 (else drive 0), bit 1 the side, bit 0
// single density.
static unsigned char WatfordBoardSetDriveControl(unsigned char v) {
  return static_cast<unsigned char>(((v & 0x04) ? 0x02 : 0x01) | ((v & 0x02) << 3) | ((v & 0x01) << 5));
}
static unsigned char WatfordBoardGetDriveControl(unsigned char v) {
  return static_cast<unsigned char>(((v & 0x02) ? 0x04 : 0) | ((v & 0x10) >> 3) | ((v & 0x20) >> 5));
}
static void WatfordBoardProperties(DriveControlBlock* block) {
  *block = {0xFE84, 0xFE80, "Watford DDFS Extension board for BBC Model B", 1};
}

// Opus: latch bit 0 chooses drive 1 (else drive 0), bit 1 the side, bit 6
// double density (the inverse of the 1770's single-density bit).
static unsigned char OpusBoardSetDriveControl(unsigned char v) {
  return static_cast<unsigned char>(((v & 0x01) ? 0x02 : 0x01) | ((v & 0x02) << 3) | ((~v & 0x40) >> 1));
}
static unsigned char OpusBoardGetDriveControl(unsigned char v) {
  return static_cast<unsigned char>(((v & 0x02) ? 0x01 : 0) | ((v & 0x10) >> 3) | ((~v & 0x20) << 1));
}
static void OpusBoardProperties(DriveControlBlock* block) {
  *block = {0xFE80, 0xFE84, "Opus DDOS Extension board for BBC Model B", 0};
}

void AcornBoardInstall() {
  FdcBoardOps = {AcornBoardSetDriveControl, AcornBoardGetDriveControl, AcornBoardProperties};
}
void WatfordBoardInstall() {
  FdcBoardOps = {WatfordBoardSetDriveControl, WatfordBoardGetDriveControl, WatfordBoardProperties};
}
void OpusBoardInstall() { FdcBoardOps = {OpusBoardSetDriveControl, OpusBoardGetDriveControl, OpusBoardProperties}; }
