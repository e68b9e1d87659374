// SDL audio output and sleep pacing.
//
// The sound generator makes unsigned 8-bit mono samples on the main thread,
// in step with emulated time; SDL's audio device pulls them on its own
// thread through AudioFeedCallback. The two meet in AudioRing, a fixed ring
// of 102,400 samples: the main thread pushes blocks at the write index, the
// callback drains at the read index into a staging buffer and mixes that into
// the device buffer. The waiting count that both change is updated only
// under SDL's audio lock (SDL holds it around the callback, the push takes
// it), and it never exceeds the ring: a push into a full ring drops the
// oldest samples. In the menu's "Accurate" mode (WantLowLatencySound) the
// callback throws away a backlog above 5 device buffers down to 2, so the
// sound stays close to the picture.
//
// While an audio capture runs (frontend/audiocapture) no SDL device is
// opened: pushes go to the capture file instead of the ring.
//
// PacedSleep is the millisecond wait of the real-time pacing; SleepType
// chooses between SDL_Delay and busy-waiting on the tick counter.
#pragma once

#include <cstdint>

#include "core/hostcalls.h"  // PacedSleep, PacedTicks
#include "video_sound/soundoutput.h"  // AudioOpenDevice, AudioCloseDevice, AudioRingPush

constexpr int AudioRingSize = 102400;
constexpr int AudioStagingSize = 10240;

extern int AudioDeviceSamples;  // device buffer in samples, 1024 once opened
// The catch-up rule is on (the menu's "Accurate" sound mode). The menu sets
// it only while output is stopped, before it starts the device again.
extern int WantLowLatencySound;
// How PacedSleep waits: 30005 SDL_Delay; 30006, 30007, 30008 busy-wait up to
// 1, 3, 5 ms and SDL_Delay above; 30009 always busy-wait; others do not wait.
extern int SleepType;

// AudioOpenDevice (video_sound/soundoutput.h) opens SDL's audio device at
// the rate (unsigned 8-bit mono, 1024-sample buffers) and clears the ring
// either way; AudioRingPush appends on the main thread.
// SDL's audio callback: drains up to `length` samples into the stream.
void AudioFeedCallback(void* userData, unsigned char* stream, int length);
// The callback's copy into the staging buffer and its catch-up rule, without
// the mix; returns the samples taken (at most length, the waiting count and
// the staging size).
int AudioRingDrain(int length);
// Drops the oldest samples until at most 2048 wait.
void AudioRingTrim();
int AudioRingCount();
const unsigned char* AudioStagingBuffer();
// Empties the ring: contents, waiting count and both indices.
void AudioRingClear();

// The tick and delay source of PacedSleep and of the pacing's tick count
// (SDL_GetTicks and SDL_Delay unless replaced; a null pointer restores
// SDL's). A test's fake clock makes the whole pacing run in its time.
void PacedSleepSetClock(uint32_t (*ticks)(), void (*delay)(uint32_t));
