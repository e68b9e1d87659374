// Placeholders for device modules that are not in the program yet.
//
// Each entry answers as an absent device would: register reads give 0xFF,
// writes, polls and timer advances do nothing, and nothing is ever
// scheduled. A module that lands in the program deletes its entries here and
// defines the real functions; nothing else changes.
//
//   placeholder                          owning module
//   -----------------------------------  ---------------------------------
//
// The entry points that the application object's start-up, machine reset
// and BREAK key call (declared in core/placeholders.h):
//
//   placeholder                          owning module
//   -----------------------------------  ---------------------------------
#include "core/placeholders.h"

#include "core/clock.h"
#include "core/devices.h"
#include "core/hostcalls.h"
#include "core/tarnmem.h"
#include "frontend/tarnwin.h"
#include "video_sound/sound.h"

#include <cstdio>

int TorchTube = 0;
