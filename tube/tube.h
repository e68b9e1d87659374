// The Tube ULA: the link between the host and a second processor (the
// parasite).
//
// Four register pairs carry bytes one way each, both ways:
//   R1  host -> parasite one byte; parasite -> host a 24-byte FIFO
//   R2  one byte each way (the parasite's command/reply channel)
//   R3  one byte each way, or two with the V flag (the data transfer channel)
//   R4  one byte each way (the host's interrupt and transfer-start channel)
// Each register has a status byte on each side: bit 7 a byte waits to be
// read on this side, bit 6 this side may write (the other side has room).
// Even register numbers read the status, odd ones the data:
//   0 R1 status | control flags   1 R1 data
//   2 R2 status                   3 R2 data
//   4 R3 status                   5 R3 data
//   6 R4 status                   7 R4 data
// A host write to register 0 sets (value bit 7 set) or clears (bit 7 clear)
// the control flags selected by the value's low bits; writes to the other
// even registers are ignored.
//
// Interrupt lines, recomputed only when an access touches their inputs:
//   host IRQ (IrqLines bit 3)   Q and a byte waits for the host in R4
//   TubeParaIrqLines bit 0      I and a byte waits for the parasite in R1
//   TubeParaIrqLines bit 1      J and a byte waits for the parasite in R4
//   TubeParaNmiLine bit 0       M and (R3 holds a byte (two with V) for the
//                               parasite, or R3 towards the host is empty)
//
// The host reaches the ULA through the memory map at &FEE0-&FEFF (reads at
// &FEF0-&FEFF mirror the registers, writes there are ignored); the 65C02
// parasite at its &FEF8-&FEFF, the Z80 of the Acorn interface through its
// ports, the 80186 through its ports &80-&8F. With no second processor on
// the Tube the host finds an empty bus (0xFE, or 0xFF on the Master) and
// its writes go nowhere.
//
// The Torch Z80 uses a different register layout on the same addresses
// (TorchTube*): only R1 and the control flags.
//
// Not emulated: the ULA's own delays (a byte written is there for the other
// side at once); of the Torch interface, everything but R1 and the control
// flags.
#pragma once

#include <cstdio>

#include "core/devices.h"

enum TubeControlFlag : unsigned char {
  TubeFlagQ = 0x01,  // host IRQ from R4
  TubeFlagI = 0x02,  // parasite IRQ from R1
  TubeFlagJ = 0x04,  // parasite IRQ from R4
  TubeFlagM = 0x08,  // parasite NMI from R3
  TubeFlagV = 0x10,  // R3 carries two bytes
  TubeFlagP = 0x20,  // parasite held in reset
  TubeFlagT = 0x40,  // clear the registers
};

enum TubeStatusBit : unsigned char {
  TubeDataWaiting = 0x80,  // a byte waits to be read on this side
  TubeRoomToWrite = 0x40,  // this side may write
};

constexpr int TubeR1FifoSize = 24;

// "para" fields are the parasite's side of a register (what the parasite
// reads, and the byte the host wrote to it); "host" fields the host's side.
struct TubeRegisterFile {
  int torchTubeEnabled;  // the host has switched the Torch interface on
  unsigned char paraR4Status, paraR4Data;
  unsigned char hostR4Status, hostR4Data;
  unsigned char paraR3Status, paraR3Count, paraR3Data[2];
  unsigned char hostR3Status, hostR3Count, hostR3Data[2];
  unsigned char paraR2Status, paraR2Data;
  unsigned char hostR2Status, hostR2Data;
  unsigned char paraR1Status, paraR1Data;
  unsigned char hostR1Status, hostR1Count, hostR1Fifo[TubeR1FifoSize];
};

extern TubeRegisterFile TubeULA;
extern unsigned char TubeControlFlags;
extern unsigned char TubeParaNmiLine;   // bit 0: NMI to the parasite
extern unsigned char TubeParaIrqLines;  // bit 0: IRQ from R1, bit 1: IRQ from R4

// Which second processor is on the Tube (Tube65C02Active, TubeEnabled) and
// the host side's register functions are in core/devices.h: the machine
// reset copies TubeEnabled, the user's setting, into Tube65C02Active; the
// memory map calls HostTubeReadRegister / HostTubeWriteRegister with
// register = address & 7 and TorchTubeHostRead / TorchTubeHostWrite with
// offset = address & 31 (reads) or & 15.

// The restart of the second processor that is on the Tube now: a host
// control write that leaves P set calls it (P holds the parasite in reset;
// every such write restarts it again until P is cleared). Each second
// processor's set-up at machine reset stores its own restart here
// (TubeFullReset the 65C02's); null: nothing is restarted.
extern void (*TubeParasiteRestart)();

// The host's wait loops on the status registers moved on by whole rounds
// while the 65C02 parasite's side stays quiet (tube/tube.cpp); off, every
// round runs (the tests compare the two).
extern bool TubeHostWaitLoopsSkipped;

// Parasite side, from the second processors: register 0-7.
int ParaTubeReadRegister(int reg);
void ParaTubeWriteRegister(int reg, int value);
// What a parasite read of the register would return, with no effect on the
// ULA: for debuggers and dumps.
int ParaTubePeekRegister(int reg);
// The Torch interface's parasite side: port 0 status, port 1 data.
int TorchTubeParaRead(int port);
void TorchTubeParaWrite(int port, int value);

// The pacing of the Z80 and the 80186, which count their time from the host
// clock they last caught up with: the host cycles from `synced` to now (the
// clock may have wrapped by ClockWrapLimit once meanwhile), and `synced`
// becomes now.
int TubeHostCyclesSince(int& synced);

// Machine reset with the 65C02 on the Tube: restart it, clear the flags and
// the register file.
void TubeFullReset();
// The register file's reset state: every register empty with room to
// write, except that the host finds one byte (0) waiting in R3; both
// parasite lines low. The control flags and the host IRQ are kept.
void TubeClearRegisterFile();

// The four interrupt lines the ULA drives, set from its registers and
// control flags as every register access sets them: the host's IRQ (Q and
// R4 waiting for the host), the parasite's IRQs (I and R1, J and R4) and
// its NMI (M and R3). With no second processor fitted the Tube drives none.
// Run once a whole state file has been read, whose chunks hold the lines
// apart from the registers that drive them.
void TubeEvaluateLines();

// State chunk 0x0470: the saver writes the whole chunk, header included; the
// loader reads one body of `length` bytes, changes nothing when the chunk
// is damaged, and recomputes no interrupt line (the parasite's lines are in
// its own chunk, the host's in the processor's; TubeEvaluateLines follows
// a whole file).
constexpr int TubeChunkId = 0x0470;
constexpr int TubeChunkLength = 45;
void TubeSaveState(FILE* file);
class UefChunkReader;
void TubeLoadState(UefChunkReader& body);

// Both sides' status bytes and queue counts, to the debugger's info sink.
void TubeDumpRegisters();
