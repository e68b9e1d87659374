// Speech from the whole machine: a Model B with the real operating system
// and a speech processor, switched on by its menu command, holding a test
// PHROM. A BASIC program drives the
// chip through the operating system's own calls (OSBYTE &9F writes a byte to
// it, OSBYTE &9E reads its status or data); the sound is captured to a WAV
// file in machine time and measured from the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/devices.h"
#include "frontend/audiocapture.h"
#include "frontend/headless.h"
#include "frontend/menu.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"
#include "tests/machine_test_support.h"
#include "tests/speech_support.h"
#include "video_sound/sound.h"
#include "video_sound/speech.h"
#include "video_sound/speech_state.h"

namespace {

constexpr int PitchIndex = 25;  // a period of 40 samples: 200 Hz

class MachineSpeech : public SoundCapturingMachine {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // One second of voiced frames at &0100 of slot 0, then a stop frame;
    // the byte at &003A is the one the read test fetches.
    LpcFrameWriter frames;
    for (int i = 0; i < 40; ++i) frames.Voiced(10, PitchIndex);
    frames.Stop();
    std::string phrom = frames.Phrom(0x100);
    phrom[0x3A] = 0x35;
    dir_.WriteFile("phroms/test.phr", phrom);
    std::string config;
    for (int slot = 15; slot >= 1; --slot) config += "EMPTY\n";
    dir_.WriteFile("config/phroms.cfg", config + "test.phr\n");

    StartModel(0);
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    // Speech on as the runner's --command 40196 turns it on.
    ASSERT_TRUE(RunMenuCommand(40196, error)) << error;
    ASSERT_EQ(1, SpeechEnabled);
    ASSERT_EQ(1, SpeechActive);
    StartSoundCapture("speech.wav");
    if (HasFatalFailure()) return;
    HeadlessRunSeconds(3);  // boot to the BASIC prompt
  }
  void TearDown() override {
    SoundCapturingMachine::TearDown();
    SpeechDisable();
    SpeechEnabled = 0;
  }
  // The captured samples from `from` to the end.
  std::vector<int> Captured(uint32_t from) {
    const std::vector<unsigned char> samples = FinishSoundCapture();
    if (samples.size() < from) return {};
    return std::vector<int>(samples.begin() + from, samples.end());
  }
};

TEST_F(MachineSpeech, TheOperatingSystemsCallsReachTheChip) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Load address &0003A and read byte; then read the data register back.
  Type("10 FOR I%=1 TO 6:READ Y%:A%=&9F:CALL &FFF4:NEXT\n"
       "20 A%=&9E:PRINT \"R=\";(USR(&FFF4) AND &FF0000) DIV &10000\n"
       "30 DATA &4A,&43,&40,&40,&40,&10\n"
       "RUN\n");
  HeadlessRunSeconds(1.0);
  const std::string screen = HeadlessScreenText();
  EXPECT_NE(std::string::npos, screen.find("R=172")) << screen;  // &35 bit-reversed is &AC
}

TEST_F(MachineSpeech, ASpeakCommandThroughTheOperatingSystemSoundsTheFrames) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Load address &00100, then speak.
  Type("10 FOR I%=1 TO 6:READ Y%:A%=&9F:CALL &FFF4:NEXT\n20 DATA &40,&40,&41,&40,&40,&50\n");
  HeadlessRunSeconds(0.5);
  const uint32_t before = AudioCaptureSampleCount();
  Type("RUN\n");
  HeadlessRunSeconds(2.0);
  EXPECT_EQ(0, SpeechControl->chip->talkStatus) << "the stop frame has ended speech";
  const std::vector<int> all = Captured(before);
  ASSERT_GT(all.size(), 22050u);

  // Where the sound starts and stops: the frames last one second.
  size_t first = all.size(), last = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != 128) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  EXPECT_NEAR(1.0, (last - first) / 22050.0, 0.05);
  const std::vector<int> middle(all.begin() + first + 2205, all.begin() + first + 2205 + 11025);
  EXPECT_NEAR(200.0, Fundamental(middle, 22050), 200.0 * 0.02);
  for (size_t i = last + 1; i < all.size(); ++i) ASSERT_EQ(128, all[i]) << "silent after the stop frame";
}

}  // namespace
