// The screen as the 6845 addresses it in the bitmap modes: a row whose
// character address has MA13 set (R12 bit 5) reads one byte a character
// through the teletext address translation, the same byte on every scan
// line of the row, from main or shadow memory as the display selects, the
// 1 KB at &7C00 wrapping; the cursor and a state file follow it, and R12
// keeps its 6 bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "core/uefstate.h"
#include "tests/test_support.h"
#include "tests/video_support.h"
#include "video_sound/bitmaprender.h"
#include "video_sound/video_state.h"

using namespace videotest;

namespace {

// Each area the tests read holds bytes of its own: main memory, its 1 KB at
// &7C00, and the shadow copy, so a byte fetched from the wrong place shows.
void FillScreenMemory() {
  std::mt19937 random(39);
  for (int i = 0; i < 0x8000; ++i) {
    MainRam[i] = static_cast<unsigned char>(random());
    ShadowRam[i] = static_cast<unsigned char>(random());
  }
}

// Sixteen distinct logical colours (entries n and n + 8 share a physical
// colour), so most pairs of bytes draw differently in every mode.
void SetColours() {
  for (int n = 0; n < 16; ++n) SetPalette(n, n & 7);
}

void RestoreScreen() {
  MachineType = ModelB;
  ShadowDisplayed = 0;
  std::memset(MainRam, 0, 0x8000);
  std::memset(ShadowRam, 0, sizeof ShadowRam);
  for (int n = 0; n < 16; ++n) SetPalette(n, 0);
  ProgramMode(0);
}

// True when character `column` of picture line `line` shows screen byte
// `byte` as the mode draws it.
bool ShowsByte(int line, int column, unsigned char byte) {
  const bool fast = (VideoULA_ControlReg & 0x10) != 0;
  const int width = fast ? 8 : 16;
  const unsigned char* pixels = fast ? EightPixelTable[byte].data : SixteenPixelTable[byte].data;
  return std::memcmp(BufferLine(line) + LinePixelOffset + width * column, pixels, width) == 0;
}

// The byte the display should show at scan line `s` of character `i` of
// displayed row `row`.
using Expected = std::function<unsigned char(int row, int i, int s)>;

// How many characters of the drawn frame, counted on every scan line of
// every displayed row, do not show what `expected` gives (the first few
// are reported).
int WrongCharacters(const Expected& expected) {
  int wrong = 0;
  for (int row = 0; row < CRTC_VerticalDisplayed; ++row)
    for (int s = 0; s < 8; ++s)
      for (int i = 0; i < CRTC_HorizontalDisplayed; ++i) {
        const int line = FirstRowLine() + 8 * row + s;
        if (ShowsByte(line, i, expected(row, i, s))) continue;
        if (++wrong <= 3) ADD_FAILURE() << "row " << row << " scan line " << s << " character " << i;
      }
  return wrong;
}

// Through the translation: character k of the frame (counted along the
// rows) from the 1 KB at &7C00 of `memory`, starting at `start`.
Expected Translated(const unsigned char* memory, int start) {
  return [memory, start](int row, int i, int) {
    const int k = row * CRTC_HorizontalDisplayed + i;
    return memory[0x7C00 + ((start - 0x7C00 + k) & 0x3FF)];
  };
}

// The bitmap layout: eight bytes a character, one per scan line, from
// `start` (a screen that fits below &8000).
Expected Bitmap(int start) {
  return [start](int row, int i, int s) {
    return MainRam[start + 8 * (row * CRTC_HorizontalDisplayed + i) + s];
  };
}

// A frame of `mode` with the screen start R12, R13, drawn: the video reset
// skips one frame, the next draws every line.
void DrawFrame(int mode, int r12, int r13) {
  ProgramMode(mode);
  WriteCrtc(12, r12);
  WriteCrtc(13, r13);
  WriteCrtc(10, 0x20);  // no cursor
  SetColours();
  ClearBuffer();
  ResetVideoAtZero();
  StepFrame();
  StepFrame();
}

// Steps the frame in progress until scan line `s` of displayed row `row`
// is the next to be drawn.
void StepTo(int row, int s) {
  for (int lines = 0; !(CharacterRow == row && RowScanLine == s); ++lines) {
    ASSERT_LT(lines, 1000) << "row " << row << " never came";
    ClockCycles = VideoLineTrigger;
    VideoStepScanLine();
  }
}

TEST(ScreenAddress, Ma13RowsReadOneByteACharacterThroughTheTeletextTranslation) {
  EnsureVideoHost();
  const struct {
    const char* name;
    unsigned char model;
    int shadow, mode, r12, r13;
    Expected expected;
  } cases[] = {
      {"MODE 1 at &7C00", ModelB, 0, 1, 0x28, 0x00, Translated(MainRam, 0x7C00)},
      {"MODE 2 at &7C00", ModelB, 0, 2, 0x28, 0x00, Translated(MainRam, 0x7C00)},
      {"MODE 4 at &7C00", ModelB, 0, 4, 0x28, 0x00, Translated(MainRam, 0x7C00)},
      {"MODE 5 at &7C00", ModelB, 0, 5, 0x28, 0x00, Translated(MainRam, 0x7C00)},
      {"MODE 1 from &7D23", ModelB, 0, 1, 0x29, 0x23, Translated(MainRam, 0x7D23)},
      {"a first row running past &7FFF", ModelB, 0, 5, 0x2B, 0xF0, Translated(MainRam, 0x7FF0)},
      {"R12 written &E8, held as &28", ModelB, 0, 4, 0xE8, 0x00, Translated(MainRam, 0x7C00)},
      {"the Master, its main screen displayed", Master128, 0, 2, 0x28, 0x00, Translated(MainRam, 0x7C00)},
      {"the Master, its shadow screen displayed", Master128, 1, 2, 0x28, 0x00, Translated(ShadowRam, 0x7C00)},
      {"the Master's shadow screen, MODE 5", Master128, 1, 5, 0x28, 0x00, Translated(ShadowRam, 0x7C00)},
      {"R12 = &0B, MODE 5: the bitmap layout", ModelB, 0, 5, 0x0B, 0x00, Bitmap(0x5800)},
      {"R12 = &06, MODE 1: the bitmap layout", ModelB, 0, 1, 0x06, 0x00, Bitmap(0x3000)},
  };
  FillScreenMemory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MachineType = c.model;
    ShadowDisplayed = static_cast<unsigned char>(c.shadow);
    DrawFrame(c.mode, c.r12, c.r13);
    EXPECT_EQ(WrongCharacters(c.expected), 0);
  }
  RestoreScreen();
}

// The display moving to the shadow screen in the middle of a row (an ACCON
// write) shows the shadow copy from the next scan line on; a state file
// saved in the middle of a row goes on fetching it through the translation.
TEST(ScreenAddress, Ma13RowFollowsTheShadowSwitchAndAStateFileMidRow) {
  EnsureVideoHost();
  FillScreenMemory();
  MachineType = Master128;
  ShadowDisplayed = 0;
  DrawFrame(2, 0x28, 0x00);
  StepTo(5, 3);
  ShadowDisplayed = 1;
  VideoRefreshScreenPointer();
  StepFrame();
  const Expected main = Translated(MainRam, 0x7C00), shadow = Translated(ShadowRam, 0x7C00);
  EXPECT_EQ(WrongCharacters([&](int row, int i, int s) {
              return row < 5 || (row == 5 && s < 3) ? main(row, i, s) : shadow(row, i, s);
            }),
            0);

  // Saved at scan line 4 of row 7, loaded over a scrambled row.
  StepTo(7, 4);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  VideoWriteFrameTiming(file);
  std::rewind(file);
  RowScreenPointer = MainRam;
  LoadChunkBody(VideoReadFrameTiming, file, VideoFrameTimingLength);
  std::fclose(file);
  StepFrame();
  EXPECT_EQ(WrongCharacters(shadow), 0);
  RestoreScreen();
}

// The cursor is where the CRTC's character address equals R14, R15, in
// the CRTC's own terms as for any bitmap row: character 45 of the frame,
// and character 1029 (the same byte of the 1 KB shown a second time).
TEST(ScreenAddress, CursorOnAMa13FrameAtItsCharacterAddress) {
  EnsureVideoHost();
  std::memset(MainRam, 0, 0x8000);
  const struct {
    int character, row, column;
  } cases[] = {{45, 1, 5}, {1029, 25, 29}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    DrawFrame(5, 0x28, 0x00);
    for (int n = 0; n < 16; ++n) SetPalette(n, 0);
    const int address = 0x2800 + c.character;
    WriteCrtc(14, address >> 8);
    WriteCrtc(15, address & 0xFF);
    WriteCrtc(10, 0x07);  // steady, from scan line 7
    CursorBlinkOn = 1;
    CursorBlinkCounter = 32;
    StepFrame();
    StepFrame();
    // MODE 5's cursor is 32 pixels wide, on scan line 7 (R11 = 8, R9 = 7).
    // The screen is black: the cursor's 32 pixels are all that is lit.
    const int line = FirstRowLine() + 8 * c.row + 7;
    const int x = LinePixelOffset + 16 * c.column;
    int lit = 0, litAnywhere = 0;
    for (int p = 0; p < 32; ++p) lit += BufferLine(line)[x + p] != 0;
    for (int y = FirstRowLine(); y < FirstRowLine() + 256; ++y)
      for (int p = 0; p < 640; ++p) litAnywhere += BufferLine(y)[LinePixelOffset + p] != 0;
    EXPECT_EQ(lit, 32);
    EXPECT_EQ(litAnywhere, 32);
  }
  RestoreScreen();
}

// R12 holds 6 bits, from a processor write and from a state file.
TEST(ScreenAddress, R12KeepsSixBitsInTheStateFile) {
  EnsureVideoHost();
  WriteCrtc(12, 0xE8);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  VideoWriteStateChunk(file);
  std::rewind(file);
  unsigned char chunk[6 + 47];
  ASSERT_EQ(std::fread(chunk, 1, sizeof chunk, file), sizeof chunk);
  EXPECT_EQ(chunk[6 + 12], 0x28);
  // A file holding &E8 loads as &28.
  chunk[6 + 12] = 0xE8;
  std::rewind(file);
  std::fwrite(chunk, 1, sizeof chunk, file);
  std::fseek(file, 6, SEEK_SET);
  CRTC_ScreenStartHigh = 0;
  LoadChunkBody(VideoReadStateChunk, file, 47);
  std::fclose(file);
  EXPECT_EQ(CRTC_ScreenStartHigh, 0x28);
  RestoreScreen();
}

}  // namespace
