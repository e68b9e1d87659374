// The SN76489 sound generator: register bytes, tone and noise timing, the
// mix, output start and stop, the state chunk, and pitch measured from the
// samples it produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/tarnmem.h"
#include "frontend/audiocapture.h"
#include "frontend/menu.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"
#include "tests/test_support.h"
#include "video_sound/sound.h"
#include "video_sound/sound_state.h"

namespace {

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  unsigned char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(f);
  return data;
}

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Reads a capture back, checking its header: 8-bit mono PCM at `rate`.
std::vector<unsigned char> ReadWav(const std::string& path, int rate) {
  std::vector<unsigned char> file = ReadFile(path);
  EXPECT_GE(file.size(), 44u);
  if (file.size() < 44) return {};
  EXPECT_EQ(0, std::memcmp(file.data(), "RIFF", 4));
  EXPECT_EQ(0, std::memcmp(file.data() + 8, "WAVEfmt ", 8));
  EXPECT_EQ(1, file[20] | file[21] << 8);  // PCM
  EXPECT_EQ(1, file[22] | file[23] << 8);  // mono
  EXPECT_EQ(static_cast<uint32_t>(rate), Le32(&file[24]));
  EXPECT_EQ(8, file[34]);
  EXPECT_EQ(0, std::memcmp(file.data() + 36, "data", 4));
  EXPECT_EQ(file.size() - 44, Le32(&file[40]));
  EXPECT_EQ(file.size() - 8, Le32(&file[4]));
  return std::vector<unsigned char>(file.begin() + 44, file.end());
}

// Sound output running into a capture file, with the settings at their
// defaults, a freshly reset chip and every channel silenced, as the
// operating system leaves it after a reset.
struct SoundRig {
  TarnWin app{};
  TarnWin* savedApp;
  std::string wav;
  bool finished = false;

  explicit SoundRig(const std::string& name, const std::string& dir = VANTRY_SOURCE_DIR, int rate = 22050) {
    savedApp = AppObject;
    app.appDirectory = dir;
    AppObject = &app;
    SampleRate = rate;
    SoundChipEnabled = 1;
    PartSamples = 1;
    ExponentialVolume = 1;
    Volume = 3;
    RelaySoundEnabled = 0;
    TapeSoundEnabled = 0;
    RelayClickSelect = 0;
    WantLowLatencySound = 0;
    wav = MakeTempDir() + "/" + name + ".wav";
    EXPECT_TRUE(AudioCaptureStart(wav));
    FrontEndSoundMode = 1;
    LevelViaTime();
    SoundResetGenerator();
    SoundResetPhases();
    EXPECT_EQ(1, SoundStartOutput());
    SoundRunning = 1;
    for (int b : {0x9F, 0xBF, 0xDF, 0xFF}) SoundWriteRegister(b);
  }
  ~SoundRig() {
    SoundStop();
    if (!finished) AudioCaptureFinish();
    AppObject = savedApp;
    std::remove(wav.c_str());
  }
  // Machine time through the real clock service.
  static void Run(double seconds) { RunCycles(static_cast<long>(seconds * 2000000)); }
  static void RunCycles(long cycles) {
    while (cycles > 0) {
      int n = cycles < 7 ? static_cast<int>(cycles) : 7;
      AdvanceMachineClock(n);
      cycles -= n;
    }
    LevelViaTime();
  }
  // The chip takes a byte at the time of the system VIA that strobes it in.
  // The rig moves the clock alone, so it brings the VIAs' time to the clock,
  // as the end of an instruction leaves it: a byte written next is written
  // at the clock.
  static void LevelViaTime() {
    CpuRebaseViaTime(CpuCyclesSynced);
    CpuCyclesSynced = 0;
  }
  static void Write(std::initializer_list<int> bytes) {
    for (int b : bytes) SoundWriteRegister(b);
  }
  std::vector<unsigned char> Samples() {
    SoundStop();
    EXPECT_TRUE(AudioCaptureFinish());
    finished = true;
    return ReadWav(wav, SampleRate);
  }
};

// Log lines written while it lives, for the checks.
struct CapturedLog {
  FILE* saved = LogStream;
  FILE* file = std::tmpfile();
  CapturedLog() { LogStream = file; }
  ~CapturedLog() {
    LogStream = saved;
    std::fclose(file);
  }
  std::string Text() {
    std::fflush(file);
    long n = std::ftell(file);
    std::string text(static_cast<size_t>(n), '\0');
    std::rewind(file);
    text.resize(std::fread(&text[0], 1, text.size(), file));
    return text;
  }
};

// Next output sample, made alone.
unsigned char OneSample() {
  SoundBlockFill = 0;
  SoundGenerateTo(GeneratedSamplePosition + 1);
  return SoundBlock[0];
}

// Frequency from the rising crossings of the silence line.
double MeasureFrequency(const std::vector<unsigned char>& s, size_t from, int rate) {
  long first = -1, last = -1, count = 0;
  for (size_t i = std::max<size_t>(from, 1); i < s.size(); ++i) {
    if (s[i - 1] < 128 && s[i] >= 128) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return (count - 1) * static_cast<double>(rate) / (last - first);
}

// Share of the signal's power (without DC) in its strongest frequency band:
// the strongest bin and two on either side, which hold a pure tone's leakage.
double StrongestBandShare(const std::vector<unsigned char>& s, size_t from, size_t n) {
  std::vector<double> x(n);
  double mean = 0;
  for (size_t i = 0; i < n; ++i) mean += x[i] = s[from + i];
  mean /= n;
  for (double& v : x) v -= mean;
  std::vector<double> power(n / 2, 0.0);
  double total = 0;
  size_t peak = 1;
  for (size_t k = 1; k < n / 2; ++k) {
    std::complex<double> sum = 0, step = std::polar(1.0, -2 * std::acos(-1.0) * k / n), w = 1;
    for (size_t i = 0; i < n; ++i, w *= step) sum += x[i] * w;
    power[k] = std::norm(sum);
    total += power[k];
    if (power[k] > power[peak]) peak = k;
  }
  double band = 0;
  for (size_t k = peak > 3 ? peak - 2 : 1; k <= peak + 2 && k < n / 2; ++k) band += power[k];
  return total > 0 ? band / total : 0.0;
}

}  // namespace

TEST(SoundRegisters, LatchAndDataBytes) {
  SoundRig rig("latch");
  struct Row {
    const char* what;
    std::vector<int> bytes;
    int period[3];  // TonePeriod[0..2]
    int latched;
    int noiseControl;
    int attenuation[4];  // VolumeRegister by slot
    int active[4];
  };
  // Each row starts from the chip as the rig leaves it: periods 1000, all
  // attenuations 15, tone 0 latched.
  const Row rows[] = {
      {"period 0x3FF on registers 0/1", {0x8F, 0x3F}, {1000, 1000, 0x3FF}, 2, 0, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"period on registers 2/3", {0xA5, 0x12}, {1000, 0x125, 1000}, 1, 0, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"period on registers 4/5", {0xCC, 0x11}, {0x11C, 1000, 1000}, 0, 0, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"latch keeps the high bits", {0xC3}, {(1000 & 0x3F0) | 3, 1000, 1000}, 0, 0, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"data byte keeps the low bits", {0x2A}, {(1000 & 0x00F) | (0x2A << 4), 1000, 1000}, 0, 0, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"data after an attenuation latch", {0xB0, 0x05}, {1000, (1000 & 0xF) | 0x50, 1000}, 1, 0, {15, 15, 0, 15}, {0, 0, 1, 0}},
      {"data after a noise latch", {0x80, 0xE4, 0x05}, {1000, 1000, 0x050}, 2, 1, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"noise control periodic rate 3", {0xE3}, {1000, 1000, 1000}, 0, 6, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"noise control white rate 2", {0xE6}, {1000, 1000, 1000}, 0, 5, {15, 15, 15, 15}, {0, 0, 0, 0}},
      {"attenuations", {0x93, 0xB7, 0xD0, 0xFA}, {1000, 1000, 1000}, 0, 0, {10, 0, 7, 3}, {1, 1, 1, 1}},
      {"attenuation 15 silences", {0xD0, 0xDF}, {1000, 1000, 1000}, 0, 0, {15, 15, 15, 15}, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SoundResetGenerator();
    SoundRig::Write({0x9F, 0xBF, 0xDF, 0xFF});
    LatchedTone = 0;
    NoiseControl = 0;
    for (int b : r.bytes) SoundWriteRegister(b);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(r.period[t], TonePeriod[t]) << "tone " << t;
    EXPECT_EQ(r.latched, LatchedTone);
    EXPECT_EQ(r.noiseControl, NoiseControl & 7);
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(r.attenuation[s], VolumeRegister[s]) << "slot " << s;
      EXPECT_EQ(SoundVolumeTable[15 - r.attenuation[s]], ChannelLevel[s]) << "slot " << s;
      EXPECT_EQ(r.active[s], ChannelActive[s]) << "slot " << s;
    }
  }
}

// The chip takes its bytes while output is off, so a machine that silenced
// itself (the OS does at every reset) is silent when sound is turned on:
// no drone from the tone a reset leaves sounding.
TEST(SoundRegisters, BytesWhileOutputIsOffReachTheChip) {
  SoundStop();
  SoundResetGenerator();
  SoundResetPhases();
  for (int b : {0x9F, 0xBF, 0xDF, 0xFF}) SoundWriteRegister(b);
  SoundWriteRegister(0xC5);
  SoundWriteRegister(0x3F);
  SoundWriteRegister(0xE7);
  EXPECT_EQ(0x3F5, TonePeriod[0]);
  EXPECT_EQ(7, NoiseControl & 7);
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(0, ChannelActive[slot]) << slot;

  SoundRig rig("offbytes");
  SoundStop();
  SoundResetGenerator();
  SoundResetPhases();  // tone 2 sounds at full level after the reset...
  for (int b : {0x9F, 0xBF, 0xDF, 0xFF}) SoundWriteRegister(b);  // ...until silenced, output off
  FrontEndSoundMode = 1;
  ASSERT_EQ(1, SoundStartOutput());
  SoundRig::Run(0.5);
  std::vector<unsigned char> samples = rig.Samples();
  ASSERT_GT(samples.size(), 5000u);
  for (unsigned char v : samples) ASSERT_EQ(128, v);
}

TEST(SoundRegisters, FirstNoteAfterResetIsHeard) {
  SoundRig rig("firstnote");
  // A reset leaves the tone levels at full but the channels idle; the first
  // attenuation write must make each one sound.
  SoundResetGenerator();
  for (int slot = 1; slot <= 3; ++slot) {
    const int latch = 0x80 | ((3 - slot) << 5);
    SoundRig::Write({latch | 0x1C, 0x11, latch | 0x10});
    EXPECT_EQ(1, ChannelActive[slot]) << "slot " << slot;
    EXPECT_EQ(120, ChannelLevel[slot]);
  }
  SoundRig::Write({0xF0});
  EXPECT_EQ(1, ChannelActive[0]);
  // After a reset the tone of registers 0/1 plays at full level until it is
  // silenced; writing attenuation 0 again brings it back.
  SoundResetGenerator();
  SoundResetPhases();
  EXPECT_EQ(1, ChannelActive[3]);
  EXPECT_EQ(88, ToneHalfPeriod[3]);
  SoundRig::Write({0x9F});
  EXPECT_EQ(0, ChannelActive[3]);
  EXPECT_EQ(0, ChannelLevel[3]);
  SoundRig::Write({0x90});
  EXPECT_EQ(1, ChannelActive[3]);
  EXPECT_EQ(120, ChannelLevel[3]);
}

TEST(SoundTone, HalfPeriodArithmetic) {
  struct Row {
    int period, rate;
    int half;
    double fraction;
    int inaudible;
  };
  const Row rows[] = {
      {1000, 22050, 88, 0.2, 0},      // 125 Hz
      {1000, 44100, 176, 0.4, 0},
      {1000, 11025, 44, 0.1, 0},
      {0x3FF, 22050, 90, 0.2286, 0},  // 4000000 / 32736 = 122.19 Hz
      {284, 22050, 25, 0.0488, 0},    // 440.14 Hz
      {278, 22050, 24, 0.5196, 0},    // 449.64 Hz: the operating system's A, not detuned
      {478, 22050, 42, 0.1596, 0},    // 261.51 Hz
      {5, 22050, 0, 0.441, 0},        // 25000 Hz: shortest audible period
      {4, 22050, 0, 0.3528, 1},
      {1, 22050, 0, 0.0882, 1},
      {0, 22050, 0, 0.0882, 1},       // 0 counts as 1
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "period " << r.period << " at " << r.rate);
    SoundRig rig("half", VANTRY_SOURCE_DIR, r.rate);
    SoundRig::Write({0xC0 | (r.period & 0x0F), (r.period >> 4) & 0x3F});
    EXPECT_EQ(r.half, ToneHalfPeriod[1]);
    EXPECT_NEAR(r.fraction, ToneHalfFraction[1], 1e-3);
    EXPECT_EQ(r.inaudible, ToneInaudible[1]);
    EXPECT_EQ(0.0, TonePhase[1]);
  }
}

TEST(SoundTone, HalfPeriodsCarryTheirFraction) {
  SoundRig rig("fraction");
  for (int part : {1, 0}) {
    SCOPED_TRACE(part ? "fractional lengths" : "whole lengths");
    PartSamples = part;
    SoundRig::Write({0xC8, 0x3E, 0xD0});  // period 1000 on registers 4/5, loudest
    ChannelOutput[1] = 1;
    ChannelCounter[1] = 0;
    std::vector<int> lengths;
    int run = 0, previous = -1;
    for (int samples = 0; lengths.size() < 101; ++samples) {
      ASSERT_LT(samples, 100000) << "the tone stopped changing";
      unsigned char s = OneSample();
      int high = s > 128;
      if (previous >= 0 && high != previous) {
        lengths.push_back(run);
        run = 0;
      }
      previous = high;
      ++run;
    }
    if (part) {
      // h = 88.2: five of 88 (the first five), then one of 89 in every five.
      const std::vector<int> start = {88, 88, 88, 88, 88, 89, 88, 88, 88, 88, 89};
      EXPECT_EQ(start, std::vector<int>(lengths.begin(), lengths.begin() + 11));
      double sum = 0;
      for (size_t i = 0; i < 100; ++i) sum += lengths[i];
      EXPECT_NEAR(88.2, sum / 100, 0.011);
    } else {
      for (int len : lengths) ASSERT_EQ(88, len);
    }
  }
}

TEST(SoundTone, InaudiblePeriodIsAConstantOffset) {
  SoundRig rig("inaudible");
  Volume = 1;
  for (int exponential : {1, 0}) {
    ExponentialVolume = static_cast<unsigned char>(exponential);
    SoundRig::Write({0xC2, 0x00, 0xD0});  // period 2
    // Exponential: 120 - 33; linear: 120 - 56.
    const int expected = 128 + (exponential ? 87 : 64) / 4;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(expected, OneSample()) << "sample " << i;
    SoundRig::Write({0xDF});
  }
}

// The chip's 15-stage noise register, stepped as the test's own reference:
// periodic noise feeds the output stage back, white noise the exclusive OR
// of the last two stages.
uint16_t ReferenceShift(uint16_t r, bool white) {
  const unsigned feedback = white ? (r ^ (r >> 1)) & 1 : r & 1;
  return static_cast<uint16_t>((r >> 1) | (feedback << 14));
}

TEST(SoundNoise, PeriodicNoiseRepeatsEvery15Shifts) {
  // SOUND 0,-15,0 is periodic noise at the fastest rate: 4 MHz / (32 x 16)
  // shifts a second, one pulse every 15 shifts, 520.8 Hz; each slower rate
  // halves it; rate 3 follows the tone of registers 4/5.
  const struct {
    int control, tonePeriod, rate;
    double hz;
  } rows[] = {
      {0, 1000, 22050, 4000000.0 / (32 * 16 * 15)}, {1, 1000, 22050, 4000000.0 / (32 * 32 * 15)},
      {2, 1000, 22050, 4000000.0 / (32 * 64 * 15)}, {3, 100, 22050, 4000000.0 / (32 * 100 * 15)},
      {3, 20, 22050, 4000000.0 / (32 * 20 * 15)},   {0, 1000, 44100, 4000000.0 / (32 * 16 * 15)},
      {0, 1000, 11025, 4000000.0 / (32 * 16 * 15)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "control " << r.control << " tone period " << r.tonePeriod << " at " << r.rate);
    SoundRig rig("periodic", VANTRY_SOURCE_DIR, r.rate);
    // The tone of registers 4/5 silent at its period; the noise loud.
    SoundRig::Write({0xC0 | (r.tonePeriod & 0x0F), (r.tonePeriod >> 4) & 0x3F, 0xDF, 0xE0 | r.control, 0xF0});
    int rising = 0, high = 0, last = ChannelOutput[0];
    const int samples = 4 * r.rate;
    for (int i = 0; i < samples; ++i) {
      OneSample();
      if (ChannelOutput[0] && !last) ++rising;
      high += ChannelOutput[0];
      last = ChannelOutput[0];
    }
    EXPECT_NEAR(rising / 4.0, r.hz, r.hz * 0.005 + 0.5);
    if (r.hz < 300) {
      EXPECT_NEAR(static_cast<double>(high) / samples, 1.0 / 15, 0.01);  // high one shift in 15
    }
  }
}

TEST(SoundNoise, ShiftRegisterFollowsTheChipsFeedback) {
  for (bool white : {true, false}) {
    SCOPED_TRACE(white ? "white" : "periodic");
    SoundRig rig("taps");
    SoundRig::Write({0xE0 | (white ? 4 : 0), 0xF0});  // rate 0: fewer than one shift per sample
    EXPECT_EQ(NoiseShiftStart, NoiseShiftRegister);  // the write restarts the register
    uint16_t reference = NoiseShiftStart;
    int shifts = 0;
    for (int i = 0; i < 40000; ++i) {
      const uint16_t before = NoiseShiftRegister;
      OneSample();
      if (NoiseShiftRegister == before && ReferenceShift(before, white) != before) continue;
      reference = ReferenceShift(reference, white);
      ++shifts;
      ASSERT_EQ(reference, NoiseShiftRegister) << "shift " << shifts;
      ASSERT_EQ(NoiseShiftRegister & 1, ChannelOutput[0]);
    }
    EXPECT_GT(shifts, 14000);
  }
  // White noise's sequence is the longest a 15-stage register gives.
  uint16_t r = NoiseShiftStart;
  int period = 0;
  do {
    r = ReferenceShift(r, true);
    ++period;
  } while (r != NoiseShiftStart && period < 40000);
  EXPECT_EQ(32767, period);
}

TEST(SoundNoise, WhiteNoiseShiftsOncePerNoisePeriod) {
  // At rate 0, 7812.5 shifts a second; at rate 3, one per period of the tone
  // of registers 4/5 (period 50: 2500 a second).
  const struct {
    int control, tonePeriod;
    double shiftsPerSecond;
  } rows[] = {{4, 1000, 7812.5}, {5, 1000, 3906.25}, {6, 1000, 1953.125}, {7, 50, 2500}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.control);
    SoundRig rig("whiterate");
    SoundRig::Write({0xC0 | (r.tonePeriod & 0x0F), (r.tonePeriod >> 4) & 0x3F, 0xDF, 0xE0 | r.control, 0xF0});
    int shifts = 0;
    for (int i = 0; i < 22050; ++i) {
      const uint16_t before = NoiseShiftRegister;
      OneSample();
      // At most one shift per sample here, and a white-noise shift always
      // changes the register.
      shifts += NoiseShiftRegister != before;
    }
    EXPECT_NEAR(shifts, r.shiftsPerSecond, 2);
  }
}

TEST(SoundMix, SumScaleAndClamp) {
  SoundRig rig("mix");
  struct Row {
    const char* what;
    int volume;
    int level[4];
    int output[4];
    int inaudible;  // slot 1 has an inaudible period
    int relay;      // relay sample mixed, -1 none
    int expected;
  };
  const Row rows[] = {
      {"four channels high, Volume 4", 4, {120, 120, 120, 120}, {1, 1, 1, 1}, 0, -1, 158},
      {"four channels high, Volume 3", 3, {120, 120, 120, 120}, {1, 1, 1, 1}, 0, -1, 168},
      {"four channels high, Volume 1", 1, {120, 120, 120, 120}, {1, 1, 1, 1}, 0, -1, 248},
      {"four channels low, Volume 1", 1, {120, 120, 120, 120}, {0, 0, 0, 0}, 0, -1, 8},
      {"mixed levels", 2, {120, 74, 33, 11}, {1, 0, 1, 0}, 0, -1, 128 + ((120 - 74 + 33 - 11) / 4) / 2},
      {"truncation toward zero", 1, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, -1, 128 - 8},  // -33 / 4 = -8
      {"relay rest level adds nothing", 1, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 127, 128},
      {"loud click clamps high", 1, {120, 120, 120, 120}, {1, 1, 1, 1}, 0, 255, 255},
      {"loud click clamps low", 1, {120, 120, 120, 120}, {0, 0, 0, 0}, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Volume = r.volume;
    for (int s = 0; s < 4; ++s) {
      ChannelActive[s] = 1;
      ChannelLevel[s] = r.level[s];
      ChannelOutput[s] = r.output[s];
      ChannelCounter[s] = 0;
      ToneInaudible[s] = 0;
      if (s) ToneHalfPeriod[s] = 1000;
    }
    ToneInaudible[1] = r.inaudible;
    NoiseControl = 7;  // white noise at the tone's rate: no change for 1000 samples
    if (r.relay >= 0) {
      RelayOnClick[0] = static_cast<unsigned char>(r.relay);
      RelayClickSelect = 2;
      RelayClickPosition = 0;
    }
    EXPECT_EQ(r.expected, OneSample());
    RelayClickSelect = 0;
  }
}

TEST(SoundOutput, ElapsedCyclesAcrossTheClockWrap) {
  ClockCycles = ClockWrapLimit - 25000;
  SoundPollClock(0);  // the generator sees every clock value the machine reaches
  SoundRig rig("wrap");
  const double start = TargetSamplePosition;
  int wraps = 0;
  long cycles = 0;
  for (int i = 0; i < 2000; ++i) {
    int before = ClockCycles;
    AdvanceMachineClock(25);
    cycles += 25;
    if (ClockCycles < before) ++wraps;
  }
  ASSERT_EQ(1, wraps);
  SoundCatchUpNow();
  EXPECT_NEAR(cycles * 22050 * 5e-7, TargetSamplePosition - start, 1e-6);
  // Updates kept coming after the wrap.
  EXPECT_LE(SoundUpdateTrigger, ClockCycles + SoundUpdateInterval);
  std::vector<unsigned char> s = rig.Samples();
  EXPECT_EQ(static_cast<size_t>((50000 * 0.011025) / 111) * 111, s.size());
}

TEST(SoundOutput, StartRecomputesHalfPeriods) {
  // A reset before output ever ran leaves the tone of registers 0/1 with a
  // half period of 0 samples; starting output must give it its real length
  // and not a whine at half the sample rate.
  SoundStop();
  SampleRateInUse = 0;
  SoundResetGenerator();
  SoundResetPhases();
  ASSERT_EQ(0, ToneHalfPeriod[3]);
  SoundRig rig("restart");
  SoundResetGenerator();
  SampleRateInUse = 0;
  SoundResetPhases();
  ASSERT_EQ(1, SoundStartOutput());
  SoundRunning = 1;
  EXPECT_EQ(88, ToneHalfPeriod[3]);
  SoundRig::Run(0.5);
  std::vector<unsigned char> s = rig.Samples();
  EXPECT_NEAR(125.0, MeasureFrequency(s, 0, 22050), 1.25);
}

TEST(SoundOutput, WriteBeforeTheFirstPollCatchesUpNothing) {
  // Output starts between two instructions; an attenuation byte strobed by
  // the next one catches up from the start, which is no time at all.
  ClockCycles = 123456;
  SoundPollClock(0);
  SoundRig rig("firstwrite");
  const double generated = GeneratedSamplePosition;
  SoundRig::Write({0xD0, 0xF0, 0xE1});
  EXPECT_EQ(generated, GeneratedSamplePosition);
  EXPECT_EQ(0u, AudioCaptureSampleCount());
  // Nor does a byte strobed while the VIAs stand a few cycles behind the
  // clock (as a state file's timing can leave them until the processor
  // runs): it is no wrap of the clock, and no long stretch to make up.
  CpuCyclesSynced = -5;
  SoundRig::Write({0xDF});
  CpuCyclesSynced = 0;
  EXPECT_EQ(generated, GeneratedSamplePosition);
  EXPECT_EQ(0u, AudioCaptureSampleCount());
  AdvanceMachineClock(10000);
  EXPECT_NEAR(generated + 110.25, TargetSamplePosition, 1e-6);
}

// A register byte written between two updates takes effect from its own
// cycle: the samples up to it are made with the registers as they stood,
// the samples after it with the byte in force. Each row holds a channel at
// one sound (a tone, a constant level or silence) and writes, 4000 cycles
// into an update interval (44.1 samples), a byte that gives another. A
// tone's period (latch or data byte) is caught up to its cycle as an
// attenuation is.
TEST(SoundOutput, AWriteBetweenUpdatesTakesEffectFromItsOwnCycle) {
  // What a stretch of samples sounds like: every sample `value`, or none.
  struct Sound {
    int value;
    bool every;
  };
  // Period 1 at attenuation 0 is the constant level 120 - 33: (87 / 4) / 3
  // above the silence line.
  constexpr int kConstant = 128 + 7;
  struct Row {
    const char* what;
    std::vector<int> setUp;
    int write;
    Sound before, after;
  };
  const Row rows[] = {
      {"tone period by its latch byte: 15 to 1", {0xCF, 0x00, 0xD0}, 0xC1, {kConstant, false}, {kConstant, true}},
      {"tone period by its data byte: 1 to 0x3E1", {0xC1, 0x00, 0xD0}, 0x3E, {kConstant, true}, {kConstant, false}},
      {"attenuation 0 to 15", {0xC1, 0x00, 0xD0}, 0xDF, {kConstant, true}, {128, true}},
      {"attenuation 15 to 0", {0xC1, 0x00, 0xDF}, 0xD0, {128, true}, {kConstant, true}},
      {"noise attenuation 15 to 0", {0xE4, 0xFF}, 0xF0, {128, true}, {128, false}},
  };
  constexpr int kCycles = 4000;
  constexpr int kWindow = 110;  // the samples of one update interval
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SoundRig rig("owncycle");
    for (int b : r.setUp) SoundWriteRegister(b);
    SoundCatchUpNow();  // an update now: the next is SoundUpdateInterval away
    ASSERT_GT(SoundUpdateInterval, kCycles);
    const uint32_t start = AudioCaptureSampleCount() + static_cast<uint32_t>(SoundBlockFill);
    // The samples whose positions lie before the write's.
    int before = 0;
    while (GeneratedSamplePosition + before < TargetSamplePosition + kCycles * 22050 * 5e-7) ++before;
    SoundRig::RunCycles(kCycles);
    SoundWriteRegister(r.write);
    SoundRig::RunCycles(3 * SoundUpdateInterval);
    const std::vector<unsigned char> s = rig.Samples();
    ASSERT_GE(s.size(), start + kWindow);
    ASSERT_GT(before, 40);
    int first = -1;
    for (int i = 0; i < kWindow && first < 0; ++i) {
      const Sound& sound = i < before ? r.before : r.after;
      if (sound.every != (s[start + i] == sound.value)) first = i;
    }
    EXPECT_EQ(-1, first) << "the first sample of the interval that does not sound as it should, the write at sample "
                         << before;
  }
}

// An update makes every sample whose position, counted on from the last
// one made, lies before its target: as many as comparing each sample's
// position with the target finds, whole and fractional positions alike,
// across a block's end, and where the sums round (far along the count).
TEST(SoundOutput, AnUpdateMakesTheSamplesBeforeItsTarget) {
  SoundRig rig("count");
  struct Row {
    double position, target;
  };
  const Row rows[] = {
      {0.0, 0.0},         {0.0, 1.0},          {0.0, 1.5},          {10.25, 12.25},
      {10.25, 12.2500001}, {10.25, 9.0},        {0.5, 250.0},        {0.5, 250.5},
      {8388607.75, 8388610.0}, {16777215.3, 16777400.3}, {1e15 + 0.5, 1e15 + 2.8}, {1e15 + 0.5, 1e15 + 2.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << r.position << " to " << r.target);
    int expected = 0;
    while (r.position + expected < r.target) ++expected;
    for (int fill : {0, 100}) {
      GeneratedSamplePosition = r.position;
      SoundBlockFill = fill;
      const uint32_t captured = AudioCaptureSampleCount();
      SoundGenerateTo(r.target);
      const long made = static_cast<long>(AudioCaptureSampleCount() - captured) + SoundBlockFill - fill;
      EXPECT_EQ(expected, made) << "block filled to " << fill;
      EXPECT_EQ(r.position + expected, GeneratedSamplePosition);
    }
  }
}

// The samples of an update are made from what it works out at its start
// (half-period lengths, noise shifts): one update of many samples must
// make exactly the samples that as many updates of one sample each make,
// for tones whose half periods alternate between two lengths and for the
// noise at a fixed rate and following a tone.
TEST(SoundOutput, OneLongUpdateMakesTheSamplesOfOneSampleUpdates) {
  const struct {
    const char* name;
    std::vector<int> bytes;
  } chips[] = {
      // Periods 278, 1000 and 0x3FF: half periods of 24.52, 88.2 and 90.23
      // samples; all loud.
      {"three tones", {0x86, 0x11, 0x90, 0xA8, 0x3E, 0xB0, 0xCF, 0x3F, 0xD0}},
      {"white noise after tone 0", {0xC5, 0x03, 0xD0, 0xE7, 0xF0}},
      {"periodic noise at rate 1 with a tone", {0x86, 0x11, 0x90, 0xE1, 0xF2}},
  };
  constexpr int kSamples = 40 * SoundBlockMax;  // whole blocks, all captured
  for (const auto& chip : chips) {
    SCOPED_TRACE(chip.name);
    std::vector<unsigned char> ways[2];
    for (int way = 0; way < 2; ++way) {
      SoundRig rig(way ? "one-at-a-time" : "in-one");
      for (int b : chip.bytes) SoundWriteRegister(b);
      // Every channel from the start of a half period, whatever the run
      // before left.
      for (int slot = 0; slot < 4; ++slot) {
        ChannelCounter[slot] = 0;
        ChannelOutput[slot] = 1;
        TonePhase[slot] = 0.0;
      }
      NoiseShiftPhase = 0.0;
      SoundBlockFill = 0;
      const uint32_t before = AudioCaptureSampleCount();
      const double start = GeneratedSamplePosition;
      if (way == 0) {
        SoundGenerateTo(start + kSamples);
      } else {
        for (int k = 1; k <= kSamples; ++k) SoundGenerateTo(start + k);
      }
      const std::vector<unsigned char> all = rig.Samples();
      if (all.size() >= before) ways[way].assign(all.begin() + before, all.end());
    }
    ASSERT_EQ(ways[0].size(), static_cast<size_t>(kSamples));
    EXPECT_TRUE(ways[0] == ways[1]);
    // The channels were heard: the samples are not all one value.
    EXPECT_NE(std::count(ways[0].begin(), ways[0].end(), ways[0][0]), kSamples);
  }
}

TEST(SoundOutput, FailedDeviceLeavesOutputOff) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  FrontEndSoundMode = 1;
  EXPECT_EQ(0, SoundStartOutput());
  EXPECT_EQ(0, SoundRunning);
  EXPECT_EQ(0x7FFFFFFF, SoundUpdateTrigger);
  unsetenv("SDL_AUDIODRIVER");
}

TEST(SoundOutput, PitchOfTheBasicNotes) {
  // SOUND n,-15,89 is the A above middle C (period 284: 4 MHz / 32 / 284) and
  // SOUND n,-15,53 middle C (period 478); channel n is slot n.
  struct Row {
    int slot, period;
    double hz;
  };
  const Row rows[] = {{1, 284, 440.0}, {1, 478, 261.6}, {2, 284, 440.0}, {3, 478, 261.6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "slot " << r.slot << " period " << r.period);
    SoundRig rig("pitch");
    const int latch = 0x80 | ((3 - r.slot) << 5);
    SoundRig::Write({latch | (r.period & 0x0F), (r.period >> 4) & 0x3F, latch | 0x10});
    SoundRig::Run(1.0);
    std::vector<unsigned char> s = rig.Samples();
    ASSERT_GT(s.size(), 21000u);
    EXPECT_NEAR(r.hz, MeasureFrequency(s, 2205, 22050), r.hz * 0.01);
    EXPECT_GT(StrongestBandShare(s, 4410, 4096), 0.6);  // one frequency dominates
  }
}

TEST(SoundOutput, LevelFollowsAttenuation) {
  SoundRig rig("level");
  SoundRig::Write({0xCC, 0x11});
  for (int a = 0; a < 15; ++a) {
    SCOPED_TRACE(testing::Message() << "attenuation " << a);
    SoundRig::Write({0xD0 | a});
    int lo = 255, hi = 0;
    for (int i = 0; i < 200; ++i) {
      int v = OneSample();
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    const int swing = (SoundVolumeTable[15 - a] / 4) / 3;
    EXPECT_EQ(128 + swing, hi);
    EXPECT_EQ(128 - swing, lo);
  }
}

TEST(SoundOutput, WhiteNoiseHasNoStrongFrequency) {
  SoundRig rig("whitenoise");
  SoundRig::Write({0xE4, 0xF0});  // SOUND 0,-15,4: white noise, fastest shift
  SoundRig::Run(1.0);
  std::vector<unsigned char> s = rig.Samples();
  ASSERT_GT(s.size(), 21000u);
  EXPECT_LT(StrongestBandShare(s, 4410, 4096), 0.02);
  int distinct = 0;
  for (int v : {118, 138}) distinct += std::count(s.begin() + 4410, s.end(), v) > 5000;
  EXPECT_EQ(2, distinct);
}

TEST(SoundOutput, AttenuationFifteenGivesSilence) {
  SoundRig rig("silence");
  SoundRig::Write({0xCC, 0x11, 0xD0, 0xE4, 0xF0});
  SoundRig::Run(0.2);
  const uint32_t before = AudioCaptureSampleCount();
  SoundRig::Write({0xDF, 0xFF});
  const uint32_t afterWrite = AudioCaptureSampleCount();
  SoundRig::Run(0.3);
  std::vector<unsigned char> s = rig.Samples();
  ASSERT_GT(s.size(), static_cast<size_t>(afterWrite) + 5000);
  EXPECT_NE(std::count(s.begin(), s.begin() + before, 128), static_cast<long>(before));
  // The block the write completed may hold sound from before it; everything
  // made after the next block boundary is silence.
  for (size_t i = afterWrite + SoundBlockMax; i < s.size(); ++i) ASSERT_EQ(128, s[i]) << "sample " << i;
}

TEST(SoundRelay, ClickFromTheResourceFiles) {
  const std::string dir = VANTRY_SOURCE_DIR;
  const std::vector<unsigned char> on = ReadFile(dir + "/resources/relayon.snd");
  ASSERT_GE(on.size(), 297u);
  SoundRig rig("relay");
  RelaySoundEnabled = 1;
  Volume = 1;
  SoundQueueRelayClick(1);
  for (int i = 0; i < 297; ++i) {
    const int expected = 128 + std::clamp(((10 * on[i] - 1270) / 4), -128, 127);
    ASSERT_EQ(expected, OneSample()) << "sample " << i;
  }
  EXPECT_EQ(0, RelayClickSelect);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(128, OneSample());
  SoundQueueRelayClick(0);
  EXPECT_EQ(1, RelayClickSelect);
  RelaySoundEnabled = 0;
  RelayClickSelect = 0;
  SoundQueueRelayClick(1);
  EXPECT_EQ(0, RelayClickSelect);
}

TEST(SoundRelay, MissingFilesAreReportedAndClickNothing) {
  CapturedLog log;
  {
    SoundRig rig("norelay", MakeTempDir());
    RelaySoundEnabled = 1;
    Volume = 1;
    SoundQueueRelayClick(1);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(128, OneSample()) << "sample " << i;
  }
  const std::string logged = log.Text();
  EXPECT_NE(std::string::npos, logged.find("Could not open Relay ON Sound"));
  EXPECT_NE(std::string::npos, logged.find("Could not open Relay OFF Sound"));
  RelaySoundEnabled = 0;
}

TEST(SoundRelay, ToolMakesTheCommittedFiles) {
  const std::string tool = VANTRY_BUILD_DIR "/mkrelay";
  if (!std::ifstream(tool).good()) GTEST_SKIP() << "mkrelay is not built at " << tool;
  const std::string out = MakeTempDir();
  ASSERT_EQ(0, std::system(("'" + tool + "' '" + out + "'").c_str()));
  for (const char* name : {"relayon.snd", "relayoff.snd"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> made = ReadFile(out + "/" + name);
    EXPECT_EQ(ReadFile(std::string(VANTRY_SOURCE_DIR "/resources/") + name), made);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(127, made.back());  // ends at rest
  }
  EXPECT_EQ(297u, ReadFile(out + "/relayon.snd").size());
  EXPECT_EQ(398u, ReadFile(out + "/relayoff.snd").size());
}

namespace {

// Writes a chunk (header and body) to a temporary file and reads it back
// through the loader with the length the header declares.
void LoadChunk(const std::vector<unsigned char>& body, long declared) {
  FILE* f = std::tmpfile();
  if (!body.empty()) std::fwrite(body.data(), 1, body.size(), f);
  std::rewind(f);
  LoadChunkBody(SoundReadStateChunk, f, declared);
  std::fclose(f);
}

struct ChipSnapshot {
  int period[3], volume[4], level[4], active[4], counter[4], latched, noise;
  explicit ChipSnapshot(int) {
    for (int i = 0; i < 3; ++i) period[i] = TonePeriod[i];
    for (int s = 0; s < 4; ++s) {
      volume[s] = VolumeRegister[s];
      level[s] = ChannelLevel[s];
      active[s] = ChannelActive[s];
      counter[s] = ChannelCounter[s];
    }
    latched = LatchedTone;
    noise = NoiseControl & 7;
  }
  bool operator==(const ChipSnapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

}  // namespace

// Each row sets the chip through its register bytes and its counters,
// saves it, checks the body byte for byte, sets every field to something
// else and loads it back. Between them the rows give every bit of every
// field, on every channel, both values: a field saved or replayed short of
// its width (a period's bit 9, an attenuation's bit 3, a counter's top byte)
// or from another channel does not come back.
TEST(SoundState, ChunkRoundTrip) {
  struct Row {
    const char* what;
    std::vector<int> bytes;
    int counter[4];
    unsigned char body[20];
    int halfPeriod[3];  // by slot 1-3, of the periods replayed
  };
  const Row rows[] = {
      {"mixed",
       {0x8F, 0x3F, 0xA4, 0x12, 0xC1, 0x01, 0x93, 0xB0, 0xDF, 0xE5, 0xF7, 0xA0},
       {3, 1234, 7, 65},
       {0xFF, 0x03, 0x20, 0x01, 0x11, 0x00, 3, 0, 15, 5, 7, 1, 3, 0, 0xD2, 0x04, 7, 0, 65, 0},
       {1, 25, 90}},
      {"every bit set",
       {0xAF, 0x3F, 0xCF, 0x3F, 0xBF, 0xDF, 0xFF, 0xE7, 0x8F, 0x3F, 0x9F},
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
       {0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 15, 15, 15, 7, 15, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {90, 90, 90}},
      {"alternate bits",
       {0x85, 0x15, 0xAA, 0x2A, 0xC5, 0x15, 0x9A, 0xB5, 0xE5, 0xF5, 0xDA},
       {0xAAAA, 0x5555, 0xAAAA, 0x5555},
       {0x55, 0x01, 0xAA, 0x02, 0x55, 0x01, 10, 5, 10, 5, 5, 0, 0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55},
       {30, 60, 30}},
      {"the other alternate bits",
       {0x8A, 0x2A, 0xCA, 0x2A, 0x95, 0xD5, 0xE2, 0xFA, 0xA5, 0x15, 0xBA},
       {0x5555, 0xAAAA, 0x5555, 0xAAAA},
       {0xAA, 0x02, 0x55, 0x01, 0xAA, 0x02, 5, 10, 5, 2, 10, 1, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA},
       {60, 30, 60}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SoundRig rig("chunk");
    SoundRig::Write({0x9F, 0xBF, 0xDF, 0xFF, 0xE0});
    for (int b : r.bytes) SoundWriteRegister(b);
    for (int s = 0; s < 4; ++s) ChannelCounter[s] = r.counter[s];
    const ChipSnapshot saved(0);

    FILE* f = std::tmpfile();
    SoundWriteStateChunk(f);
    ASSERT_EQ(26, std::ftell(f));
    std::rewind(f);
    unsigned char header[6];
    ASSERT_EQ(6u, std::fread(header, 1, 6, f));
    EXPECT_EQ(0x6B, header[0]);
    EXPECT_EQ(0x04, header[1]);
    EXPECT_EQ(20u, Le32(header + 2));
    unsigned char body[20];
    ASSERT_EQ(20u, std::fread(body, 1, 20, f));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.body[i], body[i]) << "byte " << i;

    // Every field changed, the half periods with the periods.
    SoundResetGenerator();
    SoundRig::Write({0xCC, 0x31, 0xDC, 0xAC, 0x31, 0xBC, 0x8C, 0x31, 0x9C, 0xE3, 0xF3});
    for (int& c : ChannelCounter) c = 0x1234;
    EXPECT_FALSE(saved == ChipSnapshot(0));
    // Loaded while the VIAs' time stands ahead of the clock, as a state
    // file's timing or a test can leave it between instructions: the chip
    // is taken at the clock, with no sample made of time it has not reached.
    const double generated = GeneratedSamplePosition;
    CpuCyclesSynced = 200;
    std::fseek(f, 6, SEEK_SET);
    LoadChunkBody(SoundReadStateChunk, f, 20);
    std::fclose(f);
    CpuCyclesSynced = 0;
    EXPECT_EQ(generated, GeneratedSamplePosition);
    EXPECT_TRUE(saved == ChipSnapshot(0));
    for (int slot = 1; slot <= 3; ++slot) {
      EXPECT_EQ(r.halfPeriod[slot - 1], ToneHalfPeriod[slot]) << "slot " << slot;  // the replayed period is in force
    }
  }
}

TEST(SoundState, HostileChunks) {
  SoundRig rig("hostile");
  const std::vector<unsigned char> good = {0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 15, 15, 15, 4, 15, 0,
                                           0,    0,    0,    0,    0,    0,    0,  0};
  struct Row {
    const char* what;
    std::vector<unsigned char> body;
    long declared;
    bool refused;
  };
  std::vector<unsigned char> latched3 = good, latchedFF = good, loudMasked = good;
  latched3[11] = 3;
  latchedFF[11] = 0xFF;
  loudMasked[6] = 0xF0;  // attenuation 0 in the low bits
  loudMasked[7] = 0x3F;  // 15 in the low bits
  const Row rows[] = {
      {"tone 3 latched", latched3, 20, true},
      {"tone 255 latched", latchedFF, 20, true},
      {"declared too short", good, 19, true},
      {"body cut short", std::vector<unsigned char>(good.begin(), good.begin() + 12), 20, true},
      {"empty", {}, 0, true},
      {"attenuations masked to four bits", loudMasked, 20, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SoundResetGenerator();
    SoundRig::Write({0x8F, 0x3F, 0x93, 0xB8, 0xD2, 0xE2, 0xF5, 0xC0});
    ChannelCounter[2] = 77;
    const ChipSnapshot before(0);
    CapturedLog log;
    LoadChunk(r.body, r.declared);
    const std::string logged = log.Text();
    if (r.refused) {
      EXPECT_TRUE(before == ChipSnapshot(0));
      EXPECT_EQ(0u, logged.find("[ERROR] ")) << logged;
    } else {
      EXPECT_EQ("", logged);
      EXPECT_EQ(0, VolumeRegister[3]);
      EXPECT_EQ(120, ChannelLevel[3]);
      EXPECT_EQ(1, ChannelActive[3]);
      EXPECT_EQ(15, VolumeRegister[2]);
      EXPECT_EQ(0, ChannelLevel[2]);
      EXPECT_EQ(0, ChannelActive[2]);
      EXPECT_EQ(0, LatchedTone);
      EXPECT_EQ(0, ChannelCounter[2]);
    }
  }
}

TEST(SoundState, ChunkWithOutputOffRestoresTheChip) {
  SoundRig rig("chunkoff");
  SoundRig::Write({0x85, 0x20, 0x94});
  FILE* f = std::tmpfile();
  SoundWriteStateChunk(f);
  SoundStop();
  SoundResetGenerator();
  std::fseek(f, 6, SEEK_SET);
  LoadChunkBody(SoundReadStateChunk, f, 20);
  std::fclose(f);
  EXPECT_EQ(0x205, TonePeriod[2]);  // the chip takes its bytes while output is off
  EXPECT_EQ(SoundVolumeTable[11], ChannelLevel[3]);
  EXPECT_EQ(1, ChannelActive[3]);
  EXPECT_EQ(2, LatchedTone);
}
