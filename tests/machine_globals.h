// The machine's configuration as the program starts it, for fixtures that
// change the model or the fitted devices.
#pragma once

// A Model B with its 8271 and no second processor switched on: the model,
// the disc controller choice and the Tube settings back at their start
// values. The memory map and the chips' own state are the fixture's.
void ResetMachineGlobals();

// The paging latches as a machine reset leaves them: ROMSEL and ACCON 0,
// bank 0 at &8000, no shadow, private, ANDY or HAZEL memory paged in, and
// no bank taken for sideways RAM. The map in force is the caller's to
// build afresh (MemLeaveFlatRam, MemUseFlatRam or MemRebuildPages).
void ResetPagingState();

// The sound generator's settings as the program starts with them: output
// rate 22050 Hz, divisor 3, the chip mixed, fractional half periods, the
// exponential level table, no relay clicks, no tape tone, and sound off.
// Only the menu's commands change them in the program, so nothing at its
// start-up puts back what an earlier start in this process chose.
void ResetSoundSettings();
