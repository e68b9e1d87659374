// The machine's configuration as the program starts it, for fixtures that
// change the model or the fitted devices.
#pragma once

// A Model B with its 8271 and no second processor switched on: the model,
// the disc controller choice and the Tube settings back at their start
// values. The memory map and the chips' own state are the fixture's.
void ResetMachineGlobals();
