// The SN76489 sound generator of the BBC machines.
//
// The chip has three square-wave tone channels and one noise channel. The
// system VIA drives its data bus from port A and strobes a byte into it
// through bit 0 of the addressable latch (IC32); the byte reaches this
// module as SoundWriteRegister. A byte with bit 7 set is a latch byte: bits
// 4-6 select one of eight registers (tone period or attenuation of each tone,
// noise control, noise attenuation) and bits 0-3 carry its low four bits. A
// byte with bit 7 clear is a data byte: its six low bits become bits 4-9 of
// the period of the tone latched last (also after an attenuation or noise
// latch, as on the real chip). The chip is clocked at 4 MHz on the BBC and
// divides by 32, so a tone of period N plays 4000000 / (32 N) Hz.
//
// The four channels occupy four slots: slot 0 the noise, slot 1 the tone of
// registers 4/5, slot 2 the tone of registers 2/3, slot 3 the tone of
// registers 0/1. Slot s is the BBC's SOUND channel s. The noise is a
// 15-stage shift register (periodic: one pulse every 15 shifts; white: the
// chip's feedback taps) shifted at one of three fixed rates or, at rate 3,
// once per period of the tone of registers 4/5.
//
// Output: while sound output runs (SoundRunning non-zero), the host's 2 MHz
// cycle count is turned into unsigned 8-bit mono samples at the output rate
// (SampleRate, 22050 Hz here). Every SoundUpdateInterval host cycles the
// poll works out how far the machine clock has come in output samples and
// generates up to there, mixing the tones, the noise, speech (not on the
// Master 128), relay clicks and the tape tone, and hands the samples in
// blocks of 111 to the audio ring (frontend/sdlaudio). Tone half periods keep
// their fractional part, so a half period lasts h or h + 1 samples and the
// pitch is exact on average. The mixed value is clamped to the 8-bit range.
// While output is off every register byte is dropped.
//
// Use: SoundResetGenerator then SoundResetPhases at every machine reset;
// SoundStartOutput / SoundStop to turn output on and off; SoundPollClock
// after every host instruction (from AdvanceMachineClock); chunk 0x046B
// through SoundWriteStateChunk / SoundReadStateChunk.
#pragma once

#include <cstdint>
#include <cstdio>

// SoundWriteRegister (the byte the system VIA strobes in from port A) and
// SoundPollClock (after every host instruction; works only when an update is
// due) are declared with the other devices' entry points:
#include "core/devices.h"

// Settings.
extern int SampleRate;                   // output rate: 22050, 44100 or 11025 Hz
extern int SoundChipEnabled;             // the tone and noise channels are mixed
extern int PartSamples;                  // half periods follow the fractional length
extern unsigned char ExponentialVolume;  // levels from SoundVolumeTable, else 8 x loudness
extern int Volume;                       // divisor of the mixed sample, 1-4
extern int RelaySoundEnabled;            // relay clicks are queued
extern unsigned char TapeSoundEnabled;   // the tape tone is mixed
extern int SoundEnabled;                 // the user wants sound (the front end's switch)

// Output state.
extern int SoundRunning;  // 0 off; else the front end's sound mode at start
extern int SampleRateInUse;
extern int SoundUpdateInterval;  // host cycles between updates
extern int64_t SoundCycles;      // ClockCycles at the latest poll or catch-up
extern int64_t LastSoundCycles;  // the cycle value of the latest update
extern double TargetSamplePosition;
extern double GeneratedSamplePosition;
constexpr int SoundBlockMax = 111;
extern unsigned char SoundBlock[SoundBlockMax];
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

// Starts output at SampleRate. Returns 1 when output started (the audio
// device, or a capture, is open), 0 when it did not; output is then off.
int SoundStartOutput();
void SoundStop();
void SoundResetGenerator();
void SoundResetPhases();
void SoundQueueRelayClick(int state);  // 0 off, 1 on; only while RelaySoundEnabled
// Brings output up to the cycle of the latest poll.
void SoundCatchUpNow();
void SoundSetSuspended(int value);
void SoundClearSuspended();
// The output level of a loudness 0-15 (15 - attenuation).
int SoundLevelToVolume(int loudness);
// Generates samples up to the absolute sample position `target`.
void SoundGenerateTo(double target);

// Machine-state chunk 0x046B.
void SoundWriteStateChunk(FILE* file);
void SoundReadStateChunk(FILE* file, long length);
