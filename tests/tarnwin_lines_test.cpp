// The application object's screen lines: line pointers and fills, lamps,
// frame skip, the speed caption and the pacing's timing rules.
#include <gtest/gtest.h>

#include "core/hostcalls.h"
#include "tests/video_support.h"
#include "video_sound/video.h"

using namespace videotest;

namespace {

TEST(ScreenLines, LinePointerAppliesTheOffsetOnlyWhenTheWholeLineFits) {
  EnsureVideoHost();
  unsigned char* base = static_cast<unsigned char*>(BitmapBuffer->pixels);
  const long size = static_cast<long>(BitmapBuffer->h) * BitmapBuffer->pitch;
  const long pitch = BitmapBuffer->pitch;
  const struct {
    int line;
    int offset;
    long expected;  // from the buffer's start
  } cases[] = {
      {0, 0, 0},
      {10, 72, 10 * pitch + 72},
      {400, 0, 304 * pitch},                                 // lines stop at 304
      {304, static_cast<int>(size - 304 * pitch - 2032), size - 2032},
      {304, static_cast<int>(size - 304 * pitch - 2031), 304 * pitch},  // 2032 bytes would not fit
      {0, -1, 0},
      {100, -100 * static_cast<int>(pitch), 0},              // back to the buffer's first byte
      {100, -100 * static_cast<int>(pitch) - 1, 100 * pitch},
      {0, 0x7FFFFFFF, 0},
      {50, -0x7FFFFFFF, 50 * pitch},
      {-20, 5, 5},
  };
  for (const auto& c : cases) {
    LinePixelOffset = c.offset;
    EXPECT_EQ(reinterpret_cast<unsigned char*>(AppObject->GetLinePtr(c.line)), base + c.expected)
        << c.line << " " << c.offset;
    EXPECT_EQ(reinterpret_cast<unsigned char*>(AppObject->GetLinePtr16(c.line)), base + c.expected);
  }
  LinePixelOffset = 0;
}

// Where a fill lands: the buffer line and the first and last pixel set.
struct Landing {
  int line = -1, first = -1, last = -1;
};

// Clears the buffer, fills with colour 5, then scans every byte of every row. The first non-zero
// byte fixes the line and the first pixel, and each later one moves last. A set byte on any other
// row fails the one-line check. Gaps inside the span go unnoticed, since only the extremes are
// kept.
Landing FillAndFind(void (TarnWin::*fill)(unsigned long, int, int, int), int y, int x, int width) {
  ClearBuffer();
  (AppObject->*fill)(5, y, x, width);
  Landing found;
  for (int line = 0; line < BitmapBuffer->h; ++line) {
    for (int p = 0; p < BitmapBuffer->pitch; ++p) {
      if (BufferLine(line)[p] == 0) continue;
      if (found.line == -1) found.line = line, found.first = p;
      EXPECT_EQ(found.line, line) << "one line only";
      found.last = p;
    }
  }
  return found;
}

TEST(ScreenLines, FillsLandWhereTheFrontEndPutsThem) {
  EnsureVideoHost();
  using Fill = void (TarnWin::*)(unsigned long, int, int, int);
  const Fill horiz = &TarnWin::doHorizLine, inv = &TarnWin::doInvHorizLine, plain = &TarnWin::doUHorizLine;
  const struct {
    Fill fill;
    int teletext, step, mode, y, x, width;
    int line, first, last;  // line -1: nothing drawn
  } cases[] = {
      {horiz, 0, 1, 2, 2, 10, 5, 0, 10, 14},          // y - 2
      {horiz, 0, 1, 2, 600, 10, 5, -1, -1, -1},       // off the buffer
      {horiz, 0, 1, 2, 50, -1, 5, -1, -1, -1},        // negative x: nothing
      {horiz, 1, 1, 2, 50, 0, 12, 48, 72, 83},        // teletext: 72 to the right
      {horiz, 1, 2, 2, 100, 0, 1, 48, 72, 72},        // line step 2: 100 / 2 - 2
      {horiz, 1, 1, 3, 100, 10, 4, 48, 41, 42},       // half width: y, x, width halved, 36 margin
      {horiz, 0, 1, 2, 10, 790, 50, 8, 790, 799},     // clipped at the row's end
      {horiz, 1, 1, 2, 10, -72, 2000, 8, 0, 799},     // a teletext clear of the whole row
      {inv, 0, 1, 2, 7, 3, 2, 7, 3, 4},               // the line itself
      {inv, 1, 1, 2, 7, 3, 2, 7, 75, 76},
      {inv, 0, 1, 2, 7, 795, 40, 7, 795, 799},
      {inv, 0, 1, 2, 7, 3, 0, -1, -1, -1},
      {plain, 0, 1, 2, 279, 618, 8, 279, 618, 625},   // no margin
      {plain, 1, 1, 2, 495, 4, 8, 495, 4, 11},
      {plain, 0, 1, 2, 20, 796, 8, 20, 796, 799},
      {plain, 0, 1, 2, 20, -4, 8, 20, 0, 3},          // clipped at the row's start
      {plain, 0, 1, 2, 600, 4, 8, -1, -1, -1},
  };
  for (const auto& c : cases) {
    // These three globals steer every fill; the loop's end puts them back to 0, 1 and 2.
    TeletextFlag = c.teletext;
    TeletextColumnStep = c.step;
    FullscreenResolution = c.mode;
    const Landing l = FillAndFind(c.fill, c.y, c.x, c.width);
    EXPECT_EQ(l.line, c.line) << "y " << c.y << " x " << c.x;
    EXPECT_EQ(l.first, c.first) << "y " << c.y << " x " << c.x;
    EXPECT_EQ(l.last, c.last) << "y " << c.y << " x " << c.x;
  }
  TeletextFlag = 0;
  TeletextColumnStep = 1;
  FullscreenResolution = 2;
}

// The colour is exclusive-ored into the row: 3 ^ 7 = 4 and 0 ^ 7 = 7. A second identical call
// gives back 3 and 0.
TEST(ScreenLines, InverseFillExclusiveOrs) {
  EnsureVideoHost();
  ClearBuffer();
  BufferLine(30)[10] = 3;
  AppObject->doInvHorizLine(7, 30, 10, 2);
  EXPECT_EQ(BufferLine(30)[10], 4);
  EXPECT_EQ(BufferLine(30)[11], 7);
  AppObject->doInvHorizLine(7, 30, 10, 2);
  EXPECT_EQ(BufferLine(30)[10], 3);
  EXPECT_EQ(BufferLine(30)[11], 0);
}

// The lamp at x 14 takes slot 64 when off and 65 when on, whatever the green flag says. At 618 and
// 628 the green flag adds 2, giving 66 off and 67 on. Teletext moves the lamp row from 279 to 495.
TEST(ScreenLines, LampColoursAndPlaces) {
  EnsureVideoHost();
  // An identity mapping for slots 64..71, so the byte written equals the slot the lamp chose.
  for (int i = 64; i < 72; ++i) AppObject->paletteIndex[i] = static_cast<unsigned char>(i);
  const struct {
    int x, state, green, teletext, line, colour;
  } cases[] = {
      {14, 0, 0, 0, 279, 64}, {14, 1, 0, 0, 279, 65}, {14, 1, 1, 0, 279, 65},  // keyboard lamps: red
      {618, 1, 0, 0, 279, 65}, {618, 0, 1, 0, 279, 66}, {628, 1, 1, 1, 495, 67},
  };
  for (const auto& c : cases) {
    DriveLampColour = static_cast<unsigned char>(c.green);
    TeletextFlag = c.teletext;
    ClearBuffer();
    AppObject->DrawLedLamp(c.x, static_cast<unsigned char>(c.state));
    for (int p = 0; p < 8; ++p) EXPECT_EQ(BufferLine(c.line)[c.x + p], c.colour) << c.x;
    EXPECT_EQ(BufferLine(c.line)[c.x + 8], 0);
  }
  DriveLampColour = 0;
  TeletextFlag = 0;
}

// Renders a frame of one line whose colour identifies it, and reports
// whether the screen shows it.
bool FrameReachesScreen(int colour) {
  // A bitmap frame drawn from the line's start, whatever the last frame was.
  TeletextFlag = 0;
  LinePixelOffset = 0;
  std::memset(BufferLine(100), colour, 640);
  AppObject->RefreshScreenLines(0, 100, 1);
  Uint8 r, g, b;
  // The screen pixel is compared with the colour's own palette entry. A skipped frame leaves the
  // previous frame's colour there and fails the match.
  ScreenRgb(20, 2 * 68 - 16, r, g, b);
  const SDL_Color& want = BitmapBuffer->format->palette->colors[colour];
  return r == want.r && g == want.g && b == want.b;
}

TEST(ScreenLines, FrameSkipShowsOneFrameInMaxPlusOne) {
  EnsureVideoHost();
  ScreenBlitLine(100, 0, 0);
  AppObject->frameSkipMax = 3;
  AppObject->frameSkipCounter = 0;
  std::vector<int> shown;
  for (int frame = 0; frame < 8; ++frame)
    if (FrameReachesScreen(1 + frame % 7)) shown.push_back(frame);
  EXPECT_EQ(shown, (std::vector<int>{0, 4}));

  AppObject->frameSkipMax = 0;
  AppObject->frameSkipCounter = 0;
  for (int frame = 0; frame < 4; ++frame) EXPECT_TRUE(FrameReachesScreen(1 + frame)) << frame;
}

TEST(ScreenLines, MaximumZeroNeverStopsThePicture) {
  EnsureVideoHost();
  // A maximum lowered to 0 while the counter still ran (the per-program
  // settings write the maximum alone).
  AppObject->frameSkipMax = 0;
  // A counter above the maximum must not hold the picture back; after two frames it is back at 0.
  AppObject->frameSkipCounter = 2;
  EXPECT_TRUE(FrameReachesScreen(3));
  EXPECT_TRUE(FrameReachesScreen(4));
  EXPECT_EQ(AppObject->frameSkipCounter, 0);
}

TEST(ScreenLines, RefreshWithNoLinesReusesTheLastPair) {
  EnsureVideoHost();
  // A bitmap frame drawn from the line's start, whatever the last frame was.
  TeletextFlag = 0;
  LinePixelOffset = 0;
  // A call with a count of 0 keeps the pair saved by the last real call, 40 and 240 here.
  AppObject->RefreshScreenLines(0, 40, 240);
  AppObject->RefreshScreenLines(0, 0, 0);
  EXPECT_EQ(AppObject->lastFirstLine, 40);
  EXPECT_EQ(AppObject->lastLineCount, 240);
  std::memset(BufferLine(100), 6, 640);
  AppObject->RefreshScreenLines(0, 0, 0);
  Uint8 r, g, b;
  ScreenRgb(20, 2 * 68 - 16, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
}

// FrameSkipSetMax stores the maximum and zeroes the counter; FrameSkipReset zeroes both.
TEST(ScreenLines, FrameSkipHelpers) {
  EnsureVideoHost();
  FrameSkipSetMax(2);
  EXPECT_EQ(FrameSkipGetMax(), 2);
  AppObject->frameSkipCounter = 1;
  FrameSkipSetMax(3);
  EXPECT_EQ(AppObject->frameSkipCounter, 0);
  FrameSkipReset();
  EXPECT_EQ(AppObject->frameSkipMax, 0);
  EXPECT_EQ(AppObject->frameSkipCounter, 0);
}

// The measurement window opened 1000 ms ago at 1,000,000 cycles, and the clock now reads
// 3,000,000. So 2,000,000 cycles in one second shows as speed 1.00, and 25 frames as fps 25.
// Closing the window restarts frameCounter at 0 and takes the current cycle count as the next
// window's base.
TEST(Speed, CaptionAfterOneSecondOfMeasurement) {
  EnsureVideoHost();
  AppObject->showSpeed = 1;
  AppObject->directDraw = 0;
  AppObject->speedFactor = 0;
  AppObject->targetFps = 25;
  ClockCycles = 3000000;
  const uint32_t now = GetTickCountStub();
  // One second ago the window opened with 1,000,000 cycles; 25 frames since.
  AppObject->prevCallTick = static_cast<int32_t>(now);
  AppObject->prevCallCycles = ClockCycles - 40000;
  AppObject->measureTick = static_cast<int32_t>(now - 1000);
  AppObject->measureCycles = 1000000;
  AppObject->frameCounter = 25;
  AppObject->frameDueTick = static_cast<int32_t>(now);
  AppObject->PaceEmulation();
  EXPECT_STREQ(AppObject->captionText, "Vantry  Speed: 1.00  fps: 25");
  EXPECT_EQ(AppObject->frameCounter, 0);
  EXPECT_EQ(AppObject->measureCycles, 3000000);
  char* title = nullptr;
  char* icon = nullptr;
  SDL_WM_GetCaption(&title, &icon);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Vantry  Speed: 1.00  fps: 25");

  AppObject->measuredSpeed = 0.5;
  AppObject->measuredFps = 7;
  // Speed is formatted with two decimals, and fps is padded to two characters, so 7 becomes " 7".
  AppObject->FormatTitleText();
  EXPECT_STREQ(AppObject->captionText, "Vantry  Speed: 0.50  fps:  7");
  // Full screen with DirectDraw writes no caption.
  AppObject->directDraw = 1;
  AppObject->isFullScreen = 1;
  AppObject->measuredSpeed = 2;
  AppObject->FormatTitleText();
  EXPECT_STREQ(AppObject->captionText, "Vantry  Speed: 0.50  fps:  7");
  AppObject->directDraw = 0;
  AppObject->isFullScreen = 0;
}

// A target of 25 fps makes a frame due every 40 ms. From a due tick 100 ms back, each call returns
// 1 and moves the due tick on by 40, first to now - 60 and then to now - 20. After the second
// call, FrameIsSkipped reports 1.
TEST(Speed, FixedFrameRateDueEvery40msAndCatchesUp) {
  EnsureVideoHost();
  AppObject->speedFactor = 0;
  AppObject->targetFps = 25;
  ClockCycles = 1000;
  // The tick reference 100 ms back must not lie before SDL's start.
  while (GetTickCountStub() < 200) SDL_Delay(10);
  const uint32_t now = GetTickCountStub();
  AppObject->prevCallTick = static_cast<int32_t>(now);
  AppObject->prevCallCycles = 0;
  AppObject->measureTick = static_cast<int32_t>(now);
  // The last frame was due 100 ms ago: two frames are due now, then none
  // until the clock has moved on.
  AppObject->frameDueTick = static_cast<int32_t>(now - 100);
  EXPECT_EQ(AppObject->PaceEmulation(), 1);
  EXPECT_EQ(AppObject->frameDueTick, static_cast<int32_t>(now - 60));
  EXPECT_EQ(AppObject->PaceEmulation(), 1);
  EXPECT_EQ(AppObject->FrameIsSkipped(), 1);
  EXPECT_EQ(AppObject->frameDueTick, static_cast<int32_t>(now - 20));
}

// Each case breaks the link with the previous call: a gap of 1500 ms, a previous tick of 0, a
// previous tick 5000 ms ahead of the clock, or a previous cycle count above the current 5000.
// Every one restarts pacing: the call returns 1 and frameCounter drops to 0. throttleCycles and
// measureCycles take the current count, and the due tick moves to the present or later.
TEST(Speed, PauseOfMoreThanASecondRestarts) {
  EnsureVideoHost();
  AppObject->speedFactor = 0;
  AppObject->targetFps = 25;
  const uint32_t now = GetTickCountStub();
  const struct {
    uint32_t prevTick;
    int prevCycles;
  } cases[] = {{now - 1500, 0}, {0, 0}, {now + 5000, 0}, {now, 0x10000000}};
  for (const auto& c : cases) {
    ClockCycles = 5000;
    AppObject->prevCallTick = static_cast<int32_t>(c.prevTick);
    AppObject->prevCallCycles = c.prevCycles;
    // With the due tick far ahead, a returned 1 can only come from the restart.
    AppObject->frameDueTick = static_cast<int32_t>(now + 100000);  // not due otherwise
    AppObject->frameCounter = 9;
    EXPECT_EQ(AppObject->PaceEmulation(), 1);
    EXPECT_EQ(AppObject->frameCounter, 0);
    EXPECT_EQ(AppObject->throttleCycles, 5000);
    EXPECT_EQ(AppObject->measureCycles, 5000);
    EXPECT_GE(static_cast<uint32_t>(AppObject->frameDueTick), now);
  }
}

// A speedFactor of 0 together with a targetFps means a fixed frame rate. 40036 and 40037 are
// stored back as 40160 and 40164. An unknown id stays stored, with factor 1.0 and no frame rate.
TEST(Speed, SpeedMenuTableAndSteps) {
  EnsureVideoHost();
  const struct {
    int id, stored;
    double factor;
    int fps;
  } rows[] = {{40024, 40024, 1.0, 0}, {40026, 40026, 0, 25}, {40029, 40029, 0, 1}, {40151, 40151, 100, 0},
              {40036, 40160, 0.75, 0}, {40037, 40164, 0.5, 0}, {40165, 40165, 0.1, 0}, {12345, 12345, 1.0, 0}};
  for (const auto& r : rows) {
    AppObject->timingMenuId = r.id;
    AppObject->ApplySpeedMenu();
    EXPECT_EQ(AppObject->timingMenuId, r.stored);
    EXPECT_DOUBLE_EQ(AppObject->speedFactor, r.factor) << r.id;
    EXPECT_EQ(AppObject->targetFps, r.fps) << r.id;
  }
  const struct {
    int from, direction, to;
  } steps[] = {{40151, 1, 40151}, {40165, 0, 40165}, {40026, 1, 40024}, {40026, 0, 40024},
               {40024, 1, 40158}, {40024, 0, 40159}, {40161, 1, 40151}};
  // Stepping stops at the ends: 40151 for direction 1 and 40165 for direction 0. A fixed-rate id
  // such as 40026 goes to 40024 in either direction, and from 40024 the steps lead to 40158 or
  // 40159.
  for (const auto& s : steps) {
    AppObject->timingMenuId = s.from;
    AppObject->StepSpeedMenu(static_cast<unsigned char>(s.direction));
    EXPECT_EQ(AppObject->timingMenuId, s.to) << s.from << " " << s.direction;
  }
  AppObject->speedFactor = 0;
  AppObject->targetFps = 1000000;
}

}  // namespace
