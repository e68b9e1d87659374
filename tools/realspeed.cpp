// vantry-realspeed: measures whether the program holds the machine at its
// real speed, on this host's real display and wall clock.
//
//   vantry-realspeed [--mode 7|1] [--sound off|on] [--seconds S]
//
// It starts the program itself as `vantry -Model 0` does (the real video
// back end, the real pacing, the main loop with its event handling), in the
// current directory, which must hold the ROM set (./run.sh lays it out).
// Once BASIC is up it types, on the BBC keyboard, MODE 7 or MODE 1 and a
// loop that keeps BASIC busy (printing in MODE 7, drawing triangles in
// MODE 1) while it stores TIME at &70; with --sound on the menu's "On" is
// chosen first and a note plays throughout. Then, for S wall-clock seconds
// (10 by default), it lets the main loop run and compares how far BASIC's
// TIME moved with the wall clock: 100 centiseconds a second is real speed.
//
// Prints one line and exits 0 when TIME advanced within 2% of 100 per
// second, 1 when not, 2 for a bad option. Run it under a display:
// tools/realspeed.sh runs the four combinations under xvfb-run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/devices.h"
#include "core/tarnmem.h"
#include "frontend/headless.h"
#include "frontend/mainloop.h"
#include "frontend/menu.h"
#include "frontend/sdlaudio.h"
#include "frontend/tarnwin.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the main loop until `seconds` of machine time have passed.
void RunMachine(double seconds) {
  long cycles = 0;
  while (cycles < static_cast<long>(seconds * 2000000)) {
    const int before = ClockCycles;
    MainLoopStep();
    long delta = static_cast<long>(ClockCycles) - before;
    if (delta < 0) delta += ClockWrapLimit;
    cycles += delta;
  }
}

// Types on the BBC keyboard, each key held 40 ms and released 40 ms of
// machine time, as the headless runner types.
bool Type(const std::string& text) {
  std::vector<HeadlessKeystroke> strokes;
  std::string error;
  if (!HeadlessTextToKeystrokes(text, strokes, error)) {
    std::fprintf(stderr, "vantry-realspeed: %s\n", error.c_str());
    return false;
  }
  for (const HeadlessKeystroke& k : strokes) {
    if (k.shift) KeyMatrixPress(0, 0);
    KeyMatrixPress(k.row, k.column);
    RunMachine(0.04);
    KeyMatrixRelease(k.row, k.column);
    if (k.shift) KeyMatrixRelease(0, 0);
    RunMachine(0.04);
  }
  return true;
}

// BASIC's TIME as the loop last stored it at &70.
long StoredTime() {
  return static_cast<long>(MainRam[0x70] | MainRam[0x71] << 8 | MainRam[0x72] << 16 |
                           static_cast<unsigned long>(MainRam[0x73]) << 24);
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "vantry-realspeed: %s\nusage: vantry-realspeed [--mode 7|1] [--sound off|on] [--seconds S]\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int mode = 7;
  bool sound = false;
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) return Usage(word + " needs a value");
    const std::string value = argv[++i];
    if (word == "--mode" && (value == "7" || value == "1")) {
      mode = value[0] - '0';
    } else if (word == "--sound" && (value == "on" || value == "off")) {
      sound = value == "on";
    } else if (word == "--seconds") {
      char* end = nullptr;
      seconds = std::strtod(value.c_str(), &end);
      if (!end || *end || !(seconds >= 1 && seconds <= 3600)) return Usage("--seconds takes 1 to 3600");
    } else {
      return Usage("unknown option " + word + " " + value);
    }
  }
  // A sound device that consumes its buffers in real time where the host has
  // none: SDL's disk driver writing to nowhere, one 1024-sample buffer per
  // 46 ms.
  setenv("SDL_AUDIODRIVER", "disk", 0);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
  setenv("SDL_DISKAUDIODELAY", "46", 0);

  std::vector<std::string> words = {"vantry", "-Model", "0"};
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(&w[0]);
  args.push_back(nullptr);
  MainStartUp(static_cast<int>(words.size()), args.data());

  if (sound) {
    // The menu's Sound row set to "On".
    FrontEndSoundMode = 1;
    WantLowLatencySound = 0;
    AppObject->EnableSound(1);
  }
  RunMachine(3.0);  // the operating system and BASIC start
  const std::string loop = mode == 7 ? "REPEAT:!&70=TIME:PRINT TIME;:UNTIL FALSE\n"
                                     : "REPEAT:!&70=TIME:GCOL 0,RND(4):PLOT 85,RND(1280),RND(1024):UNTIL FALSE\n";
  const std::string text = "MODE " + std::to_string(mode) + "\n" + (sound ? "SOUND 1,-10,100,255\n" : "") + loop;
  if (!Type(text)) return 2;
  RunMachine(1.0);

  const long startTime = StoredTime();
  const Clock::time_point start = Clock::now();
  while (SecondsSince(start) < seconds) MainLoopStep();
  const double wall = SecondsSince(start);
  const long centiseconds = StoredTime() - startTime;
  const double perSecond = centiseconds / wall;
  const bool held = std::fabs(perSecond / 100.0 - 1.0) <= 0.02;
  std::printf("MODE %d, sound %s: TIME advanced %ld cs in %.2f s of wall time: %.1f cs a second, %.1f%% of real "
              "speed (pacing measured %.3f) %s\n",
              mode, sound ? "on" : "off", centiseconds, wall, perSecond, perSecond, AppObject->measuredSpeed,
              held ? "within 2%" : "NOT within 2%");
  std::fflush(stdout);
  MainQuitSequence();
  return held ? 0 : 1;
}
