// Shared set-up for the display and video tests: SDL on its dummy drivers
// (headless), the 8-bit picture buffer and 16-bit screen, an application
// object whose pacing draws every frame, and the CRTC/ULA register sets the
// operating system programs for each display mode.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/tarnmem.h"
#include "core/tarnmem_state.h"
#include "frontend/sdlscreen.h"
#include "frontend/tarnwin.h"
#include "tests/test_support.h"
#include "video_sound/teletext.h"
#include "video_sound/video.h"
#include "video_sound/video_state.h"

namespace videotest {

// Brings up the display back end on SDL's dummy drivers, then puts the
// application object and the screen memory into a known state: the Model
// B's main memory shown, full-colour palette, fixed
// frame rate with every frame due, no frame skip, the handheld's scale mode,
// bitmap lines drawn at no offset.
// Destroys, at the end of each test, the application object that
// EnsureVideoHost created for it, so later tests find none.
class VideoHostCleanup : public ::testing::EmptyTestEventListener {
 public:
  static TarnWin*& Created() {
    static TarnWin* created = nullptr;
    return created;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (Created() && AppObject == Created()) DestroyAppObject();
    Created() = nullptr;
  }
};

inline void EnsureVideoHost() {
  static bool listening = false;
  if (!listening) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new VideoHostCleanup);
    listening = true;
  }
  ASSERT_TRUE(StartHeadlessDisplay());
  // The pacing takes a tick count of 0 for "never called": keep clear of
  // SDL's first milliseconds.
  while (SDL_GetTicks() < 200) SDL_Delay(10);
  // The screen is read from main memory of a Model B.
  MachineType = ModelB;
  ShadowDisplayed = 0;
  if (!AppObject) VideoHostCleanup::Created() = CreateAppObject();
  AppObject->appDirectory = VANTRY_SOURCE_DIR;
  AppObject->monitorType = 0;  // colour, as the palette is set here
  ScreenSetPalette(AppObject->paletteIndex, 0);
  // No lamps drawn into the picture, and teletext at its full line step.
  IndicatorLamps.showDriveLamps = 0;
  IndicatorLamps.showKeyboardLamps = 0;
  TeletextHalfMode = 0;
  AppObject->speedFactor = 0;
  AppObject->targetFps = 1000000;  // an interval of 0 ms: every frame is due
  AppObject->frameSkipMax = 0;
  AppObject->frameSkipCounter = 0;
  AppObject->prevCallTick = 0;
  // The pacing decides which frames are drawn (every one, as set above),
  // whatever a headless run before chose: its --frames none, left in force
  // when it stopped, would skip every frame.
  FrameDrawingRule = FrameDrawing::Paced;
  Fullscreen = 1;
  FullscreenResolution = 2;
  EmulateCrtGraphics = 1;
  EmulateCrtTeletext = 0;
  TeletextColumnStep = 1;
  // Lines drawn from their start as a bitmap frame has them, whatever mode
  // or offset the last frame left.
  TeletextFlag = 0;
  LinePixelOffset = 0;
  // The video's time from cycle 0, whatever an earlier machine left: a
  // scan-line trigger parked at "never" would run off the end of the time
  // base at the next step.
  ClockCycles = 0;
  VideoLineTrigger = 0;
}

inline unsigned char* BufferLine(int line) {
  return static_cast<unsigned char*>(BitmapBuffer->pixels) + line * BitmapBuffer->pitch;
}

// Clears the picture buffer behind the picture's functions, and tells the
// twin so, as every such write must (ScreenTwinConvert): a line left as it
// stands is then drawn afresh.
inline void ClearBuffer() {
  std::memset(BitmapBuffer->pixels, 0, BitmapBuffer->h * BitmapBuffer->pitch);
  ScreenTwinConvert(0, 0, static_cast<long>(BitmapBuffer->h) * BitmapBuffer->pitch);
}

// The screen pixel at (x, y) as RGB.
inline void ScreenRgb(int x, int y, Uint8& r, Uint8& g, Uint8& b) {
  const Uint16* row = reinterpret_cast<const Uint16*>(static_cast<const unsigned char*>(ScreenSurface->pixels) +
                                                      y * ScreenSurface->pitch);
  SDL_GetRGB(row[x], ScreenSurface->format, &r, &g, &b);
}

struct ModeRegisters {
  int mode;
  unsigned char crtc[14];  // R0-R13
  unsigned char control;
};

// R0-R13 as the OS 1.20 ROM programs them (read back from the real ROM
// after MODE n), and the mode's ULA control value with the flash select
// bit clear.
const ModeRegisters Modes[8] = {
    {0, {0x7F, 0x50, 0x62, 0x28, 0x26, 0x00, 0x20, 0x23, 0x01, 0x07, 0x67, 0x08, 0x06, 0x00}, 0x9C},
    {1, {0x7F, 0x50, 0x62, 0x28, 0x26, 0x00, 0x20, 0x23, 0x01, 0x07, 0x67, 0x08, 0x06, 0x00}, 0xD8},
    {2, {0x7F, 0x50, 0x62, 0x28, 0x26, 0x00, 0x20, 0x23, 0x01, 0x07, 0x67, 0x08, 0x06, 0x00}, 0xF4},
    {3, {0x7F, 0x50, 0x62, 0x28, 0x1E, 0x02, 0x19, 0x1C, 0x01, 0x09, 0x67, 0x09, 0x08, 0x00}, 0x9C},
    {4, {0x3F, 0x28, 0x31, 0x24, 0x26, 0x00, 0x20, 0x23, 0x01, 0x07, 0x67, 0x08, 0x0B, 0x00}, 0x88},
    {5, {0x3F, 0x28, 0x31, 0x24, 0x26, 0x00, 0x20, 0x23, 0x01, 0x07, 0x67, 0x08, 0x0B, 0x00}, 0xC4},
    {6, {0x3F, 0x28, 0x31, 0x24, 0x1E, 0x02, 0x19, 0x1C, 0x01, 0x09, 0x67, 0x09, 0x0C, 0x00}, 0x88},
    {7, {0x3F, 0x28, 0x33, 0x24, 0x1E, 0x02, 0x19, 0x1C, 0x93, 0x12, 0x72, 0x13, 0x28, 0x00}, 0x4A},
};

// The picture line of a bitmap frame's first displayed row: the rows from
// the vertical sync position to the vertical total come first, then the
// vertical adjust lines.
inline int FirstRowLine() {
  return (CRTC_ScanLinesPerChar + 1) * (CRTC_VerticalTotal + 1 - CRTC_VerticalSyncPos) + CRTC_VerticalTotalAdjust;
}

inline void WriteCrtc(int reg, int value) {
  CRTCRegisterWrite(0, reg);
  CRTCRegisterWrite(1, value);
}

// Programs the CRTC and the ULA control register for a display mode, with
// the cursor at the screen start, the way the operating system does.
inline void ProgramMode(int mode) {
  const ModeRegisters& m = Modes[mode];
  for (int reg = 0; reg < 14; ++reg) WriteCrtc(reg, m.crtc[reg]);
  WriteCrtc(14, m.crtc[12]);
  WriteCrtc(15, m.crtc[13]);
  VideoULARegisterWrite(0, m.control);
}

// Palette entry n shows physical colour `physical` (a processor write).
inline void SetPalette(int logical, int physical) { VideoULARegisterWrite(1, logical << 4 | ((physical & 15) ^ 7)); }

// The screen memory of the 20K modes (&3000-&7FFF) all `byte`, every
// palette entry physical colour `physical`.
inline void PaintScreen(unsigned char byte, int physical) {
  std::memset(MainRam + 0x3000, byte, 0x5000);
  for (int n = 0; n < 16; ++n) SetPalette(n, physical);
}

// Runs scan-line steps as the machine clock would, until the next frame
// has begun (the frame end has drawn the cursor and handed the lines over).
inline void StepFrame() {
  const int field = InterlaceField;
  for (int guard = 0; guard < 100000 && InterlaceField == field; ++guard) {
    ClockCycles = VideoLineTrigger;
    VideoStepScanLine();
  }
}

// A reset of the video with the clock back near 0.
inline void ResetVideoAtZero() {
  ClockCycles = 0;
  VideoLineTrigger = 0;
  VideoReset();
}

}  // namespace videotest
