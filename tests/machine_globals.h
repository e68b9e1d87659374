// The machine's configuration as the program starts it, for fixtures that
// change the model or the fitted devices.
#pragma once

// A Model B with its 8271 and no second processor switched on: the model,
// the disc controller choice and the Tube settings back at their start
// values. The memory map and the chips' own state are the fixture's.
void ResetMachineGlobals();

// The sound generator's settings as the program starts with them: output
// rate 22050 Hz, divisor 3, the chip mixed, fractional half periods, the
// exponential level table, no relay clicks, no tape tone, and sound off.
// Only the menu's commands change them in the program, so nothing at its
// start-up puts back what an earlier start in this process chose.
void ResetSoundSettings();
