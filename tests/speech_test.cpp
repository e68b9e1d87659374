// The speech processor: its FIFO, commands and status, the PHROM reads and
// configuration, the frame decoding and the synthesised sound, measured from
// the samples the sound generator is given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/devices.h"
#include "tests/machine_test_support.h"
#include "tests/speech_support.h"
#include "tests/test_support.h"
#include "tests/via_test_support.h"
#include "video_sound/sound.h"
#include "video_sound/speech.h"
#include "video_sound/speech_state.h"

namespace {

constexpr int FrameAddress = 0x100;  // where the test PHROM's frames start, slot 0

// A configuration naming test.phr for slot 0, every other slot EMPTY.
std::string SlotZeroConfig() {
  std::string config;
  for (int slot = 15; slot >= 1; --slot) config += "EMPTY\n";
  return config + "test.phr\n";
}

class Speech : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::memset(PhromArea, 0, sizeof PhromArea);
    SampleRate = 22050;
  }
  void TearDown() override {
    SpeechDisable();
    std::memset(PhromArea, 0, sizeof PhromArea);
    SampleRate = 22050;
  }
  // Enables the unit with a PHROM in slot 0 holding `frames` at FrameAddress
  // and `marker` at offset 0x3A.
  void EnableWith(const LpcFrameWriter& frames, unsigned char marker = 0) {
    std::string phrom = frames.Phrom(FrameAddress);
    phrom[0x3A] = static_cast<char>(marker);
    dir_.WriteFile("phroms/test.phr", phrom);
    dir_.WriteFile("config/phroms.cfg", SlotZeroConfig());
    SpeechEnable();
    ASSERT_EQ(1, SpeechActive);
  }
  static void LoadAddress(int address) {
    for (int i = 0; i < 5; ++i) SpeechWriteData(0x40 | ((address >> (4 * i)) & 0x0F));
  }
  static void Speak(int address) {
    LoadAddress(address);
    SpeechWriteData(0x50);
  }
  static SpeechChipState& Chip() { return *SpeechControl->chip; }
  // n samples at the output rate, as the sound generator takes them.
  static std::vector<int> Mix(int n) {
    std::vector<unsigned char> bytes(static_cast<size_t>(n), 128);
    std::vector<int> out;
    for (int done = 0; done < n; done += 111) {
      const int m = std::min(111, n - done);
      SpeechMixIntoBuffer(bytes.data() + done, m);
    }
    for (unsigned char b : bytes) out.push_back(b);
    return out;
  }
  static std::vector<int> Synthesize(int n) {
    std::vector<int16_t> samples(static_cast<size_t>(n));
    SpeechSynthesize(Chip(), samples.data(), n);
    return std::vector<int>(samples.begin(), samples.end());
  }
  TempWorkingDir dir_;
};

TEST_F(Speech, StatusAfterEnableShowsBufferLowAndEmpty) {
  EnableWith(LpcFrameWriter());
  EXPECT_EQ(0x60, SpeechReadStatus());
  EXPECT_EQ(0, SpeechIrqPending());
  EXPECT_EQ(1, SpeechReadyLine());
  Chip().interrupt = 1;
  EXPECT_EQ(1, SpeechIrqPending());
  EXPECT_EQ(0x60, SpeechReadStatus());
  EXPECT_EQ(0, SpeechIrqPending()) << "reading the status clears the interrupt";
}

TEST_F(Speech, ReadByteReturnsThePhromByteBitReversed) {
  EnableWith(LpcFrameWriter(), 0x35);  // 0011 0101
  for (int b : {0x4A, 0x43, 0x40, 0x40, 0x40}) SpeechWriteData(b);
  EXPECT_EQ(0x3A, Chip().phromAddress);
  SpeechWriteData(0x10);
  EXPECT_EQ(0xAC, SpeechReadStatus());  // 1010 1100
  EXPECT_EQ(0x60, SpeechReadStatus()) << "the data register is read once";
  EXPECT_EQ(0x3B, Chip().phromAddress);
}

TEST_F(Speech, PhromReadsStayInTheirSlot) {
  EnableWith(LpcFrameWriter());
  PhromArea[2][0x3FFF] = 0x01;
  PhromArea[2][0] = 0x80;
  PhromArea[3][0] = 0xFF;
  SpeechChipState& s = Chip();
  s.phromAddress = 2 * 16384 + 0x3FFF;
  s.phromBitPosition = 7;
  // Bit 7 of the last byte, then bits 0-6 of the slot's first byte: the read
  // wraps inside slot 2 instead of running into slot 3.
  EXPECT_EQ(0x00, PhromReadBits(s, 8));
  s.phromAddress = 0xFFFFF;
  s.phromBitPosition = 0;
  PhromReadBits(s, 8);
  EXPECT_EQ(0, s.phromAddress) << "the address keeps 20 bits";
}

TEST_F(Speech, VoicedFramesSoundAtTheirPitch) {
  struct Case {
    int pitchIndex;  // period = SpeechPitchTable[index] samples at 8 kHz
  } cases[] = {{17}, {25}, {45}};
  for (const Case& c : cases) {
    LpcFrameWriter frames;
    for (int i = 0; i < 30; ++i) frames.Voiced(10, c.pitchIndex);
    frames.Stop();
    EnableWith(frames);
    Speak(FrameAddress);
    EXPECT_EQ(0x80, SpeechReadStatus() & 0x80) << "talking";
    const std::vector<int> out = Mix(22050 / 2);
    const double expected = 8000.0 / SpeechPitchTable[c.pitchIndex];
    EXPECT_NEAR(expected, Fundamental(out, 22050), expected * 0.02) << "pitch index " << c.pitchIndex;
    int swing = 0;
    for (int v : out) swing = std::max(swing, std::abs(v - 128));
    EXPECT_GT(swing, 10);
  }
}

TEST_F(Speech, UnvoicedFramesSoundAsBroadbandNoise) {
  LpcFrameWriter frames;
  for (int i = 0; i < 30; ++i) frames.Unvoiced(12);
  frames.Stop();
  EnableWith(frames);
  Speak(FrameAddress);
  const std::vector<int> out = Mix(22050 / 2);
  int swing = 0;
  long crossings = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    swing = std::max(swing, std::abs(out[i] - 128));
    if (out[i - 1] < 128 && out[i] >= 128) ++crossings;
  }
  EXPECT_GT(swing, 10);
  // No period repeats (past the few samples the rate conversion smooths
  // together), and it crosses its centre as often as 8 kHz noise does.
  EXPECT_LT(MostPeriodic(out, 4, 441), 0.2);
  EXPECT_GT(crossings * 2, 1500) << "rising crossings per second";
}

TEST_F(Speech, AStopFrameEndsSpeechWithTheInterrupt) {
  LpcFrameWriter frames;
  for (int i = 0; i < 3; ++i) frames.Voiced(10, 20);
  frames.Stop();
  EnableWith(frames);
  Speak(FrameAddress);
  SpeechReadStatus();
  // Frames start every 200 samples: three voiced frames and the stop frame
  // fading out, then speech ends at the next frame start.
  Synthesize(800);
  EXPECT_EQ(0x80, Chip().talkStatus * 0x80);
  EXPECT_EQ(0, SpeechIrqPending());
  Synthesize(1);
  EXPECT_EQ(0, Chip().talkStatus);
  EXPECT_EQ(1, SpeechIrqPending());
  EXPECT_EQ(0x60, SpeechReadStatus());
  for (int v : Synthesize(400)) ASSERT_EQ(128, v);
}

TEST_F(Speech, ARepeatFrameKeepsItsCoefficientsAndAnUnvoicedFrameDropsK5ToK10) {
  const int k[10] = {3, 28, 12, 2, 14, 1, 9, 6, 1, 5};
  LpcFrameWriter frames;
  frames.Voiced(9, 30, k);
  frames.Repeat(12, 40);
  frames.Unvoiced(8, k);
  frames.Stop();
  EnableWith(frames);
  Speak(FrameAddress);
  SpeechChipState& s = Chip();

  Synthesize(201);  // the second frame has been read
  EXPECT_EQ(SpeechEnergyTable[12], s.newFrame.energy);
  EXPECT_EQ(SpeechPitchTable[40], s.newFrame.pitch);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.oldFrame.k[i], s.newFrame.k[i]) << "K" << i + 1;
  EXPECT_EQ(-31680, s.newFrame.k[0]);  // K1 index 3

  Synthesize(200);  // the unvoiced frame: K1-K4 only
  EXPECT_EQ(0, s.newFrame.pitch);
  EXPECT_EQ(-31680, s.newFrame.k[0]);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(0, s.newFrame.k[i]) << "K" << i + 1;
  Synthesize(200);  // it plays unvoiced, with K5-K10 held at 0
  for (int i = 4; i < 10; ++i) {
    EXPECT_EQ(0, s.current.k[i]) << "K" << i + 1;
    EXPECT_EQ(0, s.target.k[i]) << "K" << i + 1;
  }
  // The stop frame after it was found where the shorter frame ended.
  EXPECT_EQ(1, s.lastFrame);
  Synthesize(200);
  EXPECT_EQ(0, s.talkStatus);
}

TEST_F(Speech, SpeakExternalStartsWithTheNinthByteAndStopsWhenTheFifoRunsDry) {
  LpcFrameWriter frames;
  for (int i = 0; i < 4; ++i) frames.Voiced(10, 20);  // 4 x 50 bits: 25 bytes
  EnableWith(LpcFrameWriter());
  SpeechWriteData(0x60);
  const std::vector<uint8_t>& data = frames.bytes();
  for (int i = 0; i < 8; ++i) SpeechWriteData(data[i]);
  for (int v : Mix(300)) ASSERT_EQ(128, v) << "eight bytes keep it silent";
  EXPECT_EQ(0x40, SpeechReadStatus() & 0xC0);
  SpeechWriteData(data[8]);
  unsigned char none[1] = {128};
  SpeechMixIntoBuffer(none, 0);  // the sound generator's next call, even for no samples
  EXPECT_EQ(0x80, SpeechReadStatus() & 0xA0) << "talking, buffer no longer empty";

  // Feed the rest while the FIFO has room, then let it run dry.
  size_t next = 9;
  bool sounded = false;
  for (int round = 0; round < 40; ++round) {
    while (next < data.size() && SpeechReadyLine()) SpeechWriteData(data[next++]);
    for (int v : Mix(111)) sounded |= v != 128;
  }
  EXPECT_EQ(data.size(), next);
  EXPECT_TRUE(sounded);
  EXPECT_EQ(0, Chip().talkStatus);
  EXPECT_EQ(0, Chip().speakExternal);
  EXPECT_EQ(1, SpeechIrqPending());
  EXPECT_EQ(0, Chip().fifoCount);
  EXPECT_EQ(0, Chip().fifoBitPosition);
  EXPECT_EQ(0x60, SpeechReadStatus());

  // Commands work again at once: none is lost to a stale bit position.
  PhromArea[0][0x3A] = 0x01;
  for (int b : {0x4A, 0x43, 0x40, 0x40, 0x40, 0x10}) SpeechWriteData(b);
  EXPECT_EQ(0x80, SpeechReadStatus());
}

TEST_F(Speech, TheFifoHoldsSixteenBytesAndItsReadyLineDropsAtFifteen) {
  EnableWith(LpcFrameWriter());
  SpeechWriteData(0x60);
  for (int i = 0; i < 14; ++i) SpeechWriteData(0);
  EXPECT_EQ(1, SpeechReadyLine());
  SpeechWriteData(0);
  EXPECT_EQ(0, SpeechReadyLine());
  SpeechWriteData(0);
  SpeechWriteData(0xFF);  // dropped
  EXPECT_EQ(16, Chip().fifoCount);
  // The command took slot 0; the sixteen data bytes fill slots 1-15 and 0.
  EXPECT_EQ(1, Chip().fifoHead);
  EXPECT_EQ(1, Chip().fifoTail);
  EXPECT_EQ(0, Chip().fifo[0]) << "the seventeenth byte did not overwrite the first";
}

TEST_F(Speech, DrainingBelowNineBytesRaisesTheInterrupt) {
  LpcFrameWriter frames;
  for (int i = 0; i < 6; ++i) frames.Voiced(10, 20);
  EnableWith(LpcFrameWriter());
  SpeechWriteData(0x60);
  for (int i = 0; i < 16; ++i) SpeechWriteData(frames.bytes()[i]);
  EXPECT_EQ(0, SpeechIrqPending());
  EXPECT_EQ(0x00, SpeechReadStatus() & 0x60);
  Synthesize(1);  // the first frame takes 50 of the 128 bits: ten bytes left
  EXPECT_EQ(10, Chip().fifoCount);
  EXPECT_EQ(0, SpeechIrqPending());
  Synthesize(200);  // the second leaves four
  EXPECT_EQ(4, Chip().fifoCount);
  EXPECT_EQ(1, SpeechIrqPending());
  EXPECT_EQ(0xC0, SpeechReadStatus() & 0xE0) << "talking with the buffer low";
  EXPECT_EQ(0, SpeechIrqPending());
}

TEST_F(Speech, TheRateConverterTakesFortySamplesPerHundredAndTen) {
  EnableWith(LpcFrameWriter());
  EXPECT_EQ(5944, SpeechControl->step);
  Mix(110);
  EXPECT_EQ(39, Chip().sampleCount) << "110 x 5944 / 16384 = 39.9";
  Mix(110);
  EXPECT_EQ(79, Chip().sampleCount);
  // A long request makes no more than 8000 samples and stays in bounds.
  std::vector<unsigned char> big(40000, 128);
  SpeechMixIntoBuffer(big.data(), static_cast<int>(big.size()));
  EXPECT_EQ((79 + 8000) % 200, Chip().sampleCount);
  for (unsigned char b : big) ASSERT_EQ(128, b);
}

TEST_F(Speech, OutputRatesTheConverterCannotServeAreRefused) {
  struct Case {
    int rate;
    int active;
    int step;
  } cases[] = {{44100, 1, 2972}, {22050, 1, 5944}, {11025, 1, 11888}, {8000, 0, 0}, {0, 0, 0}, {-22050, 0, 0}};
  dir_.WriteFile("config/phroms.cfg", SlotZeroConfig());
  dir_.WriteFile("phroms/test.phr", std::string(16384, '\0'));
  for (const Case& c : cases) {
    SampleRate = c.rate;
    LogCapture log;
    SpeechEnable();
    EXPECT_EQ(c.active, SpeechActive) << c.rate;
    if (c.active) {
      EXPECT_EQ(c.step, SpeechControl->step) << c.rate;
      SpeechSetClock(160000);  // 2 kHz: a quarter of the step
      EXPECT_EQ(c.step / 4, SpeechControl->step) << c.rate;
      SpeechSetClock(6400000);  // 80 kHz: more than one sample per output
      EXPECT_EQ(c.step / 4, SpeechControl->step) << "refused at " << c.rate;
    } else {
      EXPECT_EQ(nullptr, SpeechControl);
      EXPECT_NE(std::string::npos, log.Text().find("8000 Hz")) << c.rate;
    }
    SpeechDisable();
  }
}

TEST_F(Speech, AnAbsentUnitAnswersAsNoChip) {
  EnableWith(LpcFrameWriter());
  SpeechDisable();
  EXPECT_EQ(0, SpeechActive);
  EXPECT_EQ(nullptr, SpeechControl);
  SpeechWriteData(0x50);
  EXPECT_EQ(0, SpeechReadStatus());
  EXPECT_EQ(0, SpeechIrqPending());
  EXPECT_EQ(0, SpeechReadyLine());
  std::vector<unsigned char> bytes(50, 128);
  SpeechMixIntoBuffer(bytes.data(), 50);
  for (unsigned char b : bytes) EXPECT_EQ(128, b);
}

// The system VIA's port B shows the chip's interrupt on bit 6 and, on bit 7,
// that the FIFO has no room.
TEST_F(Speech, PortBShowsTheInterruptAndReadyLines) {
  ResetViaTestMachine(ModelB);
  EnableWith(LpcFrameWriter());
  SysViaSpeechOutput = SpeechWriteData;
  SpeechEnabled = 1;
  SysVia.ddrb = 0xFF;
  SysVia.orb = 0x0F;
  EXPECT_EQ(0x3F, SysViaReadRegister(0));
  Chip().interrupt = 1;
  EXPECT_EQ(0x7F, SysViaReadRegister(0));
  // Fifteen bytes through the latch strobe (latch bit 2 written 0 then 1).
  SysViaWriteRegister(3, 0xFF);
  SysViaWriteRegister(15, 0x60);
  SysViaWriteRegister(0, 0x02);
  SysViaWriteRegister(0, 0x0A);
  for (int i = 0; i < 15; ++i) {
    SysViaWriteRegister(15, 0);
    SysViaWriteRegister(0, 0x02);
    SysViaWriteRegister(0, 0x0A);
  }
  EXPECT_EQ(15, Chip().fifoCount);
  EXPECT_EQ(0xFF, SysViaReadRegister(0) | 0x3F);
  SpeechEnabled = 0;
  RestoreViaTestMachine();
}

// The PHROM configuration: which slots get which file.
class PhromConfig : public Speech {
 protected:
  // A PHROM whose every byte is `tag`.
  void WritePhrom(const std::string& relative, int tag) {
    dir_.WriteFile(relative, std::string(16384, static_cast<char>(tag)));
  }
  std::string LoadConfig(const std::string& config) {
    dir_.WriteFile("config/phroms.cfg", config);
    LogCapture log;
    PhromLoadConfig();
    return log.Text();
  }
  static std::string Slots() {
    std::string tags;
    for (int slot = 15; slot >= 0; --slot) tags += PhromArea[slot][100] ? static_cast<char>(PhromArea[slot][100]) : '.';
    return tags;
  }
};

TEST_F(PhromConfig, LinesNameTheSlotsFromFifteenDown) {
  WritePhrom("phroms/a.phr", 'a');
  WritePhrom("phroms/sub/b.phr", 'b');
  WritePhrom("elsewhere/c.phr", 'c');
  const std::string longName = std::string(75, 'x') + ".phr";  // 79 characters
  WritePhrom("phroms/" + longName, 'd');
  const std::string log = LoadConfig("a.phr\r\n"
                                     "EMPTY\n"
                                     "sub\\b.phr\n" +
                                     dir_.path() + "/elsewhere/c.phr\n" +  // a leading '/' is absolute
                                     "empty but longer\n" +
                                     longName + "TOOLONG\n"
                                     "a.phr");  // no line ending on the last line
  EXPECT_EQ("a.bc.da..........", Slots() + ".") << log;
  EXPECT_EQ(std::string::npos, log.find("Cannot open")) << log;
}

TEST_F(PhromConfig, AShortFileLeavesTheRemainingSlotsEmpty) {
  WritePhrom("phroms/a.phr", 'a');
  WritePhrom("phroms/b.phr", 'b');
  LoadConfig("a.phr\nEMPTY\nb.phr\n");
  EXPECT_EQ("a.b.............", Slots());
}

TEST_F(PhromConfig, FilesThatDoNotOpenAreReportedAndLeaveTheirSlot) {
  WritePhrom("phroms/a.phr", 'a');
  const std::string log = LoadConfig("missing.phr\n\na.phr\n");
  EXPECT_NE(std::string::npos, log.find("Cannot open specified PHROM: " + dir_.path() + "/phroms/missing.phr")) << log;
  EXPECT_NE(std::string::npos, log.find("Cannot open specified PHROM: " + dir_.path() + "/phroms/\n")) << log;
  EXPECT_EQ("..a.............", Slots());
}

TEST_F(PhromConfig, AMissingConfigurationIsReported) {
  LogCapture log;
  PhromLoadConfig();
  EXPECT_NE(std::string::npos, log.Text().find("Cannot open PHROM Configuration file phroms.cfg"));
  EXPECT_EQ("................", Slots());
}

}  // namespace
