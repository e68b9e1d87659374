// The CRTC, the video ULA and the frame cycle: register masks, palette and
// pixel tables, frame and vertical-sync timing with the operating system's
// register sets, the cursor, the state chunk, the picture buffer's bounds
// under hostile register values, and the bitmap lines left as they stand.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/uefstate.h"
#include "frontend/headless.h"
#include "tests/machine_test_support.h"
#include "tests/test_support.h"
#include "tests/video_support.h"
#include "video_sound/bitmaprender.h"
#include "video_sound/teletext.h"
#include "video_sound/video_state.h"

using namespace videotest;

namespace {

TEST(Crtc, RegisterWriteMasksAndReadBack) {
  const struct {
    int reg, written, stored;
  } cases[] = {
      {0, 0xFF, 0xFF}, {1, 0x50, 0x50}, {1, 0x80, 127}, {1, 0xFF, 127}, {2, 0xFF, 0xFF}, {3, 0xFF, 0xFF},
      {4, 0xFF, 0xFF}, {5, 0xFF, 0x1F}, {6, 0xFF, 0xFF}, {7, 0xFF, 0x7F}, {8, 0xFF, 0xFF}, {9, 0xFF, 0xFF},
      {10, 0xFF, 0xFF}, {11, 0xFF, 0xFF}, {12, 0xFF, 0x3F}, {12, 0xE8, 0x28}, {13, 0xFF, 0xFF}, {14, 0xFF, 0x3F},
      {15, 0xFF, 0xFF},
  };
  unsigned char* const regs[16] = {
      &CRTC_HorizontalTotal,   &CRTC_HorizontalDisplayed, &CRTC_HorizontalSyncPos, &CRTC_SyncWidth,
      &CRTC_VerticalTotal,     &CRTC_VerticalTotalAdjust, &CRTC_VerticalDisplayed, &CRTC_VerticalSyncPos,
      &CRTC_InterlaceAndDelay, &CRTC_ScanLinesPerChar,    &CRTC_CursorStart,       &CRTC_CursorEnd,
      &CRTC_ScreenStartHigh,   &CRTC_ScreenStartLow,      &CRTC_CursorPosHigh,     &CRTC_CursorPosLow};
  EnsureVideoHost();
  for (const auto& c : cases) {
    WriteCrtc(c.reg, c.written);
    EXPECT_EQ(*regs[c.reg], c.stored) << "R" << c.reg;
  }
  // Only R14-R17 read back, at the data address.
  WriteCrtc(14, 0xFF);
  WriteCrtc(15, 0x5A);
  CRTC_LightPenHigh = 0x12;
  CRTC_LightPenLow = 0x34;
  const struct {
    int selected, address, value;
  } reads[] = {{14, 1, 0x3F}, {14, 0, 0}, {15, 1, 0x5A}, {16, 1, 0x12}, {17, 1, 0x34},
               {3, 1, 0}, {12, 1, 0}, {18, 1, 0}, {31, 1, 0}};
  for (const auto& r : reads) {
    CRTCRegisterWrite(0, r.selected);
    EXPECT_EQ(CRTCRegisterRead(r.address), r.value) << "R" << r.selected;
  }
  // The address register keeps 5 bits; the light pen cannot be written.
  CRTCRegisterWrite(0, 0xF0 | 16);
  EXPECT_EQ(CRTCControlReg, 16);
  CRTCRegisterWrite(1, 0x99);
  EXPECT_EQ(CRTC_LightPenHigh, 0x12);
  // The ULA reads back the register number.
  EXPECT_EQ(VideoULARegisterRead(5), 5);
  ProgramMode(0);
}

TEST(VideoUla, ControlSetsCharacterWidthAndTeletext) {
  EnsureVideoHost();
  const struct {
    int control, width, teletext;
  } cases[] = {{0x9C, 8, 0}, {0x88, 16, 0}, {0x4B, 12, 1}, {0x12, 12, 1}, {0x00, 16, 0}};
  for (const auto& c : cases) {
    VideoULARegisterWrite(0, c.control);
    EXPECT_EQ(CharacterWidth, c.width) << c.control;
    EXPECT_EQ(TeletextFlag, c.teletext) << c.control;
    EXPECT_EQ(PixelTablesValid, 0);
  }
  ProgramMode(0);
}

TEST(VideoUla, PaletteStoresPhysicalColourWithFlashBit) {
  EnsureVideoHost();
  const struct {
    int written, entry, stored;
  } cases[] = {{0x07, 0, 0}, {0xF8, 15, 15}, {0x36, 3, 1}, {0x50, 5, 7}, {0x6F, 6, 8}};
  for (const auto& c : cases) {
    VideoULARegisterWrite(1, c.written);
    EXPECT_EQ(VideoULA_Palette[c.entry], c.stored) << c.written;
  }
}

// The pixel values of one screen byte through the rebuilt tables.
std::vector<int> PixelsOf(int control, int byte) {
  VideoULARegisterWrite(0, control);
  VideoRebuildPixelTables();
  std::vector<int> out;
  if (control & 0x10)
    for (unsigned char p : EightPixelTable[byte].data) out.push_back(p);
  else
    for (unsigned char p : SixteenPixelTable[byte].data) out.push_back(p);
  return out;
}

std::vector<int> Repeat(std::initializer_list<int> pixels, int times) {
  std::vector<int> out;
  for (int p : pixels)
    for (int i = 0; i < times; ++i) out.push_back(p);
  return out;
}

TEST(VideoUla, PixelTablesForEachColourCount) {
  EnsureVideoHost();
  ProgramMode(0);
  // Two colours: entries 0-7 black, 8-15 white.
  for (int n = 0; n < 16; ++n) SetPalette(n, n < 8 ? 0 : 7);
  const std::initializer_list<int> a5 = {7, 0, 7, 0, 0, 7, 0, 7};
  EXPECT_EQ(PixelsOf(0x9C, 0xA5), Repeat(a5, 1));  // mode 0: 8 pixels per character
  EXPECT_EQ(PixelsOf(0x88, 0xA5), Repeat(a5, 2));  // mode 4: 16
  EXPECT_EQ(LineRenderer, VideoRenderLine16Quad);

  // Logical colour n shows physical n & 7 (no flashing).
  for (int n = 0; n < 16; ++n) SetPalette(n, n & 7);
  // Four colours: pixel 0 from bits 7, 5, 3, 1; ones shifted in.
  EXPECT_EQ(PixelsOf(0xD8, 0x88), Repeat({10 & 7, 0, 5, 1}, 2));  // mode 1
  EXPECT_EQ(PixelsOf(0xC4, 0x88), Repeat({10 & 7, 0, 5, 1}, 4));  // mode 5
  // Sixteen colours.
  EXPECT_EQ(PixelsOf(0xF4, 0xC0), Repeat({0, 0}, 4));  // logical 8, 8
  EXPECT_EQ(PixelsOf(0xF4, 0x03), Repeat({1, 1}, 4));
  EXPECT_EQ(PixelsOf(0xF4, 0xFF), Repeat({7, 7}, 4));
  EXPECT_EQ(PixelsOf(0xE0, 0xAA), Repeat({7, 0}, 8));  // 16 colours at 16 pixels
  EXPECT_EQ(LineRenderer, VideoRenderLine16Quad);
  EXPECT_EQ(PixelTablesValid, 1);

  // The renderer follows R1: a multiple of 4 takes four characters a step.
  WriteCrtc(1, 81);
  VideoULARegisterWrite(0, 0x9C);
  VideoRebuildPixelTables();
  EXPECT_EQ(LineRenderer, VideoRenderLine8);
  VideoULARegisterWrite(0, 0x88);
  VideoRebuildPixelTables();
  EXPECT_EQ(LineRenderer, VideoRenderLine16);
  WriteCrtc(1, 80);
  VideoULARegisterWrite(0, 0x9C);
  VideoRebuildPixelTables();
  EXPECT_EQ(LineRenderer, VideoRenderLine8Quad);

  // Control bits 2-4 = 011 or 100 name no mode: nothing is built.
  const struct {
    int control, valid;
  } counts[] = {{0x0C, 0}, {0x10, 0}, {0x8C, 0}, {0x90, 0}, {0x1C, 1}, {0x04, 1}, {0x08, 1}};
  for (const auto& c : counts) {
    VideoULARegisterWrite(0, c.control);
    VideoRebuildPixelTables();
    EXPECT_EQ(PixelTablesValid, c.valid) << c.control;
  }
  ProgramMode(0);
}

TEST(VideoUla, FlashingColoursFollowTheFlashSelectBit) {
  EnsureVideoHost();
  // Logical 8 flashes red/cyan, logical 1 is steady red.
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
  SetPalette(8, 8 | 1);
  SetPalette(1, 1);
  EXPECT_EQ(PixelsOf(0xF4, 0xC0), Repeat({1, 1}, 4));  // flash select clear: the colour
  EXPECT_EQ(PixelsOf(0xF5, 0xC0), Repeat({6, 6}, 4));  // set: its complement
  EXPECT_EQ(PixelsOf(0xF5, 0x03), Repeat({1, 1}, 4));  // steady colours do not change
  ProgramMode(0);
}

// Steps the clock through `frames` frames and returns the cycle times of
// every change of the vertical sync output, starting with a rise.
std::vector<std::pair<int, int>> VsyncEdges(int frames) {
  std::vector<std::pair<int, int>> edges;
  int level = VideoVsyncLevel;
  for (int f = 0; f < frames; ++f) {
    const int field = InterlaceField;
    for (int guard = 0; guard < 100000 && InterlaceField == field; ++guard) {
      ClockCycles = VideoLineTrigger;
      VideoStepScanLine();
      if (VideoVsyncLevel != level) {
        level = VideoVsyncLevel;
        if (!edges.empty() || level == 1) edges.push_back({ClockCycles, level});
      }
    }
  }
  return edges;
}

TEST(FrameCycle, BitmapModeVsyncEvery20msWithThreeLinePulse) {
  EnsureVideoHost();
  ProgramMode(0);
  ResetVideoAtZero();
  const auto edges = VsyncEdges(12);
  ASSERT_GE(edges.size(), 16u);
  std::vector<int> periods;
  for (size_t i = 0; i + 2 < edges.size(); i += 2) {
    EXPECT_EQ(edges[i].second, 1);
    EXPECT_EQ(edges[i + 1].second, 0);
    EXPECT_EQ(edges[i + 1].first - edges[i].first, 3 * 128);  // three line times high
    periods.push_back(edges[i + 2].first - edges[i].first);
  }
  // 312 lines of 64 us, with the interlace's extra line every other field:
  // 20 ms of machine time on average.
  for (size_t i = 0; i < periods.size(); ++i) {
    EXPECT_TRUE(periods[i] == 312 * 128 || periods[i] == 313 * 128) << periods[i];
    if (i > 0) {
      EXPECT_NE(periods[i], periods[i - 1]);
    }
  }
  EXPECT_EQ(periods[0] + periods[1], 625 * 128);  // two fields: 40 ms
}

TEST(FrameCycle, BitmapRowsLandAfterTheRowsFromVsyncToTheFrameEnd) {
  EnsureVideoHost();
  // The OS's mode 0 (vertical sync at row 35 of 39): rows 35-38 come first,
  // so the displayed rows are lines 32-287.
  ProgramMode(0);
  ResetVideoAtZero();
  StepFrame();
  StepFrame();
  StepFrame();
  EXPECT_EQ(ShownFirstLine, 32);
  EXPECT_EQ(ShownLastLine, 287);
  EXPECT_EQ(AppObject->lastFirstLine, 32);
  EXPECT_EQ(AppObject->lastLineCount, 256);
  // Vertical sync at row 34: lines 40-295, of which the front end receives
  // 32 onwards, 264 lines.
  WriteCrtc(7, 0x22);
  StepFrame();
  StepFrame();
  EXPECT_EQ(ShownFirstLine, 32);
  EXPECT_EQ(ShownLastLine, 295);
  EXPECT_EQ(AppObject->lastFirstLine, 32);
  EXPECT_EQ(AppObject->lastLineCount, 264);
  WriteCrtc(7, 0x23);
  // Without vertical adjust a frame starts at row 0; with R5 = 3 it begins
  // with three single adjust lines.
  EXPECT_EQ(CharacterRow, 0);
  WriteCrtc(5, 3);
  StepFrame();
  EXPECT_EQ(CharacterRow, -1);
  const int start = VideoLineTrigger;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CharacterRow, -1);
    ClockCycles = VideoLineTrigger;
    VideoStepScanLine();
    EXPECT_EQ(VideoLineTrigger - ClockCycles, 128);
  }
  EXPECT_EQ(CharacterRow, 0);
  EXPECT_EQ(VideoLineTrigger - start, 3 * 128);
  WriteCrtc(5, 0);
}

TEST(FrameCycle, TeletextFrameIs311Or312LinesWithVsyncInTheFirstLine) {
  EnsureVideoHost();
  ProgramMode(7);
  ResetVideoAtZero();
  const auto edges = VsyncEdges(12);
  ASSERT_GE(edges.size(), 16u);
  std::vector<int> periods;
  for (size_t i = 0; i + 2 < edges.size(); i += 2) {
    // High from the frame end through the new frame's first line time
    // (two on the interlace's long field).
    const int high = edges[i + 1].first - edges[i].first;
    EXPECT_TRUE(high == 128 || high == 256) << high;
    periods.push_back(edges[i + 2].first - edges[i].first);
  }
  for (size_t i = 0; i < periods.size(); ++i) {
    EXPECT_TRUE(periods[i] == 311 * 128 || periods[i] == 312 * 128) << periods[i];
    EXPECT_NEAR(periods[i], 40000, 200);  // 20 ms of machine time
    if (i > 0) {
      EXPECT_NE(periods[i], periods[i - 1]);
    }
  }
  // The teletext start address of R12 = 0x28, R13 = 0.
  StepFrame();
  EXPECT_EQ(FrameIsTeletext, 1);
  EXPECT_EQ(RowAddress, 0x7C00);
  // 20 x (30 - 28 + 2) - 100: a negative offset moves nothing.
  EXPECT_EQ(TeletextVerticalOffset, -20);
  EXPECT_EQ(LinePixelOffset, 0);
  EXPECT_EQ(AppObject->lastFirstLine, 0);
  EXPECT_EQ(AppObject->lastLineCount, 500);
}

TEST(FrameCycle, TeletextFlashPhases) {
  EnsureVideoHost();
  ProgramMode(7);
  TeletextFlashCounter = 37;
  TeletextFlashOn = 1;
  std::vector<int> phases;
  int run = 0, last = 1;
  for (int frame = 0; frame < 37 + 14 + 38 + 14 + 1; ++frame) {
    VideoBeginFrame();
    if (TeletextFlashOn != last) {
      phases.push_back(run);
      run = 0;
      last = TeletextFlashOn;
    }
    ++run;
  }
  EXPECT_EQ(phases, (std::vector<int>{37, 14, 38, 14}));
  // Bitmap frames leave the flash alone.
  ProgramMode(0);
  const int counter = TeletextFlashCounter;
  VideoBeginFrame();
  EXPECT_EQ(TeletextFlashCounter, counter);
}

TEST(Cursor, BlinkPhasesByCursorMode) {
  EnsureVideoHost();
  const struct {
    int r10;
    std::vector<int> onOff;  // CursorBlinkOn over 20 frame starts
  } cases[] = {
      {0x07, std::vector<int>(20, 1)},
      {0x27, std::vector<int>(20, 0)},
      // The 6845's 16- and 32-field periods: 8 or 16 fields in each phase.
      {0x47, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
              0, 0, 0, 0, 0, 0, 0, 0}},
      {0x67, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
              0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    WriteCrtc(10, c.r10);
    CursorBlinkCounter = 0;
    CursorBlinkOn = 1;
    std::vector<int> seen;
    for (size_t i = 0; i < c.onOff.size(); ++i) {
      VideoBeginFrame();
      seen.push_back(CursorBlinkOn);
    }
    EXPECT_EQ(seen, c.onOff) << c.r10;
  }
  WriteCrtc(10, 0x67);
}

// Which pixels of buffer line `line` from x (a run of `width`) are lit.
bool RunLit(int line, int x, int width, unsigned char value) {
  for (int i = 0; i < width; ++i)
    if (BufferLine(line)[x + i] != value) return false;
  return true;
}

TEST(Cursor, BitmapCursorUnderItsCharacter) {
  EnsureVideoHost();
  ProgramMode(0);
  PaintScreen(0, 0);
  // A steady cursor at row 2, column 5 of the mode 0 screen.
  const int address = 0x600 + 2 * 80 + 5;
  WriteCrtc(14, address >> 8);
  WriteCrtc(15, address & 0xFF);
  WriteCrtc(10, 0x07);
  ResetVideoAtZero();
  StepFrame();
  StepFrame();
  CursorBlinkOn = 1;
  CursorBlinkCounter = 32;  // as at power-on: no blink for 32 frames
  StepFrame();
  // R10 = 7, R11 = 8 on rows of eight scan lines (R9 = 7): scan line 7 of
  // its own row, the last one; the next row's lines stay dark.
  const int rowTop = FirstRowLine() + 16;  // row 2 is this line and 7 more
  EXPECT_TRUE(RunLit(rowTop + 7, 40, 8, 7));
  EXPECT_TRUE(RunLit(rowTop + 6, 40, 8, 0));
  EXPECT_TRUE(RunLit(rowTop + 8, 40, 8, 0));
  EXPECT_TRUE(RunLit(rowTop + 9, 40, 8, 0));
  EXPECT_TRUE(RunLit(rowTop + 7, 48, 8, 0));
  // Hidden phase: nothing.
  CursorBlinkOn = 0;
  StepFrame();
  EXPECT_TRUE(RunLit(rowTop + 7, 40, 8, 0));
  // R10 = 0x20 hides it at once; a cursor width of 0 in the control
  // register hides it too.
  CursorBlinkOn = 1;
  WriteCrtc(10, 0x27);
  StepFrame();
  EXPECT_TRUE(RunLit(rowTop + 7, 40, 8, 0));
  WriteCrtc(10, 0x07);
  VideoULARegisterWrite(0, 0x1C);
  StepFrame();
  EXPECT_TRUE(RunLit(rowTop + 7, 40, 8, 0));
  ProgramMode(0);
}

// The cursor's scan lines R10 to R11 within its own character row, for
// rows of 8 and 10 scan lines, any column (column 0 included).
TEST(Cursor, BitmapCursorOnScanLinesR10ToR11OfItsRow) {
  EnsureVideoHost();
  const struct {
    int mode, r10, r11, row, column;
    std::vector<int> lit;  // scan lines of the cursor's row that show it
  } cases[] = {
      {0, 0x07, 8, 2, 5, {7}},
      {0, 0x07, 8, 2, 0, {7}},
      {0, 0x07, 8, 5, 79, {7}},
      {0, 0x00, 7, 3, 10, {0, 1, 2, 3, 4, 5, 6, 7}},  // a block cursor
      {0, 0x02, 4, 3, 10, {2, 3, 4}},
      {0, 0x05, 3, 3, 10, {}},                         // start below the end
      {3, 0x07, 8, 2, 5, {7, 8}},                      // rows of 10 scan lines
      {3, 0x07, 8, 2, 0, {7, 8}},
      {3, 0x00, 11, 1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " R10 " << c.r10 << " R11 " << c.r11 << " row "
                                    << c.row << " column " << c.column);
    ProgramMode(c.mode);
    PaintScreen(0, 0);
    const int address = CRTC_ScreenStartHigh * 256 + CRTC_ScreenStartLow + c.row * CRTC_HorizontalDisplayed + c.column;
    WriteCrtc(14, address >> 8);
    WriteCrtc(15, address & 0xFF);
    WriteCrtc(10, c.r10);
    WriteCrtc(11, c.r11);
    ResetVideoAtZero();
    StepFrame();
    CursorBlinkOn = 1;
    CursorBlinkCounter = 32;  // as at power-on: no blink for 32 frames
    ClearBuffer();
    StepFrame();
    const int rows = CRTC_ScanLinesPerChar + 1;
    const int rowTop = FirstRowLine() + c.row * rows;
    const int x = CharacterWidth * c.column;
    for (int line = -rows; line < 2 * rows; ++line) {
      const bool want = line >= 0 && line < rows &&
                        std::find(c.lit.begin(), c.lit.end(), line) != c.lit.end();
      EXPECT_EQ(RunLit(rowTop + line, x, CharacterWidth, want ? 7 : 0), true) << "scan line " << line;
    }
  }
  ProgramMode(0);
}

TEST(Cursor, NotDrawnWhereItWasFramesAgoAfterSkippedFrames) {
  EnsureVideoHost();
  ProgramMode(0);
  PaintScreen(0, 0);
  const int address = 0x600 + 2 * 80 + 5;
  WriteCrtc(14, address >> 8);
  WriteCrtc(15, address & 0xFF);
  WriteCrtc(10, 0x07);
  CursorBlinkOn = 1;
  CursorBlinkCounter = 32;  // as at power-on: no blink for 32 frames
  ResetVideoAtZero();
  StepFrame();
  // The frame after this one is not due: it is skipped, though its scan
  // still finds the cursor on row 2.
  AppObject->targetFps = 1;
  AppObject->frameDueTick = AppObject->prevCallTick + 1000000;
  StepFrame();
  EXPECT_EQ(FrameSkipThisFrame, 1);
  AppObject->prevCallTick = 0;  // the next frame start restarts the pacing: due
  StepFrame();
  EXPECT_EQ(FrameSkipThisFrame, 0);
  AppObject->targetFps = 1000000;
  // The cursor moves to row 10 before the drawn frame is scanned.
  const int moved = 0x600 + 10 * 80 + 5;
  WriteCrtc(14, moved >> 8);
  WriteCrtc(15, moved & 0xFF);
  ClearBuffer();
  StepFrame();
  EXPECT_TRUE(RunLit(FirstRowLine() + 80 + 7, 40, 8, 7));
  EXPECT_TRUE(RunLit(FirstRowLine() + 16 + 7, 40, 8, 0));
  WriteCrtc(14, 0x06);
  WriteCrtc(15, 0);
  WriteCrtc(10, 0x67);
}

TEST(Cursor, TeletextCursorUnderItsCell) {
  EnsureVideoHost();
  ProgramMode(7);
  std::memset(MainRam + 0x7C00, ' ', 1000);
  WriteCrtc(14, 0x28);
  WriteCrtc(15, 40 + 3);  // row 1, column 3
  WriteCrtc(10, 0x12);    // steady, start line 18
  ResetVideoAtZero();
  StepFrame();
  CursorBlinkOn = 1;
  CursorBlinkCounter = 32;  // as at power-on: no blink for 32 frames
  StepFrame();
  // Lines 18 >> 1 = 9 to 11 below the row's line 20 + 9, at x 72 + 12 * 3.
  for (int y : {38, 39, 40}) EXPECT_TRUE(RunLit(y, 72 + 36, 12, 7)) << y;
  EXPECT_TRUE(RunLit(37, 72 + 36, 12, 0));
  EXPECT_TRUE(RunLit(41, 72 + 36, 12, 0));
  EXPECT_TRUE(RunLit(38, 72 + 48, 12, 0));
  WriteCrtc(10, 0x72);
}

TEST(VideoState, ChunkRoundTrip) {
  EnsureVideoHost();
  ProgramMode(4);
  for (int n = 0; n < 16; ++n) SetPalette(n, (n * 5) & 15);
  CRTC_LightPenHigh = 0x21;
  CRTC_LightPenLow = 0x43;
  CRTCRegisterWrite(0, 9);
  TeletextColumnStep = 2;
  LinePixelOffset = 1234;
  unsigned char regsBefore[18];
  const unsigned char* order[18] = {&CRTC_HorizontalTotal,   &CRTC_HorizontalDisplayed, &CRTC_HorizontalSyncPos,
                                    &CRTC_SyncWidth,         &CRTC_VerticalTotal,       &CRTC_VerticalTotalAdjust,
                                    &CRTC_VerticalDisplayed, &CRTC_VerticalSyncPos,     &CRTC_InterlaceAndDelay,
                                    &CRTC_ScanLinesPerChar,  &CRTC_CursorStart,         &CRTC_CursorEnd,
                                    &CRTC_ScreenStartHigh,   &CRTC_ScreenStartLow,      &CRTC_CursorPosHigh,
                                    &CRTC_CursorPosLow,      &CRTC_LightPenHigh,        &CRTC_LightPenLow};
  for (int r = 0; r < 18; ++r) regsBefore[r] = *order[r];
  CRTCRegisterWrite(0, 9);
  unsigned char paletteBefore[16];
  std::memcpy(paletteBefore, VideoULA_Palette, 16);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  VideoWriteStateChunk(file);
  EXPECT_EQ(std::ftell(file), 6 + 47);
  std::rewind(file);
  EXPECT_EQ(UefRead16(file), 0x0468u);
  EXPECT_EQ(UefRead32(file), 47u);
  const long body = std::ftell(file);
  unsigned char bytes[47];
  ASSERT_EQ(std::fread(bytes, 1, 47, file), 47u);
  EXPECT_EQ(bytes[18], 0x88);
  EXPECT_EQ(bytes[19 + 1], 5 ^ 7);  // the nibble the processor wrote for entry 1
  EXPECT_EQ(bytes[41], 9);
  EXPECT_EQ(bytes[42], 2);

  // Scramble, then load.
  ProgramMode(7);
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
  CRTCRegisterWrite(0, 3);
  TeletextColumnStep = 1;
  LinePixelOffset = 0;
  std::fseek(file, body, SEEK_SET);
  LoadChunkBody(VideoReadStateChunk, file, 47);
  std::fclose(file);
  for (int r = 0; r < 18; ++r) EXPECT_EQ(*order[r], regsBefore[r]) << "R" << r;
  EXPECT_EQ(std::memcmp(VideoULA_Palette, paletteBefore, 16), 0);
  EXPECT_EQ(VideoULA_ControlReg, 0x88);
  EXPECT_EQ(CharacterWidth, 16);
  EXPECT_EQ(TeletextFlag, 0);
  EXPECT_EQ(CRTCControlReg, 9);
  EXPECT_EQ(TeletextColumnStep, 2);
  EXPECT_EQ(LinePixelOffset, 1234);  // kept until the next recompute
  EXPECT_EQ(FrameSkipThisFrame, 1);
  EXPECT_EQ(VideoLineTrigger, ClockCycles + 99);
  TeletextColumnStep = 1;
  ProgramMode(0);
}

// Writes a 0x0468 body from raw bytes and loads it with the given length.
void LoadBody(const std::vector<unsigned char>& body, long length) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(body.data(), 1, body.size(), file);
  std::rewind(file);
  LoadChunkBody(VideoReadStateChunk, file, length);
  std::fclose(file);
}

TEST(VideoState, HostileChunksAreMaskedOrRefused) {
  EnsureVideoHost();
  ProgramMode(0);
  TeletextVerticalOffset = 0;
  // Too short: nothing changes.
  std::vector<unsigned char> shortBody(42, 0xEE);
  LoadBody(shortBody, 42);
  EXPECT_EQ(CRTC_HorizontalTotal, 0x7F);
  EXPECT_EQ(VideoULA_ControlReg, 0x9C);
  LoadBody(shortBody, 47);  // declared longer than the file holds
  EXPECT_EQ(CRTC_HorizontalTotal, 0x7F);

  // Every byte 0xFF: the write masks apply, the address register keeps
  // 5 bits, a line step of 255 and an impossible pixel offset are replaced.
  std::vector<unsigned char> ones(47, 0xFF);
  LoadBody(ones, 47);
  EXPECT_EQ(CRTC_HorizontalDisplayed, 127);
  EXPECT_EQ(CRTC_VerticalTotalAdjust, 0x1F);
  EXPECT_EQ(CRTC_VerticalSyncPos, 0x7F);
  EXPECT_EQ(CRTC_ScreenStartHigh, 0x3F);
  EXPECT_EQ(CRTC_CursorPosHigh, 0x3F);
  EXPECT_EQ(CRTC_LightPenHigh, 0xFF);
  for (unsigned char entry : VideoULA_Palette) EXPECT_EQ(entry, 0x0F ^ 7);
  EXPECT_EQ(CRTCControlReg, 0x1F);
  EXPECT_TRUE(TeletextColumnStep == 1 || TeletextColumnStep == 2);
  EXPECT_GE(LinePixelOffset, 0);
  EXPECT_LE(LinePixelOffset, LinePixelOffsetMax);
  // A negative stored offset is recomputed too.
  std::vector<unsigned char> body(47, 0);
  body[0] = 0x7F;
  body[1] = 0x50;
  body[2] = 0x62;
  body[3] = 0x28;
  body[18] = 0x9C;
  body[37] = body[38] = body[39] = body[40] = 0x80;  // 0x80808080
  body[42] = 1;
  LoadBody(body, 47);
  EXPECT_EQ(LinePixelOffset, 0);
  // The machine runs on with whatever was loaded.
  LoadBody(ones, 47);
  for (int f = 0; f < 3; ++f) StepFrame();
  ProgramMode(0);
  TeletextColumnStep = 1;
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
}

// Fills the screen memory with a pattern and runs frames with random
// register values: no write may fall outside the buffer, whose pixels lie
// here between guard bytes that must come out as they went in (the
// sanitizer build also checks every byte the renderers touch), and no line
// may read past its row's request.
TEST(VideoBounds, RandomRegistersNeverWriteOutsideTheBuffer) {
  EnsureVideoHost();
  constexpr size_t kGuard = 4096;  // a whole number of words, as the buffer's start is
  constexpr size_t kPixels = size_t{BitmapBufferWidth} * BitmapBufferHeight;
  std::vector<unsigned char> memory(kGuard + kPixels + kGuard);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
  const std::vector<unsigned char> laidOut = memory;
  SDL_Surface* guarded = SDL_CreateRGBSurfaceFrom(memory.data() + kGuard, BitmapBufferWidth, BitmapBufferHeight, 8,
                                                  BitmapBufferWidth, 0, 0, 0, 0);
  ASSERT_NE(guarded, nullptr) << SDL_GetError();
  SDL_Surface* const own = ScreenReplaceBuffer(guarded);
  ScreenSetPalette(AppObject->paletteIndex, 0);
  // The steps follow the scan-line trigger from a video reset at cycle 0,
  // not from wherever an earlier test left it (a trigger parked at "never"
  // would run off the end of the time base).
  ResetVideoAtZero();
  std::mt19937 random(1234);
  for (int i = 0; i < 0x8000; ++i) MainRam[i] = static_cast<unsigned char>(random());
  for (int trial = 0; trial < 60; ++trial) {
    for (int reg = 0; reg < 16; ++reg) WriteCrtc(reg, random() & 0xFF);
    // Keep frames short enough to run many of them.
    WriteCrtc(0, random() & 0x7F);
    WriteCrtc(9, random() & 0x0F);
    VideoULARegisterWrite(0, random() & 0xFF);
    for (int n = 0; n < 16; ++n) VideoULARegisterWrite(1, random() & 0xFF);
    FullscreenResolution = static_cast<int>(random() % 6);
    for (int step = 0; step < 2000; ++step) {
      ClockCycles = VideoLineTrigger;
      VideoStepScanLine();
      if (step == 700) WriteCrtc(1, random() & 0xFF);  // R1 changes mid-row
    }
  }
  ScreenReplaceBuffer(own);
  SDL_FreeSurface(guarded);
  ScreenSetPalette(AppObject->paletteIndex, 0);
  const auto guardKept = [&](size_t from) {
    return std::equal(memory.begin() + from, memory.begin() + from + kGuard, laidOut.begin() + from);
  };
  EXPECT_TRUE(guardKept(0)) << "a write before the buffer";
  EXPECT_TRUE(guardKept(kGuard + kPixels)) << "a write after the buffer";
  FullscreenResolution = 2;
  ProgramMode(0);
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
}

bool BufferBlank() {
  for (int line = 0; line < BitmapBuffer->h; ++line)
    for (int p = 0; p < BitmapBuffer->pitch; ++p)
      if (BufferLine(line)[p] != 0) return false;
  return true;
}

TEST(VideoBounds, TeletextOffsetFromRegisters4And7DropsBitmapLines) {
  EnsureVideoHost();
  // Teletext frames with R4 = 255 and R7 = 0 move the picture 5040 lines
  // down, and a bitmap frame after them starts with that offset.
  ProgramMode(7);
  WriteCrtc(4, 255);
  WriteCrtc(7, 0);
  WriteCrtc(6, 0);
  WriteCrtc(10, 0x20);  // no cursor
  ResetVideoAtZero();
  StepFrame();
  StepFrame();
  EXPECT_EQ(TeletextVerticalOffset, 5040);
  // A state file keeps the frame as the cycle reached it: the offset, and
  // a row count past 128 in the frame under way.
  while (CharacterRow < 200) {
    ClockCycles = VideoLineTrigger;
    VideoStepScanLine();
  }
  const int row = CharacterRow;
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  VideoWriteFrameTiming(file);
  std::rewind(file);
  TeletextVerticalOffset = 0;
  CharacterRow = 0;
  LoadChunkBody(VideoReadFrameTiming, file, VideoFrameTimingLength);
  std::fclose(file);
  EXPECT_EQ(TeletextVerticalOffset, 5040);
  EXPECT_EQ(CharacterRow, row);
  const ModeRegisters& m0 = Modes[0];
  for (int reg : {0, 1, 2, 3, 6, 8, 9, 12, 13}) WriteCrtc(reg, m0.crtc[reg]);
  VideoULARegisterWrite(0, m0.control);
  EXPECT_GT(LinePixelOffset, 600 * 800);
  PaintScreen(0xFF, 7);
  StepFrame();  // the teletext frame in progress ends
  EXPECT_GT(LinePixelOffset, 600 * 800);
  ClearBuffer();
  StepFrame();  // a bitmap frame: every line would fall outside, all dropped
  EXPECT_TRUE(BufferBlank());
  EXPECT_EQ(LinePixelOffset, 0);
  ProgramMode(0);
  WriteCrtc(10, 0x20);
  StepFrame();
  StepFrame();
  EXPECT_TRUE(RunLit(100, 0, 640, 7));
  PaintScreen(0, 0);
  WriteCrtc(10, 0x67);
}

TEST(VideoBounds, RowRendersNoMoreThanItsRequest) {
  EnsureVideoHost();
  ProgramMode(4);
  WriteCrtc(1, 10);
  std::memset(MainRam, 0xFF, 0x8000);
  for (int n = 0; n < 16; ++n) SetPalette(n, 7);
  ResetVideoAtZero();
  StepFrame();
  // Run into a displayed row's first scan line, then widen R1 to 127.
  for (int lines = 0; !(CharacterRow == 5 && RowScanLine == 1); ++lines) {
    ASSERT_LT(lines, 1000) << "row 5 never came";
    ClockCycles = VideoLineTrigger;
    VideoStepScanLine();
  }
  WriteCrtc(1, 127);
  const int line = OutputLine;
  ClockCycles = VideoLineTrigger;
  VideoStepScanLine();
  EXPECT_TRUE(RunLit(line, 0, 10 * 16, 7));
  EXPECT_TRUE(RunLit(line, 10 * 16, 800 - 160, 0));
  std::memset(MainRam, 0, 0x8000);
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
  ProgramMode(0);
}

TEST(VideoReset, FirstFrameAfterResetDrawsNothing) {
  EnsureVideoHost();
  ProgramMode(0);
  PaintScreen(0xFF, 7);
  ClearBuffer();
  ResetVideoAtZero();
  EXPECT_EQ(FrameSkipThisFrame, 1);
  StepFrame();
  EXPECT_TRUE(RunLit(100, 0, 640, 0));
  StepFrame();
  EXPECT_TRUE(RunLit(100, 0, 640, 7));
  PaintScreen(0, 0);
}

}  // namespace

namespace {

// A headless run in this process that drew no frame (--frames none, the
// runner's rule from there on) and then stopped leaves these tests drawing
// every frame all the same, as every test here expects.
TEST(VideoReset, FramesAreDrawnAfterAHeadlessRunThatDrewNone) {
  {
    TempWorkingDir dir;
    std::string error;
    ASSERT_TRUE(StartIdleMachine(dir, error)) << error;
    HeadlessAction none;
    none.kind = HeadlessAction::Frames;
    none.frames = FrameDrawing::NoFrame;
    std::string output;
    ASSERT_TRUE(HeadlessPerform(none, output, error)) << error;
    HeadlessRunSeconds(0.1);
    EXPECT_TRUE(HeadlessStop());
  }
  EnsureVideoHost();
  ProgramMode(0);
  PaintScreen(0xFF, 7);
  ClearBuffer();
  ResetVideoAtZero();
  StepFrame();  // the frame in progress at a reset draws nothing
  StepFrame();
  EXPECT_TRUE(RunLit(100, 0, 640, 7));
  PaintScreen(0, 0);
}

TEST(VideoReset, FramesWithoutAPictureBufferRunTheirCountersOnly) {
  EnsureVideoHost();
  ProgramMode(0);
  SDL_Surface* buffer = BitmapBuffer;
  BitmapBuffer = nullptr;  // as before the display back end has started
  ResetVideoAtZero();
  EXPECT_GE(VsyncEdges(3).size(), 4u);  // the vertical sync still runs
  EXPECT_EQ(FrameSkipThisFrame, 1);
  BitmapBuffer = buffer;
  StepFrame();
  EXPECT_EQ(FrameSkipThisFrame, 0);
}

// The picture buffer and the screen as they stand.
struct Picture {
  std::vector<unsigned char> buffer, screen;
};

Picture TakePicture() {
  const auto* buffer = static_cast<const unsigned char*>(BitmapBuffer->pixels);
  const auto* screen = static_cast<const unsigned char*>(ScreenSurface->pixels);
  return Picture{std::vector<unsigned char>(buffer, buffer + BitmapBuffer->h * BitmapBuffer->pitch),
                 std::vector<unsigned char>(screen, screen + ScreenSurface->h * ScreenSurface->pitch)};
}

// The screen's colours set again as they are: the picture stays as it is,
// and the next frame draws every line afresh (the renderers' tables are
// rebuilt for the new colours, and no line is kept through a change of
// them).
void KeepNoLine() { AppObject->RebuildPalette(); }

// The next frame drawn with what the picture keeps from the frames before,
// against the frame after it drawn once `forget` has dropped all of that:
// the buffer and the screen the same.
void ExpectNextFrameAsDrawnAfresh(void (*forget)()) {
  StepFrame();
  const Picture kept = TakePicture();
  forget();
  StepFrame();
  const Picture afresh = TakePicture();
  EXPECT_TRUE(kept.buffer == afresh.buffer);
  EXPECT_TRUE(kept.screen == afresh.screen);
}

// Teletext lines drawn over buffer lines `line` on, `lines` of them, as the
// teletext generator draws its rows (a character row at once when it can):
// magenta from x 0 on, black elsewhere.
void DrawTextOver(int line, int lines) {
  TeletextFlag = 1;
  const auto paint = [](unsigned char* pixels, uint16_t* screen, int width) {
    std::memset(pixels, 5, static_cast<size_t>(width));
    for (int k = 0; screen && k < width; ++k) screen[k] = PictureScreenColour(5);
  };
  if (lines == 1) {
    const PictureSpan span = PictureTextLine(line + 2, 640);
    ASSERT_NE(span.pixels, nullptr);
    paint(span.pixels, span.screen, 640);
  } else {
    const PictureRows rows = PictureTextRows(line + 2, lines, 640);
    ASSERT_NE(rows.pixels, nullptr);
    for (int k = 0; k < lines; ++k)
      paint(rows.pixels + k * PictureLineWidth, rows.screen ? rows.screen + k * PictureLineWidth : nullptr, 640);
  }
  TeletextFlag = 0;
}

// A bitmap line is left as it stands where it would be drawn from the same
// screen bytes through the same tables onto a picture line nothing has
// written since, and drawn afresh otherwise. Each case changes something
// after a frame whose lines were all left as they stood (`before`, which
// may run frames of its own: a change of mode or screen start shows from
// the frame after the one in progress on) or while the next is drawn
// (`during`, with scan lines 0 and 1 of row 5 drawn): that frame's buffer
// and screen must be what drawing every line afresh gives.
TEST(BitmapLines, LinesLeftAsTheyStandAreTheLinesDrawingAfreshGives) {
  EnsureVideoHost();
  // Scan line s of character c of row r of the MODE 2 screen.
  const auto byte = [](int row, int c, int s) -> unsigned char& { return MainRam[0x3000 + 640 * row + 8 * c + s]; };
  const struct {
    const char* name;
    std::function<void()> before, during;
  } cases[] = {
      {"nothing changes", [] {}, nullptr},
      {"a screen byte", [&] { byte(5, 10, 3) ^= 0xFF; }, nullptr},
      {"a byte of a scan line still to come of the row being drawn", nullptr, [&] { byte(5, 10, 5) ^= 0xFF; }},
      {"a palette entry", [] { SetPalette(3, 5); }, nullptr},
      {"the screen's colours",
       [] {
         AppObject->monitorType = 1;  // grey
         AppObject->RebuildPalette();
       },
       nullptr},
      {"a fill over a line", [] { PictureFillLine(6, 100, 0, 640); }, nullptr},
      {"a teletext line over a line", [] { DrawTextOver(100, 1); }, nullptr},
      {"teletext rows over lines", [] { DrawTextOver(100, 4); }, nullptr},
      {"a cursor drawn on the frame before",
       [] {
         WriteCrtc(10, 0x00);
         CursorBlinkOn = 1;
         StepFrame();
         WriteCrtc(10, 0x20);
       },
       nullptr},
      {"a frame at half width",
       [] {
         FullscreenResolution = 3;
         StepFrame();
         FullscreenResolution = 2;
       },
       nullptr},
      {"teletext frames",
       [] {
         ProgramMode(7);
         StepFrame();
         StepFrame();
         ProgramMode(2);
         WriteCrtc(10, 0x20);
         // The teletext frame in progress, then a bitmap frame whose lines
         // start from the top of the buffer until its vertical sync.
         StepFrame();
         StepFrame();
       },
       nullptr},
      {"the flashing colours' phase",
       [] {
         // Every entry flashing (the first phase shows the same colours);
         // the frames settle on them, then the ULA's flash bit turns.
         for (int n = 0; n < 16; ++n) SetPalette(n, 8 | (n & 7));
         StepFrame();
         StepFrame();
         VideoULARegisterWrite(0, VideoULA_ControlReg ^ 0x01);
       },
       nullptr},
      {"the picture moved sideways by the sync position", [] { WriteCrtc(2, 94); }, nullptr},
      {"fewer characters a row", [] { WriteCrtc(1, 60); }, nullptr},
      {"a byte of the last character of a row of 78 (not a whole number of words)",
       [] {
         WriteCrtc(1, 78);
         StepFrame();
         StepFrame();
         StepFrame();
         MainRam[0x3000 + 78 * 8 * 5 + 77 * 8 + 3] ^= 0xFF;
       },
       nullptr},
      {"fewer rows", [] { WriteCrtc(6, 20); }, nullptr},
      {"the screen start a row on",
       [] {
         WriteCrtc(13, 80);
         StepFrame();
       },
       nullptr},
      {"the screen start moved to MA13 (read through the teletext translation)",
       [] {
         WriteCrtc(12, 0x28);
         StepFrame();
       },
       nullptr},
      {"a byte of a screen read through the translation",
       [] {
         WriteCrtc(12, 0x28);
         StepFrame();
         StepFrame();
         StepFrame();
         MainRam[0x7C00 + 85] ^= 0xFF;
       },
       nullptr},
      {"the screen start moved back from MA13",
       [] {
         WriteCrtc(12, 0x28);
         StepFrame();
         StepFrame();
         WriteCrtc(12, 0x06);
         StepFrame();
       },
       nullptr},
      {"sixteen pixels a character",
       [] {
         ProgramMode(5);
         WriteCrtc(10, 0x20);
         StepFrame();
       },
       nullptr},
  };
  std::mt19937 random(99);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramMode(2);
    WriteCrtc(10, 0x20);  // no cursor
    for (int n = 0; n < 16; ++n) SetPalette(n, n & 7);
    AppObject->monitorType = 0;
    AppObject->RebuildPalette();
    for (int i = 0x3000; i < 0x8000; ++i) MainRam[i] = static_cast<unsigned char>(random());
    ResetVideoAtZero();
    StepFrame();  // draws nothing
    StepFrame();  // draws every line
    const unsigned keptBefore = BitmapLinesKept;
    StepFrame();  // leaves every line as it stands
    EXPECT_EQ(BitmapLinesKept - keptBefore, 256u) << "lines left as they stood";
    if (c.before) c.before();
    if (c.during) {
      for (int lines = 0; !(CharacterRow == 5 && RowScanLine == 2); ++lines) {
        ASSERT_LT(lines, 1000) << "row 5 never came";
        ClockCycles = VideoLineTrigger;
        VideoStepScanLine();
      }
      c.during();
    }
    ExpectNextFrameAsDrawnAfresh(KeepNoLine);
  }
  AppObject->monitorType = 0;
  AppObject->RebuildPalette();
  PaintScreen(0, 0);
  ProgramMode(0);
}

// A teletext page drawn again after a change, with the rows' memos and
// the cell pictures of the frames before in use, is the page that drawing
// it afresh gives, with nothing of either known. The page is of random
// bytes (every control code but flash, so both frames show the same), more
// different cells than the picture cache holds at once, or of plain text,
// whose few cells the cache keeps from frame to frame.
TEST(TeletextPage, DrawnAgainAfterAChangeShowsWhatDrawingAfreshGives) {
  EnsureVideoHost();
  enum Page { RandomBytes, PlainText };
  const struct {
    const char* name;
    Page page;
    std::function<void()> change;
  } cases[] = {
      {"nothing changes", RandomBytes, [] {}},
      {"nothing changes", PlainText, [] {}},
      {"the screen's colours", RandomBytes,
       [] {
         AppObject->monitorType = 1;  // grey
         AppObject->RebuildPalette();
       }},
      {"double height set on the row above a row that stands", PlainText,
       [] { MainRam[0x7C00 + 40 * 3] = 0x8D; }},
      {"a frame of shorter rows, one of them changed, between two of the page's", PlainText,
       [] {
         WriteCrtc(1, 30);
         MainRam[0x7C00 + 5] = '#';
         StepFrame();
         WriteCrtc(1, 40);
       }},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramMode(7);
    WriteCrtc(10, 0x20);  // no cursor
    AppObject->monitorType = 0;
    AppObject->RebuildPalette();
    for (int i = 0; i < 0x400; ++i) {
      const auto byte = static_cast<unsigned char>(random());
      MainRam[0x7C00 + i] = c.page == PlainText         ? static_cast<unsigned char>('A' + i % 26)
                            : (byte & 0x7F) == 0x08 ? byte ^ 0x01  // steady in place of flash
                                                    : byte;
    }
    TeletextLoadFont();
    ResetVideoAtZero();
    StepFrame();  // draws nothing
    StepFrame();
    StepFrame();
    c.change();
    ExpectNextFrameAsDrawnAfresh(TeletextLoadFont);  // no row or cell known
  }
  AppObject->monitorType = 0;
  AppObject->RebuildPalette();
  std::memset(MainRam + 0x7C00, 0, 0x400);
  ProgramMode(0);
}

// A double-height code on the last row of a page (a pair begun there, its
// lower half beyond the page): the next field's first row is not a lower
// half, so its text shows in every field.
TEST(TeletextPage, DoubleHeightOnTheLastRowEndsWithTheField) {
  EnsureVideoHost();
  ProgramMode(7);
  WriteCrtc(10, 0x20);  // no cursor
  std::memset(MainRam + 0x7C00, ' ', 1000);
  std::memcpy(MainRam + 0x7C00, "TOP ROW", 7);
  MainRam[0x7C00 + 40 * 24] = 0x8D;
  std::memcpy(MainRam + 0x7C00 + 40 * 24 + 1, "DOUBLE", 6);
  TeletextLoadFont();
  ResetVideoAtZero();
  StepFrame();  // draws nothing
  for (int field = 0; field < 3; ++field) {
    StepFrame();
    int lit = 0;
    for (int line = 0; line < 20; ++line)
      for (int x = 0; x < BitmapBufferWidth; ++x) lit += BufferLine(line)[x] != 0;
    EXPECT_GT(lit, 100) << "the first row is blank in field " << field;
  }
  std::memset(MainRam + 0x7C00, 0, 0x400);
  ProgramMode(0);
}

// The screen after each frame's copy (from the screen-format twin where it
// holds a line, by word moves, through the kept placement table) is every
// line of the frame converted pixel by pixel through the screen colours
// and put where its place is worked out afresh. Frames of every mode,
// bitmap and teletext, pages that change and stand, in every scale mode
// and with the CRT options both ways.
TEST(ScreenCopy, TheFramesCopyIsEachLineConvertedInItsPlace) {
  EnsureVideoHost();
  const auto convertedAgain = [] {
    const auto* screen = static_cast<const unsigned char*>(ScreenSurface->pixels);
    const std::vector<unsigned char> copied(screen, screen + ScreenSurface->h * ScreenSurface->pitch);
    const int first = std::max(AppObject->lastFirstLine, 0);
    const int end = std::min(AppObject->lastFirstLine + AppObject->lastLineCount, BitmapBufferHeight);
    for (int line = first; line < end; ++line) ScreenBlitLine(line, TeletextFlag, LinePixelOffset);
    int row = -1;
    for (size_t i = 0; i < copied.size(); ++i)
      if (copied[i] != screen[i]) {
        row = static_cast<int>(i / ScreenSurface->pitch);
        break;
      }
    std::memcpy(ScreenSurface->pixels, copied.data(), copied.size());
    if (row < 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen row " << row << " differs from its line converted";
  };
  std::mt19937 random(11);
  const int savedResolution = FullscreenResolution;
  for (int scale : {0, 1, 2, 3, 4}) {
    // Each CRT option changed alone between two teletext frames.
    for (int crt : {0, 2, 3, 1}) {
      SCOPED_TRACE(::testing::Message() << "scale mode " << scale << ", CRT options " << crt);
      FullscreenResolution = scale;
      EmulateCrtGraphics = crt & 1;
      EmulateCrtTeletext = crt >> 1;
      for (int mode : {7, 2, 0, 5, 1, 7}) {
        SCOPED_TRACE(::testing::Message() << "MODE " << mode);
        ProgramMode(mode);
        WriteCrtc(10, 0x20);  // no cursor
        for (int i = 0x3000; i < 0x8000; ++i) {
          const auto byte = static_cast<unsigned char>(random());
          MainRam[i] = i >= 0x7C00 && (byte & 0x7F) == 0x08 ? byte ^ 0x01 : byte;  // no flash
        }
        StepFrame();
        StepFrame();
        EXPECT_TRUE(convertedAgain()) << "a new page";
        StepFrame();
        EXPECT_TRUE(convertedAgain()) << "the page standing";
        for (int i = 0; i < 40; ++i) MainRam[0x3000 + random() % 0x5000] = static_cast<unsigned char>(random());
        StepFrame();
        EXPECT_TRUE(convertedAgain()) << "a few bytes changed";
      }
    }
  }
  FullscreenResolution = savedResolution;
  EmulateCrtGraphics = 1;
  EmulateCrtTeletext = 0;
  std::memset(MainRam + 0x3000, 0, 0x5000);
  ProgramMode(0);
}

}  // namespace
