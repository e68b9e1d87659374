// The sound generator's state: output bookkeeping, the chip's channels, the
// relay clicks and the cassette tone, which only the sound module and its
// tests read and write. What other modules use is in video_sound/sound.h.
#pragma once

#include <cstdint>

#include "video_sound/sound.h"

// Output state.
extern int SampleRateInUse;
extern int SoundUpdateInterval;  // host cycles between updates
extern int64_t SoundCycles;      // the cycle of the latest poll or catch-up (a write's own)
extern int64_t LastSoundCycles;  // the cycle value of the latest update
extern double TargetSamplePosition;
extern double GeneratedSamplePosition;
extern int SoundBlockFill;
extern int SoundBlockLength;

// Chip state, by slot (0 noise, 1 registers 4/5, 2 registers 2/3, 3 registers 0/1).
extern int VolumeRegister[4];  // attenuation last written, 0 loudest, 15 silent
extern int ChannelLevel[4];
extern int ChannelActive[4];
extern int ChannelCounter[4];  // samples since the output last changed
extern int ChannelOutput[4];   // 1 high (+level), 0 low (-level)
extern int ToneHalfPeriod[4];
extern double ToneHalfFraction[4];
extern double TonePhase[4];
extern int ToneInaudible[4];   // period 0-4: a constant offset instead of a tone
extern int TonePeriod[4];      // by tone number: 0 registers 4/5, 1 registers 2/3, 2 registers 0/1
extern int LatchedTone;        // the tone a data byte changes, 0-2
extern unsigned char NoiseControl;  // bit 0 white noise, bits 1-2 shift rate
// The noise channel's 15-stage shift register (stage 1 in bit 14, the output
// stage in bit 0) and the shifts it is due, as a fraction, at this sample.
constexpr uint16_t NoiseShiftStart = 0x4000;
extern uint16_t NoiseShiftRegister;
extern double NoiseShiftPhase;

extern const int SoundVolumeTable[16];

// Relay clicks: raw unsigned 8-bit samples, one per output sample.
constexpr int RelayClickBytes = 2048;
extern unsigned char RelayOnClick[RelayClickBytes];
extern unsigned char RelayOffClick[RelayClickBytes];
extern unsigned char RelayClickSelect;  // 0 none, 1 the off click, 2 the on click
extern int RelayClickPosition;

// The cassette tone (1 data, 2 carrier); nothing in this machine starts it.
struct TapeToneGenerator {
  int mode;
  int active;
  int dataWord;  // 10 bits, sent from bit 9 down
  int bitIndex;
  int bit;
  int repeats;
  int step;  // 0-36: 37 samples per bit cell
};
extern TapeToneGenerator TapeToneState;

extern unsigned char SoundSuspended;
