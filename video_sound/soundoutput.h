// Where the sound generator's samples go: the interface it hands finished
// blocks through and opens and closes the output with. The front end
// implements it (frontend/sdlaudio.cpp: SDL's audio device, or an audio
// capture file while one runs) and sets the sound mode from its menu.
#pragma once

// The sound mode the front end chose: 0 Off, 1 On, 2 Accurate (its menu's
// "Sound:" row). Output starts running in this mode.
extern int FrontEndSoundMode;

// Opens the audio output at `rate` (unsigned 8-bit mono samples) and starts
// playback; 1 on success, 0 on failure (reported on standard error).
int AudioOpenDevice(int rate);
void AudioCloseDevice();

// Appends count samples to the output; the oldest waiting samples are
// dropped when they would not fit.
void AudioRingPush(const unsigned char* samples, int count);
