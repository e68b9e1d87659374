#include "video_sound/bitmaprender.h"


#include <cstring>

#include "video_sound/video.h"
#include "video_sound/video_state.h"

EightUChars EightPixelTable[256];
SixteenUChars SixteenPixelTable[256];
VideoLineRenderer LineRenderer = VideoRenderLine8Quad;

namespace {

// The same pixels at half width: entries 0, 2, 4, ... of the full tables.
unsigned char EightHalfTable[256][4];
unsigned char SixteenHalfTable[256][8];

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

void RenderHalf8(const unsigned char* source, int count) {
  unsigned char* line = reinterpret_cast<unsigned char*>(PictureLine(OutputLine));
  for (int i = 0; i < count; ++i) std::memcpy(line + 4 * i, EightHalfTable[source[8 * i]], 4);
}

void RenderHalf16(const unsigned char* source, int count) {
  unsigned char* line = reinterpret_cast<unsigned char*>(PictureLine16(OutputLine));
  for (int i = 0; i < count; ++i) std::memcpy(line + 8 * i, SixteenHalfTable[source[8 * i]], 8);
}

}  // namespace

void VideoRebuildPixelTables() {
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

  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < pixelsPerByte; ++k) {
      int physical = VideoULA_Palette[LogicalColour(b, k)];
      if (physical > 7) {
        physical &= 7;
        if (control & 0x01) physical ^= 7;  // the flashing colours' second phase
      }
      const unsigned char pixel = index[physical];
      if (fast) {
        const int repeat = 8 / pixelsPerByte;
        for (int r = 0; r < repeat; ++r) EightPixelTable[b].data[k * repeat + r] = pixel;
      } else {
        const int repeat = 16 / pixelsPerByte;
        for (int r = 0; r < repeat; ++r) SixteenPixelTable[b].data[k * repeat + r] = pixel;
      }
    }
    if (fast)
      for (int p = 0; p < 4; ++p) EightHalfTable[b][p] = EightPixelTable[b].data[2 * p];
    else
      for (int p = 0; p < 8; ++p) SixteenHalfTable[b][p] = SixteenPixelTable[b].data[2 * p];
  }
  PixelTablesValid = 1;
}

void VideoRenderLine8Quad() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return;
  if (RenderWidth != 640) return RenderHalf8(source, count);
  EightUChars* line = PictureLine(OutputLine);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    line[i] = EightPixelTable[source[8 * i]];
    line[i + 1] = EightPixelTable[source[8 * i + 8]];
    line[i + 2] = EightPixelTable[source[8 * i + 16]];
    line[i + 3] = EightPixelTable[source[8 * i + 24]];
  }
  for (; i < count; ++i) line[i] = EightPixelTable[source[8 * i]];
}

void VideoRenderLine16Quad() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return;
  if (RenderWidth != 640) return RenderHalf16(source, count);
  SixteenUChars* line = PictureLine16(OutputLine);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    line[i] = SixteenPixelTable[source[8 * i]];
    line[i + 1] = SixteenPixelTable[source[8 * i + 8]];
    line[i + 2] = SixteenPixelTable[source[8 * i + 16]];
    line[i + 3] = SixteenPixelTable[source[8 * i + 24]];
  }
  for (; i < count; ++i) line[i] = SixteenPixelTable[source[8 * i]];
}

void VideoRenderLine8() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return;
  if (RenderWidth != 640) return RenderHalf8(source, count);
  EightUChars* line = PictureLine(OutputLine);
  for (int i = 0; i < count; ++i) line[i] = EightPixelTable[source[8 * i]];
}

void VideoRenderLine16() {
  const unsigned char* source = nullptr;
  const int count = RowSource(source);
  if (count == 0) return;
  if (RenderWidth != 640) return RenderHalf16(source, count);
  SixteenUChars* line = PictureLine16(OutputLine);
  for (int i = 0; i < count; ++i) line[i] = SixteenPixelTable[source[8 * i]];
}
