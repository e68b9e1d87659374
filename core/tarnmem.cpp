#include "core/tarnmem.h"

unsigned char MachineType = ModelB;
unsigned char MainRam[65536];
int Has8271Controller = 1;
std::string RomDirectory;
int ROMSEL = 0;
unsigned char ACCON = 0;
const unsigned char* MemReadPages[256];
unsigned char* MemWritePages[256];

int MemReadSlow(int address) { return MainRam[address & 0xFFFF]; }
void MemWriteSlow(int address, int value) { MainRam[address & 0xFFFF] = static_cast<unsigned char>(value); }

void MemUseFlatRam() {
  for (int page = 0; page < 256; ++page) {
    MemReadPages[page] = &MainRam[page << 8];
    MemWritePages[page] = &MainRam[page << 8];
  }
}

void DumpMemoryToFiles() {}

const unsigned char* TeletextScreenPointer(int address, int) { return &MainRam[address & 0x7FFF]; }
const unsigned char* BitmapScreenPointer(int address, int) { return &MainRam[address & 0x7FFF]; }
