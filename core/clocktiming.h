// The machine's timing in a state file (chunk 0x0474, with the video's
// frame position and the 65C02's count): the host cycles the VIAs are owed,
// a pending IRQ's countdown, the NMI edge reference, every device trigger as
// a distance from the clock, the VIAs' counters to the host cycle, and the
// keyboard and converter state the VIA and CPU chunks do not hold. With the
// clock value of the processor chunk it lets a loaded machine run on cycle
// for cycle as the saved one would have.
#pragma once

#include <cstdio>

#include "core/scheduler.h"

class UefChunkReader;

constexpr int ClockTimingLength = 12 + 4 * EventCount + 2 * 13 + 5 + 4;
void ClockWriteTiming(FILE* file);
// Reads ClockTimingLength bytes (the caller has checked they are there),
// with the clock set to `clock` first.
void ClockReadTiming(UefChunkReader& body, int clock);
