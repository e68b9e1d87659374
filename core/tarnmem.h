// The host processor's view of memory (placeholder stage: flat RAM only).
#pragma once

#include <string>

extern unsigned char MachineType;  // 0 Model B, 1 B with RAM board, 2 B+, 3 Master 128
enum MachineModel : unsigned char { ModelB = 0, ModelBWithRamBoard = 1, ModelBPlus = 2, Master128 = 3 };

extern unsigned char MainRam[65536];
extern int Has8271Controller;  // 1: the native 8271; 0: a 1770 extension board is fitted

// Read and write page tables: a page whose entry is set is plain memory at
// that pointer; a null entry goes to the slow path (I/O, shadow rules, ROM).
extern const unsigned char* MemReadPages[256];
extern unsigned char* MemWritePages[256];

int MemReadSlow(int address);
void MemWriteSlow(int address, int value);

inline int ReadMemory(int address) {
  const unsigned char* page = MemReadPages[address >> 8];
  if (page) return page[address & 0xFF];
  return MemReadSlow(address);
}

inline void WriteMemory(int address, int value) {
  unsigned char* page = MemWritePages[address >> 8];
  if (page) {
    page[address & 0xFF] = static_cast<unsigned char>(value);
    return;
  }
  MemWriteSlow(address, value);
}

extern int ROMSEL;            // the value read back at &FE30
extern unsigned char ACCON;    // Master access control

// The ROM directory: the working directory followed by "/roms/" once the
// ROM set is read (ends in a slash).
extern std::string RomDirectory;

// Screen memory as the video subsystem reads it: `length` (at most 1024)
// contiguous bytes from a screen address, with the screen wrap and the
// shadow-screen selection applied. Teletext wraps 0x8000+ to 0x7C00+; the
// bitmap modes wrap by the screen size the addressable latch selects.
const unsigned char* TeletextScreenPointer(int address, int length);
const unsigned char* BitmapScreenPointer(int address, int length);

// Main RAM to "memdump_bottom" and "memdump_top" in the working directory.
void DumpMemoryToFiles();

// Test mode: the whole 64 KB is writable main RAM with no I/O and no ROM.
void MemUseFlatRam();
