// The Z80 second processor's inner state, for the module itself, its tests
// and the vector runner.
#pragma once

extern unsigned char Z80Ram[65536];
extern unsigned char Z80RomOverlay[65536];
extern int Z80RomPagedIn;  // 1: memory reads come from the boot-ROM overlay
extern int Z80IrqLatch;    // the last level accepted on each input
extern int Z80NmiLatch;
extern int Z80TraceFlag;

// Pacing: the host cycle the Z80 was last brought up to, and the T-states it
// may still spend (negative: it got ahead and waits).
extern int Z80SyncedHostCycles;
extern int Z80TStateCredit;
// The rounds of wait loops on a status port skipped so far.
extern unsigned Z80WaitRoundsSkipped;

// Test bus: while set, port accesses go to these functions instead of the
// Tube (the vector runner and the exercisers use it).
using Z80PortInHook = int (*)(int port);
using Z80PortOutHook = void (*)(int port, int value);
void Z80UseTestPorts(Z80PortInHook in, Z80PortOutHook out);
