// Audio capture: the sound output written to a WAV file instead of a device.
//
// While a capture runs, every block the sound generator hands to the audio
// ring goes into the file instead (unsigned 8-bit mono PCM at the output
// rate), and opening the audio device opens no SDL device: sound output runs
// in machine time, as fast as the emulation, with nothing draining a ring.
// A headless run turns sound on as the menu does after AudioCaptureStart and
// calls AudioCaptureFinish at the end, which writes the final WAV header.
#pragma once

#include <cstdint>
#include <string>

// Starts the WAV file for `path` (header first, sizes filled in at the end),
// as a temporary file beside it that replaces it when the capture is
// finished (core/safewrite.h). Returns false, with an ERROR log line, when
// it cannot be created.
bool AudioCaptureStart(const std::string& path);
bool AudioCaptureActive();
// The sample rate written into the header (the rate the output opened at).
void AudioCaptureSetRate(int rate);
void AudioCaptureWrite(const unsigned char* samples, int count);
// Samples written so far.
uint32_t AudioCaptureSampleCount();
// Writes the header's sizes, closes the file and puts it in place. Returns
// false when any write failed (or no capture was running): the file at the
// path is then as it was before the capture.
bool AudioCaptureFinish();
