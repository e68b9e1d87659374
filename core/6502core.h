// The host processor: an NMOS 6502 on the Model B, Model B with RAM board and
// B+, and the Master 128's 65C02 (without the bit instructions, WAI and STP).
//
// CpuExecuteSlice runs CpuSliceInstructions whole instructions, each with
// its bus step, the bus timing of core/clock.h: opcode fetch, the read delay
// that brings the VIAs to the operand read, the instruction, the cycle total,
// AdvanceMachineClock, the IRQ and NMI entries and the scheduler's later
// events (the second processors). The bus step runs in full only when
// something needs it (see core/6502core.cpp); CpuExecuteInstruction always
// runs it in full.
// The instructions themselves are core/6502exec.h's. How time moves through
// one instruction and its bus step, in order, and the words the loop uses
// (look, careful copy, quiet instruction, code span, held IRQ, bus step):
// docs/how-time-moves.md.
//
// Opcode sets (OpCodes): 1 the documented instructions with the 65C02
// additions (which on models 0-2 behave as the NMOS chip's no-operations),
// 2 also the common undocumented instructions, 3 also the rest of the
// undocumented NMOS instructions (the unstable ones with the chip's own
// results). An opcode no enabled set knows is skipped by the length its low
// four bits give. The Master's 65C02 runs every opcode whatever OpCodes holds:
// those it does not define are its own no-operations.
//
// Cycle counts are the chip's own: NMOS on models 0-2, 65C02 on the Master
// (decimal ADC/SBC one more cycle, JMP (abs) 6, its RMW abs,X timings ...).
// A read-modify-write writes twice on the NMOS chip (the byte as read, then
// the result) and once on the 65C02, which reads the byte twice instead.
// Zero page, the stack and indirect pointers are read straight from main RAM;
// everything else goes through ReadMemory/WriteMemory.
//
// Not emulated: the 65C02's bit instructions (RMB, SMB, BBR, BBS), WAI and
// STP, which run as the Master chip's no-operations; the NMOS chip's halting
// opcodes (x2 in the low rows), which run as two-cycle no-operations; the
// dummy accesses between an instruction's own: a device sees only the operand
// reads and writes (with the read-modify-write's extra write on the NMOS
// chip and extra read on the 65C02), never the read an indexed access makes
// in the wrong page, nor the reads of an implied instruction's second cycle
// or of the stack before a pull.
//
// State chunk 0x0460 holds the registers and interrupt lines.
#pragma once

#include <cstdio>

// Registers (the names of the register dump).
extern int PC;
extern int A;
extern int X;
extern int Y;
extern unsigned char S;
extern unsigned char PSR;

enum PsrFlag : unsigned char {
  FlagC = 0x01, FlagZ = 0x02, FlagI = 0x04, FlagD = 0x08,
  FlagB = 0x10, Flag5 = 0x20, FlagV = 0x40, FlagN = 0x80,
};

extern int CpuInstructionAddress;
extern int CpuPrevNmiLines;
extern int CpuLastInstructionCycles;  // cycle count of the last instruction run

extern int OpCodes;                 // 1, 2 or 3
extern int SkipUnsupportedOpcodes;  // 1: skip silently; 0: ask first
extern int CpuTraceEnabled;
extern int BrkReportEnabled;
extern int DeviceTraceEnabled;
extern int ExecutedInstructions;

// The cycle table of the running processor (NMOS or 65C02), chosen by
// CpuSelectModel; indexed by opcode. The tables are core/6502tables.h's.
extern const int* CpuCycleTable;

// Chooses the instruction set and cycle tables for MachineType; called by
// CpuReset and by whoever changes MachineType or OpCodes outside a reset.
void CpuSelectModel();

// The host loop's fast paths, on unless a test compares the two ways. Off,
// every instruction runs as the reference they must match, carefully and
// with its whole bus step: fetched through the memory map (which then gives
// no code span, so the Tube's host wait loops are run round by round too),
// each paging register reached through the bus timing, and the whole bus
// step after every instruction of a slice, none of them taken as quiet (the
// scheduler then serves its events after every instruction) and none passed
// over while an IRQ is held off by the I flag. Changed through
// CpuSetFastPaths, between slices.
extern bool HostFastPathsEnabled;
void CpuSetFastPaths(bool enabled);
// What the fast paths have done since start-up (for the tests): the
// instructions whose bus step was a quiet one, and the runs of instructions
// the loop went on through while an IRQ was held off by the I flag.
struct HostFastPathCounts {
  unsigned quietSteps, heldIrqs;
};
extern HostFastPathCounts HostFastPaths;

// The instructions of a slice (one while DeviceTraceEnabled).
constexpr int CpuSliceInstructions = 1024;
// The reset line held low (the BREAK key down): the processor runs no
// instruction, and a slice moves the rest of the machine on by
// CpuHeldSliceCycles instead (the clock with every device and both VIAs,
// each event served at its time, as the instruction's bus step serves it; no
// interrupt is taken). The processor starts from its reset vector when
// whoever holds the line lets go and calls CpuReset. Looked at once a slice,
// outside the instruction loop.
extern bool CpuHeldInReset;
constexpr int CpuHeldSliceCycles = 2048;  // 1 ms of machine time
void CpuExecuteSlice();
void CpuExecuteInstruction();  // one instruction with its whole bus step
void CpuReset();
// The IRQ entry a bus write makes at once (the Master's ACCON with bit 7
// set): inside the loop it is made at the end of the writing instruction,
// which nothing follows the write in; outside it, at once.
void CpuEnterIrqFromBus();

void CpuWriteStateChunk(FILE* file);
class UefChunkReader;
void CpuReadStateChunk(UefChunkReader& body);
// The clock value of the last processor chunk read, -1 when none was good;
// the machine-timing chunk restores it.
extern int CpuStateFileClock;

void CpuPrintRegisters();
void CpuDumpToStream();
void CpuTraceInstruction();
void CpuLogMemoryHex(int address, int length);

