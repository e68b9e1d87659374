// Shared set-up of the VIA tests: both VIAs, the converter and the lines they
// drive in their reset state, with the strobes recorded.
#pragma once

#include <vector>

#include "core/atodconv.h"
#include "core/clock.h"
#include "core/devices.h"
#include "core/sysvia.h"
#include "core/tarnmem.h"
#include "core/uservia.h"

// Bytes the system VIA's latch strobed into the sound generator and the
// speech processor.
extern std::vector<int> SoundStrobes;
extern std::vector<int> SpeechStrobes;

// Resets both VIAs, the converter, the interrupt lines and the clock, with
// no speech unit; the model is `model` and the strobes go to SoundStrobes /
// SpeechStrobes.
void ResetViaTestMachine(int model = ModelB);
// Puts the strobes and the clock source back and leaves the VIAs and the
// converter reset, with no interrupt enabled.
void RestoreViaTestMachine();

// Both VIAs forward by n host cycles, as the processor's bus timing does.
inline void AdvanceVias(int n) { CpuSyncVias(n); }
