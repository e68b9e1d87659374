// The memory map's inner state, for the memory module (core/tarnmem.cpp,
// core/romset.cpp) and its tests: the paging latches behind ROMSEL and
// ACCON, the RAM board's registers, the I/O decode table and the screen
// wrap. Everything else uses core/tarnmem.h.
#pragma once

#include <ctime>

#include "core/tarnmem.h"

// Paging state: the bank at &8000, the Master's and B+'s shadow and
// overlay selections, and the RAM board's latches and clock.
extern unsigned char MappedBank;
extern unsigned char ShadowDisplayed;
extern unsigned char AllSeeShadow, VduSeesShadow, HazelPaged, AndyPaged;
extern int RomselBit7, RomselBit6;
extern int BoardShadowEnable, BoardPrivate1K, BoardPrivate4K, BoardPrivate8K;
extern int BoardClockIndex;
extern unsigned char BoardClockRam[256];

// The I/O decode: which device row an address of &FC00-&FEFF reaches (first
// match wins), with the register number; the rows' functions are a table
// so the decode can be checked row by row.
enum MemIoDeviceId {
  IoSysVia, IoUsrVia, IoCrtc, IoAciaStatus, IoAciaData, IoSerialUla, IoMasterAdc, IoVideoUla,
  IoFdcDriveControl, IoFdc, IoRomsel, IoAccon, IoFdc8271, IoUnused, IoAdc, IoTube, IoTorchTube,
  IoTeletext, IoScsi, IoSasi, IoBoardFdc, IoBoardControl, IoNothing, IoDeviceCount
};
struct MemIoDevice {
  const char* name;
  int (*read)(int reg);
  void (*write)(int reg, int value);
  bool stretched;  // on the 1 MHz bus
};
extern MemIoDevice MemIoDevices[IoDeviceCount];
MemIoDeviceId MemDecodeIo(int address, int& reg);

// A screen address with the bitmap modes' screen wrap the addressable latch
// selects.
int WrapScreenAddress(int address);

// The host's local time for the RAM board's clock: the host clock
// (CmosHostLocalTime), unless a test puts in a fixed time.
extern std::tm (*MemLocalTime)();
