// The host processor's view of memory in the four machine models.
//
// Model B: 32K main RAM, sixteen paged ROM/sideways-RAM banks at &8000-&BFFF
// chosen by ROMSEL (&FE30), the OS ROM at &C000-&FFFF, I/O at &FC00-&FEFF.
// Model B with the RAM board: also 20K shadow RAM for &3000-&7FFF, 12K
// private RAM at &8000-&AFFF and a clock, decoded at &FE30-&FE3F.
// B+: 20K shadow RAM seen at &3000-&7FFF by the VDU code (instructions at
// &C000-&DFFF, or at &A000-&AFFF with the private RAM paged in), and 12K
// private RAM at &8000-&AFFF (ROMSEL bit 7), shadow screen by &FE34 bit 7.
// Master 128: shadow RAM (LYNNE) by ACCON bits 1-2, ANDY (4K at &8000,
// ROMSEL bit 7), HAZEL (8K at &C000, ACCON bit 3), the shadow screen by
// ACCON bit 0, and an ACCON write with bit 7 set raising an IRQ at once.
//
// ReadMemory/WriteMemory are inline over the two 256-entry page tables of
// the page map in force (MemPageMap), which follows the model and the
// paging: a page that is plain memory is one array access; a page with no
// entry goes to the slow path (I/O decode, the shadow rules that depend on
// the executing instruction's address, writes to ROM, which are dropped).
// The OS ROM and read-only banks are never written by any path.
//
// The I/O decode at &FC00-&FEFF calls each device's register functions, in
// the order of the machine's address decoding (first match wins), with the
// 1 MHz stretch on the slow-bus devices. The screen pointers give the video
// subsystem its screen memory with the screen wrap and the shadow screen.
//
// InitMemory clears RAM and paging at every machine reset, re-reads the ROM
// set from "config/roms.cfg" when asked, and loads the Master's CMOS RAM.
// State chunks 0x0461-0x0466 and 0x046D hold paging registers and memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

extern unsigned char MachineType;  // 0 Model B, 1 B with RAM board, 2 B+, 3 Master 128
enum MachineModel : unsigned char { ModelB = 0, ModelBWithRamBoard = 1, ModelBPlus = 2, Master128 = 3 };

extern unsigned char MainRam[65536];
extern unsigned char PagedRomBanks[16][16384];
extern int BankIsRam[16];
extern unsigned char ShadowRam[32768];
extern unsigned char AndyRam[4096];
extern unsigned char HazelRam[8192];
extern unsigned char PrivateRam[12288];
extern unsigned char BoardShadowRam[20480];

// The paging registers as software reads them back (the paging state behind
// them is in core/tarnmem_state.h).
extern int ROMSEL;             // the value read back at &FE30
extern unsigned char ACCON;    // Master access control (low 4 bits)

extern int Has8271Controller;  // 1: the native 8271; 0: a 1770 extension board is fitted
extern int FdcBoardBase;       // the board's 1770 registers, when fitted
extern int FdcBoardControlAddr;

// The disc drives answer to a 1770: always on the Master, and on the other
// models once the extension board replaces the 8271.
inline bool Disc1770InUse() { return MachineType == Master128 || Has8271Controller == 0; }


int MemReadSlow(int address);
void MemWriteSlow(int address, int value);

// Fast path: timeless paging registers.
//   Skips:     the bus timing of an access to &FE30-&FE37, and the look at
//              the end of a paging write that leaves the instruction
//              stream's code span as it was.
//   Safe:      see below: nothing of the access depends on its moment.
//   Reference: the I/O path of the host loop (BusRead, BusWrite: the VIAs
//              brought to the access, then MemReadSlow, MemWriteSlow) and a
//              look after it.
//   Switch:    HostFastPathsEnabled (for the careful copy, which every
//              instruction is then).
//   Test:      HostLoopOnRealRoms.*, HostLoop/HostLoopCareful.RunsAsAnyInstruction/*,
//              MemoryMap.RomselSelectsBankAndReadsBack,
//              MemoryMap.MasterAcconShadowAndyHazel.
//
// The paging registers at &FE30-&FE37 (ROMSEL, and ACCON on the Master; the
// B+ and RAM board's own, and nothing on the Model B) sit on the 2 MHz bus
// and have no timing of their own: a read gives a register back, a write
// changes the paging (and the screen the video shows), and neither depends
// on the moment it happens. The host loop reaches them through
// MemReadSlow/MemWriteSlow without its bus timing. A Master ACCON write with
// bit 7 set, which enters the IRQ handler at once, is not one of them.
inline bool MemTimelessRegister(int address, int value) {
  if ((address & 0xFFF8) != 0xFE30) return false;
  return !(value & 0x80) || address < 0xFE34 || MachineType != Master128;
}
// A read and a write of one of them, as MemReadSlow and MemWriteSlow would
// make them, without the I/O decode.
int MemReadPagingRegister(int address);
void MemWritePagingRegister(int address, int value);

// Code spans, for the host processor's instruction fetches. A span is a run
// of pages that instruction fetches see as one piece of host memory (one array, page after page); each of its pages holds the same
// entry, so the loop reads an instruction's bytes straight from host memory,
// without the page table, for as long as it runs inside the span:
//   host address of a byte = base + its 6502 address, and
//   an instruction whose opcode lies below `limit` lies wholly inside the
//   span (limit is the span's end less two bytes).
// A page whose fetches must go through the memory map (I/O, where a read has
// side effects and its own timing) has the entry {0, 0}: nothing lies below
// its limit. The spans follow the read page table, which they are rebuilt
// with, with one difference: on the B+ and the Master, an instruction's own
// bytes at &3000-&7FFF come from main RAM even while the page table leaves
// those pages to the shadow rules, as only the VDU code (which runs
// elsewhere) sees the shadow RAM there. Every host array a page can map is
// 256-byte aligned, so host page boundaries fall where the 6502's do (a page
// that is not aligned gets the entry {0, 0}).
struct MemCodeSpan {
  uintptr_t base;
  uintptr_t limit;
};

// A page map: the read and write page tables and the code spans of one
// paging state. In a page table, the entry of a page of plain memory is
// the host address of 6502 address 0 as that page maps it: a byte lies at
// the entry plus its 6502 address, and every page of one run of an array
// holds the same entry. An entry of 0 sends the access to the slow path.
struct MemPageMap {
  uintptr_t read[256];
  uintptr_t write[256];
  MemCodeSpan spans[256];
};
// The map in force. The memory map keeps the maps of the last few paging
// states it was in, so a paging write that returns to one of them (the
// Master's OS pages a ROM and HAZEL in and out around every call it makes)
// only switches to its map; a state not kept is mapped afresh.
extern const MemPageMap* MemMap;
// Set whenever the map in force changes; the host loop, which holds the
// span of the instruction stream it reads, clears it when it has looked
// that span up afresh.
extern bool MemCodeSpansMoved;

// The host byte of 6502 address `address` (0-&FFFF) in a page whose table
// entry is `entry`.
inline unsigned char* MemPageByte(uintptr_t entry, int address) {
  return reinterpret_cast<unsigned char*>(entry + static_cast<unsigned>(address));
}

inline int ReadMemory(int address) {
  const uintptr_t entry = MemMap->read[address >> 8];
  if (entry) return *MemPageByte(entry, address);
  return MemReadSlow(address);
}

inline void WriteMemory(int address, int value) {
  const uintptr_t entry = MemMap->write[address >> 8];
  if (entry) {
    *MemPageByte(entry, address) = static_cast<unsigned char>(value);
    return;
  }
  MemWriteSlow(address, value);
}

// Forgets every kept map and builds the map of MachineType and the paging
// state in force: for a change of anything a map is made from (the model,
// a bank's RAM flag, the paging state) outside a paging register write.
// The state loaders call it themselves.
void MemRebuildPages();

// Test mode: the whole 64 KB is writable main RAM with no I/O and no ROM.
void MemUseFlatRam();
// Back to the model's memory map (InitMemory does this).
void MemLeaveFlatRam();

// The ROM directory: the working directory followed by "/roms/" once the
// ROM set is read (ends in a slash).
extern std::string RomDirectory;

void InitMemory(unsigned char loadRoms, unsigned char keepClockRam);
void LoadRomSet();
// Whether the ROM set of a model would load without a fatal error (its
// section, its OS ROM and every image it names); false with the reason.
bool RomSetIsComplete(int model, std::string& why);
void LoadCmosRam();

// Screen memory as the video subsystem reads it: `length` (at most 1024)
// contiguous bytes from a screen address, with the screen wrap and the
// shadow-screen selection applied. Teletext wraps 0x8000+ to 0x7C00+; the
// bitmap modes wrap by the screen size the addressable latch selects.
const unsigned char* TeletextScreenPointer(int address, int length);
const unsigned char* BitmapScreenPointer(int address, int length);

// The title of a paged bank (from byte 9), at most size - 1 characters.
char* CopyRomTitle(int bank, char* buffer, int size);

// Main RAM to "memdump_bottom" and "memdump_top" in the working directory.
void DumpMemoryToFiles();

// State chunks.
// Each writer writes its chunk only on the models that have the memory:
// shadow and private RAM (0x0463, 0x0464) on all but the Model B, HAZEL
// (0x0465) on the Master, the clock RAM (0x046D) with the RAM board, and one
// 0x0466 per bank of sideways RAM.
void MemWritePagingChunk(FILE* file);
void MemWriteMainRamChunk(FILE* file);
void MemWriteShadowChunk(FILE* file);
void MemWritePrivateChunk(FILE* file);
void MemWriteHazelChunk(FILE* file);
void MemWriteClockRamChunk(FILE* file);
void MemWriteSidewaysRamChunks(FILE* file);
class UefChunkReader;
void MemReadPagingChunk(UefChunkReader& body);
void MemReadMainRamChunk(UefChunkReader& body);
void MemReadShadowChunk(UefChunkReader& body);
void MemReadPrivateChunk(UefChunkReader& body);
void MemReadHazelChunk(UefChunkReader& body);
void MemReadClockRamChunk(UefChunkReader& body);
void MemReadSidewaysRamChunk(UefChunkReader& body);
