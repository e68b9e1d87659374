#include "frontend/sdlaudio.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "frontend/audiocapture.h"

int AudioDeviceSamples = 1024;
int WantLowLatencySound = 0;
int SleepType = 30005;

// The ring. The write index belongs to the main thread, the read index to
// the callback; the waiting count changes only under SDL's audio lock. A
// push that overflows moves the read index too, so it also runs under the
// lock, which keeps the callback out for the few bytes it copies.
static unsigned char RingData[AudioRingSize];
static unsigned char RingStaging[AudioStagingSize];
static int RingWaiting = 0;
static int RingReadIndex = 0;
static int RingWriteIndex = 0;

void AudioRingClear() {
  SDL_LockAudio();
  std::memset(RingData, 0, sizeof RingData);
  RingWaiting = 0;
  RingReadIndex = 0;
  RingWriteIndex = 0;
  SDL_UnlockAudio();
}

int AudioOpenDevice(int rate) {
  AudioDeviceSamples = 1024;
  AudioRingClear();
  if (AudioCaptureActive()) {
    AudioCaptureSetRate(rate);
    return 1;
  }
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = rate;
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = static_cast<Uint16>(AudioDeviceSamples);
  want.callback = AudioFeedCallback;
  want.userdata = nullptr;
  if (SDL_OpenAudio(&want, nullptr) < 0) {
    std::fprintf(stderr, "Couldn't open audio: %s\n", SDL_GetError());
    return 0;
  }
  AudioRingClear();
  SDL_PauseAudio(0);
  // Give the device time to start before the generator fills the ring.
  SDL_Delay(500);
  return 1;
}

// Also shuts SDL's audio subsystem down, so the next opening probes the
// drivers afresh.
void AudioCloseDevice() { SDL_CloseAudio(); }

void AudioRingPush(const unsigned char* samples, int count) {
  if (samples == nullptr || count <= 0) return;
  if (AudioCaptureActive()) {
    AudioCaptureWrite(samples, count);
    return;
  }
  if (count > AudioRingSize) {  // only the newest ring-full can wait
    samples += count - AudioRingSize;
    count = AudioRingSize;
  }
  SDL_LockAudio();
  const int excess = RingWaiting + count - AudioRingSize;
  if (excess > 0) {
    RingReadIndex = (RingReadIndex + excess) % AudioRingSize;
    RingWaiting -= excess;
  }
  const int first = count < AudioRingSize - RingWriteIndex ? count : AudioRingSize - RingWriteIndex;
  std::memcpy(RingData + RingWriteIndex, samples, static_cast<size_t>(first));
  std::memcpy(RingData, samples + first, static_cast<size_t>(count - first));
  RingWriteIndex = (RingWriteIndex + count) % AudioRingSize;
  RingWaiting += count;
  SDL_UnlockAudio();
}

// Drops the oldest waiting samples until `keep` wait. Under the lock.
static void RingDropTo(int keep) {
  const int drop = RingWaiting - keep;
  if (drop <= 0) return;
  RingReadIndex = (RingReadIndex + drop) % AudioRingSize;
  RingWaiting = keep;
}

int AudioRingDrain(int length) {
  if (length <= 0) return 0;
  SDL_LockAudio();
  int n = length < RingWaiting ? length : RingWaiting;
  if (n > AudioStagingSize) n = AudioStagingSize;
  const int first = n < AudioRingSize - RingReadIndex ? n : AudioRingSize - RingReadIndex;
  std::memcpy(RingStaging, RingData + RingReadIndex, static_cast<size_t>(first));
  std::memcpy(RingStaging + first, RingData, static_cast<size_t>(n - first));
  RingReadIndex = (RingReadIndex + n) % AudioRingSize;
  RingWaiting -= n;
  if (WantLowLatencySound && RingWaiting > 5 * AudioDeviceSamples) RingDropTo(2 * AudioDeviceSamples);
  SDL_UnlockAudio();
  return n;
}

void AudioFeedCallback(void*, unsigned char* stream, int length) {
  // SDL has filled the stream with silence; an empty ring leaves it so.
  const int n = AudioRingDrain(length);
  if (n > 0) SDL_MixAudio(stream, RingStaging, static_cast<Uint32>(n), SDL_MIX_MAXVOLUME);
}

void AudioRingTrim() {
  SDL_LockAudio();
  RingDropTo(2048);
  SDL_UnlockAudio();
}

int AudioRingCount() {
  SDL_LockAudio();
  const int n = RingWaiting;
  SDL_UnlockAudio();
  return n;
}

const unsigned char* AudioStagingBuffer() { return RingStaging; }

static uint32_t SdlTicks() { return SDL_GetTicks(); }
static void SdlDelay(uint32_t ms) { SDL_Delay(ms); }
static uint32_t (*PaceTicks)() = SdlTicks;
static void (*PaceDelay)(uint32_t) = SdlDelay;

void PacedSleepSetClock(uint32_t (*ticks)(), void (*delay)(uint32_t)) {
  PaceTicks = ticks ? ticks : SdlTicks;
  PaceDelay = delay ? delay : SdlDelay;
}

unsigned int PacedTicks() { return PaceTicks(); }

static void BusyWait(unsigned int ms) {
  const uint32_t start = PaceTicks();
  for (;;) {
    const uint32_t now = PaceTicks();
    uint32_t elapsed = now - start;
    if (now < start) elapsed -= 1;  // the tick counter wrapped
    if (elapsed >= ms) return;
  }
}

void PacedSleep(unsigned int ms) {
  if (ms == 0) {
    LogError("%sAsked to wait for 0 milliseconds.. Assuming this is bogus!", LOG_POS);
    return;
  }
  unsigned int busyUpTo;
  switch (SleepType) {
    case 30005: busyUpTo = 0; break;
    case 30006: busyUpTo = 1; break;
    case 30007: busyUpTo = 3; break;
    case 30008: busyUpTo = 5; break;
    case 30009: BusyWait(ms); return;
    default: return;
  }
  if (ms <= busyUpTo) {
    BusyWait(ms);
  } else {
    PaceDelay(ms);
  }
}
