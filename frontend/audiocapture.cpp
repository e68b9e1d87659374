#include "frontend/audiocapture.h"

#include <cstdio>

#include "core/log.h"
#include "core/safewrite.h"

// The capture goes to a temporary file beside its target, which replaces
// the target when the capture is finished whole: a failed capture (a full
// disc) or a killed run leaves the file that was there as it was.
static FileReplacement Capture;
static FILE* CaptureFile = nullptr;
static uint32_t CaptureSamples = 0;
static int CaptureRate = 22050;
static bool CaptureFailed = false;

// A canonical 44-byte header: RIFF, "fmt " (PCM, 1 channel, 8 bits), "data".
constexpr uint32_t WavHeaderBytes = 44;
// The RIFF sizes are 32-bit: stop writing before they would overflow.
constexpr uint32_t WavMaxSamples = 0xFFFFFFFFu - WavHeaderBytes;

static void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

static bool WriteHeader() {
  unsigned char h[WavHeaderBytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 8, 0,
                                     'd', 'a', 't', 'a', 0, 0, 0, 0};
  Put32(h + 4, 36 + CaptureSamples);
  Put32(h + 24, static_cast<uint32_t>(CaptureRate));
  Put32(h + 28, static_cast<uint32_t>(CaptureRate));  // bytes per second
  Put32(h + 40, CaptureSamples);
  return std::fseek(CaptureFile, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, CaptureFile) == sizeof h;
}

bool AudioCaptureStart(const std::string& path) {
  if (CaptureFile) AudioCaptureFinish();
  // Only a regular file (made when missing): a FIFO would block the run and
  // a device would be written without end.
  std::string why;
  if (!StartReplacement(path, Capture, why)) {
    LogError("%sCannot create the audio capture file %s: %s", LOG_POS, path.c_str(), why.c_str());
    return false;
  }
  CaptureFile = Capture.file;
  CaptureSamples = 0;
  CaptureFailed = !WriteHeader();
  return true;
}

bool AudioCaptureActive() { return CaptureFile != nullptr; }

void AudioCaptureSetRate(int rate) {
  if (rate > 0) CaptureRate = rate;
}

void AudioCaptureWrite(const unsigned char* samples, int count) {
  if (!CaptureFile || !samples || count <= 0 || CaptureFailed) return;
  const uint32_t room = WavMaxSamples - CaptureSamples;
  uint32_t n = static_cast<uint32_t>(count);
  if (n > room) {
    n = room;
    CaptureFailed = true;  // the file is full: it ends here
  }
  if (std::fwrite(samples, 1, n, CaptureFile) != n) CaptureFailed = true;
  CaptureSamples += n;
}

uint32_t AudioCaptureSampleCount() { return CaptureSamples; }

bool AudioCaptureFinish() {
  if (!CaptureFile) return false;
  const bool whole = !CaptureFailed && WriteHeader();
  const std::string path = Capture.path;
  std::string why;
  const bool ok = FinishReplacement(Capture, whole, why) && whole;
  CaptureFile = nullptr;
  if (!ok)
    LogError("%sThe audio capture could not be written completely%s%s; %s is as it was", LOG_POS,
             why.empty() ? "" : ": ", why.c_str(), path.c_str());
  return ok;
}
