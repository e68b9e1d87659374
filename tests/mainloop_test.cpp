// The program headless: start-up, the menu and its buttons, the emulation
// buttons, BREAK and quit, with SDL's dummy drivers, injected joystick
// events and a fake clock for the menu's waits. Each test runs in a working
// directory of its own with the shared ROM set, the menu resources and its
// own kbd/ and discs/ folders.
#include <SDL/SDL.h>
#include <SDL/SDL_image.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/6502core.h"
#include "core/clock.h"
#include "core/tarnmem.h"
#include "frontend/keytaps.h"
#include "frontend/mainloop.h"
#include "frontend/menu.h"
#include "frontend/platform.h"
#include "frontend/sdlaudio.h"
#include "frontend/sfont.h"
#include "frontend/tarnwin.h"
#include "tests/console_standin.h"
#include "tests/test_support.h"
#include "video_sound/sound.h"

extern SDL_Surface* ScreenSurface;
extern unsigned char KeyMatrix[80];
extern int WantLowLatencySound;
extern int Z80Running;
int ButtonMapLookup(int button);
void KeyMatrixPress(int row, int column);

namespace {

namespace fs = std::filesystem;

const char* const DefaultKeymap =
    "# the built-in map\nLEFT=z\nRIGHT=x\nUP=QUOTE\nDOWN=SLASH\nA=SPACE\nB=RETURN\nX=n\nY=y\nSELECT=F0\n";
const char* const Pictures[] = {"menuWhiteFont.png", "menuYellowFont.png", "banner.png"};

std::vector<Uint32> Delays;
std::function<void(Uint32)> OnDelay;
void FakeDelay(Uint32 ms) {
  Delays.push_back(ms);
  if (OnDelay) OnDelay(ms);
}

// The pacing's clock: the host here costs no time, so it moves only while
// the pacing sleeps; in real time it so follows the machine's own time.
uint32_t PaceNow = 0;
uint32_t PaceTicks() { return PaceNow; }
void PaceDelay(uint32_t ms) { PaceNow += ms; }

struct Rgb {
  int r, g, b;
};
struct Point {
  int x, y;
};

Rgb PixelOf(SDL_Surface* s, int x, int y) {
  bool locked = SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0;
  const Uint8* p = static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  Uint32 v = 0;
  std::memcpy(&v, p, s->format->BytesPerPixel);
  if (locked) SDL_UnlockSurface(s);
  Uint8 r, g, b;
  SDL_GetRGB(v, s->format, &r, &g, &b);
  return {r, g, b};
}

bool Near(int a, int b) { return a >= b - 4 && a <= b + 4; }
bool IsGrey(Rgb c) { return Near(c.r, 40) && Near(c.g, 40) && Near(c.b, 40); }
bool IsBlack(Rgb c) { return c.r < 8 && c.g < 8 && c.b < 8; }
bool IsYellow(Rgb c) { return c.r > 240 && c.g > 240 && c.b < 16; }
bool IsWhite(Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; }

int CountIn(SDL_Surface* s, int x0, int y0, int x1, int y1, bool (*test)(Rgb)) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) n += test(PixelOf(s, x, y));
  return n;
}
bool NotBlack(Rgb c) { return !IsBlack(c); }

// Writes a surface as an 8-bit RGB PNG.
bool SaveSurfacePng(SDL_Surface* s, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(s->w) * 3);
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, s->w, s->h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < s->h; y++) {
    for (int x = 0; x < s->w; x++) {
      Rgb c = PixelOf(s, x, y);
      row[x * 3] = static_cast<png_byte>(c.r);
      row[x * 3 + 1] = static_cast<png_byte>(c.g);
      row[x * 3 + 2] = static_cast<png_byte>(c.b);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "prefix" followed by a decimal integer.
bool IsNumberLine(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0) return false;
  std::string number = line.substr(prefix.size());
  if (!number.empty() && number[0] == '-') number.erase(0, 1);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

uint16_t Reg(uint32_t offset) { return PlatformConsoleRegisters()[offset / 2]; }

int KeysDown() {
  int n = 0;
  for (unsigned char k : KeyMatrix) n += k != 0;
  return n;
}

class FrontEnd : public ::testing::Test {
 protected:
  std::string root;
  std::string oldCwd;
  std::vector<std::string> argStorage;
  std::vector<char*> argv;
  bool running = false;

  void SetUp() override {
    const std::string dir = MakeRomWorkDir();
    if (dir.empty()) GTEST_SKIP() << "ROM set not found at ../shared/roms (the machine reset at start-up reads it)";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    root = fs::canonical(dir).string();
    fs::create_directories(root + "/resources");
    for (const char* name : Pictures)
      fs::copy_file(std::string(VANTRY_SOURCE_DIR "/resources/") + name, root + "/resources/" + name);
    fs::create_directories(root + "/kbd");
    fs::create_directories(root + "/discs");
    WriteFile("kbd/default.kbd", DefaultKeymap);
    oldCwd = fs::current_path().string();
    ASSERT_EQ(chdir(root.c_str()), 0);
    Delays.clear();
    OnDelay = nullptr;
    PlatformSetDelayFunction(FakeDelay);
    PaceNow = 1000;
    PacedSleepSetClock(PaceTicks, PaceDelay);
    PlatformUseStandIn();
    PlatformResetConsoleRegisters();
    std::memset(KeyMatrix, 0, sizeof KeyMatrix);
    KeyTapsForget();
  }

  void TearDown() override {
    if (running) Quit();
    PlatformUseStandIn();
    PlatformSetDelayFunction(nullptr);
    PacedSleepSetClock(nullptr, nullptr);
    OnDelay = nullptr;
    QuitSdl();
    if (!oldCwd.empty()) {
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    }
  }

  void WriteFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(::WriteFile(root + "/" + path, text)) << path;
  }

  void StartUp(const std::vector<std::string>& args = {}) {
    argStorage = {"vantry"};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    argv.clear();
    for (std::string& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    MainStartUp(static_cast<int>(argStorage.size()), argv.data());
    running = true;
  }

  int Quit() {
    running = false;
    return MainQuitSequence();
  }

  static void Push(int button, bool down) {
    SDL_Event e = {};
    e.jbutton.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    e.jbutton.button = static_cast<Uint8>(button);
    e.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  static void PushKey(SDLKey key, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  static void PushQuit() {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  // A short press: its release arrives within the menu's 333 ms and is
  // drained, so the button acts once.
  static int MenuPress(int button) {
    Push(button, true);
    Push(button, false);
    return MainLoopStep();
  }
  static void MenuPressTimes(int button, int times) {
    for (int i = 0; i < times; i++) MenuPress(button);
  }
  static int LitPixels(int x0, int y0, int x1, int y1) { return CountIn(ScreenSurface, x0, y0, x1, y1, NotBlack); }
};

TEST_F(FrontEnd, StartUpWritesItsLinesAndShowsTheMenu) {
  testing::internal::CaptureStdout();
  StartUp();
  std::fflush(stdout);
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "failed to patch the mmu");
  EXPECT_EQ(lines[1], "loading " + root + "/resources/menuWhiteFont.png");
  EXPECT_TRUE(IsNumberLine(lines[2], "surface = ")) << lines[2];
  EXPECT_TRUE(IsNumberLine(lines[3], "whiteFont = ")) << lines[3];
  EXPECT_EQ(lines[4], "loading " + root + "/resources/menuYellowFont.png");

  EXPECT_EQ(InMenu, 1);
  EXPECT_EQ(MenuRow, 0);
  EXPECT_EQ(FrontEndSoundMode, 0);
  ASSERT_NE(AppObject, nullptr);
  EXPECT_EQ(AppObject->frameSkipMax, 0);
  EXPECT_EQ(AppObject->frameSkipCounter, 0);
  // The console registers: the copy made and the clock raised to 250 MHz.
  EXPECT_EQ(Reg(0x28E4), Reg(0x290C));
  EXPECT_EQ(Reg(0x910), 0x5D04);
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(Reg(0x910), 0x4804);  // set back to the 199 MHz it read
  EXPECT_EQ(AppObject, nullptr);
}

// The program on the console's own device code, run on stand-in files: a
// 200 MHz console whose patch module the loader puts in place. There is no
// launcher, so the quit sequence returns.
TEST_F(FrontEnd, StartUpAndQuitOnTheConsoleDevices) {
  StandInConsole console;
  console.AddMemory(0x4904, 0, 0x4904, 0x0140, 0x0000);
  console.AddModuleLoader(true);
  PlatformUseConsoleDevices(console.root());
  testing::internal::CaptureStdout();
  StartUp();
  std::fflush(stdout);
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "patched mmu successfully");
  EXPECT_EQ(console.ModuleLoaderLog(), "-f mmuhack.o|" + root + "\n");
  EXPECT_EQ(console.Register(0x28E4), 0x0140);
  EXPECT_EQ(console.Register(0x910), 0x5D04);
  EXPECT_EQ(MenuPress(Gp2xDown), 0);
  EXPECT_EQ(MenuRow, 1);
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(console.Register(0x910), 0x4804);
  EXPECT_EQ(fs::current_path().string(), root);
}

// The console build off the console: VANTRY_DEVICE_ROOT names the folder
// of its devices, and the program's start-up takes it before it opens any
// (it starts here on an empty stand-in folder, never on this machine's own
// devices).
TEST_F(FrontEnd, TheDeviceRootVariableIsTakenAtStartUp) {
  StandInConsole console, empty;
  console.AddMemory(0x4904, 0, 0x4904, 0x0140, 0x0000);
  console.AddModuleLoader(true);
  PlatformUseConsoleDevices(empty.root());
  setenv("VANTRY_DEVICE_ROOT", console.root().c_str(), 1);
  testing::internal::CaptureStdout();
  StartUp();
  unsetenv("VANTRY_DEVICE_ROOT");
  std::fflush(stdout);
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "patched mmu successfully");
  EXPECT_EQ(console.Register(0x910), 0x5D04);
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(console.Register(0x910), 0x4804);
}

// A device root that names no folder stops the program at start with exit
// status 1 and a FATAL line, before it opens any device: it never falls
// back to the devices it would use without the variable (here a stand-in
// folder holding a register device and a module loader, both of which show
// when they are used: the start-up register copy, and the loader's log,
// since the patch device is missing).
TEST_F(FrontEnd, AnUnusableDeviceRootStopsTheStartBeforeAnyDevice) {
  StandInConsole console;
  console.AddMemory(0x4904, 0, 0xBEEF, 0x0140, 0x0000);
  console.AddModuleLoader(true);
  const std::string file = console.File("dev/mem");
  // A fork of this process, so that what the start-up did shows in the
  // stand-in folder here.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const std::string& bad : {std::string("relative/folder"), std::string(""), file, console.File("missing")}) {
    SCOPED_TRACE(bad);
    EXPECT_EXIT(
        {
          PlatformUseConsoleDevices(console.root());
          setenv("VANTRY_DEVICE_ROOT", bad.c_str(), 1);
          StartUp({"-Model", "0"});
        },
        testing::ExitedWithCode(1), "\\[FATAL\\] .*VANTRY_DEVICE_ROOT=.* is not the absolute path of a folder");
  }
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_EQ(console.Register(0x28E4), 0x0000);
  EXPECT_EQ(console.Register(0x910), 0xBEEF);
  EXPECT_EQ(console.ModuleLoaderLog(), "");
  EXPECT_FALSE(fs::exists(console.File("dev/mmuhack")));
}

// No console device at all: nothing is written anywhere, and the program
// runs as on the console all the same.
TEST_F(FrontEnd, WithoutTheConsoleDevicesTheProgramRunsOn) {
  StandInConsole console;
  PlatformUseConsoleDevices(console.root());
  testing::internal::CaptureStdout();
  StartUp({"-Model", "0"});
  std::fflush(stdout);
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "failed to patch the mmu");
  int before = ClockCycles;
  EXPECT_EQ(MainLoopStep(), 0);
  EXPECT_NE(ClockCycles, before);
  EXPECT_EQ(Quit(), 0);
  EXPECT_TRUE(fs::is_empty(console.File("dev")));
}

TEST_F(FrontEnd, UnreadableWorkingDirectoryIsFatal) {
  const std::string gone = root + "/gone";
  EXPECT_EXIT(
      {
        fs::create_directories(gone);
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) std::_Exit(99);
        StartUp();
      },
      testing::ExitedWithCode(1), "\\[FATAL\\] .*working directory");
}

TEST_F(FrontEnd, AnArgumentStartsTheEmulationAtOnce) {
  StartUp({"-Model", "0"});
  EXPECT_EQ(InMenu, 0);
  int before = ClockCycles;
  EXPECT_EQ(MainLoopStep(), 0);
  EXPECT_NE(ClockCycles, before);  // a slice ran
  EXPECT_TRUE(Delays.empty());     // and the emulation never waits
}

// The menu's rows and choices, one button at a time from the start state.
TEST_F(FrontEnd, MenuRowsAndChoices) {
  for (const char* name : {"a.kbd", "b.KBD", "plain", "notes.txt"}) WriteFile(std::string("kbd/") + name, "");
  for (const char* name : {"one.ssd", "two.DSD", "three.adl", "four.adf", "five.uef", "noext"})
    WriteFile(std::string("discs/") + name, "");
  StartUp();
  EXPECT_EQ(KeymapCount, 4);  // default.kbd, a.kbd, b.KBD, plain
  EXPECT_EQ(DiscCount, 4);    // one.ssd, two.DSD, three.adl, four.adf
  for (const std::string& n : KeymapNames) EXPECT_NE(n, "notes.txt");
  for (const std::string& n : DiscNames) EXPECT_TRUE(n != "five.uef" && n != "noext") << n;

  const int U = Gp2xUp, D = Gp2xDown, L = Gp2xLeft, R = Gp2xRight, B = Gp2xB, X = Gp2xX;
  struct Step {
    int button;
    int row, sound, lowLatency, skip, keymap, disc;
    bool counterCleared;
    const char* out;
  };
  const Step steps[] = {
      // button row sound lowlat skip keymap disc
      {U, 5, 0, 0, 0, 0, 0, false, ""},  // UP from Sound wraps to Quit
      {D, 0, 0, 0, 0, 0, 0, false, ""},  // DOWN from Quit wraps to Sound
      {L, 0, 1, 0, 0, 0, 0, false, "left\n"},  // Off -> On
      {L, 0, 1, 0, 0, 0, 0, false, "left\n"},  // On stays, the line still written
      {R, 0, 0, 0, 0, 0, 0, false, ""},        // On -> Off
      {R, 0, 2, 1, 0, 0, 0, false, ""},        // Off -> Accurate, catch-up on
      {R, 0, 2, 1, 0, 0, 0, false, ""},        // Accurate stays
      {L, 0, 0, 0, 0, 0, 0, false, "left\n"},  // Accurate -> Off
      {X, 0, 0, 0, 0, 0, 0, false, ""},        // unused button
      {D, 1, 0, 0, 0, 0, 0, false, ""},
      {L, 1, 0, 0, 0, 0, 0, true, ""},  // frame skip stays at 0
      {R, 1, 0, 0, 1, 0, 0, true, ""},
      {R, 1, 0, 0, 2, 0, 0, true, ""},
      {R, 1, 0, 0, 3, 0, 0, true, ""},
      {R, 1, 0, 0, 3, 0, 0, true, ""},  // 3 is the most
      {L, 1, 0, 0, 2, 0, 0, true, ""},
      {D, 2, 0, 0, 2, 0, 0, false, ""},
      {L, 2, 0, 0, 2, 0, 0, false, ""},  // first key map already
      {R, 2, 0, 0, 2, 1, 0, false, ""},
      {R, 2, 0, 0, 2, 2, 0, false, ""},
      {R, 2, 0, 0, 2, 3, 0, false, ""},
      {R, 2, 0, 0, 2, 3, 0, false, ""},  // last key map
      {L, 2, 0, 0, 2, 2, 0, false, ""},
      {D, 3, 0, 0, 2, 2, 0, false, ""},
      {L, 3, 0, 0, 2, 2, 0, false, ""},  // the State row has no action
      {R, 3, 0, 0, 2, 2, 0, false, ""},
      {B, 3, 0, 0, 2, 2, 0, false, ""},
      {D, 4, 0, 0, 2, 2, 0, false, ""},
      {L, 4, 0, 0, 2, 2, 0, false, ""},
      {R, 4, 0, 0, 2, 2, 1, false, ""},
      {R, 4, 0, 0, 2, 2, 2, false, ""},
      {R, 4, 0, 0, 2, 2, 3, false, ""},
      {R, 4, 0, 0, 2, 2, 3, false, ""},
      {L, 4, 0, 0, 2, 2, 2, false, ""},
      {D, 5, 0, 0, 2, 2, 2, false, ""},
      {L, 5, 0, 0, 2, 2, 2, false, ""},
      {U, 4, 0, 0, 2, 2, 2, false, ""},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    AppObject->frameSkipCounter = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(MenuPress(s.button), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), s.out);
    EXPECT_EQ(InMenu, 1);
    EXPECT_EQ(MenuRow, s.row);
    EXPECT_EQ(FrontEndSoundMode, s.sound);
    EXPECT_EQ(WantLowLatencySound, s.lowLatency);
    EXPECT_EQ(AppObject->frameSkipMax, s.skip);
    EXPECT_EQ(AppObject->frameSkipCounter, s.counterCleared ? 0 : 5);
    EXPECT_EQ(KeymapIndex, s.keymap);
    EXPECT_EQ(DiscIndex, s.disc);
  }
}

TEST_F(FrontEnd, ButtonHeldPastTheWaitActsOnPressAndRelease) {
  StartUp();
  Push(Gp2xDown, true);
  MainLoopStep();
  EXPECT_EQ(MenuRow, 1);
  EXPECT_EQ(Delays, (std::vector<Uint32>{333, 10}));
  Push(Gp2xDown, false);  // released later: acts again
  MainLoopStep();
  EXPECT_EQ(MenuRow, 2);
  Delays.clear();
  MenuPress(Gp2xDown);  // released within the wait: drained
  EXPECT_EQ(MenuRow, 3);
  EXPECT_EQ(Delays, (std::vector<Uint32>{333, 50, 10}));
}

TEST_F(FrontEnd, DesktopKeysDriveTheMenu) {
  StartUp();
  PushKey(SDLK_DOWN, true);
  PushKey(SDLK_DOWN, false);
  MainLoopStep();
  EXPECT_EQ(MenuRow, 1);
  PushKey(SDLK_RIGHT, true);
  PushKey(SDLK_RIGHT, false);
  MainLoopStep();
  EXPECT_EQ(AppObject->frameSkipMax, 1);
  PushKey(SDLK_RETURN, true);
  PushKey(SDLK_RETURN, false);
  MainLoopStep();
  EXPECT_EQ(InMenu, 0);
}

TEST_F(FrontEnd, QuitRowEndsTheProgram) {
  StartUp();
  MenuPress(Gp2xUp);
  ASSERT_EQ(MenuRow, 5);
  EXPECT_EQ(MenuPress(Gp2xB), 1);
  EXPECT_EQ(Quit(), 0);  // the launcher cannot replace the process here
  EXPECT_EQ(Reg(0x910), 0x4804);
}

TEST_F(FrontEnd, QuitEventEndsTheProgramInEitherScreen) {
  StartUp();
  PushQuit();
  EXPECT_EQ(MainLoopStep(), 1);
  EXPECT_EQ(Delays, (std::vector<Uint32>{10}));  // after one 10 ms wait
  EXPECT_EQ(Quit(), 0);

  StartUp({"-Model", "0"});
  PushQuit();
  EXPECT_EQ(MainLoopStep(), 1);
}

TEST_F(FrontEnd, StartLeavesTheMenuAndOpensItAgain) {
  StartUp();
  EXPECT_GT(LitPixels(0, 0, 640, 96), 1000);  // the banner
  MenuPress(Gp2xStart);
  EXPECT_EQ(InMenu, 0);
  EXPECT_EQ(LitPixels(0, 0, 640, 480), 0);  // the screen is cleared
  int before = ClockCycles;
  EXPECT_EQ(MainLoopStep(), 0);
  EXPECT_NE(ClockCycles, before);

  Delays.clear();
  Push(Gp2xStart, true);
  Push(Gp2xStart, false);  // drained with the menu's opening wait
  EXPECT_EQ(MainLoopStep(), 0);
  EXPECT_EQ(InMenu, 1);
  EXPECT_EQ(Delays, (std::vector<Uint32>{333, 50}));
  EXPECT_GT(LitPixels(0, 0, 640, 96), 1000);
  EXPECT_GT(LitPixels(0, 160, 640, 480), 1000);  // the rows
  before = ClockCycles;
  EXPECT_EQ(MainLoopStep(), 0);
  EXPECT_EQ(ClockCycles, before);  // no slice while the menu is shown
}

TEST_F(FrontEnd, BootingADiscClosesTheMenu) {
  WriteFile("discs/game.ssd", std::string(2 * 10 * 256, '\0'));
  StartUp();
  MenuPressTimes(Gp2xDown, 4);
  ASSERT_EQ(DiscCount, 1);
  MenuPress(Gp2xB);
  EXPECT_EQ(InMenu, 0);
  EXPECT_EQ(LitPixels(0, 0, 640, 480), 0);
}

TEST_F(FrontEnd, FirstButtonAfterABootReleasesShift) {
  StartUp({"-Model", "0"});
  struct Case {
    const char* what;
    int button;
    bool down;
    int keyIndex;  // the BBC key the button itself presses, or -1
  };
  const Case cases[] = {
      {"SELECT pressed", Gp2xSelect, true, 0 * 8 + 2},  // f0: row 2, column 0
      {"A released", Gp2xA, false, -1},
      {"unused button", 17, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(KeyMatrix, 0, sizeof KeyMatrix);
    KeyMatrixPress(0, 0);  // SHIFT held for the autoboot
    AppObject->autobootShift = 1;
    Push(c.button, c.down);
    MainLoopStep();
    EXPECT_EQ(AppObject->autobootShift, 0);
    EXPECT_EQ(KeyMatrix[0], 0);  // SHIFT up
    EXPECT_EQ(KeysDown(), c.keyIndex >= 0 ? 1 : 0);
    if (c.keyIndex >= 0) {
      EXPECT_EQ(KeyMatrix[c.keyIndex], 1);
    }
  }
  // Without a boot, SHIFT is not touched.
  KeyMatrixPress(0, 0);
  Push(17, true);
  MainLoopStep();
  EXPECT_EQ(KeyMatrix[0], 1);
}

// Runs the main loop until `seconds` of machine time have passed, or, with
// a host deadline, until the pacing's clock reaches it (whichever first).
void RunMachine(double seconds, uint32_t until = 0) {
  long cycles = 0;
  while (cycles < static_cast<long>(seconds * 2000000) && (until == 0 || PaceNow < until)) {
    const int before = ClockCycles;
    MainLoopStep();
    cycles += ClockCycles - before;
  }
}

// Letters typed at BASIC's prompt on the MODE 7 screen.
int CountOnScreen(char letter) {
  int n = 0;
  for (int i = 0; i < 1000; ++i) n += (MainRam[0x7C00 + i] & 0x7F) == letter;
  return n;
}

// A 0.1 s tap of a mapped button, with the machine at its real speed,
// types its letter once: the operating system's auto-repeat waits longer.
TEST_F(FrontEnd, ATenthOfASecondTapTypesItsLetterOnce) {
  StartUp({"-Model", "0"});
  RunMachine(3.0);
  ASSERT_EQ(CountOnScreen('Y'), 0);
  Push(Gp2xY, true);
  MainLoopStep();
  const uint32_t pressed = PaceNow;
  RunMachine(2.0, pressed + 100);
  EXPECT_GE(PaceNow - pressed, 100u);
  EXPECT_LE(PaceNow - pressed, 125u);
  Push(Gp2xY, false);
  RunMachine(1.0);
  EXPECT_EQ(CountOnScreen('Y'), 1);
}

// Taps quicker than the operating system's keyboard scan, which reads the
// matrix every centisecond: each arrives once, in order, however the
// button's press and release fall between the slices.
TEST_F(FrontEnd, EveryQuickTapArrivesOnce) {
  StartUp({"-Model", "0"});
  RunMachine(3.0);
  struct Case {
    const char* what;
    std::vector<bool> events;  // button Y down (true) or up, all in one poll
    int taps;
  };
  const Case cases[] = {
      {"a press and its release in one poll", {true, false}, 1},
      {"two taps in one poll", {true, false, true, false}, 2},
      {"three taps in one poll", {true, false, true, false, true, false}, 3},
  };
  int typed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool down : c.events) Push(Gp2xY, down);
    MainLoopStep();
    RunMachine(0.5);
    typed += c.taps;
    EXPECT_EQ(CountOnScreen('Y'), typed);
    EXPECT_EQ(KeysDown(), 0);
  }
  // A press and its release one slice apart.
  Push(Gp2xY, true);
  MainLoopStep();
  Push(Gp2xY, false);
  MainLoopStep();
  RunMachine(0.5);
  EXPECT_EQ(CountOnScreen('Y'), typed + 1);
  EXPECT_FALSE(KeyTapsWaiting());
}

TEST_F(FrontEnd, MappedButtonsPressAndReleaseBbcKeys) {
  StartUp({"-Model", "0"});
  struct Case {
    int button, row, column;
  };
  const Case cases[] = {
      {Gp2xLeft, 6, 1},  {Gp2xRight, 4, 2}, {Gp2xUp, 4, 8},   {Gp2xDown, 6, 8},    {Gp2xA, 6, 2},
      {Gp2xB, 4, 9},     {Gp2xX, 5, 5},     {Gp2xY, 4, 4},    {Gp2xSelect, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    Push(c.button, true);
    MainLoopStep();
    EXPECT_EQ(KeyMatrix[c.column * 8 + c.row], 1);
    EXPECT_EQ(KeysDown(), 1);
    Push(c.button, false);
    MainLoopStep();
    // Held for the keyboard scan, then let go.
    EXPECT_EQ(KeysDown(), 1);
    RunMachine(KeyTapHoldCycles / 2000000.0);
    EXPECT_EQ(KeysDown(), 0);
  }
  for (int button : {1, 3, 5, 7, 10, 11, 16, 17, 18}) {
    Push(button, true);
    MainLoopStep();
    EXPECT_EQ(KeysDown(), 0) << button;
  }
}

TEST_F(FrontEnd, KeymapFromTheMenuAndBreakOnPressAndRelease) {
  WriteFile("kbd/break.kbd", "# B is BREAK\nB=PAUSE\n");
  StartUp();
  MenuPressTimes(Gp2xDown, 2);
  int index = -1;
  for (int i = 0; i < KeymapCount; i++)
    if (KeymapNames[i] == "break.kbd") index = i;
  ASSERT_GE(index, 0);
  MenuPressTimes(Gp2xRight, index);
  ASSERT_EQ(KeymapIndex, index);

  // The key-map box is on the screen while the program waits 3 seconds.
  Rgb border = {}, inside = {};
  OnDelay = [&](Uint32 ms) {
    if (ms != 3000) return;
    border = PixelOf(ScreenSurface, 45, 165);
    inside = PixelOf(ScreenSurface, 65, 455);
  };
  testing::internal::CaptureStdout();
  MenuPress(Gp2xB);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loaded keymap: kbd/break.kbd\n");
  OnDelay = nullptr;
  EXPECT_TRUE(IsWhite(border));
  EXPECT_TRUE(Near(inside.r, 20) && Near(inside.g, 20) && Near(inside.b, 20));
  EXPECT_EQ(ButtonMapLookup(Gp2xB), 19);  // PAUSE
  EXPECT_EQ(InMenu, 1);

  MenuPress(Gp2xStart);
  ASSERT_EQ(InMenu, 0);
  WriteMemory(0xFFFC, 0x00);  // a reset vector where the memory is RAM
  WriteMemory(0xFFFD, 0x20);
  const int resetVector = ReadMemory(0xFFFC) | ReadMemory(0xFFFD) << 8;
  for (bool down : {true, false}) {
    SCOPED_TRACE(down ? "press" : "release");
    Z80Running = 1;
    Push(Gp2xB, down);
    MainLoopStep();  // a slice runs, then the event resets
    EXPECT_EQ(PC, resetVector);
    EXPECT_EQ(Z80Running, 0);
    EXPECT_EQ(KeysDown(), 0);  // BREAK is no key of the matrix
    EXPECT_EQ(BreakKeyHeld(), down);
    // While BREAK is down the slice runs no instruction.
    if (down) {
      MainLoopStep();
      EXPECT_EQ(PC, resetVector);
    }
  }
  // START while BREAK is down: the menu takes the buttons, and BREAK is let go.
  Push(Gp2xB, true);
  MainLoopStep();
  ASSERT_TRUE(BreakKeyHeld());
  Push(Gp2xStart, true);
  MainLoopStep();
  EXPECT_EQ(InMenu, 1);
  EXPECT_FALSE(BreakKeyHeld());
}

TEST_F(FrontEnd, MenuScreenshot) {
  StartUp();
  const std::string png = root + "/menu.png";
  ASSERT_TRUE(SaveSurfacePng(ScreenSurface, png));
  SDL_Surface* shot = IMG_Load(png.c_str());
  ASSERT_NE(shot, nullptr) << IMG_GetError();
  EXPECT_EQ(shot->w, 640);
  EXPECT_EQ(shot->h, 480);
  EXPECT_GT(CountIn(shot, 0, 0, 640, 96, NotBlack), 3000);  // the banner
  // The version line in white.
  EXPECT_GT(CountIn(shot, 0, 100, 640, 131, IsWhite), 200);
  EXPECT_EQ(CountIn(shot, 0, 100, 640, 131, IsYellow), 0);
  // The highlighted Sound row in yellow, the Frameskip row in white.
  EXPECT_GT(CountIn(shot, 10, 160, 118, 190, IsYellow), 100);
  EXPECT_EQ(CountIn(shot, 0, 160, 640, 190, IsWhite), 0);
  EXPECT_GT(CountIn(shot, 10, 198, 190, 228, IsWhite), 100);
  EXPECT_EQ(CountIn(shot, 0, 198, 640, 228, IsYellow), 0);
  // The grey box behind "Off" (x 350, 54 wide): from (340, 162), 74 x 28.
  const Point offBox[] = {{340, 162}, {413, 162}, {340, 189}, {413, 189}};
  for (const Point& p : offBox) EXPECT_TRUE(IsGrey(PixelOf(shot, p.x, p.y))) << p.x << "," << p.y;
  const Point offOutside[] = {{339, 162}, {414, 162}, {340, 161}, {340, 190}};
  for (const Point& p : offOutside) EXPECT_TRUE(IsBlack(PixelOf(shot, p.x, p.y))) << p.x << "," << p.y;
  EXPECT_TRUE(IsBlack(PixelOf(shot, 241, 163)));  // none behind "On"
  // The grey box behind frame skip "0" (x 250, 18 wide): (240, 200), 38 x 28.
  const Point skipBox[] = {{240, 200}, {277, 200}, {240, 227}, {277, 227}};
  for (const Point& p : skipBox) EXPECT_TRUE(IsGrey(PixelOf(shot, p.x, p.y))) << p.x << "," << p.y;
  EXPECT_TRUE(IsBlack(PixelOf(shot, 278, 200)));
  // "No disks found" centred at y 388 (14 characters, 252 wide).
  EXPECT_GT(CountIn(shot, 194, 388, 446, 418, NotBlack), 100);
  EXPECT_EQ(CountIn(shot, 0, 388, 194, 418, NotBlack) + CountIn(shot, 446, 388, 640, 418, NotBlack), 0);
  SDL_FreeSurface(shot);

  // LEFT turns sound on: the box moves behind "On".
  MenuPress(Gp2xLeft);
  EXPECT_TRUE(IsGrey(PixelOf(ScreenSurface, 241, 163)));
  EXPECT_TRUE(IsBlack(PixelOf(ScreenSurface, 341, 163)));
}

// A Sound choice whose audio device does not open leaves sound off, and the
// row shows Off, the mode in force, as the log says.
TEST_F(FrontEnd, TheSoundRowShowsOffWhenTheDeviceDoesNotOpen) {
  StartUp();
  setenv("SDL_AUDIODRIVER", "no-such-audio-driver", 1);
  {
    LogCapture quiet;
    const int opens = SoundStartOutput();
    SoundStop();
    if (opens) {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      GTEST_SKIP() << "this machine opens an audio device whatever the driver";
    }
  }
  testing::internal::CaptureStdout();
  for (int button : {Gp2xLeft, Gp2xRight}) {  // On, then Accurate, asked for from Off
    SCOPED_TRACE(button);
    LogCapture log;
    MenuPress(button);
    EXPECT_EQ(FrontEndSoundMode, 0);
    EXPECT_EQ(WantLowLatencySound, 0);
    EXPECT_EQ(SoundRunning, 0);
    EXPECT_NE(log.Text().find("sound stays off"), std::string::npos) << log.Text();
    EXPECT_TRUE(IsGrey(PixelOf(ScreenSurface, 341, 163)));  // the box behind "Off"
    EXPECT_TRUE(IsBlack(PixelOf(ScreenSurface, 241, 163)));
    EXPECT_TRUE(IsBlack(PixelOf(ScreenSurface, 441, 163)));
  }
  testing::internal::GetCapturedStdout();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  MenuPress(Gp2xLeft);
  EXPECT_EQ(FrontEndSoundMode, 1);
  EXPECT_TRUE(IsGrey(PixelOf(ScreenSurface, 241, 163)));
}

TEST_F(FrontEnd, MissingPicturesAreLoggedAndTheMenuStillWorks) {
  for (const char* name : Pictures) fs::remove(root + "/resources/" + name);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  StartUp();
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<std::string> out = Lines(testing::internal::GetCapturedStdout());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, (std::vector<std::string>{"failed to patch the mmu",
                                           "loading " + root + "/resources/menuWhiteFont.png",
                                           "loading " + root + "/resources/menuYellowFont.png"}));
  for (const char* name : Pictures) {
    bool logged = false;
    for (const std::string& line : Lines(err))
      logged |= line.rfind("[ERROR] ", 0) == 0 && line.find(name) != std::string::npos;
    EXPECT_TRUE(logged) << name << "\n" << err;
  }
  EXPECT_EQ(MenuWhiteFont, nullptr);
  EXPECT_EQ(BannerSurface, nullptr);
  MenuPress(Gp2xDown);
  MenuPress(Gp2xRight);
  EXPECT_EQ(MenuRow, 1);
  EXPECT_EQ(AppObject->frameSkipMax, 1);
  EXPECT_EQ(MenuPress(Gp2xStart), 0);
  EXPECT_EQ(InMenu, 0);
}

TEST_F(FrontEnd, EmptyFoldersLeaveRowsWithoutAction) {
  fs::remove_all(root + "/kbd");
  StartUp();
  EXPECT_EQ(KeymapCount, 0);
  EXPECT_EQ(DiscCount, 0);
  MenuPressTimes(Gp2xDown, 2);
  Delays.clear();
  testing::internal::CaptureStdout();
  MenuPress(Gp2xB);  // no key map to load: nothing happens
  MenuPress(Gp2xRight);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(KeymapIndex, 0);
  for (Uint32 ms : Delays) EXPECT_NE(ms, 3000u);
  MenuPressTimes(Gp2xDown, 2);
  MenuPress(Gp2xRight);
  MenuPress(Gp2xB);  // no disc to boot
  EXPECT_EQ(DiscIndex, 0);
  EXPECT_EQ(InMenu, 1);
}

}  // namespace
