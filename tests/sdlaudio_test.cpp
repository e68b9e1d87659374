// The audio ring between the generator and SDL's audio thread, the catch-up
// and overflow rules, the callback on a real SDL device (the "disk" driver),
// and the paced sleep with a fake tick source.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "frontend/audiocapture.h"
#include "frontend/sdlaudio.h"
#include "tests/test_support.h"

namespace {

// Sample i of a test stream: 1-254 but not 128, so silence is told apart
// (SDL's 8-bit mix tops out at 254).
unsigned char Sample(long i) {
  int v = 1 + static_cast<int>(i % 253);
  return static_cast<unsigned char>(v >= 128 ? v + 1 : v);
}

// Pushes samples first .. first + count - 1 in blocks as the generator does.
void PushRun(long first, long count, int block = 111) {
  std::vector<unsigned char> b(static_cast<size_t>(block));
  for (long done = 0; done < count;) {
    int n = static_cast<int>(std::min<long>(block, count - done));
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = Sample(first + done + i);
    AudioRingPush(b.data(), n);
    done += n;
  }
}

// Drains `length` and checks the staged samples are first, first + 1, ...
void ExpectDrain(int length, int taken, long first) {
  ASSERT_EQ(taken, AudioRingDrain(length));
  const unsigned char* staged = AudioStagingBuffer();
  for (int i = 0; i < taken; ++i) ASSERT_EQ(Sample(first + i), staged[i]) << "staged sample " << i;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  unsigned char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(f);
  return data;
}

// SDL's "disk" audio driver, which plays into a file on its own audio thread.
struct DiskAudio {
  std::string file;
  explicit DiskAudio(const std::string& name, const char* delayMs) {
    file = MakeTempDir() + "/" + name + ".raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", delayMs, 1);
    // A display opened earlier in this process started SDL's audio with the
    // driver of that moment (the headless "dummy", which drains at the
    // device's real rate and writes nothing): stop it, so the next opening
    // chooses its driver from the settings above.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  ~DiskAudio() {
    AudioCloseDevice();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    std::remove(file.c_str());
  }
};

class AudioRing : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(AudioCaptureActive());
    WantLowLatencySound = 0;
    AudioDeviceSamples = 1024;
    AudioRingClear();
  }
  void TearDown() override {
    WantLowLatencySound = 0;
    AudioRingClear();
  }
};

}  // namespace

TEST_F(AudioRing, PushThenDrainAcrossTheEnd) {
  PushRun(0, 1000);
  EXPECT_EQ(1000, AudioRingCount());
  ExpectDrain(1024, 1000, 0);
  EXPECT_EQ(0, AudioRingCount());
  EXPECT_EQ(0, AudioRingDrain(1024));

  // Bring both indices near the end, then push and drain across it.
  const long nearEnd = AudioRingSize - 1000 - 50;
  PushRun(1000, nearEnd);
  for (long done = 0; done < nearEnd; done += 1024) {
    int n = static_cast<int>(std::min<long>(1024, nearEnd - done));
    ExpectDrain(1024, n, 1000 + done);
  }
  PushRun(1000 + nearEnd, 333);
  EXPECT_EQ(333, AudioRingCount());
  ExpectDrain(1024, 333, 1000 + nearEnd);
  EXPECT_EQ(0, AudioRingCount());
}

TEST_F(AudioRing, CatchUpRule) {
  struct Row {
    int lowLatency;
    long waiting;
    int taken;
    int left;
    long next;  // the sample the following drain starts with
  };
  const Row rows[] = {
      {1, 6000, 1024, 4976, 1024},       // 4976 is not above 5120: nothing dropped
      {1, 6144, 1024, 5120, 1024},       // exactly 5120 is kept
      {1, 7000, 1024, 2048, 7000 - 2048}, // 5976 left: the oldest 3928 go
      {0, 7000, 1024, 5976, 1024},       // On, not Accurate: no catch-up
      {1, 500, 500, 0, 500},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "waiting " << r.waiting << " low latency " << r.lowLatency);
    AudioRingClear();
    WantLowLatencySound = r.lowLatency;
    PushRun(0, r.waiting);
    ExpectDrain(1024, r.taken, 0);
    EXPECT_EQ(r.left, AudioRingCount());
    if (r.left > 0) ExpectDrain(1, 1, r.next);
  }
}

TEST_F(AudioRing, OverflowDropsTheOldest) {
  // More than a ring-full waits: the count stops at the ring's size and the
  // oldest samples make room, so nothing older than a ring-full plays.
  const long pushed = AudioRingSize + 5000;
  PushRun(0, pushed);
  EXPECT_EQ(AudioRingSize, AudioRingCount());
  ExpectDrain(1024, 1024, pushed - AudioRingSize);
  // One push larger than the ring keeps its newest ring-full.
  AudioRingClear();
  PushRun(0, AudioRingSize + 77, AudioRingSize + 77);
  EXPECT_EQ(AudioRingSize, AudioRingCount());
  ExpectDrain(1, 1, 77);
}

TEST_F(AudioRing, DrainStopsAtTheStagingBuffer) {
  PushRun(0, 15000);
  ExpectDrain(20000, AudioStagingSize, 0);
  EXPECT_EQ(15000 - AudioStagingSize, AudioRingCount());
  EXPECT_EQ(0, AudioRingDrain(0));
  EXPECT_EQ(0, AudioRingDrain(-5));
  AudioRingPush(nullptr, 10);
  AudioRingPush(AudioStagingBuffer(), -1);
  EXPECT_EQ(15000 - AudioStagingSize, AudioRingCount());
}

TEST_F(AudioRing, TrimKeepsTheNewest) {
  PushRun(0, 9000);
  AudioRingTrim();
  EXPECT_EQ(2048, AudioRingCount());
  ExpectDrain(1, 1, 9000 - 2048);
  AudioRingTrim();
  EXPECT_EQ(2047, AudioRingCount());
}

TEST_F(AudioRing, CallbackMixesIntoTheDeviceBuffer) {
  DiskAudio disk("callback", "20");
  PushRun(0, 300);
  ASSERT_EQ(1, AudioOpenDevice(22050));
  EXPECT_EQ(0, AudioRingCount());  // opening clears the ring
  // Hold SDL's own calls off, so this thread alone drives the callback.
  SDL_PauseAudio(1);
  SDL_LockAudio();
  SDL_UnlockAudio();

  PushRun(0, 1000);
  std::vector<unsigned char> stream(1024, 128);
  AudioFeedCallback(nullptr, stream.data(), 1024);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Sample(i), stream[static_cast<size_t>(i)]) << "sample " << i;
  for (int i = 1000; i < 1024; ++i) ASSERT_EQ(128, stream[static_cast<size_t>(i)]) << "sample " << i;
  EXPECT_EQ(0, AudioRingCount());

  std::vector<unsigned char> quiet(1024, 128);
  AudioFeedCallback(nullptr, quiet.data(), 1024);
  EXPECT_EQ(std::vector<unsigned char>(1024, 128), quiet);
}

TEST_F(AudioRing, PushesAndSdlDrainsOnTwoThreads) {
  // The main thread pushes blocks while SDL's audio thread drains them into
  // the disk driver's file, as fast as it can. Every sample pushed comes out
  // exactly once and in order, or still waits in the ring at the close.
  DiskAudio disk("threads", "1");
  ASSERT_EQ(1, AudioOpenDevice(22050));
  const long total = 1500000;
  long pushed = 0;
  while (pushed < total) {
    if (AudioRingCount() > AudioRingSize - 4096) {
      SDL_Delay(1);
      continue;
    }
    const long n = std::min<long>(111 * 9, total - pushed);
    PushRun(pushed, n);
    pushed += n;
  }
  SDL_Delay(20);
  AudioCloseDevice();
  const int left = AudioRingCount();

  std::vector<unsigned char> played = ReadFile(disk.file);
  long heard = 0;
  for (unsigned char v : played) {
    if (v == 128) continue;  // the device played silence while the ring was empty
    ASSERT_EQ(Sample(heard), v) << "played sample " << heard;
    ++heard;
  }
  EXPECT_EQ(total, heard + left);
  EXPECT_GT(heard, total / 2);
}

namespace {

uint32_t FakeNow = 0;
int FakeTickReads = 0;
std::vector<uint32_t> FakeDelays;

uint32_t FakeTicks() {
  ++FakeTickReads;
  return FakeNow++;  // every read finds the clock a millisecond on
}
void FakeDelay(uint32_t ms) { FakeDelays.push_back(ms); }

}  // namespace

TEST(PacedSleep, SleepTypes) {
  struct Row {
    int sleepType;
    unsigned ms;
    uint32_t startTick;
    bool delay;      // waits with SDL_Delay(ms)
    int tickReads;   // busy-wait: reads of the tick counter
  };
  const Row rows[] = {
      {30005, 1, 100, true, 0},  {30005, 25, 100, true, 0},
      {30006, 1, 100, false, 2}, {30006, 2, 100, true, 0},
      {30007, 3, 100, false, 4}, {30007, 4, 100, true, 0},
      {30008, 5, 100, false, 6}, {30008, 6, 100, true, 0},
      {30009, 40, 100, false, 41},
      {12345, 5, 100, false, 0}, {0, 5, 100, false, 0},
      // Across the counter's wrap the elapsed time counts one less.
      {30007, 3, 0xFFFFFFFEu, false, 5},
  };
  PacedSleepSetClock(FakeTicks, FakeDelay);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "SleepType " << r.sleepType << ", " << r.ms << " ms");
    SleepType = r.sleepType;
    FakeNow = r.startTick;
    FakeTickReads = 0;
    FakeDelays.clear();
    PacedSleep(r.ms);
    EXPECT_EQ(r.delay ? std::vector<uint32_t>{r.ms} : std::vector<uint32_t>{}, FakeDelays);
    EXPECT_EQ(r.tickReads, FakeTickReads);
  }
  PacedSleepSetClock(nullptr, nullptr);
  SleepType = 30005;
}

TEST(PacedSleep, ZeroIsLoggedAndSkipped) {
  PacedSleepSetClock(FakeTicks, FakeDelay);
  FakeTickReads = 0;
  FakeDelays.clear();
  FILE* saved = LogStream;
  FILE* log = std::tmpfile();
  LogStream = log;
  for (int type : {30005, 30009}) {
    SleepType = type;
    PacedSleep(0);
  }
  LogStream = saved;
  std::rewind(log);
  char text[512] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, log);
  std::fclose(log);
  const std::string logged(text, n);
  EXPECT_EQ(0u, logged.find("[ERROR] "));
  EXPECT_NE(std::string::npos, logged.find("Asked to wait for 0 milliseconds.. Assuming this is bogus!\n"));
  EXPECT_EQ(0, FakeTickReads);
  EXPECT_TRUE(FakeDelays.empty());
  PacedSleepSetClock(nullptr, nullptr);
  SleepType = 30005;
}

TEST(PacedSleep, RealClockWaits) {
  SleepType = 30009;
  const uint32_t start = SDL_GetTicks();
  PacedSleep(15);
  EXPECT_GE(SDL_GetTicks() - start, 14u);
  SleepType = 30005;
}
