// Placeholders for device modules that are not in the program yet.
//
// Each entry answers as an absent device would: register reads give 0xFF,
// writes, polls and timer advances do nothing, and nothing is ever
// scheduled. A module that lands in the program deletes its entries here and
// defines the real functions; nothing else changes.
//
//   placeholder                          owning module
//   -----------------------------------  ---------------------------------
//   Tube65C02*                           65C02 second processor (tube/tube6502)
//   Disc/Tube65C02                       the owners of chunks 0x046E-0x0472
//     state chunk savers and loaders
//
// The entry points that the application object's start-up, machine reset
// and BREAK key call (declared in core/placeholders.h):
//
//   placeholder                          owning module
//   -----------------------------------  ---------------------------------
//   Tube65C02Restart                     65C02 second processor (tube/tube6502)
#include "core/placeholders.h"

#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/tarnmem.h"
#include "frontend/tarnwin.h"
#include "video_sound/sound.h"

#include <cstdio>

int TorchTube = 0;
void Tube65C02RebaseCycles() {}
void Tube65C02CatchUp() {}
int Tube65C02ReadByte(int) { return 0xFF; }

void Tube65C02SaveRegisters(FILE*) {}
void Tube65C02LoadRegisters(FILE*, long) {}
void Tube65C02SaveMemory(FILE*) {}
void Tube65C02LoadMemory(FILE*, long) {}

void Tube65C02Restart() {}
