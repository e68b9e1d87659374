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
// The chip takes every register byte, output on or off, so a channel
// silenced while output was off stays silent when it comes on.
//
// Every register write takes effect from its own cycle: output is first made
// up to the write (the cycle at which the processor's store reaches the
// system VIA) with the registers as they stood, then the byte is taken, so a
// program that pulses a channel's attenuation (1-bit music, sample players)
// plays each level for as long as it holds it, to the output sample.
//
// Not emulated: the chip's output stage and the speaker (tones are square
// waves at the output rate; a period of 4 or less is a constant level).
//
// Use: SoundResetGenerator then SoundResetPhases at every machine reset;
// SoundStartOutput / SoundStop to turn output on and off; SoundPollClock
// from the scheduler when SoundUpdateTrigger comes due (core/scheduler.h);
// chunk 0x046B through SoundWriteStateChunk / SoundReadStateChunk.
#pragma once

#include <cstdint>
#include <cstdio>

// SoundWriteRegister (the byte the system VIA strobes in from port A) and
// SoundPollClock (served by the scheduler at SoundUpdateTrigger; works only
// when an update is due) are declared with the other devices' entry points:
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
constexpr int SoundBlockMax = 111;
extern unsigned char SoundBlock[SoundBlockMax];

// The generator's own state, which only this module and its tests touch, is
// in video_sound/sound_state.h.

// Starts output at SampleRate. Returns 1 when output started (the audio
// device, or a capture, is open), 0 when it did not; output is then off.
int SoundStartOutput();
void SoundStop();
void SoundResetGenerator();
void SoundResetPhases();
void SoundQueueRelayClick(int state);  // 0 off, 1 on; only while RelaySoundEnabled
// Brings output up to the clock, with the registers as they stand.
void SoundCatchUpNow();
// The machine's clock was set to another time (a state file's): output goes
// on from there as from its last update.
void SoundClockMoved();
void SoundSetSuspended(int value);
void SoundClearSuspended();
// The output level of a loudness 0-15 (15 - attenuation).
int SoundLevelToVolume(int loudness);
// Generates samples up to the absolute sample position `target`.
void SoundGenerateTo(double target);

// Machine-state chunk 0x046B.
void SoundWriteStateChunk(FILE* file);
class UefChunkReader;
void SoundReadStateChunk(UefChunkReader& chunk);
