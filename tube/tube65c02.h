// The 65C02 second processor: the parasite on the Tube.
//
// A 65C02 at 3 MHz with 64 KB of its own memory. Its client ROM (2 KB,
// "other/6502tube.rom" under the ROM directory) is copied into &F800-&FFFF
// at every restart and is ordinary memory from then on. The Tube ULA's
// parasite registers sit at &FEF8-&FEFF; the interrupts come from the ULA's
// parasite lines (TubeParaIrqLines, TubeParaNmiLine).
//
// It is the same 65C02 as the Master's host processor (core/6502exec.h is
// the instruction set of both): the additions always on, every opcode the
// chip does not define one of its own no-operations, one write per
// read-modify-write, zero-page pointers wrapping in page zero, BRK and the
// interrupt entries clearing D, and the chip's own cycle counts.
//
// The Tube registers answer only these accesses at &FEF8-&FEFF:
//   - reads and writes of the data in the absolute, absolute indexed,
//     (zp,X) and (zp),Y modes, and the read and the write of a
//     read-modify-write (one each: the chip's second read of the byte
//     goes to the memory behind the register);
//   - the writes of STA (zp), and both pointer bytes of JMP (abs) and
//     JMP (abs,X);
// everything else reaches the memory behind them: opcodes and operands,
// the (zp) reads, zero page, the stack and the vectors.
//
// Timing: there is no loop of its own. Its cycle count runs in the time base
// (ClockCycles / 2) * 3; a catch-up runs whole instructions until its count
// has reached that target. The two sides meet only in the ULA, so the
// parasite may fall behind between meetings: every host access to a Tube
// register is a catch-up point (so each side finds the other's accesses in
// the order they were made), and so is the host's scheduler at
// Tube65C02Trigger, Tube65C02CatchUpSlack host cycles after the target
// passes the count the last catch-up point left. At the clock wrap its
// count moves back by 0x5FFFFFFD, the image of the host's step.
//
// Where the host keeps reading the ULA while the parasite computes, the
// parasite runs ahead after each access (tube/tube65c02.cpp says how and
// why nothing the host or the parasite can see changes): the host's reads
// are then answered from the ULA alone, and the parasite runs in long
// slices. A processor waiting in a loop on a status register is not run at
// all until the host touches the ULA.
//
// Interrupts, after every instruction: the cost of an interrupt entry (7)
// is charged to the instruction after it; an IRQ is taken while a line is
// up and I is clear; an NMI on a rising edge of the NMI line. An IRQ and an
// NMI after the same instruction both enter, the IRQ first.
//
// Not emulated: the bit instructions (RMB, SMB, BBR, BBS), WAI and STP, which
// run as no-operations; a clock of its own (its time is exactly three halves
// of the host's).
//
// State chunks 0x0471 (registers) and 0x0472 (memory).
//
// docs/how-time-moves.md places the catch-ups among the host's bus work and
// defines catch-up point, run ahead, settle, take back, parked and the rest.
#pragma once

#include <cstdio>
#include <string>

#include "core/devices.h"

class UefChunkReader;

constexpr int Tube65C02MemorySize = 0x10000;
constexpr int Tube65C02RomBase = 0xF800;
constexpr int Tube65C02RomSize = 0x800;
// The client ROM under the ROM directory.
extern const char Tube65C02RomFile[];

// The processor's registers and counters, file-level state.
struct Tube65C02Registers {
  int pc;                             // address of the next opcode
  int a, x, y;                        // 0-255
  unsigned char p;                    // the status byte, all eight bits
  unsigned char s;                    // stack at &0100 + S
  int cycles;                         // parasite cycles, time base (ClockCycles / 2) * 3
  int instructionCycles;              // the cost of the instruction just run
  unsigned char pendingEntryCycles;   // an interrupt entry's 7, for the next instruction
  int opcode;                         // the last opcode run
  int previousNmiLevel;               // TubeParaNmiLine after the last instruction
  int nmiInService;                   // from an NMI entry until the next RTI
};

extern Tube65C02Registers Tube65C02State;
extern unsigned char Tube65C02Memory[Tube65C02MemorySize];

// Processor reset and client ROM load; the cycle count starts level with
// the host. Memory other than the ROM's area is kept.
void Tube65C02Restart();
// Empty when the last restart loaded the whole client ROM; otherwise what
// was wrong with the file, naming it. Without its ROM the processor cannot
// start, and the machine reset switches it off.
const std::string& Tube65C02ClientRomProblem();
// Tube65C02CatchUp (core/devices.h) runs instructions until the cycle count
// has reached (ClockCycles / 2) * 3, then sets Tube65C02Trigger to the next
// catch-up point (the slack after the target next passes the count). With
// the Tube off it parks instead.
// One instruction, then the interrupt checks.
void Tube65C02Step();
// At the clock wrap Tube65C02RebaseCycles (core/devices.h) takes
// 0x5FFFFFFD from the cycle count.
// Leaves the catch-up point unscheduled (the Tube is off).
void Tube65C02Park();

// The host's side of the catch-up points, for the ULA (tube/tube.cpp).
// An access the host makes in full: Begin before it touches the ULA, End
// after, given the parasite's interrupt lines as they were before it.
void Tube65C02HostAccessBegin();
void Tube65C02HostAccessEnd(unsigned char irqBefore, unsigned char nmiBefore);
// A host read of a register that moves no interrupt line (status, R1 and R2
// data), answered on the host's fast path: true when the parasite stands
// where the read may be made (false: the read takes the full path, as when
// the parasite is to write R4 before it); then the read, then
// Tube65C02AfterHostRead.
bool Tube65C02ReadyForHostRead(bool dataRead);
void Tube65C02AfterHostRead();
// The host time before which every host status read is answered on that
// fast path with nothing of the parasite run, so that nothing the host can
// see of the ULA changes and nothing of the parasite's side moves but the
// time of the last catch-up point: while it runs ahead (as far as it has
// run), or always while it waits in a loop on a status register. At or
// before ClockCycles: none is.
int Tube65C02StatusQuietUntil();
// The parasite as the catch-up points have it at this host time: a run
// ahead taken back. Everything that looks at or changes its state from
// outside (state files, restarts, the debugger) settles it first.
void Tube65C02Settle();
// A state loaded from outside: a wait loop found before is forgotten, and
// the catch-up point asked for again.
void Tube65C02ForgetWaitLoop();
// Off: no run ahead, no fast path for the host's reads and no wait loop
// skipped; every host access catches up in full (the tests compare the two).
extern bool Tube65C02FastPathsEnabled;
// What the fast paths have done since start-up (for the tests and the
// debugger): runs ahead made and taken back, host reads answered at once,
// wait loops gone round without running them.
struct Tube65C02FastPathCounts {
  unsigned runsAhead, takenBack, hostReadsAnswered, waitLoopsSkipped;
  unsigned hostWaitRoundsSkipped;  // rounds of the host's wait loops (tube/tube.cpp)
};
extern Tube65C02FastPathCounts Tube65C02FastPaths;
// How far the parasite runs ahead of the host, in its own cycles.
constexpr int Tube65C02RunAheadCycles = 512;
// How far (in host cycles, 32 microseconds) the parasite may fall behind
// before the scheduler brings it level. It bounds how late the host sees an
// interrupt the parasite raised through R4; catching up less often keeps the
// host's instruction loop on its fast path.
constexpr int Tube65C02CatchUpSlack = 64;
// The ClockCycles time at which the catch-up target first exceeds `cycles`.
int Tube65C02CatchUpTime(int cycles);

// Interrupt entries.
void Tube65C02TakeIrq();
void Tube65C02TakeNmi();

// Tube65C02ReadByte (core/devices.h) is the parasite's address space as the
// debugger sees it: the Tube registers at &FEF8-&FEFF are peeked without
// side effects.
// A store as the processor makes it: the register at &FEF8-&FEFF.
void Tube65C02WriteByte(int address, int value);

// The registers on one line, the host processor's dump format, to the
// debugger's info sink.
std::string Tube65C02FormatRegisters();
void Tube65C02DumpRegisters();

// State chunks: the savers write whole chunks, headers included; the loaders
// read one chunk's body and change nothing when it is damaged.
constexpr int Tube65C02RegistersChunkId = 0x0471;
constexpr int Tube65C02RegistersChunkLength = 16;
constexpr int Tube65C02MemoryChunkId = 0x0472;
void Tube65C02SaveRegisters(FILE* file);
void Tube65C02LoadRegisters(UefChunkReader& body);
void Tube65C02SaveMemory(FILE* file);
void Tube65C02LoadMemory(UefChunkReader& body);
// The running count for the machine-timing chunk, which restores the host's
// clock with it: 4 bytes, read (after the caller's length check) only while
// the processor is active.
constexpr int Tube65C02TimingLength = 4;
void Tube65C02WriteTiming(FILE* file);
void Tube65C02ReadTiming(UefChunkReader& body);
