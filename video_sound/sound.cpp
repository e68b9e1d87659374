#include "video_sound/sound.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/hostcalls.h"
#include "core/log.h"
#include "core/regularfile.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "core/workdir.h"
#include "video_sound/sound_state.h"
#include "video_sound/soundoutput.h"
#include "video_sound/speech.h"

int SampleRate = 22050;
int SoundChipEnabled = 1;
int PartSamples = 1;
unsigned char ExponentialVolume = 1;
int Volume = 3;
int RelaySoundEnabled = 0;
unsigned char TapeSoundEnabled = 0;
int SoundEnabled = 0;

int SoundRunning = 0;
int SampleRateInUse = 0;
int SoundUpdateInterval = 10000;
int64_t SoundCycles = 0;
int64_t LastSoundCycles = 0;
double TargetSamplePosition = 0.0;
double GeneratedSamplePosition = 0.0;
unsigned char SoundBlock[SoundBlockMax];
int SoundBlockFill = 0;
int SoundBlockLength = SoundBlockMax;

int VolumeRegister[4];
int ChannelLevel[4];
int ChannelActive[4];
int ChannelCounter[4];
int ChannelOutput[4];
int ToneHalfPeriod[4];
double ToneHalfFraction[4];
double TonePhase[4];
int ToneInaudible[4];
int TonePeriod[4];
int LatchedTone = 0;
unsigned char NoiseControl = 0;
uint16_t NoiseShiftRegister = NoiseShiftStart;
double NoiseShiftPhase = 0.0;

const int SoundVolumeTable[16] = {0, 11, 14, 17, 20, 24, 28, 33, 39, 46, 54, 63, 74, 87, 102, 120};

unsigned char RelayOnClick[RelayClickBytes];
unsigned char RelayOffClick[RelayClickBytes];
unsigned char RelayClickSelect = 0;
int RelayClickPosition = 0;
// Samples each click plays, by RelayClickSelect: none, off, on.
static const int RelayClickLength[3] = {0, 398, 297};

TapeToneGenerator TapeToneState;
unsigned char SoundSuspended = 0;

static unsigned char SpeechMixBuffer[32768];

constexpr int64_t SoundNoUpdate = 0x7FFFFFFF;

int SoundLevelToVolume(int loudness) {
  if (ExponentialVolume) return (loudness >= 0 && loudness <= 15) ? SoundVolumeTable[loudness] : 0;
  return 8 * loudness;
}

// A tone's half period in output samples, with its fractional part: the chip
// divides its 4 MHz clock by 32 and by the period (a period of 0 counts as 1).
static void ToneUpdate(int slot, int period) {
  int n = period == 0 ? 32 : 32 * period;
  ToneInaudible[slot] = period <= 4 ? 1 : 0;
  // The exact frequency: period 278 is 449.6 Hz, as on the machine.
  const double frequency = 4000000.0 / n;
  double h = SampleRateInUse * (1.0 / frequency) * 0.5;
  ToneHalfPeriod[slot] = static_cast<int>(h);
  ToneHalfFraction[slot] = h - static_cast<int>(h);
  TonePhase[slot] = 0.0;
}

static void VolumeUpdate(int slot, int attenuation) {
  // Any attenuation but 15 makes the channel heard, also the first note
  // after a reset, whose level was preset to full.
  if (attenuation != 15) {
    ChannelActive[slot] = 1;
  } else if (ChannelLevel[slot] != 0) {
    ChannelActive[slot] = 0;
  }
  VolumeRegister[slot] = attenuation;
  ChannelLevel[slot] = SoundLevelToVolume(15 - attenuation);
}

// The cassette tone: a carrier of 37-sample cells, or a data word whose bits
// are sent as one or two cycles per cell, repeated.
static int TapeToneSample() {
  TapeToneGenerator& t = TapeToneState;
  const double radiansPerDegree = 3.14 / 180;
  if (t.mode == 2) {
    t.step = t.step >= 36 ? 0 : t.step + 1;
    return static_cast<int>(std::sin(20 * t.step * radiansPerDegree) * 80.0);
  }
  if (t.mode != 1) return 0;
  int value = static_cast<int>(std::sin((10 * t.bit + 10) * t.step * radiansPerDegree) * ((1 - t.bit) * 40 + 80));
  if (++t.step > 36) {
    t.step = 0;
    ++t.bitIndex;
    if (t.bitIndex <= 10) {
      t.bit = (t.dataWord >> (10 - t.bitIndex)) & 1;
    } else if (--t.repeats > 0) {
      t.bitIndex = 1;
      t.bit = 0;
    } else {
      t.mode = 2;
    }
  }
  return value;
}

// The noise channel: a 15-stage shift register, its output the last stage.
// It shifts once per noise period: at 4 MHz / (32 x 16 x 2^rate) for rates
// 0-2 (7812.5, 3906.25 and 1953.125 shifts a second) and once per period of
// the tone of registers 4/5 for rate 3. Periodic noise feeds the output back
// into the first stage, so the one set bit comes round every 15 shifts;
// white noise feeds back the exclusive OR of the last two stages, a sequence
// of 32767 shifts.
//
// Its shifts per output sample.
static double NoiseShiftsPerSample() {
  double shifts;
  const int rate = (NoiseControl >> 1) & 3;
  if (rate == 3) {
    const int period = TonePeriod[0] == 0 ? 1 : TonePeriod[0];
    shifts = 4000000.0 / (32.0 * period);
  } else {
    shifts = 4000000.0 / (32.0 * (16 << rate));
  }
  return shifts / (SampleRateInUse > 0 ? SampleRateInUse : 1);
}

static void NoiseAdvance(double shiftsPerSample) {
  NoiseShiftPhase += shiftsPerSample;
  while (NoiseShiftPhase >= 1.0) {
    NoiseShiftPhase -= 1.0;
    const unsigned bit0 = NoiseShiftRegister & 1;
    const unsigned feedback = (NoiseControl & 1) ? bit0 ^ ((NoiseShiftRegister >> 1) & 1) : bit0;
    NoiseShiftRegister = static_cast<uint16_t>((NoiseShiftRegister >> 1) | (feedback << 14));
  }
  ChannelOutput[0] = NoiseShiftRegister & 1;
}

// The length in samples of the half period a tone is in: its whole samples,
// and one more when the fraction carried so far has reached a whole.
static int ToneHalfPeriodNow(int slot) {
  return ToneHalfPeriod[slot] + (PartSamples ? static_cast<int>(TonePhase[slot]) : 0);
}

// Fast path: sound sample runs.
//   Skips:     the doubles of every sample (the tones' half periods, the
//              noise's shifts, the count of samples before the target) and
//              the divide by the volume.
//   Safe:      see below: nothing changes the registers or settings within
//              one call, and the same doubles are computed.
//   Reference: the same sums made for each sample.
//   Switch:    none.
//   Test:      SoundOutput.OneLongUpdateMakesTheSamplesOfOneSampleUpdates,
//              SoundOutput.AnUpdateMakesTheSamplesBeforeItsTarget,
//              SoundTone.HalfPeriodsCarryTheirFraction,
//              SoundOutput.PitchOfTheBasicNotes.
//
// What the samples of one call of SoundGenerateTo go by, worked out at its
// start instead of for every sample: nothing changes the registers, the
// output rate or the settings in between. The console's processor has no
// floating-point unit, so each operation on a double is a call of a
// library routine there; the same doubles are computed, only less often.
struct SampleRun {
  int halfPeriod[4];  // by slot, the tones' (1-3) as ToneHalfPeriodNow gives it
  double noiseShifts;  // NoiseShiftsPerSample
};

static SampleRun StartSampleRun() {
  SampleRun run{};
  for (int s = 1; s <= 3; ++s) run.halfPeriod[s] = ToneHalfPeriodNow(s);
  run.noiseShifts = NoiseShiftsPerSample();
  return run;
}

// The mixed sum divided by the volume setting (1-4, the larger the
// quieter), by constants where it can be: the console's processor has no
// divide instruction either.
static inline int DivideByVolume(int value) {
  switch (Volume) {
    case 2: return value / 2;
    case 3: return value / 3;
    case 4: return value / 4;
    default: return Volume > 1 ? value / Volume : value;
  }
}

// One output sample from the chip's state, advancing every channel by one
// sample. `speech` is the speech sample to mix, or -1 for none.
static inline unsigned char MakeSample(int speech, SampleRun& run) {
  int sum = 0;
  if (SoundChipEnabled) {
    for (int s = 1; s <= 3; ++s) {
      if (!ChannelActive[s]) continue;
      if (ToneInaudible[s]) {
        sum += ChannelLevel[s] - SoundLevelToVolume(7);
      } else {
        sum += ChannelOutput[s] ? ChannelLevel[s] : -ChannelLevel[s];
      }
      if (++ChannelCounter[s] >= run.halfPeriod[s]) {
        if (TonePhase[s] >= 1.0) TonePhase[s] -= 1.0;
        TonePhase[s] += ToneHalfFraction[s];
        ChannelOutput[s] ^= 1;
        ChannelCounter[s] = 0;
        run.halfPeriod[s] = ToneHalfPeriodNow(s);
      }
    }
    if (ChannelActive[0]) {
      sum += ChannelOutput[0] ? ChannelLevel[0] : -ChannelLevel[0];
      NoiseAdvance(run.noiseShifts);
    }
  }
  if (speech >= 0) sum += 10 * speech - 1280;
  if (RelayClickSelect == 1 || RelayClickSelect == 2) {
    const unsigned char* click = RelayClickSelect == 1 ? RelayOffClick : RelayOnClick;
    if (RelayClickPosition >= 0 && RelayClickPosition < RelayClickBytes) sum += 10 * click[RelayClickPosition] - 1270;
    ++RelayClickPosition;
  }
  if (TapeSoundEnabled && TapeToneState.active) sum += TapeToneSample();

  int value = DivideByVolume(sum / 4);
  if (value > 127) value = 127;
  if (value < -128) value = -128;
  if (RelayClickSelect <= 2 && RelayClickPosition >= RelayClickLength[RelayClickSelect]) RelayClickSelect = 0;
  return static_cast<unsigned char>(value + 128);
}

// How many of the next `room` samples lie before `target`: the count of k
// from 0 up with GeneratedSamplePosition + k < target. The sum only grows
// with k, so the count is found from the distance and set right by that
// same comparison, rounding and all, instead of making it for every sample.
static int SamplesBefore(double target, int room) {
  const double position = GeneratedSamplePosition;
  const double gap = target - position;
  int n = !(gap > 0) ? 0 : gap >= room ? room : static_cast<int>(gap);
  while (n < room && position + n < target) ++n;
  while (n > 0 && !(position + (n - 1) < target)) --n;
  return n;
}

void SoundGenerateTo(double target) {
  const bool speech = MachineType != Master128 && SpeechActive;
  SampleRun run = StartSampleRun();
  while (GeneratedSamplePosition < target) {
    if (SoundBlockLength <= 0 || SoundBlockLength > SoundBlockMax) SoundBlockLength = SoundBlockMax;
    if (SoundBlockFill < 0 || SoundBlockFill >= SoundBlockLength) SoundBlockFill = 0;
    const int count = SamplesBefore(target, SoundBlockLength - SoundBlockFill);
    if (speech) {
      std::memset(SpeechMixBuffer, 128, static_cast<size_t>(count));
      SpeechMixIntoBuffer(SpeechMixBuffer, count);
    }
    for (int k = 0; k < count; ++k) SoundBlock[SoundBlockFill++] = MakeSample(speech ? SpeechMixBuffer[k] : -1, run);
    if (SoundBlockFill == SoundBlockLength) {
      AudioRingPush(SoundBlock, SoundBlockLength);
      SoundBlockFill = 0;
    }
    GeneratedSamplePosition += count;
  }
}

// Turns the cycles since the last update into samples: 5e-7 s per host
// cycle, divided by the front end's speed factor (0 counts as 1).
static void SoundUpdate() {
  double elapsed;
  if (SoundCycles >= LastSoundCycles) {
    elapsed = static_cast<double>(SoundCycles - LastSoundCycles);
  } else {  // the clock wrapped since the last update
    elapsed = static_cast<double>(ClockWrapLimit - LastSoundCycles) + static_cast<double>(SoundCycles);
  }
  double speed = EmulationSpeedFactor();
  if (!(speed > 0.0)) speed = 1.0;
  TargetSamplePosition += elapsed * (1.0 / speed) * SampleRateInUse * 5e-7;
  LastSoundCycles = SoundCycles;
  SoundGenerateTo(TargetSamplePosition);
  SoundUpdateTrigger = SoundCycles + SoundUpdateInterval;
}

void SoundPollClock(int) {
  SoundCycles = ClockCycles;
  if (SoundCycles < SoundUpdateTrigger) return;
  SoundUpdate();
}

static void SoundCatchUpTo(int64_t cycle);

void SoundCatchUpNow() { SoundCatchUpTo(ClockCycles); }

// A state file sets the clock to the time it was saved at, which may lie
// far behind the running clock or far ahead of it. The generator has made
// its samples up to the old time; left alone it would take a move ahead as
// that much time passed at once (all of it made in one update, up to the
// clock's whole range of about nine minutes) and a move back as a wrap of
// the clock, its next update waiting for the old time to come round again in
// silence. It goes on from the new time instead, as if its last update had
// been made there.
void SoundClockMoved() {
  SoundCycles = LastSoundCycles = ClockCycles;
  if (SoundRunning) SoundUpdateTrigger = ClockCycles + SoundUpdateInterval;
}

// Output made up to `cycle` with the registers as they stand. A time before
// the last update catches up nothing (outside the processor's loop the
// VIAs' time can stand apart from the clock by a few cycles); one far before
// it is the clock's wrap.
static void SoundCatchUpTo(int64_t cycle) {
  if (!SoundRunning) return;
  if (cycle < LastSoundCycles && LastSoundCycles - cycle < ClockWrapLimit / 2) cycle = LastSoundCycles;
  SoundCycles = cycle;
  SoundUpdate();
}

// A register byte taken by the chip, from the moment output has been made up
// to.
static void TakeRegisterByte(int data) {
  const int b = data & 0xFF;
  if (!(b & 0x80)) {
    const int t = LatchedTone;
    TonePeriod[t] = (TonePeriod[t] & 0x00F) | ((b & 0x3F) << 4);
    ToneUpdate(t + 1, TonePeriod[t]);
    return;
  }
  const int reg = (b >> 4) & 7;
  if (reg == 6) {
    NoiseControl = static_cast<unsigned char>((NoiseControl & ~7) | ((b & 3) << 1) | ((b >> 2) & 1));
    // A write to the noise control restarts the shift register, as on the chip.
    NoiseShiftRegister = NoiseShiftStart;
    return;
  }
  if (reg == 7) {
    VolumeUpdate(0, b & 0x0F);
    return;
  }
  // Registers 0/1 are tone 2 (slot 3), 2/3 tone 1 (slot 2), 4/5 tone 0 (slot 1).
  const int tone = 2 - (reg >> 1);
  LatchedTone = tone;
  if (reg & 1) {
    VolumeUpdate(tone + 1, b & 0x0F);
  } else {
    TonePeriod[tone] = (TonePeriod[tone] & 0x3F0) | (b & 0x0F);
    ToneUpdate(tone + 1, TonePeriod[tone]);
  }
}

// A byte strobed in by the system VIA takes effect from its own cycle: the
// output is first made up to it with the registers as they stood, so each
// value sounds from its write to the next. That cycle is the VIA's time,
// which the bus timing has brought to the cycle at which the processor's
// store reaches the VIA, through its 1 MHz stretch.
//
// The chip takes every byte, sound output on or off: a machine that
// silenced its channels while output was off stays silent when it comes on.
void SoundWriteRegister(int data) {
  SoundCatchUpTo(CpuViaTime());
  TakeRegisterByte(data);
}

// Relay click: the first RelayClickBytes of a raw sample file. The mix takes
// 127 as the click's rest level; the buffer holds it where the file is short
// or missing, so a missing file plays no click.
static void ReadRelayClick(const std::string& path, unsigned char* buffer, const char* missing) {
  std::memset(buffer, 127, RelayClickBytes);
  FILE* file = OpenRegularFile(path, "rb");
  if (!file) {
    MessageBoxStub(AppWindowHandle(), missing, ErrorCaption, MbIconError);
    return;
  }
  size_t got = std::fread(buffer, 1, RelayClickBytes, file);
  (void)got;
  std::fclose(file);
}

int SoundStartOutput() {
  SoundCycles = ClockCycles;
  LastSoundCycles = SoundCycles;
  SoundUpdateTrigger = SoundNoUpdate;
  GeneratedSamplePosition = static_cast<double>(SoundCycles) * SampleRate * 5e-7;
  SampleRateInUse = SampleRate;
  SoundBlockFill = 0;
  DirectSoundEnabled = 0;
  SoundRunning = 0;
  TargetSamplePosition = GeneratedSamplePosition;
  AudioCloseDevice();
  SoundRunning = FrontEndSoundMode;

  switch (SampleRateInUse) {
    case 44100: SoundUpdateInterval = 5000; break;
    case 22050: SoundUpdateInterval = 10000; break;
    case 11025: SoundUpdateInterval = 20000; break;
    default: break;
  }
  SoundBlockLength = SoundBlockMax;

  // The half periods depend on the output rate: work them out again from the
  // periods the chip holds, so no tone starts from a stale or zero length.
  for (int slot = 1; slot <= 3; ++slot) ToneUpdate(slot, TonePeriod[slot - 1]);

  std::string dir = AppDirectory();
  if (dir.empty()) dir = ".";
  ReadRelayClick(dir + "/resources/relayon.snd", RelayOnClick, "Could not open Relay ON Sound");
  ReadRelayClick(dir + "/resources/relayoff.snd", RelayOffClick, "Could not open Relay OFF Sound");

  // A cycle value the clock has normally passed, so the first poll updates.
  // The last update is the start, so a register write before the first
  // poll catches up the time since output started, no more.
  SoundUpdateTrigger = SoundUpdateInterval;

  if (AudioOpenDevice(SampleRate)) return 1;
  SoundRunning = 0;
  SoundUpdateTrigger = SoundNoUpdate;
  return 0;
}

void SoundStop() {
  SoundRunning = 0;
  SoundUpdateTrigger = SoundNoUpdate;
  AudioCloseDevice();
}

void SoundResetGenerator() {
  for (int s = 1; s <= 3; ++s) ChannelLevel[s] = SoundLevelToVolume(15);
  ChannelLevel[0] = 0;
  LatchedTone = 0;
  for (int t = 0; t < 4; ++t) TonePeriod[t] = 1000;
  for (int s = 0; s < 4; ++s) ChannelActive[s] = 0;
  NoiseControl &= static_cast<unsigned char>(~7);
  NoiseShiftRegister = NoiseShiftStart;
  NoiseShiftPhase = 0.0;
}

// After a reset the tone of registers 0/1 sounds at full level, 125 Hz,
// until the program silences it, as the chip does at power-on.
void SoundResetPhases() {
  ToneInaudible[3] = 0;
  double h = SampleRateInUse * 0.004;
  ToneHalfPeriod[3] = static_cast<int>(h);
  ToneHalfFraction[3] = h - static_cast<int>(h);
  ChannelActive[3] = 1;
  TonePhase[3] = 0.0;
  ChannelLevel[3] = SoundLevelToVolume(15);
}

void SoundQueueRelayClick(int state) {
  if (!RelaySoundEnabled) return;
  RelayClickPosition = 0;
  RelayClickSelect = state ? 2 : 1;
}

void SoundSetSuspended(int value) {
  if (SoundRunning && value == 0) SoundSuspended = 0;
}

void SoundClearSuspended() { SoundSuspended = 0; }

// Chunk 0x046B: the three tone periods, the four attenuations, the noise
// control as written to the chip, the latched tone and the four counters.
constexpr int SoundChunkId = 0x046B;
constexpr int SoundChunkLength = 20;

void SoundWriteStateChunk(FILE* file) {
  UefWriteChunkHeader(SoundChunkId, SoundChunkLength, file);
  UefWrite16(static_cast<uint32_t>(TonePeriod[2] & 0x3FF), file);
  UefWrite16(static_cast<uint32_t>(TonePeriod[1] & 0x3FF), file);
  UefWrite16(static_cast<uint32_t>(TonePeriod[0] & 0x3FF), file);
  std::fputc(VolumeRegister[3] & 0x0F, file);
  std::fputc(VolumeRegister[2] & 0x0F, file);
  std::fputc(VolumeRegister[1] & 0x0F, file);
  std::fputc(((NoiseControl >> 1) & 3) | ((NoiseControl & 1) << 2), file);
  std::fputc(VolumeRegister[0] & 0x0F, file);
  std::fputc(LatchedTone, file);
  for (int s = 0; s < 4; ++s) UefWrite16(static_cast<uint32_t>(ChannelCounter[s]) & 0xFFFF, file);
}

// An attenuation restored straight into its slot's level and active flag.
static void RestoreAttenuation(int slot, int latch, unsigned attenuation) {
  const int a = static_cast<int>(attenuation & 0x0F);
  TakeRegisterByte(latch | a);
  ChannelLevel[slot] = SoundLevelToVolume(15 - a);
  ChannelActive[slot] = a != 15;
}

void SoundReadStateChunk(UefChunkReader& chunk) {
  if (!chunk.LengthIs(SoundChunkLength)) return;
  unsigned period[3];
  for (unsigned& p : period) p = chunk.Word16();
  unsigned attenuation[3];
  for (unsigned& a : attenuation) a = chunk.Byte();
  const unsigned noise = chunk.Byte();
  const unsigned noiseAttenuation = chunk.Byte();
  const unsigned latched = chunk.Byte();
  unsigned counter[4];
  for (unsigned& c : counter) c = chunk.Word16();
  if (!chunk.ok()) return chunk.Refuse("it is cut short");
  if (latched > 2) return chunk.Refuse("it names tone " + std::to_string(latched) + ", not 0-2");
  if (chunk.judging()) return;

  // The output made up to the clock with the chip as it was, then the
  // chip's registers replayed at that moment.
  SoundCatchUpNow();
  static const int periodLatch[3] = {0x80, 0xA0, 0xC0};
  for (int i = 0; i < 3; ++i) {
    TakeRegisterByte(periodLatch[i] | (period[i] & 0x0F));
    TakeRegisterByte((period[i] & 0x3F0) >> 4);
  }
  RestoreAttenuation(3, 0x90, attenuation[0]);
  RestoreAttenuation(2, 0xB0, attenuation[1]);
  RestoreAttenuation(1, 0xD0, attenuation[2]);
  TakeRegisterByte(0xE0 | (noise & 7));
  RestoreAttenuation(0, 0xF0, noiseAttenuation);
  LatchedTone = static_cast<int>(latched);
  for (int s = 0; s < 4; ++s) ChannelCounter[s] = static_cast<int>(counter[s]);
}
