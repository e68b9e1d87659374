#include "video_sound/bitmaprender.h"

#include <cstring>

#include "video_sound/picture.h"
#include "video_sound/pixelcopy.h"
#include "video_sound/video.h"
#include "video_sound/video_state.h"

unsigned BitmapLinesKept = 0;
EightUChars EightPixelTable[256];
SixteenUChars SixteenPixelTable[256];
VideoLineRenderer LineRenderer = VideoRenderLine8Quad;

namespace {

// The same pixels at half width: entries 0, 2, 4, ... of the full tables.
struct EightHalf {
  unsigned char data[4];
};
struct SixteenHalf {
  unsigned char data[8];
};
EightHalf EightHalfTable[256];
SixteenHalf SixteenHalfTable[256];

// The full tables again with their screen pixels beside them, as the word
// moves take them, and the half tables' screen pixels; the screen colours
// they were built from.
CharacterPixels8 EightCharacters[256];
CharacterPixels16 SixteenCharacters[256];
uint16_t EightHalfScreenTable[256][4];
uint16_t SixteenHalfScreenTable[256][8];
unsigned ScreenTablesSerial = 0;

// A number that changes at every rebuild of the tables (never 0), so a
// line drawn through them knows whether they still stand.
unsigned TablesSerial = 1;

// What each picture line was last drawn from by the full-width renderers:
// the screen bytes read (four to a word, in the order read), how many at
// what character width, and the tables they went through (TablesSerial
// then; 0: nothing remembered).
struct DrawnLine {
  uint32_t bytes[32];  // up to 128 screen bytes; R1 gives at most 127
  unsigned tables;
  int count, width;
};
// Picture lines 0-304, as the frame cycle clamps its output line.
constexpr int DrawnLineCount = 305;
DrawnLine DrawnLines[DrawnLineCount];

DrawnLine* DrawnLineAt(int line) {
  return static_cast<unsigned>(line) < static_cast<unsigned>(DrawnLineCount) ? &DrawnLines[line] : nullptr;
}

// Logical colour of pixel k of screen byte b: bits 7, 5, 3, 1 of the byte
// shifted left k times with ones shifted in.
int LogicalColour(int b, int k) {
  const int s = ((b << k) | ((1 << k) - 1)) & 0xFF;
  return ((s >> 7) & 1) * 8 + ((s >> 5) & 1) * 4 + ((s >> 3) & 1) * 2 + ((s >> 1) & 1);
}

// The row's source bytes for this scan line, and how many characters the
// row may render; 0 when there is nothing to read.
int RowSource(const unsigned char*& source) {
  const int count = VideoRowCharacters(8);
  if (count <= 0 || !RowScreenPointer) return 0;
  source = RowScreenPointer + RowScanLine;
  return count;
}

// A half-width scan line through a pair of tables: `width` buffer pixels
// (and as many screen pixels) for each screen byte. The line is made
// afresh (the rest of it black); with no screen pixels to write only the
// buffer's are written. Returns the pixels written, 0 when the line is
// dropped.
template <typename Run, int width>
int RenderHalfRow(const Run (&table)[256], const uint16_t (&screenTable)[256][width], const unsigned char* source,
                  int count) {
  // The line no longer holds what a full-width renderer drew there.
  if (DrawnLine* last = DrawnLineAt(OutputLine)) last->tables = 0;
  const PictureSpan target = PictureBitmapLine(OutputLine, count * width);
  if (!target.pixels) return 0;
  Run* line = reinterpret_cast<Run*>(target.pixels);
  for (int i = 0; i < count; ++i) line[i] = table[source[8 * i]];
  if (target.screen)
    for (int i = 0; i < count; ++i) std::memcpy(target.screen + width * i, screenTable[source[8 * i]], sizeof screenTable[0]);
  return count * width;
}

// A full-width scan line: left as it stands where it was drawn from the
// same bytes through the same tables and the picture still holds it (see
// DrawnLine); otherwise made afresh, each character's buffer and screen
// pixels moved from its table entry in one step.
//
// Fast path: bitmap line memo.
//   Skips:     drawing a line that would come out as it stands (and, in
//              BitmapStep, clearing a black line again).
//   Safe:      the same screen bytes through the same tables give the same
//              pixels, and the picture keeps a line only while nothing else
//              has written on it (PictureBitmapLineKept); a new palette or
//              screen colours rebuild the tables, which keeps no line.
//   Reference: drawing every line afresh.
//   Switch:    none (AppObject->RebuildPalette keeps no line for a frame);
//              counted in BitmapLinesKept.
//   Test:      BitmapLines.LinesLeftAsTheyStandAreTheLinesDrawingAfreshGives
//              (text lines over kept lines among its cases),
//              MachinePicture.LinesLeftAsTheyStandShowWhatDrawingAfreshShows,
//              PictureAfterReset.ResetModelChangeAndStateLoadDrawWhatAFreshMachineDraws
//              (a memo that outlives a state load);
//              on ARM, tools/console-check.sh (the memo scene).
template <typename Run, typename Characters, int width>
int RenderFullRow(const Run (&table)[256], const Characters (&characters)[256], const unsigned char* source,
                  int count) {
  // The short way: the same screen bytes through the same tables draw the
  // same pixels, so where they are what the line was last drawn from and
  // the picture says nothing has written on the line since, the line
  // already holds every pixel drawing it would write (and the black after
  // them): the drawing is skipped, the screen bytes compared instead, four
  // characters a step. The bytes are remembered for the next frame either
  // way.
  DrawnLine* last = count <= 128 ? DrawnLineAt(OutputLine) : nullptr;
  if (last) {
    const bool sameTables = last->tables == TablesSerial && last->count == count && last->width == width;
    if (KeepScanBytes(source, count, last->bytes) && sameTables && PictureBitmapLineKept(OutputLine, count * width)) {
      ++BitmapLinesKept;
      return count * width;
    }
    last->tables = TablesSerial;
    last->count = count;
    last->width = width;
  }
  const PictureSpan target = PictureBitmapLine(OutputLine, count * width);
  if (!target.pixels) {
    if (last) last->tables = 0;  // nothing drawn
    return 0;
  }
  if (target.screen && WordAligned(target.pixels, target.screen)) {
    CopyCharacters(characters, source, count, reinterpret_cast<PixelWord*>(target.pixels),
                   reinterpret_cast<PixelWord*>(target.screen));
    return count * width;
  }
  // A picture offset off the word grid (only a state file can give one), or
  // no screen pixels: the buffer's pixels alone, byte runs.
  Run* line = reinterpret_cast<Run*>(target.pixels);
  for (int i = 0; i < count; ++i) line[i] = table[source[8 * i]];
  if (target.screen)
    for (int i = 0; i < count; ++i) std::memcpy(target.screen + width * i, characters[source[8 * i]].screen, 2 * width);
  return count * width;
}

int RenderHalf8(const unsigned char* source, int count) {
  return RenderHalfRow<EightHalf, 4>(EightHalfTable, EightHalfScreenTable, source, count);
}

int RenderHalf16(const unsigned char* source, int count) {
  return RenderHalfRow<SixteenHalf, 8>(SixteenHalfTable, SixteenHalfScreenTable, source, count);
}

}  // namespace

bool VideoScreenTablesCurrent() { return ScreenTablesSerial == PictureScreenColourSerial(); }

void VideoRebuildPixelTables() {
  if (++TablesSerial == 0) {
    // Round the count: no remembered line may match a later rebuild.
    TablesSerial = 1;
    for (DrawnLine& line : DrawnLines) line.tables = 0;
  }
  const unsigned char control = VideoULA_ControlReg;
  const bool fast = (control & 0x10) != 0;
  if ((CRTC_HorizontalDisplayed & 3) == 0)
    LineRenderer = fast ? VideoRenderLine8Quad : VideoRenderLine16Quad;
  else
    LineRenderer = fast ? VideoRenderLine8 : VideoRenderLine16;

  const int colours = ColoursPerMode[(control >> 2) & 7];
  if (colours == 0) return;  // no such mode: the display stays black
  const int pixelsPerByte = colours == 2 ? 8 : colours == 4 ? 4 : 2;
  const unsigned char* index = PicturePalette();
  ScreenTablesSerial = PictureScreenColourSerial();

  for (int b = 0; b < 256; ++b) {
    uint16_t screenPixels[16];
    for (int k = 0; k < pixelsPerByte; ++k) {
      int physical = VideoULA_Palette[LogicalColour(b, k)];
      if (physical > 7) {
        physical &= 7;
        if (control & 0x01) physical ^= 7;  // the flashing colours' second phase
      }
      const unsigned char pixel = index[physical];
      const uint16_t screen = PictureScreenColour(pixel);
      if (fast) {
        const int repeat = 8 / pixelsPerByte;
        for (int r = 0; r < repeat; ++r) {
          EightPixelTable[b].data[k * repeat + r] = pixel;
          screenPixels[k * repeat + r] = screen;
        }
      } else {
        const int repeat = 16 / pixelsPerByte;
        for (int r = 0; r < repeat; ++r) {
          SixteenPixelTable[b].data[k * repeat + r] = pixel;
          screenPixels[k * repeat + r] = screen;
        }
      }
    }
    if (fast) {
      std::memcpy(EightCharacters[b].pixels, EightPixelTable[b].data, 8);
      std::memcpy(EightCharacters[b].screen, screenPixels, 16);
      for (int p = 0; p < 4; ++p) {
        EightHalfTable[b].data[p] = EightPixelTable[b].data[2 * p];
        EightHalfScreenTable[b][p] = screenPixels[2 * p];
      }
    } else {
      std::memcpy(SixteenCharacters[b].pixels, SixteenPixelTable[b].data, 16);
      std::memcpy(SixteenCharacters[b].screen, screenPixels, 32);
      for (int p = 0; p < 8; ++p) {
        SixteenHalfTable[b].data[p] = SixteenPixelTable[b].data[2 * p];
        SixteenHalfScreenTable[b][p] = screenPixels[2 * p];
      }
    }
  }
  PixelTablesValid = 1;
}

int VideoRenderLine8Quad() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return 0;
  if (RenderWidth != 640) return RenderHalf8(source, count);
  return RenderFullRow<EightUChars, CharacterPixels8, 8>(EightPixelTable, EightCharacters, source, count);
}

int VideoRenderLine16Quad() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return 0;
  if (RenderWidth != 640) return RenderHalf16(source, count);
  return RenderFullRow<SixteenUChars, CharacterPixels16, 16>(SixteenPixelTable, SixteenCharacters, source, count);
}

int VideoRenderLine8() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return 0;
  if (RenderWidth != 640) return RenderHalf8(source, count);
  return RenderFullRow<EightUChars, CharacterPixels8, 8>(EightPixelTable, EightCharacters, source, count);
}

int VideoRenderLine16() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return 0;
  if (RenderWidth != 640) return RenderHalf16(source, count);
  return RenderFullRow<SixteenUChars, CharacterPixels16, 16>(SixteenPixelTable, SixteenCharacters, source, count);
}
