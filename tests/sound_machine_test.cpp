// Sound from the whole machine: BASIC's SOUND and ENVELOPE on a Model B
// with the real ROM set, through the operating system, the system VIA and
// the generator, captured to a WAV file in machine time and measured from
// the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/sysvia.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "core/uefstate.h"
#include "frontend/audiocapture.h"
#include "frontend/headless.h"
#include "frontend/menu.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"
#include "tests/machine_test_support.h"
#include "video_sound/sound.h"
#include "video_sound/sound_state.h"

namespace {

using Samples = std::vector<unsigned char>;

// Frequency from the rising crossings of the silence line.
double Frequency(const Samples& s) {
  long first = -1, last = -1, count = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 128 && s[i] >= 128) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++count;
    }
  }
  return count < 2 ? 0.0 : (count - 1) * 22050.0 / (last - first);
}

int Swing(const Samples& s) {
  int swing = 0;
  for (unsigned char v : s) swing = std::max(swing, std::abs(v - 128));
  return swing;
}

// Intervals between rising crossings, and how far they stray from their mean:
// a tone repeats itself, noise does not.
double CrossingSpread(const Samples& s) {
  std::vector<long> at;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 128 && s[i] >= 128) at.push_back(static_cast<long>(i));
  if (at.size() < 3) return 0.0;
  double mean = static_cast<double>(at.back() - at.front()) / (at.size() - 1), spread = 0;
  for (size_t i = 1; i < at.size(); ++i) spread = std::max(spread, std::abs((at[i] - at[i - 1]) - mean));
  return spread / mean;
}

class MachineSound : public SoundCapturingMachine {
 protected:
  // Boots a Model B with sound turned on as the menu does, into a capture.
  void SetUp() override {
    StartModel(0);
    if (IsSkipped() || HasFatalFailure()) return;
    StartSoundCapture("sound.wav");
    if (HasFatalFailure()) return;
    HeadlessRunSeconds(3);  // boot to the BASIC prompt
  }

  // Types a command, lets it start for `settle`, then marks `seconds` of
  // its output.
  void Play(const std::string& command, double seconds, const char* name, double settle = 0.1) {
    Type(command + "\n");
    HeadlessRunSeconds(settle);
    const uint32_t from = AudioCaptureSampleCount();
    HeadlessRunSeconds(seconds);
    marks_.push_back({name, from, AudioCaptureSampleCount()});
  }
  // Ends the capture and returns each marked stretch.
  std::vector<Samples> Stretches() {
    const Samples samples = FinishSoundCapture();
    std::vector<Samples> out;
    for (const Mark& m : marks_) {
      EXPECT_LE(m.to, samples.size()) << m.name;
      out.emplace_back(samples.begin() + m.from, samples.begin() + std::min<size_t>(m.to, samples.size()));
    }
    return out;
  }

  struct Mark {
    const char* name;
    uint32_t from, to;
  };
  std::vector<Mark> marks_;
};

TEST_F(MachineSound, BasicNotesHaveTheirPitchAndLevel) {
  if (IsSkipped() || HasFatalFailure()) return;
  // &11: channel 1, flushing what it was playing, so each note starts at once.
  Play("SOUND &11,-15,89,40", 1.0, "A");
  Play("SOUND &11,-15,53,40", 1.0, "middle C");
  Play("SOUND &11,-7,89,40", 1.0, "quieter A");
  Play("SOUND &11,0,0,0:SOUND &10,-15,4,40", 1.0, "noise");
  Play("SOUND &10,0,0,0", 0.5, "silence");
  const std::vector<Samples> s = Stretches();
  ASSERT_EQ(5u, s.size());
  for (const Samples& part : s) ASSERT_GT(part.size(), 10000u);

  // The operating system's pitch table gives pitch 89 (the A above middle
  // C) period 278 and pitch 53 (middle C) period 469: on the chip's 4 MHz
  // clock, 449.6 Hz and 266.5 Hz, about a third of a semitone above concert
  // pitch, as the machine itself plays them.
  EXPECT_NEAR(4000000.0 / (32 * 278), Frequency(s[0]), 4.5);
  EXPECT_NEAR(440.0, Frequency(s[0]), 440 * 0.025);
  EXPECT_LT(CrossingSpread(s[0]), 0.1);
  EXPECT_NEAR(4000000.0 / (32 * 469), Frequency(s[1]), 2.7);
  EXPECT_NEAR(261.6, Frequency(s[1]), 261.6 * 0.025);
  EXPECT_NEAR(4000000.0 / (32 * 278), Frequency(s[2]), 4.5);
  // Amplitude -15 is attenuation 0, -7 is attenuation 8.
  EXPECT_EQ((SoundVolumeTable[15] / 4) / Volume, Swing(s[0]));
  EXPECT_EQ((SoundVolumeTable[7] / 4) / Volume, Swing(s[2]));
  EXPECT_GT(Swing(s[3]), 0);
  EXPECT_GT(CrossingSpread(s[3]), 1.0);  // no steady period
  EXPECT_EQ(0, Swing(s[4]));
}

// BASIC's SOUND 0,-15,0: periodic noise at the fastest rate, one pulse every
// 15 shifts of the noise register: 4000000 / (32 x 16 x 15) = 520.8 Hz. At
// rate 3 it repeats at a fifteenth of channel 1's tone.
TEST_F(MachineSound, PeriodicNoisePitches) {
  if (IsSkipped() || HasFatalFailure()) return;
  Play("SOUND &10,-15,0,40", 1.0, "periodic noise, rate 0");
  Play("SOUND &10,-15,2,40", 1.0, "periodic noise, rate 2");
  Play("SOUND &10,0,0,0:SOUND &11,0,200,100:SOUND &10,-15,3,40", 1.0, "periodic noise at channel 1's pitch");
  // The period the operating system gave channel 1's (silent) tone.
  const int period = TonePeriod[0];
  const std::vector<Samples> s = Stretches();
  ASSERT_EQ(3u, s.size());
  EXPECT_NEAR(4000000.0 / (32 * 16 * 15), Frequency(s[0]), 2.0);
  EXPECT_LT(CrossingSpread(s[0]), 0.2);
  EXPECT_NEAR(4000000.0 / (32 * 64 * 15), Frequency(s[1]), 1.0);
  ASSERT_GT(period, 0);
  EXPECT_NEAR(4000000.0 / (32.0 * period * 15), Frequency(s[2]), 1.0);
}

TEST_F(MachineSound, EnvelopeShapesTheLevel) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Attack to 126 at +2 per centisecond, then decay at -4 down to 0.
  Type("ENVELOPE 1,1,0,0,0,0,0,0,2,-4,0,0,126,0\n");
  HeadlessRunSeconds(0.2);
  Play("SOUND &11,1,89,100", 1.4, "enveloped A", 0.0);
  const std::vector<Samples> s = Stretches();
  ASSERT_EQ(1u, s.size());
  // The level by 0.1 s windows: it rises to its peak, then falls away.
  std::vector<int> levels;
  for (size_t at = 0; at + 2205 <= s[0].size(); at += 2205)
    levels.push_back(Swing(Samples(s[0].begin() + at, s[0].begin() + at + 2205)));
  ASSERT_GE(levels.size(), 12u);
  const size_t peak = std::max_element(levels.begin(), levels.end()) - levels.begin();
  EXPECT_EQ((SoundVolumeTable[15] / 4) / Volume, levels[peak]);
  EXPECT_LT(levels.front(), levels[peak]);
  EXPECT_LT(levels.back(), levels[peak]);
  for (size_t i = peak + 1; i < levels.size(); ++i) EXPECT_LE(levels[i], levels[i - 1]) << "window " << i;
  EXPECT_EQ(0, levels.back());
  Samples loud(s[0].begin() + peak * 2205, s[0].begin() + (peak + 1) * 2205);
  EXPECT_NEAR(4000000.0 / (32 * 278), Frequency(loud), 4.5);
}

// A state file moves the clock to the time it was saved at, back or ahead
// of the running one: the sound goes on at one second of samples a second
// of machine time from there, with no gap waiting for the old time to come
// round again and no burst making up the time in between at once.
TEST_F(MachineSound, AStateLoadedMovesTheClockWithoutSilenceOrABurst) {
  if (IsSkipped() || HasFatalFailure()) return;
  Play("SOUND &11,-15,89,-1", 0.1, "A, held");
  const std::string early = dir_.path() + "/early.uef", late = dir_.path() + "/late.uef";
  ASSERT_TRUE(UefWriteStateFile(early));
  HeadlessRunSeconds(2.0);
  ASSERT_TRUE(UefWriteStateFile(late));
  const int lateClock = ClockCycles;

  ASSERT_TRUE(UefReadStateFile(early));  // 2 s back
  ASSERT_LT(ClockCycles, lateClock);
  uint32_t from = AudioCaptureSampleCount();
  HeadlessRunSeconds(1.0);
  const uint32_t afterBack = AudioCaptureSampleCount() - from;

  ASSERT_TRUE(UefReadStateFile(late));  // 1 s ahead
  from = AudioCaptureSampleCount();
  HeadlessRunSeconds(1.0);
  const uint32_t afterAhead = AudioCaptureSampleCount() - from;
  marks_.push_back({"after the move ahead", from, AudioCaptureSampleCount()});

  // Within an update and a block of the 22050 a second.
  EXPECT_NEAR(22050.0, afterBack, 2.0 * SoundBlockMax);
  EXPECT_NEAR(22050.0, afterAhead, 2.0 * SoundBlockMax);
  const std::vector<Samples> s = Stretches();
  ASSERT_EQ(2u, s.size());
  EXPECT_NEAR(4000000.0 / (32 * 278), Frequency(s[1]), 4.5);  // the held note plays on
}

// A program that plays through the attenuation register, as 1-bit music
// engines and sample players do: with interrupts off it holds the tone of
// registers 0/1 at period 1 (a constant level) and strobes attenuation 0,
// holds it about 1000 cycles, strobes 15 and holds that about 3000, four
// hundred times. Each level sounds from its own write to the next: on a
// quarter of the time, in runs of the samples between the two writes.
//
// Every strobe is recorded as the system VIA makes it: the cycle the store
// reaches the VIA (the bus timing's count of the instruction so far, its
// 1 MHz stretch included), the cycle the generator then caught up to, and
// the first sample made after it.
struct Strobe {
  int data;
  int storeCycle;
  int64_t soundCycle;
  uint32_t sample;
};
std::vector<Strobe> Strobes;
void RecordStrobe(int data) {
  const int store = ClockCycles + CpuCyclesSoFar;
  SoundWriteRegister(data);
  Strobes.push_back({data, store, LastSoundCycles, AudioCaptureSampleCount() + static_cast<uint32_t>(SoundBlockFill)});
}

TEST_F(MachineSound, AnAttenuationPulseSoundsFromItsOwnWriteToTheNext) {
  if (IsSkipped() || HasFatalFailure()) return;
  const unsigned char program[] = {
      0x78,              // &5000 SEI
      0xA9, 0xFF,        //       LDA #&FF
      0x8D, 0x43, 0xFE,  //       STA &FE43      port A: all outputs
      0xA2, 0x00,        //       LDX #0
      0xBD, 0x80, 0x50,  // &5008 LDA &5080,X    the set-up bytes
      0x20, 0x60, 0x50,  //       JSR write
      0xE8,              //       INX
      0xE0, 0x06,        //       CPX #6
      0xD0, 0xF5,        //       BNE &5008
      0xA9, 0x90,        //       LDA #&90       400 pulses: 144 + 256
      0x85, 0x70,        //       STA &70
      0xA9, 0x02,        //       LDA #2
      0x85, 0x71,        //       STA &71
      0xA9, 0x90,        // &501B LDA #&90       attenuation 0
      0x20, 0x60, 0x50,  //       JSR write
      0xA0, 190,         //       LDY #190
      0x20, 0x70, 0x50,  //       JSR delay
      0xA9, 0x9F,        //       LDA #&9F       attenuation 15
      0x20, 0x60, 0x50,  //       JSR write
      0xA0, 200,         //       LDY #200
      0x20, 0x70, 0x50,  //       JSR delay
      0xA0, 200,         //       LDY #200
      0x20, 0x70, 0x50,  //       JSR delay
      0xA0, 183,         //       LDY #183
      0x20, 0x70, 0x50,  //       JSR delay
      0xC6, 0x70,        //       DEC &70
      0xD0, 0xDE,        //       BNE &501B
      0xC6, 0x71,        //       DEC &71
      0xD0, 0xDA,        //       BNE &501B
      0x58,              //       CLI
      0x60,              //       RTS
  };
  const unsigned char write[] = {
      0x8D, 0x4F, 0xFE,  // &5060 STA &FE4F      the byte on port A
      0xA9, 0x00,        //       LDA #0
      0x8D, 0x40, 0xFE,  //       STA &FE40      sound write enable low: the chip takes it
      0xEA, 0xEA,        //       NOP NOP
      0xA9, 0x08,        //       LDA #8
      0x8D, 0x40, 0xFE,  //       STA &FE40      and high again
      0x60,              //       RTS
      0x88,              // &5070 DEY            delay: 5 cycles a round
      0xD0, 0xFD,        //       BNE &5070
      0x60,              //       RTS
  };
  // Period 1 on registers 0/1, the other channels silent, then that one.
  const unsigned char setUp[] = {0x81, 0x00, 0xBF, 0xDF, 0xFF, 0x9F};
  std::copy(std::begin(program), std::end(program), MainRam + 0x5000);
  std::copy(std::begin(write), std::end(write), MainRam + 0x5060);
  std::copy(std::begin(setUp), std::end(setUp), MainRam + 0x5080);

  struct Hook {
    Hook() {
      Strobes.clear();
      SysViaSoundOutput = RecordStrobe;
    }
    ~Hook() { SysViaSoundOutput = SoundWriteRegister; }
  } hook;
  Type("CALL &5000\n");
  HeadlessRunSeconds(2.0);
  const Samples s = FinishSoundCapture();

  std::vector<Strobe> pulses;
  int elsewhen = 0;
  for (const Strobe& strobe : Strobes) {
    // Caught up to the cycle of its own store, not the instruction's start or end.
    if (strobe.soundCycle != strobe.storeCycle && elsewhen++ == 0) {
      ADD_FAILURE() << "byte " << strobe.data << " stored at cycle " << strobe.storeCycle << ", caught up to "
                    << strobe.soundCycle;
    }
    if (strobe.data == 0x90 || (strobe.data == 0x9F && !pulses.empty())) pulses.push_back(strobe);
  }
  EXPECT_EQ(0, elsewhen) << "of " << Strobes.size() << " bytes caught up to another cycle than their store's";
  ASSERT_EQ(800u, pulses.size());
  ASSERT_LE(pulses.back().sample, s.size());

  // Period 1 at attenuation 0: the constant 120 - 33, (87 / 4) / 3 above
  // the silence line.
  const int on = 128 + (SoundLevelToVolume(15) - SoundLevelToVolume(7)) / 4 / Volume;
  int wrong = 0;
  long onCycles = 0, onSamples = 0;
  for (size_t i = 0; i + 1 < pulses.size(); ++i) {
    const bool loud = pulses[i].data == 0x90;
    EXPECT_EQ(loud, i % 2 == 0);
    if (loud) onCycles += pulses[i + 1].storeCycle - pulses[i].storeCycle;
    for (uint32_t k = pulses[i].sample; k < pulses[i + 1].sample; ++k) {
      wrong += s[k] != (loud ? on : 128);
      onSamples += s[k] == on;
    }
  }
  EXPECT_EQ(0, wrong) << "samples not at the level last written";
  // The share of the time it sounds: as the program holds it, a quarter.
  const double cycleShare = static_cast<double>(onCycles) / (pulses.back().storeCycle - pulses.front().storeCycle);
  const double sampleShare = static_cast<double>(onSamples) / (pulses.back().sample - pulses.front().sample);
  EXPECT_NEAR(0.25, cycleShare, 0.005);
  EXPECT_NEAR(cycleShare, sampleShare, 0.002);
}

}  // namespace
