// The Z80 second processor: a 6 MHz Z80 with 64 KB of RAM on the far side of
// the Tube, in one of two interface variants.
//
// Acorn variant (AcornZ80 set): the Z80's I/O ports 0-7 are the Tube ULA's
// parasite registers (ports above 7 are no register: they read 0 and ignore
// writes); the ULA's two parasite IRQ sources and its NMI reach the Z80's
// INT and NMI inputs; the 4 KB boot ROM "other/z80.rom" overlays memory
// reads from reset until the first read at or above 0x8000.
//
// Torch variant (AcornZ80 clear): the alternative register interface at
// &FEE0 on the host side, through a small port map (ports 0/4 write data,
// 1/5 read data, 2/6 read status; a read of port 2 pages the 8 KB boot ROM
// "other/ccpn102.rom" in, a read of port 6 pages it out); no interrupts.
//
// Writes always reach the RAM, even while the boot ROM is paged in. An NMI
// pages the boot ROM in again and enters at 0x0066, IFF1 kept in IFF2 (for
// RETN) and cleared; an IRQ, taken once per rising of the line as soon as
// IFF1 allows (and, as on the chip, not straight after EI), clears both and
// jumps through the word at 0xFFFE (the interrupt mode plays no part).
//
// Not emulated: the interrupt modes (an IRQ always jumps through the word at
// 0xFFFE); the instruction-level differences tube/z80core.cpp lists
// (undefined prefixes, the undocumented flag bits of some instructions, R
// counting only through LD R,A and LD A,R, block instructions in one step,
// HALT not waiting); wait states and memory refresh.
//
// Use: the machine reset calls Z80Restart and sets Z80Running; Z80CatchUp
// steps the Z80 until it has spent three T-states per 2 MHz host cycle
// since its last call (the Zilog manual's T-state counts; a processor that
// got ahead waits). Every host access to the ULA calls it first, and the
// scheduler at Z80Trigger, which it sets Z80CatchUpSlack host cycles on
// (Z80WaitLoopLookCycles while the Z80 waits in a loop on a status port,
// whose rounds it skips). While a byte from the host waits for it in R3 it
// may run a little ahead, so the host's untimed block transfers lose
// nothing. Z80Step runs one instruction and then polls the inputs.
//
// The instruction interpreter (tube/z80core.cpp) is Z80RunInstruction.
#pragma once

#include <cstdint>
#include <string>

#include "core/devices.h"

// Flag bits of F.
constexpr unsigned Z80FlagC = 0x01;
constexpr unsigned Z80FlagN = 0x02;
constexpr unsigned Z80FlagPV = 0x04;
constexpr unsigned Z80FlagX = 0x08;  // bit 3
constexpr unsigned Z80FlagH = 0x10;
constexpr unsigned Z80FlagY = 0x20;  // bit 5
constexpr unsigned Z80FlagZ = 0x40;
constexpr unsigned Z80FlagS = 0x80;

// The registers. EX AF,AF' flips afIndex and EXX flips setIndex, so the
// current AF is af[afIndex] and the current BC, DE, HL are sets[setIndex].
struct Z80Registers {
  uint16_t af[2];  // A in the high byte, F in the low byte
  int32_t afIndex;
  struct RegisterSet {
    uint16_t bc, de, hl;
  } sets[2];
  int32_t setIndex;
  uint16_t ix, iy, sp, pc;  // pc: the address after the last instruction run
  uint16_t ir;              // I in the high byte, R in the low byte
  uint16_t iff1, iff2;      // 0 or 1
};
extern Z80Registers Z80State;

// Executes the one instruction at pc (all its prefixes, a block-repeat
// instruction completely), stores the address of the next one in
// Z80State.pc and returns it OR 0x10000; a HALT returns the address after
// it without 0x10000. Z80InstructionTStates then holds the T-states the
// instruction took (every iteration of a block instruction).
int Z80RunInstruction(int pc);
extern int Z80InstructionTStates;

// The processor's bus: every memory and port access of the interpreter.
int Z80ReadByte(int address);  // pages the Acorn boot ROM out at >= 0x8000
void Z80WriteByte(int address, int value);
int Z80PortIn(int port);
void Z80PortOut(int port, int value);
// In core/devices.h: Z80PeekByte, the byte a read would return without
// paging (the debugger's view); AcornZ80, the interface variant (1 Acorn, 0
// the Torch interface); Z80Running, without which Z80Step and Z80CatchUp do
// nothing; and Z80CatchUp, which brings the Z80 up to three T-states per
// host cycle since the last call.

// How far (in host cycles, 32 microseconds) the Z80 may fall behind before
// the scheduler brings it level: it bounds how late the host sees an
// interrupt the Z80 raised through R4.
constexpr int Z80CatchUpSlack = 64;
// The scheduler's look at a Z80 waiting in a loop on the ULA (about 65 ms).
constexpr int Z80WaitLoopLookCycles = 0x20000;
// Set: the old pacing, a catch-up after every host instruction and every
// round of a wait loop run (the tests compare the two).
extern bool Z80CatchUpEveryInstruction;
// The state was changed from outside (a test, the debugger): a wait loop
// seen before is forgotten.
void Z80ForgetWaitLoop();

// Loads the boot ROM, pages it in and clears the registers; IFF1 and IFF2
// are cleared as the chip's reset does, so no interrupt arrives before the
// boot code has set its stack.
void Z80Restart();
// Empty when the last restart loaded the whole boot ROM; otherwise what was
// wrong with the file, naming it. Without its ROM the processor cannot
// start, and the machine reset switches it off.
const std::string& Z80BootRomProblem();
// The restart the host gives through the Tube (its reset line, the P flag
// of the control register): Z80Restart, then running.
void Z80TubeRestart();
// Runs one instruction, then polls IRQ and NMI (Acorn variant); returns the
// T-states spent, an interrupt entry included (0 when not running).
int Z80Step();

// Interrupt inputs (level 0 or 1), as Z80Step polls them; each returns the
// T-states of an entry it made (0 for none).
int Z80PollIrq(int level);
int Z80PollNmi(int level);
void Z80EnterIrq();
void Z80EnterNmi();

// Register and memory dumps (debug text).
std::string Z80PrintRegisters();
std::string Z80PrintAltRegisters();
void Z80TraceLine();
void Z80PrintMemoryLine(int start);
void Z80PrintMemory();
