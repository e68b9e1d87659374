// The SDL display back end: palette tints, the line pointer's clamp, and the
// placement of copied lines by scale mode.
#include <gtest/gtest.h>

#include "tests/video_support.h"

using namespace videotest;

namespace {

struct Tint {
  int monitor;
  int colour;
  int r, g, b;
};

// Colours 0-7 for the colour, grey, amber and green monitors.
const Tint Tints[] = {
    {0, 0, 0, 0, 0},       {0, 1, 255, 0, 0},     {0, 2, 0, 255, 0},     {0, 3, 255, 255, 0},
    {0, 4, 0, 0, 255},     {0, 5, 255, 0, 255},   {0, 6, 0, 255, 255},   {0, 7, 255, 255, 255},
    {1, 0, 0, 0, 0},       {1, 1, 76, 76, 76},    {1, 2, 149, 149, 149}, {1, 3, 225, 225, 225},
    {1, 4, 29, 29, 29},    {1, 5, 105, 105, 105}, {1, 6, 178, 178, 178}, {1, 7, 255, 255, 255},
    {2, 0, 0, 0, 0},       {2, 1, 76, 60, 7},     {2, 2, 149, 119, 14},  {2, 3, 225, 180, 22},
    {2, 4, 29, 23, 2},     {2, 5, 105, 84, 10},   {2, 6, 178, 143, 17},  {2, 7, 255, 204, 25},
    {3, 0, 0, 0, 0},       {3, 1, 15, 68, 7},     {3, 2, 29, 134, 14},   {3, 3, 45, 203, 22},
    {3, 4, 5, 26, 2},      {3, 5, 21, 94, 10},    {3, 6, 35, 160, 17},   {3, 7, 51, 229, 25},
};

TEST(SdlScreen, PaletteTintsForEachMonitorType) {
  EnsureVideoHost();
  for (const Tint& t : Tints) {
    unsigned char table[256] = {};
    ScreenSetPalette(table, t.monitor);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(table[i], i);
    const SDL_Color& c = BitmapBuffer->format->palette->colors[t.colour];
    EXPECT_EQ(c.r, t.r) << "monitor " << t.monitor << " colour " << t.colour;
    EXPECT_EQ(c.g, t.g) << "monitor " << t.monitor << " colour " << t.colour;
    EXPECT_EQ(c.b, t.b) << "monitor " << t.monitor << " colour " << t.colour;
  }
  // The lamp colours and greys do not depend on the monitor.
  const int fixed[8][3] = {{127, 0, 0}, {255, 0, 0},     {0, 127, 0},     {0, 255, 0},
                           {191, 191, 191}, {127, 127, 127}, {254, 254, 254}, {171, 171, 171}};
  for (int i = 0; i < 8; ++i) {
    const SDL_Color& c = BitmapBuffer->format->palette->colors[64 + i];
    EXPECT_EQ(c.r, fixed[i][0]);
    EXPECT_EQ(c.g, fixed[i][1]);
    EXPECT_EQ(c.b, fixed[i][2]);
  }
  ScreenSetPalette(AppObject->paletteIndex, 0);
}

TEST(SdlScreen, LinePointerClampsToTheBuffer) {
  EnsureVideoHost();
  unsigned char* base = static_cast<unsigned char*>(BitmapBuffer->pixels);
  const int pitch = BitmapBuffer->pitch;
  const struct {
    int line, expected;
  } cases[] = {{-5, 0}, {-100000, 0}, {0, 0}, {1, 1}, {304, 304}, {599, 599}, {600, 599}, {10000, 599}};
  for (const auto& c : cases) EXPECT_EQ(GetSDLScreenLinePtr(c.line), base + c.expected * pitch) << c.line;
}

TEST(SdlScreen, SpanInsideTheBuffer) {
  EnsureVideoHost();
  const long size = static_cast<long>(BitmapBuffer->h) * BitmapBuffer->pitch;
  const long lastLine = (BitmapBuffer->h - 1L) * BitmapBuffer->pitch;
  EXPECT_TRUE(ScreenLineSpanInside(0, 0, RenderedLineSpan));
  EXPECT_FALSE(ScreenLineSpanInside(0, -1, 10));
  EXPECT_TRUE(ScreenLineSpanInside(599, 0, 800));
  EXPECT_FALSE(ScreenLineSpanInside(599, 0, 801));
  EXPECT_TRUE(ScreenLineSpanInside(0, size - 2032, 2032));
  EXPECT_FALSE(ScreenLineSpanInside(0, size - 2031, 2032));
  EXPECT_FALSE(ScreenLineSpanInside(700, 1, 800));  // line 700 is line 599
  EXPECT_TRUE(ScreenLineSpanInside(700, 0, size - lastLine));
  EXPECT_FALSE(ScreenLineSpanInside(0, 0x7FFFFFFFL, 2032));
  EXPECT_FALSE(ScreenLineSpanInside(0, -0x7FFFFFFFL, 2032));
}

TEST(SdlScreenDeathTest, LineBeforeTheBufferExistsEndsWithStatus11) {
  EnsureVideoHost();
  EXPECT_EXIT(
      {
        SdlShutDown();  // frees the buffer
        GetSDLScreenLinePtr(0);
      },
      ::testing::ExitedWithCode(11), "");
}

// Fills one buffer line with a colour and copies it, alone or as a frame's
// copy of lines from 0 up to it; returns the screen rows that then hold
// that colour.
std::vector<int> RowsAfterCopy(int line, int teletext, int mode, int crtGraphics, bool asFrame = false) {
  FullscreenResolution = mode;
  EmulateCrtGraphics = crtGraphics;
  ScreenBlitLine(0, teletext, 0);  // settles the change tests
  ScreenFillBlack();
  ClearBuffer();
  ScreenTwinNextFrame();  // the twin holds nothing: the buffer is copied
  std::memset(BufferLine(line), 2, 640);  // green
  if (asFrame)
    ScreenCopyFrame(0, line + 1, teletext, 0);
  else
    ScreenBlitLine(line, teletext, 0);
  std::vector<int> rows;
  for (int y = 0; y < ScreenSurface->h; ++y) {
    Uint8 r, g, b;
    ScreenRgb(100, y, r, g, b);
    if (g == 255) rows.push_back(y);
  }
  return rows;
}

TEST(SdlScreen, BlitPlacesLinesByScaleMode) {
  EnsureVideoHost();
  const struct {
    int line, teletext, mode, crt;
    std::vector<int> rows;
  } cases[] = {
      // Graphics lines: row = line - 32.
      {32, 0, 0, 0, {0, 1}},        // mode 0: 2 * row, doubled
      {33, 0, 0, 1, {2}},           // CRT look: the second row stays black
      {100, 0, 1, 0, {127, 128}},   // mode 1: LineMap[2 * 68] = 127
      {287, 0, 1, 1, {479}},        // LineMap[510] = 479
      {39, 0, 2, 1, {}},            // mode 2: 2 * 7 - 16 = -2, not drawn
      {40, 0, 2, 1, {0}},           // the first line the handheld shows
      {279, 0, 2, 0, {478, 479}},   // the last one
      {280, 0, 2, 1, {}},           // row 480: off the screen
      {132, 0, 3, 0, {94, 95}},     // mode 3: LineMap[101] = 94
      {50, 0, 4, 0, {10}},          // mode 4: 18 - 8, never doubled
      {50, 0, 5, 0, {18}},          // other modes: row
      {31, 0, 0, 0, {}},            // below 32: nothing
      {288, 0, 0, 0, {}},           // above 287: nothing
      // Teletext lines: LineMap in modes 1-4, as they are otherwise.
      {0, 1, 2, 1, {0}},
      {100, 1, 2, 1, {94}},
      {510, 1, 2, 1, {479}},
      {511, 1, 2, 1, {}},           // row 480
      {300, 1, 5, 1, {300}},
      {512, 1, 5, 1, {}},
  };
  // The frame's copy places each line as a copy of the line alone does,
  // whatever placement the case before it left.
  for (bool asFrame : {false, true})
    for (const auto& c : cases)
      EXPECT_EQ(RowsAfterCopy(c.line, c.teletext, c.mode, c.crt, asFrame), c.rows)
          << "line " << c.line << " teletext " << c.teletext << " mode " << c.mode << " frame " << asFrame;
  FullscreenResolution = 2;
  EmulateCrtGraphics = 1;
}

TEST(SdlScreen, EvenTeletextLinesSkippedWithCrtTeletextExceptInModes3To5) {
  EnsureVideoHost();
  for (int mode : {2, 3}) {
    EmulateCrtTeletext = 1;
    const std::vector<int> even = RowsAfterCopy(100, 1, mode, 1);
    const std::vector<int> odd = RowsAfterCopy(101, 1, mode, 1);
    EXPECT_EQ(even.empty(), mode == 2) << mode;
    EXPECT_FALSE(odd.empty()) << mode;
  }
  EmulateCrtTeletext = 0;
  FullscreenResolution = 2;
}

TEST(SdlScreen, ChangesOfCrtOptionOrTeletextFlagClearTheScreen) {
  EnsureVideoHost();
  FullscreenResolution = 2;
  ClearBuffer();
  std::memset(BufferLine(100), 7, 640);
  ScreenBlitLine(100, 0, 0);
  Uint8 r, g, b;
  ScreenRgb(10, 2 * 68 - 16, r, g, b);
  ASSERT_EQ(r, 255);
  // Same flag and offset: the copied row stays.
  ScreenBlitLine(101, 0, 0);
  ScreenRgb(10, 2 * 68 - 16, r, g, b);
  EXPECT_EQ(r, 255);
  // A teletext line clears everything first.
  ScreenBlitLine(0, 1, 0);
  ScreenRgb(10, 2 * 68 - 16, r, g, b);
  EXPECT_EQ(r, 0);
  // Back to graphics and a new copy; then a CRT option change clears it.
  ScreenBlitLine(100, 0, 0);
  EmulateCrtGraphics = 0;
  ScreenBlitLine(33, 0, 0);
  ScreenRgb(10, 2 * 68 - 16, r, g, b);
  EXPECT_EQ(r, 0);
  EmulateCrtGraphics = 1;
  ScreenBlitLine(33, 0, 0);
}

TEST(SdlScreen, LineMapAndLookup) {
  EnsureVideoHost();
  EXPECT_EQ(LineMap[510], 479);
  EXPECT_EQ(LineMap[511], 480);
  EXPECT_EQ(LineMapLookup(100), 94);
  EXPECT_EQ(LineMapLookup(1024), 0);
  EXPECT_EQ(LineMapLookup(-1), 0);
}

TEST(SdlScreen, CaptionReachesTheWindow) {
  EnsureVideoHost();
  WindowCaptionSet("Vantry  Speed: 1.00  fps: 25");
  char* title = nullptr;
  char* icon = nullptr;
  SDL_WM_GetCaption(&title, &icon);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Vantry  Speed: 1.00  fps: 25");
}

}  // namespace
