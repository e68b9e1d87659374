// The 80186 second processor of the Master 512.
//
// An 80186 with 1 MB of memory, the top 64 KB of which holds the 16 KB BIOS
// ROM "other/bios.rom" four times over (so the reset vector at linear
// 0xFFFF0 is byte 0x3FF0 of the file). It reaches the Tube's parasite
// registers through I/O ports 0x80-0x8F (register = (port - 0x80) >> 1),
// takes the Tube's two parasite interrupt lines (R1 and R4) as interrupt
// vector 0x0C between its instructions, and uses the Tube's NMI line as the
// request of its DMA channel 0 (ports 0xFFC0-0xFFCB), which moves one byte
// after every instruction while the line is set.
//
// Not emulated: the 80186's own peripherals but DMA channel 0's addresses
// (the timers, the interrupt controller, the chip selects and DMA channel 1:
// their ports read 0xFF and take no writes), channel 0's count and control
// word (stored, never used: a byte moves whenever the Tube's NMI line asks
// for one), any I/O port but the Tube's and the DMA's, and a state chunk (the
// processor's state is not part of the machine-state file).
//
// Use: I86InitCoprocessor at every machine reset with the 80186 fitted (it
// clears the memory, loads the ROM, resets the processor and empties the
// Tube); then the scheduler calls I86CatchUp at I86Trigger (core/clock.h),
// which runs the processor at 10 MHz, five of its cycles per 2 MHz host
// cycle, in runs of a few dozen cycles: the host's Tube code writes the
// 256-byte transfers into R3 without waiting, timed for a parasite that
// keeps up, so the 80186 may not lag the host by more than a byte's time.
// I86RunCycles runs a budget of processor cycles and returns the cycles
// used.
//
// Instruction timing is the 80186's own cycle table plus an address cost
// per memory operand. The processor's state is not part of the machine-state
// file.
#pragma once

#include <cstdint>
#include <string>

#include "core/devices.h"  // I86CatchUp, which the scheduler calls

void I86InitCoprocessor();
// The Tube's reset line, which the host's reset (the BREAK key) drives.
// I86TubeReset: the processor starts again from its reset vector, its
// memory kept, with the Tube's registers emptied. I86HoldInReset: it runs
// nothing until the next I86TubeReset.
void I86TubeReset();
void I86HoldInReset();
// Empty when the last set-up loaded the whole BIOS ROM; otherwise what was
// wrong with the file, naming it. Without its ROM the processor cannot
// start, and the machine reset switches it off.
const std::string& I86BiosProblem();
int32_t I86RunCycles(int32_t cycles);

// Pacing against the host clock: five 80186 cycles per host cycle since the
// last call, run once at least I86MinimumRun of them (and the interrupt
// entries carried over) are owed; a DMA request is served at every call.
constexpr int I86CyclesPerHostCycle = 5;
constexpr int32_t I86MinimumRun = 32;
// Host cycles between looks at a halted processor that nothing can wake yet:
// an interrupt from the host ends the halt at most this late (32 us).
constexpr int I86HaltedPollCycles = 64;

// One DMA transfer of channel 0 (the execute loop calls it while the Tube's
// NMI line is set).
void I86DmaStep();

// Inspection aids for a debugger.
int I86FormatMemoryByte(char* buffer, int size, uint32_t address);
void I86DumpMemory(uint32_t start, uint32_t length);

// The path of the BIOS ROM file the last set-up read.
extern std::string I86BiosPath;
